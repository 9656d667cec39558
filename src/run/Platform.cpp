/*
 * Turns a system version into platform flags: platform 2, version 4.0 sets bNT and bNT4OrOlder.
 */
#include "run/Platform.h"

void ClassifyPlatform(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor, PlatformInfo& info) {
  if (platformId == kPlatformNT) {
    info.bNT = 1;
    if (major <= 4) info.bNT4OrOlder = 1;
  } else if (platformId == kPlatformWindows && major == 4 && minor == 90) {
    info.bWinME = 1;
  }
}
