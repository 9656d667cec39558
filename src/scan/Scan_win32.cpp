// The file walk phase on Windows: the drive list and the resident scanner around the walk.
#include "scan/Scan_win32.h"

#include <cstring>

#include "resident/Scanner.h"
#include "run/RunState.h"

namespace {

// The walk's options on Windows: the exclusion when the switch is on (EXCLUDED holds its one
// prefix), and the reach of the narrow file functions.
WalkOptions Win32WalkOptions(const ScanSettings& settings, std::span<const std::string_view> excluded) {
  WalkOptions options;
  if (settings.bExclude) options.excluded = excluded;
  options.reach = kNarrowReach;
  return options;
}

}  // namespace

void ScanAllDrives(const ScanSettings& given) {
  // One run over all drives: each folder is walked once, whichever drive or mount point leads
  // to it first.
  Win32WalkRun run;
  ScanSettings settings = given;
  settings.walk.pRun = &run;
  run.bMapped = settings.bScanMapped;
  LoadScannerControl();
  PauseResidentScanner();

  // One host and one set of options for every drive: the walk of a drive root goes straight from
  // here into the walk.
  CWin32WalkHost host(settings.walk);
  const std::string_view excluded[1] = {std::string_view(settings.pszExclude ? settings.pszExclude : "")};
  const WalkOptions options = Win32WalkOptions(settings, excluded);
  char drives[kDriveListBuffer] = {};
  // The size given leaves the last character a zero whatever the system writes.
  const DWORD length = GetLogicalDriveStringsA(sizeof drives - 1, drives);
  std::size_t at = 0;
  if (length != 0 && length < sizeof drives) {
    for (std::string_view entry = NextDriveEntry(drives, sizeof drives, at); !entry.empty();
         entry = NextDriveEntry(drives, sizeof drives, at)) {
      // The entry is a zero-ended string inside DRIVES ("D:\").
      if (!WalksDriveType(GetDriveTypeA(entry.data()), settings.bScanMapped)) continue;
      char root[kPathBuffer] = {};
      const std::string_view folder = DriveFolder(entry);
      if (folder.size() >= sizeof root) continue;
      std::memcpy(root, folder.data(), folder.size());
      WalkFolder(host, options, root);
    }
  }

  ResumeResidentScanner();
  UnloadScannerControl();
}

void ScanFolder(const ScanSettings& settings, const char* folder) {
  CWin32WalkHost host(settings.walk);
  const std::string_view excluded[1] = {std::string_view(settings.pszExclude ? settings.pszExclude : "")};
  WalkFolder(host, Win32WalkOptions(settings, excluded), folder);
}
