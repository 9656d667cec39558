// The offline cleaner's run: options, the ROOTs and the log, the walk of each ROOT, the closing
// report and the exit status.
#pragma once

// Exit statuses, as scanners give them.
inline constexpr int kExitClean = 0;     // nothing found
inline constexpr int kExitRemoved = 1;   // found, and everything removed or repaired
inline constexpr int kExitLeft = 2;      // found, and something left
inline constexpr int kExitFailed = 3;    // the run could not work, or was cancelled

int RunOffline(int argc, const char* const* argv);

// Interrupts (SIGINT, SIGTERM, SIGHUP) set g_bCancelled: a run ends after the file it is handling,
// never in the middle of a change; a reader that went away (a closed pipe) does not end it.
void InstallCancelSignals();
