// The exit statuses of cleavix-offline, a cleaning run's and a restore's alike, as scanners give
// them.
#pragma once

inline constexpr int kExitClean = 0;     // nothing found
inline constexpr int kExitRemoved = 1;   // found, and everything removed or repaired
inline constexpr int kExitLeft = 2;      // found, and something left
inline constexpr int kExitFailed = 3;    // the run could not work, or was cancelled
