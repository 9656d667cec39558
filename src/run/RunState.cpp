#include "run/RunState.h"

RunCounters g_counters;
PlatformInfo g_platform;

char g_szLogPath[kPathBuffer] = {};

std::atomic<std::uint32_t> g_bCancelled{0};
