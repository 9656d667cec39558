// Pausing and resuming the maker's resident scanner around the file walk. Every result is
// ignored by the walk.
#pragma once

int LoadScannerControl();
int PauseResidentScanner();
int ResumeResidentScanner();
int UnloadScannerControl();

// 1 when the system is of the NT family; asks the system afresh on every call.
int IsWindowsNT();
