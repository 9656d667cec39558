// How a cleaning run and a restore are cancelled from outside.
#pragma once

// Interrupts (SIGINT, SIGTERM, SIGHUP) set g_bCancelled: a run ends after the file it is handling,
// never in the middle of a change; a reader that went away (a closed pipe) does not end it.
void InstallCancelSignals();
