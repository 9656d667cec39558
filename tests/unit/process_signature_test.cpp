// The signature search and the viral-process decisions: FindPattern and MatchPattern over the
// stored form, the table walk over a process's memory, the shipped table, and whether a viral
// process may be ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "proc_pattern.h"
#include "process/ProcessSignature.h"

namespace {

// The value lies outside 0..255, so no plain byte in a table can be taken for it. This is also why
// Stored takes ints and not bytes.
constexpr int W = -1;  // a wildcard in a pattern written as plain bytes

// The stored form of PLAIN: each byte plus the shift, W as the wildcard.
std::vector<std::uint8_t> Stored(std::initializer_list<int> plain) {
  std::vector<std::uint8_t> s;
  // The sum is an int and is cut to eight bits, so plain bytes near 0xFF wrap round to small
  // stored values. One plain byte, kWildcardPlain below, lands on kWildcard itself and cannot be
  // told from a wildcard once stored.
  for (int b : plain) s.push_back(b == W ? kWildcard : static_cast<std::uint8_t>(b + kPatternShift));
  return s;
}

// The byte that a stored wildcard would stand for if it were compared as a byte.
constexpr std::uint8_t kWildcardPlain = static_cast<std::uint8_t>(kWildcard - kPatternShift);

TEST(FindPatternTest, Table) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> window;
    std::vector<std::uint8_t> pattern;  // stored
    std::optional<std::uint32_t> at;
    // Because 0 selects the whole window here, a search of length 0 cannot be written as a row;
    // LengthsAreCheckedAgainstTheViews covers it.
    std::uint32_t windowLength = 0;     // 0: the whole window
  };
  // The overlapping row pins where a search resumes: in {1, 1, 1, 2} the pattern {1, 1, 2} fails
  // at offset 0 on its third byte, and the match begins at offset 1, inside the bytes already
  // compared. The row with length 4 has the whole pattern in the window at offset 2, but its last
  // byte is at index 4, one past the searched part. The two leading-wildcard rows show that the
  // first stored byte is compared as a byte, never skipped as a wildcard.
  const Case cases[] = {
      {"at the start", {1, 2, 3, 9, 9}, Stored({1, 2, 3}), 0},
      {"in the middle", {9, 1, 2, 3, 9}, Stored({1, 2, 3}), 1},
      {"ending on the window's last byte", {9, 9, 1, 2, 3}, Stored({1, 2, 3}), 2},
      {"would run past the end", {9, 9, 9, 1, 2}, Stored({1, 2, 3}), std::nullopt},
      {"runs past the searched length", {9, 9, 1, 2, 3}, Stored({1, 2, 3}), std::nullopt, 4},
      {"a false start, then the match", {1, 2, 1, 2, 3}, Stored({1, 2, 3}), 2},
      {"a false start overlapping the match", {1, 1, 1, 2}, Stored({1, 1, 2}), 1},
      {"wildcards take any byte", {9, 1, 0xAA, 3, 0x00}, Stored({1, W, 3, W}), 1},
      {"a wildcard never starts a search", {7, 7, 7, 7}, Stored({W, 7}), std::nullopt},
      {"a leading stored wildcard is the byte it shifts from", {7, kWildcardPlain, 7, 7}, Stored({W, 7}), 1},
      {"a single byte", {4, 5, 6}, Stored({6}), 2},
      {"not there", {4, 5, 6}, Stored({7, 8}), std::nullopt},
      {"equal lengths", {1, 2, 3}, Stored({1, 2, 3}), 0},
      {"longer than the window", {1, 2}, Stored({1, 2, 3}), std::nullopt},
      {"bytes that wrap with the shift", {0xFF, 0xE0, 0xD7}, Stored({0xFF, 0xE0, 0xD7}), 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t length = c.windowLength ? c.windowLength : static_cast<std::uint32_t>(c.window.size());
    EXPECT_EQ(FindPattern(c.window, c.pattern, length, static_cast<std::uint32_t>(c.pattern.size())), c.at) << c.what;
  }
}

// The lengths are passed apart from the views, so they can disagree with them. A length of zero or
// one larger than its view gives no match; without that check the search would read past the end
// of the data.
TEST(FindPatternTest, LengthsAreCheckedAgainstTheViews) {
  const std::vector<std::uint8_t> window = {1, 2, 3};
  const std::vector<std::uint8_t> pattern = Stored({1, 2});
  EXPECT_EQ(FindPattern(window, pattern, 0, 2), std::nullopt) << "an empty window";
  EXPECT_EQ(FindPattern(window, pattern, 3, 0), std::nullopt) << "an empty pattern";
  EXPECT_EQ(FindPattern(window, pattern, 4, 2), std::nullopt) << "longer than the window given";
  // The window length of 3 is valid here, so only the pattern length can cause the refusal: the
  // view holds 2 bytes and 3 are claimed.
  EXPECT_EQ(FindPattern(window, pattern, 3, 3), std::nullopt) << "longer than the pattern given";
}

// MatchPattern compares at one fixed place and does not search, so a wildcard in the first place
// does take any byte here, unlike in FindPattern.
TEST(MatchPatternTest, Table) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> window;
    std::vector<std::uint8_t> pattern;
    bool match;
  };
  // The last row sets another difference from FindPattern: with a length of 0 nothing can differ,
  // so the answer is a match, while an empty pattern finds nothing in a search.
  const Case cases[] = {
      {"every byte", {1, 2, 3}, Stored({1, 2, 3}), true},
      {"the last byte differs", {1, 2, 4}, Stored({1, 2, 3}), false},
      {"the first byte differs", {0, 2, 3}, Stored({1, 2, 3}), false},
      {"a wildcard in the first place", {0x55, 2, 3}, Stored({W, 2, 3}), true},
      {"wildcards only", {0, 0xCD, 0xFF}, Stored({W, W, W}), true},
      {"nothing to compare", {}, {}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchPattern(c.window, c.pattern, static_cast<std::uint32_t>(c.window.size())), c.match) << c.what;
  const std::vector<std::uint8_t> two = {1, 2};
  // The pattern does hold 3 bytes and the window only 2, and those 2 agree. The false therefore
  // comes from the length and not from a differing byte.
  EXPECT_FALSE(MatchPattern(two, Stored({1, 2, 3}), 3)) << "a length beyond the window";
}

// One region of another process's memory; reads that leave it come back short.
class CWindowMemory : public CProcessMemory {
 public:
  // The fill of 0x90 differs from the small plain bytes that the hand-made entries look for, so a
  // pattern is present only where Put wrote it.
  CWindowMemory(std::uint32_t start, std::size_t size) : start(start), bytes(size, 0x90) {}
  std::size_t Read(std::uint32_t address, std::span<std::uint8_t> out) const override {
    // Counted before the range check, so a read that returns nothing counts too. The counter is
    // mutable because Read is const.
    ++reads;
    // The order matters: the subtraction is unsigned, so an address below the start would wrap to
    // a huge offset if it were not ruled out first.
    if (address < start || address - start >= bytes.size()) return 0;
    const std::size_t n = std::min(out.size(), bytes.size() - (address - start));
    std::memcpy(out.data(), bytes.data() + (address - start), n);
    return n;
  }
  // The bytes must lie wholly inside the region, since nothing is cut here; a caller whose data
  // may reach past the end trims it first.
  void Put(std::uint32_t address, const std::vector<std::uint8_t>& what) {
    std::memcpy(bytes.data() + (address - start), what.data(), what.size());
  }
  std::uint32_t start;
  std::vector<std::uint8_t> bytes;
  mutable int reads = 0;
};

// The context handed through IsViralMemory to AskModules: the answer to give, and how often it was
// asked for.
struct ModuleAnswer {
  bool infected = false;
  int asked = 0;
};
bool AskModules(void* context) {
  auto* a = static_cast<ModuleAnswer*>(context);
  ++a->asked;
  return a->infected;
}

// Everything not set stays zero, including the pattern bytes behind the stored ones, which must
// fit the entry's array. The window length is given separately so that a test can make it shorter
// than the pattern or larger than the buffer.
SignatureEntry Entry(std::uint32_t address, const std::vector<std::uint8_t>& stored, std::uint32_t windowLength) {
  SignatureEntry e{};
  e.address = address;
  std::memcpy(e.pattern, stored.data(), stored.size());
  e.patternLength = static_cast<std::uint32_t>(stored.size());
  e.windowLength = windowLength;
  return e;
}

TEST(ViralMemoryTest, TheShippedTableFindsItsPatternAnywhereInTheWholeWindow) {
  const SignatureEntry& shipped = proc_pattern::ShippedEntry();
  ASSERT_EQ(shipped.address, 0x423700u);
  ASSERT_EQ(shipped.patternLength, kPatternBytes);
  ASSERT_EQ(shipped.windowLength, kWindowBytes);
  const std::vector<std::uint8_t> plain = proc_pattern::PlainPattern(shipped);
  std::vector<std::uint8_t> window(kWindowBytes);

  struct Case {
    const char* what;
    std::uint32_t at;          // where the pattern goes, from the window's start
    std::size_t readable;      // bytes of memory from 0x423700
    bool viral;
  };
  // The two partly readable rows differ by one byte of memory. With one byte missing the read
  // comes back short and the entry fails as a whole, although the pattern at 0x321 would fit in
  // the window.
  const Case cases[] = {
      {"at the window's start", 0, 0x2000, true},
      {"ending on its last byte", kWindowBytes - kPatternBytes, 0x2000, true},
      {"one byte too far", kWindowBytes - kPatternBytes + 1, 0x2000, false},
      {"in a window that is readable only in part", 0x321, kWindowBytes - 1, false},
      {"with the window exactly readable", 0x321, kWindowBytes, true},
  };
  for (const Case& c : cases) {
    CWindowMemory memory(0x423700, c.readable);
    // Cut to the bytes that exist behind the offset, as Put would otherwise write past the region.
    std::vector<std::uint8_t> put(plain.begin(), plain.begin() + std::min<std::size_t>(plain.size(), c.readable - c.at));
    memory.Put(0x423700 + c.at, put);
    // No module callback is given, so the result rests on the signature alone.
    EXPECT_EQ(IsViralMemory(memory, ProcessSignatureTable, window, nullptr, nullptr), c.viral) << c.what;
  }

  // The wildcards take any byte, the others only their own.
  CWindowMemory memory(0x423700, kWindowBytes);
  memory.Put(0x423700 + 100, proc_pattern::PlainPattern(shipped, 0xA0));
  EXPECT_TRUE(IsViralMemory(memory, ProcessSignatureTable, window, nullptr, nullptr));
  // Flips the lowest bit of one pattern byte at a time. The process may still count as viral only
  // where the stored byte is a wildcard, so this checks each position of the shipped pattern, not
  // just a few.
  for (std::uint32_t i = 0; i < kPatternBytes; ++i) {
    CWindowMemory one(0x423700, kWindowBytes);
    std::vector<std::uint8_t> changed = plain;
    changed[i] ^= 0x01;
    one.Put(0x423700 + 100, changed);
    EXPECT_EQ(IsViralMemory(one, ProcessSignatureTable, window, nullptr, nullptr), shipped.pattern[i] == kWildcard)
        << "byte " << i;
  }
}

TEST(ViralMemoryTest, TheModuleCheckFollowsAGroupThatDidNotMatch) {
  const SignatureEntry entries[] = {Entry(0x1000, Stored({1, 2, 3}), 16)};
  const SignatureTable table{1, 1, entries};
  std::vector<std::uint8_t> window(kWindowBytes);
  {
    CWindowMemory memory(0x1000, 16);
    memory.Put(0x1004, {1, 2, 3});
    // The callback would answer true as well, so the result alone could not show which check
    // decided; the count of 0 below does.
    ModuleAnswer modules{true};
    EXPECT_TRUE(IsViralMemory(memory, table, window, AskModules, &modules));
    EXPECT_EQ(modules.asked, 0) << "a matching signature needs no module check";
  }
  // With no signature in memory the callback's answer becomes the result, in both directions, and
  // it is asked exactly once.
  for (bool infected : {true, false}) {
    CWindowMemory memory(0x1000, 16);
    ModuleAnswer modules{infected};
    EXPECT_EQ(IsViralMemory(memory, table, window, AskModules, &modules), infected);
    EXPECT_EQ(modules.asked, 1);
  }
  {
    // The entry's address 0x1000 lies below this region, so the read returns 0 bytes. That counts
    // as a signature that did not match, not as a reason to stop before the modules.
    CWindowMemory unreadable(0x9000, 16);
    ModuleAnswer modules{true};
    EXPECT_TRUE(IsViralMemory(unreadable, table, window, AskModules, &modules)) << "a short read leaves the modules";
  }
}

TEST(ViralMemoryTest, GroupsAndEntryLists) {
  std::vector<std::uint8_t> window(kWindowBytes);
  CWindowMemory memory(0x1000, 0x100);
  memory.Put(0x1010, {1, 2, 3});
  memory.Put(0x1080, {7, 8});
  const SignatureEntry ends{};  // both lengths 0: the list ends here
  struct Case {
    const char* what;
    std::vector<SignatureEntry> entries;
    std::uint8_t groups, perGroup;
    bool viral;
    int reads;
  };
  // Entries within a group must all match, while one matching group is enough. The same two
  // entries show it: as one group of two, the failed first entry ends the work after 1 read; as
  // two groups of one, the second is still tried and matches after 2 reads. A count of 0 means the
  // table or window was refused before memory was touched. With equal lengths the entry is
  // compared in place, so at 0x100F the leading wildcard takes the fill byte and 1, 2 follow.
  const Case cases[] = {
      {"both entries of the group", {Entry(0x1000, Stored({1, 2, 3}), 0x20), Entry(0x1080, Stored({7, 8}), 2)}, 1, 2, true, 2},
      {"the second entry fails the group", {Entry(0x1000, Stored({1, 2, 3}), 0x20), Entry(0x1080, Stored({7, 9}), 2)}, 1, 2, false, 2},
      {"a failed first entry skips the rest", {Entry(0x1000, Stored({4}), 0x20), Entry(0x1080, Stored({7, 8}), 2)}, 1, 2, false, 1},
      {"the list ends early, matched so far", {Entry(0x1000, Stored({1, 2, 3}), 0x20), ends}, 1, 2, true, 1},
      {"the second group", {Entry(0x1000, Stored({4}), 0x20), Entry(0x1080, Stored({7, 8}), 2)}, 2, 1, true, 2},
      {"pattern longer than its window", {Entry(0x1010, Stored({1, 2, 3}), 2)}, 1, 1, false, 1},
      {"equal lengths", {Entry(0x1010, Stored({1, 2, 3}), 3)}, 1, 1, true, 1},
      {"equal lengths, a leading wildcard", {Entry(0x100F, Stored({W, 1, 2}), 3)}, 1, 1, true, 1},
      {"a window larger than the buffer", {Entry(0x1000, Stored({1}), kWindowBytes + 1)}, 1, 1, false, 0},
      {"no group", {Entry(0x1000, Stored({1, 2, 3}), 0x20)}, 0, 1, false, 0},
      {"a group the table does not hold", {Entry(0x1000, Stored({1, 2, 3}), 0x20)}, 1, 2, false, 0},
  };
  for (const Case& c : cases) {
    const SignatureTable table{c.groups, c.perGroup, c.entries};
    // The memory is shared by all rows, so the count must start again for each.
    memory.reads = 0;
    EXPECT_EQ(IsViralMemory(memory, table, window, nullptr, nullptr), c.viral) << c.what;
    EXPECT_EQ(memory.reads, c.reads) << c.what;
  }
}

TEST(ShippedPatternTest, TheStoredFormAsksForNoImpossibleByte) {
  const SignatureEntry& e = proc_pattern::ShippedEntry();
  EXPECT_NE(e.pattern[0], kWildcard) << "a leading wildcard would be compared as a byte";
  int wildcards = 0;
  // Each comparison adds 0 or 1, which makes this a count of the wildcards.
  for (std::uint32_t i = 0; i < e.patternLength; ++i) wildcards += e.pattern[i] == kWildcard;
  EXPECT_GT(wildcards, 0);
  EXPECT_LT(wildcards, 16) << "most of the pattern must be real bytes";
  EXPECT_EQ(ProcessSignatureTable.nGroups, 1);
  EXPECT_EQ(ProcessSignatureTable.nEntriesPerGroup, 1);
}

// The tool reads its own memory like any other process's: no file of the project may hold the
// plain pattern, or the program would carry the virus's signature itself.
TEST(ShippedPatternTest, NoSourceFileHoldsThePlainPattern) {
  namespace fs = std::filesystem;
  // Three steps up from this file: its folder, then tests, then the project root. Moving the file
  // to another depth breaks this, and the check below then stops the test instead of letting it
  // scan the wrong tree.
  const fs::path root = fs::path(__FILE__).parent_path().parent_path().parent_path();
  ASSERT_TRUE(fs::exists(root / "src" / "process")) << root;
  const SignatureEntry& e = proc_pattern::ShippedEntry();
  std::size_t files = 0;
  for (const char* top : {"src", "tests", "cmake", "scripts"}) {
    if (!fs::exists(root / top)) continue;
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++files;
      if (bytes.size() < e.patternLength) continue;
      // The search takes the pattern in stored form, so the test never has to build the plain one
      // to look for it.
      EXPECT_FALSE(FindPattern(bytes, e.pattern, static_cast<std::uint32_t>(bytes.size()), e.patternLength))
          << it->path();
    }
  }
  // Guards against passing on nothing, as when the folders are skipped or empty.
  EXPECT_GT(files, 10u);
}

// The tool's own process is spared whatever its state. For others only a definite Critical
// protects them: Unknown, where the state could not be told, still allows the end.
TEST(TerminationDecisionTest, Table) {
  struct Case {
    bool own;
    CriticalState state;
    bool terminate;
  };
  // Critical: csrss, winlogon and the like, whose end stops the machine.
  for (const Case& c : {Case{false, CriticalState::Unknown, true}, Case{false, CriticalState::NotCritical, true},
                        Case{false, CriticalState::Critical, false}, Case{true, CriticalState::NotCritical, false},
                        Case{true, CriticalState::Unknown, false}})
    EXPECT_EQ(MayTerminate(c.own, c.state), c.terminate) << c.own << " " << static_cast<int>(c.state);
}

}  // namespace
