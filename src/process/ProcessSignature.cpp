#include "process/ProcessSignature.h"

namespace {

// The body of the virus's decryption loop as it sits in memory, with the two addresses that change
// from copy to copy left open (the wildcards at 9..12 and 58..61). Stored form only.
constexpr SignatureEntry kEntries[] = {
    {0x00423700,
     {
         0x76, 0xF3, 0x57, 0x71, 0x75, 0xFB, 0x0E, 0x66, 0x98, 0xCD, 0xCD, 0xCD, 0xCD, 0xF5, 0x44, 0xCE,
         0x82, 0x5C, 0x08, 0xE7, 0x89, 0x67, 0xF8, 0x2C, 0xFD, 0x58, 0x35, 0xE4, 0x30, 0x92, 0xE5, 0x3B,
         0x2C, 0x20, 0x1B, 0x63, 0x3B, 0x20, 0x91, 0x30, 0x4D, 0xB0, 0x7D, 0x3D, 0x8E, 0x42, 0x58, 0xE8,
         0x06, 0xEF, 0xEB, 0x84, 0xA4, 0xF6, 0xFE, 0x65, 0xBF, 0xC7, 0xCD, 0xCD, 0xCD, 0xCD, 0x8E, 0xB0,
         0x5B, 0xF9, 0xD3, 0xFB, 0x55, 0x3C, 0x0D, 0x7C, 0x8B, 0xF4, 0x65, 0xE6, 0xFE, 0x23, 0x5F, 0xE4,
         0x33, 0x6C, 0x50, 0x9F, 0x8A, 0x28, 0x58, 0x3D, 0x7B, 0x65, 0x64, 0x11, 0xAE, 0x49, 0x06, 0x1C,
         0x53, 0xAF, 0x42, 0xC6, 0xBF, 0xED, 0x08, 0x70, 0x93, 0xA5, 0x31, 0x4A, 0x88, 0x45, 0x69, 0x77,
     },
     112,
     4096},
};

// One window byte against one stored byte; the first byte of a search never takes the wildcard.
constexpr bool ByteMatches(std::uint8_t windowByte, std::uint8_t stored, bool wildcardAllowed) {
  return (wildcardAllowed && stored == kWildcard) || static_cast<std::uint8_t>(windowByte + kPatternShift) == stored;
}

}  // namespace

const SignatureTable ProcessSignatureTable = {1, 1, kEntries};

std::optional<std::uint32_t> FindPattern(std::span<const std::uint8_t> window, std::span<const std::uint8_t> pattern,
                                         std::uint32_t windowLength, std::uint32_t patternLength) {
  if (windowLength == 0 || patternLength == 0 || windowLength > window.size() || patternLength > pattern.size())
    return std::nullopt;
  for (std::uint32_t start = 0; start < windowLength; ++start) {
    if (!ByteMatches(window[start], pattern[0], false)) continue;
    // Fewer than patternLength - 1 bytes behind it: no later start has more.
    if (windowLength - start - 1 < patternLength - 1) return std::nullopt;
    bool all = true;
    for (std::uint32_t i = 1; i < patternLength && all; ++i) all = ByteMatches(window[start + i], pattern[i], true);
    if (all) return start;
  }
  return std::nullopt;
}

bool MatchPattern(std::span<const std::uint8_t> window, std::span<const std::uint8_t> pattern, std::uint32_t length) {
  if (length > window.size() || length > pattern.size()) return false;
  for (std::uint32_t i = 0; i < length; ++i)
    if (!ByteMatches(window[i], pattern[i], true)) return false;
  return true;
}

namespace {

bool EntryListMatches(const CProcessMemory& memory, const SignatureGroup& group, std::span<std::uint8_t> window) {
  for (const SignatureEntry& entry : group.entries) {
    if (entry.patternLength == 0 || entry.windowLength == 0) break;  // the list ends here
    if (entry.windowLength > window.size()) return false;
    const auto view = window.first(entry.windowLength);
    if (memory.Read(entry.address, view) != entry.windowLength) return false;
    const std::span<const std::uint8_t> pattern(entry.pattern);
    bool matched;
    if (entry.patternLength == entry.windowLength)
      matched = MatchPattern(view, pattern, entry.patternLength);
    else if (entry.patternLength > entry.windowLength)
      matched = false;
    else
      matched = FindPattern(view, pattern, entry.windowLength, entry.patternLength).has_value();
    if (!matched) return false;
  }
  return true;
}

}  // namespace

bool IsViralMemory(const CProcessMemory& memory, const SignatureTable& table, std::span<std::uint8_t> window,
                   ModuleCheck checkModules, void* context) {
  for (std::size_t g = 0; g < table.nGroups; ++g) {
    // A group the table does not hold whole has no first entry and so no signature.
    const SignatureGroup group = table.Group(g);
    if (!group.entries.empty() && EntryListMatches(memory, group, window)) return true;
    if (checkModules != nullptr && checkModules(context)) return true;
  }
  return false;
}

bool MayTerminate(bool ownProcess, CriticalState state) {
  return !ownProcess && state != CriticalState::Critical;
}
