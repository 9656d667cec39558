// What the resident scanner control decides without calling the system: the codes sent on each
// road, which road a pause or resume takes, and the control library's path composed from the
// product's install folder.
#pragma once
#include <cstddef>
#include <cstdint>

#include "resident/DeviceChannel.h"
#include "run/RunState.h"

// Driver functions sent through IOCTL_CHANNEL_CALL on the NT family.
inline constexpr std::uint32_t SCANNER_FN_PAUSE = 0x222AF3;
inline constexpr std::uint32_t SCANNER_FN_RESUME = 0x222AF7;
// Device-control codes of the virtual device on the 9x family.
inline constexpr std::uint32_t SCANNER_VXD_PAUSE = 15;
inline constexpr std::uint32_t SCANNER_VXD_RESUME = 16;

// The install folder value is read into a buffer of this many bytes, and the library path is
// composed in the same buffer.
inline constexpr std::size_t kScannerValueSize = kPathBuffer;

enum class ScannerRoad {
  Library,  // the control library's exports (either family)
  Channel,  // the NT driver through CDeviceChannel
  Vxd,      // the 9x virtual device, plain device-control call
};

inline ScannerRoad ChooseScannerRoad(bool bLibReady, bool bNT) {
  if (bLibReady) return ScannerRoad::Library;
  return bNT ? ScannerRoad::Channel : ScannerRoad::Vxd;
}

// True when the last character of TEXT (read in the multibyte code page) is a backslash; false
// for an empty text and when 0x5C is only the second byte of a two-byte character.
bool EndsWithBackslash(const char* text, std::size_t length, LeadBytePredicate isLeadByte);

// Turns the install folder in SZPATH into the control library's path, in place. The first
// CBVALUE bytes of SZPATH are the value as the registry returned it, zero-terminated or not; the
// folder ends at the first zero among them. Appends a backslash unless the folder ends with one,
// then the library name.
//
// Returns false, with SZPATH emptied, when there is no usable folder: an empty value (the bare
// library name would be looked up along the search path, which is not the product's folder) or
// a folder too long for the path to fit the buffer with its terminating zero. Nothing is written
// past the buffer.
bool ComposeScannerLibraryPath(char (&szPath)[kScannerValueSize], std::size_t cbValue,
                               LeadBytePredicate isLeadByte);
