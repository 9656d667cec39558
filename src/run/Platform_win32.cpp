#include <windows.h>

#include "run/Platform.h"

void DetectPlatform() {
  OSVERSIONINFOEXA version;
  ZeroMemory(&version, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) {
    // Older systems know only the basic record.
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return;
  }
  ClassifyPlatform(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion, g_platform);
}
