// Pausing and resuming the maker's resident scanner around the file walk. Every result is
// ignored by the walk.
#pragma once

int LoadScannerControl();
int PauseResidentScanner();
int ResumeResidentScanner();
int UnloadScannerControl();

// 1 when the system is of the NT family, as g_platform records it (detected first if need be).
int IsWindowsNT();
