#include "run/RunState.h"

#include "run/Texts.h"

RunCounters g_counters;
PlatformInfo g_platform;

std::uint32_t bSilent = 0;
const char* pszLogPath = texts::kDefaultLogName;
char g_szLogPath[kPathBuffer] = {};

volatile std::uint32_t g_bCancelled = 0;
