// The virus's signature in the memory of a running process, and the decisions of process cleanup
// that need no system call: the pattern search, the table walk, and whether a viral process may
// be ended.
//
// Patterns are kept only in their stored form: each byte is the byte it matches plus
// kPatternShift (modulo 256), and a stored kWildcard matches any byte. The plain pattern is never
// written out anywhere, neither in this program's files nor in its memory, so the tool can read
// its own memory without finding the virus there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "process/ProcessRecords.h"

inline constexpr std::uint8_t kPatternShift = 0x29;
inline constexpr std::uint8_t kWildcard = 0xCD;
inline constexpr std::size_t kPatternBytes = 112;
inline constexpr std::size_t kWindowBytes = 4096;

struct SignatureEntry {
  std::uint32_t address;              // where the window begins in the examined process
  std::uint8_t pattern[kPatternBytes];  // stored form; the first patternLength bytes count
  std::uint32_t patternLength;        // 1..112; 0 ends the group's list
  std::uint32_t windowLength;         // 1..4096; 0 ends the group's list
};

// One group: all of its entries must match. A view into the table's entries.
struct SignatureGroup {
  std::span<const SignatureEntry> entries;
};

// nGroups groups of nEntriesPerGroup entries each, laid out group after group in ENTRIES.
struct SignatureTable {
  std::uint8_t nGroups;
  std::uint8_t nEntriesPerGroup;
  std::span<const SignatureEntry> entries;

  // Group I, or an empty group when the table's entries don't hold it whole.
  SignatureGroup Group(std::size_t i) const {
    const std::size_t n = nEntriesPerGroup;
    if (i >= nGroups || (i + 1) * n > entries.size()) return {};
    return {entries.subspan(i * n, n)};
  }
};

// The table the program ships: one group of one entry, the 4096 bytes from 0x423700.
extern const SignatureTable ProcessSignatureTable;

// The first position of WINDOW (its first windowLength bytes) at which the stored PATTERN (its
// first patternLength bytes) begins. The first pattern byte is always compared as a byte, never
// as a wildcard. An occurrence that would run past the window's end is not found. Lengths beyond
// the spans given find nothing.
std::optional<std::uint32_t> FindPattern(std::span<const std::uint8_t> window, std::span<const std::uint8_t> pattern,
                                         std::uint32_t windowLength, std::uint32_t patternLength);

// True when the first LENGTH bytes of WINDOW match the stored PATTERN, every stored byte (the
// first included) able to be a wildcard. A length of 0 gives true; one beyond either span, false.
bool MatchPattern(std::span<const std::uint8_t> window, std::span<const std::uint8_t> pattern, std::uint32_t length);

// Asked for a process whose memory does not hold a group's signature: true when one of its loaded
// modules is an infected program file (the NT family's module check).
using ModuleCheck = bool (*)(void* context);

// The table walk of the viral-process test over the memory of one process. WINDOW is the shared
// window buffer (4096 bytes); each entry reads windowLength bytes into it and only an exact count
// read can match. A group whose entries all match makes the process viral; otherwise, when
// CHECKMODULES is given, it is asked next, and an infected module makes the process viral too.
bool IsViralMemory(const CProcessMemory& memory, const SignatureTable& table, std::span<std::uint8_t> window,
                   ModuleCheck checkModules, void* context);

// What the system says about a process that it marks critical (it stops the machine when such a
// process ends): Unknown when the query is missing or fails.
enum class CriticalState { Unknown, NotCritical, Critical };

// Whether a viral process may be terminated. Not when the system marks it critical: ending it
// would stop the whole machine, and an infected library loaded there would do so on every run;
// left alone, its file stays in use and the walk reports it. Not the tool's own process either:
// ending it would end the run before the walk and the report. Otherwise yes, also when the
// system can't say.
bool MayTerminate(bool ownProcess, CriticalState state);
