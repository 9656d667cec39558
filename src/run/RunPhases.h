// The phases of the removal run that belong to the program around it: the process cleanup, the
// file walk and the progress line. The run (RunRemoval, Run_win32.h) calls them in its order; the
// program that starts the run (the main dialog, ui/) hands them in, each called with the context
// it gave, so that the run knows nothing of the program around it.
#pragma once

struct RunPhases {
  void* pContext = nullptr;
  // Every one is called; none may be left null.
  void (*pfnTerminateViralProcesses)(void* context) = nullptr;
  void (*pfnScanAllDrives)(void* context) = nullptr;
  // Shows TEXT in the progress line; 0 when nothing is shown (silent mode).
  int (*pfnShowStatus)(void* context, const char* text) = nullptr;
};
