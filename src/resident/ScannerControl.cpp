#include "resident/ScannerControl.h"

#include <cstring>

#include "run/Names.h"

bool EndsWithBackslash(const char* text, std::size_t length, LeadBytePredicate isLeadByte) {
  // Walk the characters from the start: only there is it known where each one begins.
  std::size_t last = length;  // start of the last character
  for (std::size_t i = 0; i < length; ++i) {
    last = i;
    if (isLeadByte != nullptr && isLeadByte(static_cast<std::uint8_t>(text[i])) && i + 1 < length) ++i;
  }
  return last < length && text[last] == '\\' && last + 1 == length;
}

bool ComposeScannerLibraryPath(char (&szPath)[kScannerValueSize], std::size_t cbValue,
                               LeadBytePredicate isLeadByte) {
  const std::size_t cbData = cbValue < kScannerValueSize ? cbValue : kScannerValueSize;
  const std::size_t length = ::strnlen(szPath, cbData);
  constexpr std::size_t nameLength = sizeof(names::kScannerLibrary) - 1;
  const bool bSlash = !EndsWithBackslash(szPath, length, isLeadByte);
  const std::size_t total = length + (bSlash ? 1 : 0) + nameLength + 1;
  if (length == 0 || total > kScannerValueSize) {
    szPath[0] = '\0';
    return false;
  }
  std::size_t at = length;
  if (bSlash) szPath[at++] = '\\';
  std::memcpy(szPath + at, names::kScannerLibrary, nameLength);
  szPath[at + nameLength] = '\0';
  return true;
}
