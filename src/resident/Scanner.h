// Pausing and resuming the maker's resident scanner around the file walk. Every result is
// ignored by the walk.
#pragma once

int LoadScannerControl();
int PauseResidentScanner();
int ResumeResidentScanner();
int UnloadScannerControl();
