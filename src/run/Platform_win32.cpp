#include <windows.h>

#include "run/Platform.h"

namespace {

// The system is asked once; every later call, and every reader of g_platform, sees that answer.
bool g_bPlatformDetected = false;

}  // namespace

void DetectPlatform() {
  if (g_bPlatformDetected) return;
  g_bPlatformDetected = true;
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
