// The file walk phase on Windows: the resident scanner paused around a walk of every fixed drive
// (and mapped drives on request).
#pragma once
#include "scan/WalkHost_win32.h"

struct ScanSettings {
  bool bScanMapped = false;        // "/MAPPED": network drives too
  bool bExclude = false;           // "/EXCLUDE=" given...
  const char* pszExclude = "";     // ...with this folder prefix
  Win32WalkSettings walk;
};

// Pauses the resident scanner, walks every drive the settings admit, resumes the scanner.
void ScanAllDrives(const ScanSettings& settings);
// Walks FOLDER (no trailing backslash; a drive root is "D:") and everything below it.
void ScanFolder(const ScanSettings& settings, const char* folder);
