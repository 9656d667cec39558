// Which Windows the tool runs on.
#pragma once
#include <cstdint>

#include "run/RunState.h"

inline constexpr std::uint32_t kPlatformWindows = 1;  // VER_PLATFORM_WIN32_WINDOWS
inline constexpr std::uint32_t kPlatformNT = 2;       // VER_PLATFORM_WIN32_NT

// Sets the flags of INFO that the version describes; never clears one.
void ClassifyPlatform(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor, PlatformInfo& info);

// Asks the system for its version and fills g_platform (Platform_win32.cpp). Only the first call
// asks; later calls return at once, so any code may call it before it reads g_platform.
void DetectPlatform();
