// The file walk phase on Windows: the drive list and the resident scanner around the walk.
#include "scan/Scan_win32.h"

#include <cstring>

#include "resident/Scanner.h"
#include "run/RunState.h"

void ScanAllDrives(const ScanSettings& given) {
  // One run over all drives: each folder is walked once, whichever drive or mount point leads
  // to it first.
  Win32WalkRun run;
  ScanSettings settings = given;
  settings.walk.pRun = &run;
  run.bMapped = settings.bScanMapped;
  LoadScannerControl();
  PauseResidentScanner();

  char drives[kDriveListBuffer] = {};
  // The size given leaves the last character a zero whatever the system writes.
  DWORD length = GetLogicalDriveStringsA(sizeof drives - 1, drives);
  if (length != 0 && length < sizeof drives) {
    ForEachDriveEntry(drives, sizeof drives, [&](std::string_view entry) {
      // The entry is a zero-ended string inside DRIVES ("D:\").
      UINT type = GetDriveTypeA(entry.data());
      if (WalksDriveType(type, settings.bScanMapped)) {
        char root[kPathBuffer] = {};
        std::string_view folder = DriveFolder(entry);
        if (folder.size() < sizeof root) {
          std::memcpy(root, folder.data(), folder.size());
          ScanFolder(settings, root);
        }
      }
    });
  }

  ResumeResidentScanner();
  UnloadScannerControl();
}

void ScanFolder(const ScanSettings& settings, const char* folder) {
  CWin32WalkHost host(settings.walk);
  const std::string_view excluded[1] = {std::string_view(settings.pszExclude ? settings.pszExclude : "")};
  WalkOptions options;
  if (settings.bExclude) options.excluded = excluded;
  options.nFilePathLimit = MAX_PATH;  // what CreateFileA and its kin take
  WalkFolder(host, options, folder);
}
