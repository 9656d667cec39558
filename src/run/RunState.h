// Process-wide state of a removal run: the counters, the platform flags, the expanded log path
// and the cancel flag (the options are in RunOptions, held by the main dialog). Portable: the Windows side and the offline cleaner share it.
#pragma once
#include <atomic>
#include <cstdint>

#include "kit/PathLimit.h"

// Counts of one removal run; zero at start, only ever incremented.
struct RunCounters {
  std::uint32_t nScanned = 0;
  std::uint32_t nRepaired = 0;
  std::uint32_t nDeleted = 0;
  std::uint32_t nNotDeleted = 0;
  std::uint32_t nProcessesTerminated = 0;
  std::uint32_t nRegistryFixed = 0;
  // Entries of a listing the walk had no name or path to open by: not scanned, and said so.
  std::uint32_t nUnreached = 0;

  // The virus counts as found when any of the four finding counts is not zero.
  bool VirusFound() const {
    return nProcessesTerminated != 0 || nRepaired != 0 || nDeleted != 0 || nNotDeleted != 0;
  }
};

// Set once from the system's version and never cleared.
struct PlatformInfo {
  std::uint32_t bNT = 0;
  std::uint32_t bNT4OrOlder = 0;
  std::uint32_t bWinME = 0;
};

inline constexpr unsigned kPathBuffer = kMaxPath;

extern RunCounters g_counters;
extern PlatformInfo g_platform;

// The log path with its environment references expanded; RunOptions::pszLogPath points here once
// the dialog has expanded it.
extern char g_szLogPath[kPathBuffer];

// Set once when the user confirms Cancel during a run, or when the offline cleaner gets SIGINT,
// SIGTERM or SIGHUP: written by the dialog's thread and by signal handlers, read by the walk and
// its read-ahead threads. A lock-free atomic is safe for both (a handler may take no lock).
extern std::atomic<std::uint32_t> g_bCancelled;
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the cancel flag is written from signal handlers");
