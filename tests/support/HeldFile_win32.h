// A file held open by the test, as another program holds it (an indexer, a backup agent), and
// let go of by a thread of its own after a while.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "kit/Handles_win32.h"

struct HeldFile {
  HANDLE hFile = INVALID_HANDLE_VALUE;
  DWORD dwHoldMilliseconds = 0;
};

inline DWORD WINAPI ReleaseHeldFileLater(void* param) {
  auto* held = static_cast<HeldFile*>(param);
  Sleep(held->dwHoldMilliseconds);
  CloseHandle(held->hFile);
  return 0;
}

// Opens PATH with ACCESS and SHARE into HELD (which must outlive the thread) and lets it go
// after MS milliseconds; gives the thread that does, for the test to wait on.
inline CHandle HoldFileFor(HeldFile& held, const std::string& path, DWORD access, DWORD share, DWORD ms) {
  held.hFile = CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(held.hFile, INVALID_HANDLE_VALUE);
  held.dwHoldMilliseconds = ms;
  return CHandle(CreateThread(nullptr, 0, ReleaseHeldFileLater, &held, 0, nullptr));
}
