// The plain bytes of a signature entry, made at run time from its stored form, for the tests and
// helper programs that need a process or a buffer that holds the virus's signature. No file holds
// these bytes: they exist only in memory while a test runs.
#pragma once

#include <cstdint>
#include <vector>

#include "process/ProcessSignature.h"

namespace proc_pattern {

// ENTRY's pattern unshifted; a wildcard position gets FILL plus the position, so that tests show
// that any byte matches there.
inline std::vector<std::uint8_t> PlainPattern(const SignatureEntry& entry, std::uint8_t fill = 0x11) {
  std::vector<std::uint8_t> plain;
  const std::uint32_t n = entry.patternLength <= kPatternBytes ? entry.patternLength : kPatternBytes;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t s = entry.pattern[i];
    plain.push_back(i > 0 && s == kWildcard ? static_cast<std::uint8_t>(fill + i)
                                            : static_cast<std::uint8_t>(s - kPatternShift));
  }
  return plain;
}

// The program's one entry: the window at 0x423700.
inline const SignatureEntry& ShippedEntry() { return ProcessSignatureTable.entries[0]; }

}  // namespace proc_pattern
