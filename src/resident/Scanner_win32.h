// Process-wide state of the resident scanner control, and the family test it uses.
#pragma once
#include <windows.h>

#include <cstdint>

#include "kit/Handles_win32.h"
#include "resident/Scanner.h"

// The control library while it is loaded (between LoadScannerControl and UnloadScannerControl).
extern CLibrary g_hScannerLib;
extern FARPROC g_pfnPauseScanner;   // its export "_vormik4@0"
extern FARPROC g_pfnResumeScanner;  // its export "_vormik3@0"
// 1 when the library is loaded and both exports were found: only then is its road taken.
extern std::uint32_t g_bScannerLibReady;
