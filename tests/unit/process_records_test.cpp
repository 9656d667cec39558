// The walks over the system's process records and over another process's module list, on
// synthetic buffers and a synthetic address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "process/ProcessRecords.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Process records

struct Seen {
  std::vector<std::pair<std::uint32_t, std::string>> records;
};

void Collect(std::uint32_t processId, const char* name, void* context) {
  static_cast<Seen*>(context)->records.emplace_back(processId, name);
}

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A buffer of process records as the system lays them out; BASE is the buffer's address.
class CRecordBuffer {
 public:
  static constexpr std::uint32_t kBase = 0x00A30000;
  explicit CRecordBuffer(std::size_t size) : bytes(size, 0) {}

  // A record at AT with NEXT, the identifier, and a name written at NAMEAT (or no name).
  void Record(std::size_t at, std::uint32_t next, std::uint32_t pid, const std::u16string& name = u"",
              std::size_t nameAt = 0) {
    Put32(bytes, at + kRecordNextOffset, next);
    Put32(bytes, at + kRecordProcessId, pid);
    if (!name.empty()) {
      Put16(bytes, at + kRecordNameLength, static_cast<std::uint16_t>(2 * name.size()));
      Put32(bytes, at + kRecordNameBuffer, kBase + static_cast<std::uint32_t>(nameAt));
      for (std::size_t i = 0; i <= name.size(); ++i) Put16(bytes, nameAt + 2 * i, i < name.size() ? name[i] : 0);
    }
  }

  Seen Walk(std::size_t* handed = nullptr) const {
    Seen seen;
    std::size_t n = WalkProcessRecords(bytes, kBase, NarrowAscii, Collect, &seen);
    if (handed) *handed = n;
    return seen;
  }

  std::vector<std::uint8_t> bytes;
};

using Records = std::vector<std::pair<std::uint32_t, std::string>>;

TEST(ProcessRecordsTest, HandsOnEveryRecordInOrderUpToTheLastOne) {
  CRecordBuffer b(0x400);
  b.Record(0x000, 0x100, 0, u"", 0);                 // the idle process: no name, identifier 0
  b.Record(0x100, 0x0C0, 8, u"System", 0x1C0 - 0x40);
  b.Record(0x1C0, 0x100, 412, u"helper.exe", 0x2C0 - 0x40);
  b.Record(0x2C0, 0, 77, u"last.exe", 0x310);        // the last record, though more bytes follow
  b.Record(0x340, 0, 99, u"never.exe", 0x3A0);
  std::size_t handed = 0;
  EXPECT_EQ(b.Walk(&handed).records, (Records{{0, ""}, {8, "System"}, {412, "helper.exe"}, {77, "last.exe"}}));
  EXPECT_EQ(handed, 4u);
}

TEST(ProcessRecordsTest, ARecordOrNameOutsideTheBufferEndsTheWalk) {
  {
    CRecordBuffer b(0x200);
    b.Record(0x000, 0x80, 4, u"first.exe", 0x60);
    b.Record(0x080, 0x80, 5, u"outside.exe", 0x140);
    Put32(b.bytes, 0x080 + kRecordNameBuffer, CRecordBuffer::kBase + 0x1F8);  // runs past the end
    b.Record(0x100, 0, 6, u"after.exe", 0x160);
    EXPECT_EQ(b.Walk().records, (Records{{4, "first.exe"}}));
  }
  {
    CRecordBuffer b(0x200);
    b.Record(0x000, 0x80, 4, u"first.exe", 0x60);
    b.Record(0x080, 0, 5, u"below.exe", 0x120);
    Put32(b.bytes, 0x080 + kRecordNameBuffer, CRecordBuffer::kBase - 0x10);  // before the buffer
    EXPECT_EQ(b.Walk().records, (Records{{4, "first.exe"}}));
  }
  {
    // A next record that does not fit whole behind its offset, and one far beyond the buffer.
    for (std::uint32_t next : {0x200u - kRecordMinSize + 1, 0xFFFFFFF0u}) {
      CRecordBuffer b(0x200);
      b.Record(0x000, next, 4, u"first.exe", 0x60);
      EXPECT_EQ(b.Walk().records, (Records{{4, "first.exe"}})) << next;
    }
  }
  EXPECT_TRUE(CRecordBuffer(kRecordMinSize - 1).Walk().records.empty());
}

TEST(ProcessRecordsTest, NamesAreCutToTheBufferAndTheirOwnLength) {
  CRecordBuffer b(0x1000);
  const std::u16string longName(400, u'n');
  b.Record(0x000, 0x48, 1, longName, 0x200);
  // Length says 3 characters; the null behind them in memory is further on.
  b.Record(0x048, 0x48, 2, u"abcdef", 0x600);
  Put16(b.bytes, 0x048 + kRecordNameLength, 6);
  // A character with no narrow form, and a null inside the counted length.
  b.Record(0x090, 0, 3, std::u16string(u"caf\u00E9.exe\0tail", 13), 0x700);
  const Records got = b.Walk().records;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, std::string(kProcessNameBuffer - 1, 'n'));
  EXPECT_EQ(got[1].second, "abc");
  EXPECT_EQ(got[2].second, "caf?.exe");
}

// ---------------------------------------------------------------------------------------------
// Module list

// Another process's address space: regions of bytes at addresses; a read copies what lies inside
// one region, so a read that runs off its end comes back short.
class CFakeMemory : public CProcessMemory {
 public:
  std::size_t Read(std::uint32_t address, std::span<std::uint8_t> out) const override {
    ++reads;
    for (const auto& [start, bytes] : regions) {
      if (address < start || address - start >= bytes.size()) continue;
      std::size_t n = std::min(out.size(), bytes.size() - (address - start));
      std::memcpy(out.data(), bytes.data() + (address - start), n);
      return n;
    }
    return 0;
  }
  std::vector<std::uint8_t>& Region(std::uint32_t start, std::size_t size) {
    auto& r = regions[start];
    r.resize(size);
    return r;
  }
  std::map<std::uint32_t, std::vector<std::uint8_t>> regions;
  mutable std::size_t reads = 0;
};

constexpr std::uint32_t kPeb = 0x7FFDF000;
constexpr std::uint32_t kLdr = 0x00241E90;
constexpr std::uint32_t kHead = kLdr + kLdrInMemoryOrder;
constexpr std::uint32_t kEntries = 0x00242000;
constexpr std::uint32_t kPaths = 0x00250000;

std::uint32_t EntryAt(std::size_t i) { return kEntries + static_cast<std::uint32_t>(i) * 0x100; }

// A process whose loader list holds modules with BASES and PATHS, in that order.
struct CFakeProcess {
  CFakeMemory memory;
  std::vector<std::uint32_t> bases;

  explicit CFakeProcess(std::vector<std::uint32_t> moduleBases, std::vector<std::u16string> paths = {})
      : bases(std::move(moduleBases)) {
    Put32(memory.Region(kPeb, 0x1000), kPebLdr, kLdr);
    auto& ldr = memory.Region(kLdr, 0x30);
    Put32(ldr, kLdrInMemoryOrder, bases.empty() ? kHead : EntryAt(0) + kEntryLinksOffset);
    auto& entries = memory.Region(kEntries, 0x100 * (bases.size() + 1));
    auto& text = memory.Region(kPaths, 0x400 * (bases.size() + 1));
    for (std::size_t i = 0; i < bases.size(); ++i) {
      const std::size_t e = i * 0x100;
      Put32(entries, e + kEntryForwardLink, i + 1 < bases.size() ? EntryAt(i + 1) + kEntryLinksOffset : kHead);
      Put32(entries, e + kEntryDllBase, bases[i]);
      const std::u16string path = i < paths.size() ? paths[i] : u"C:\\WINDOWS\\system32\\m" + std::u16string(1, u'a' + i) + u".dll";
      Put16(entries, e + kEntryNameMaximumLength, static_cast<std::uint16_t>(2 * path.size() + 2));
      Put32(entries, e + kEntryNameBuffer, kPaths + static_cast<std::uint32_t>(i) * 0x400);
      for (std::size_t k = 0; k < path.size(); ++k) Put16(text, i * 0x400 + 2 * k, path[k]);
    }
  }
  void Link(std::size_t from, std::uint32_t to) { Put32(memory.regions[kEntries], from * 0x100 + kEntryForwardLink, to); }
};

const std::vector<std::uint32_t> kThree = {0x00400000, 0x7C900000, 0x10000000};

TEST(ModuleBasesTest, SizesFillsAndCutsToTheCapacity) {
  CFakeProcess p(kThree);
  struct Case {
    std::size_t capacity;
    std::vector<std::uint32_t> stored;
  };
  for (const Case& c : {Case{0, {}}, Case{2, {0x00400000, 0x7C900000}}, Case{3, kThree}, Case{5, kThree}}) {
    std::vector<std::uint32_t> buffer(c.capacity, 0xEEEEEEEE);
    std::uint32_t count = 0;
    ASSERT_TRUE(WalkModuleBases(p.memory, kPeb, buffer, count)) << c.capacity;
    EXPECT_EQ(count, 3u) << "the full size, however many were stored";
    buffer.resize(std::min<std::size_t>(c.capacity, count));
    EXPECT_EQ(buffer, c.stored) << c.capacity;
  }
  CFakeProcess none({});
  std::uint32_t count = 99;
  EXPECT_TRUE(WalkModuleBases(none.memory, kPeb, {}, count));
  EXPECT_EQ(count, 0u);
}

TEST(ModuleBasesTest, AFailedReadOrAnEndlessListGivesFalse) {
  struct Case {
    const char* what;
    void (*spoil)(CFakeProcess&);
  };
  const Case cases[] = {
      {"environment block unreadable", [](CFakeProcess& p) { p.memory.regions.erase(kPeb); }},
      {"no loader data", [](CFakeProcess& p) { Put32(p.memory.regions[kPeb], kPebLdr, 0); }},
      {"loader data unreadable", [](CFakeProcess& p) { p.memory.regions.erase(kLdr); }},
      {"entry cut short", [](CFakeProcess& p) { p.Link(1, kEntries + 0x400 - 40 + kEntryLinksOffset); }},
      {"link into nowhere", [](CFakeProcess& p) { p.Link(1, 0x66600000); }},
      {"link below 8", [](CFakeProcess& p) { p.Link(0, 4); }},
      {"loop back to the first entry", [](CFakeProcess& p) { p.Link(2, EntryAt(0) + kEntryLinksOffset); }},
      {"entry leads to itself", [](CFakeProcess& p) { p.Link(1, EntryAt(1) + kEntryLinksOffset); }},
  };
  for (const Case& c : cases) {
    CFakeProcess p(kThree);
    c.spoil(p);
    std::vector<std::uint32_t> buffer(3);
    std::uint32_t count = 1234;
    EXPECT_FALSE(WalkModuleBases(p.memory, kPeb, buffer, count)) << c.what;
    EXPECT_EQ(count, 1234u) << c.what;
    // A loop costs a bounded number of reads: the PEB, the loader data, then the entries.
    EXPECT_LE(p.memory.reads, 2 + kMaxModuleEntries) << c.what;
  }
}

TEST(ModuleBasesTest, TheBoundLetsTheLongestListThrough) {
  std::vector<std::uint32_t> bases(kMaxModuleEntries);
  for (std::size_t i = 0; i < bases.size(); ++i) bases[i] = 0x10000000 + static_cast<std::uint32_t>(i) * 0x10000;
  CFakeProcess p(bases);
  std::uint32_t count = 0;
  EXPECT_TRUE(WalkModuleBases(p.memory, kPeb, {}, count));
  EXPECT_EQ(count, kMaxModuleEntries);
  bases.push_back(0x7F000000);
  CFakeProcess longer(bases);
  EXPECT_FALSE(WalkModuleBases(longer.memory, kPeb, {}, count));
}

std::u16string PathOf(std::size_t chars) {
  std::u16string p = u"C:\\";
  while (p.size() + 4 < chars) p += u'd';
  return p + u".dll";
}

std::u16string FoundPath(const CFakeProcess& p, std::uint32_t base, bool* ok = nullptr) {
  std::array<std::uint16_t, kModulePathReadBytes / 2> text{};
  std::size_t length = 99;
  bool found = FindModulePath(p.memory, kPeb, base, text, length);
  if (ok) *ok = found;
  if (!found) {
    EXPECT_EQ(length, 0u);
  }
  return std::u16string(text.begin(), text.begin() + length);
}

TEST(ModulePathTest, FindsThePathOfTheModuleAtItsBase) {
  CFakeProcess p(kThree, {u"C:\\cleavix\\helper.exe", u"C:\\WINDOWS\\system32\\ntdll.dll", u"C:\\qm\\lib.dll"});
  EXPECT_EQ(FoundPath(p, 0x7C900000), u"C:\\WINDOWS\\system32\\ntdll.dll");
  EXPECT_EQ(FoundPath(p, 0x10000000), u"C:\\qm\\lib.dll");
  bool ok = true;
  EXPECT_EQ(FoundPath(p, 0x20000000, &ok), u"") << "a base not in the list";
  EXPECT_FALSE(ok);
  // The path's own buffer unreadable.
  p.memory.regions.erase(kPaths);
  EXPECT_EQ(FoundPath(p, 0x00400000, &ok), u"");
  EXPECT_FALSE(ok);
}

TEST(ModulePathTest, PathsUpToTheNarrowBufferComeBackWholeLongerOnesNotAtAll) {
  struct Case {
    std::size_t chars;
    bool whole;
  };
  for (const Case& c : {Case{130, true}, Case{131, true}, Case{200, true}, Case{kModulePathChars, true},
                        Case{kModulePathChars + 1, false}, Case{300, false}}) {
    const std::u16string path = PathOf(c.chars);
    ASSERT_EQ(path.size(), c.chars);
    CFakeProcess p({0x10000000}, {path});
    bool ok = false;
    const std::u16string got = FoundPath(p, 0x10000000, &ok);
    EXPECT_EQ(ok, c.whole) << c.chars;
    EXPECT_EQ(got, c.whole ? path : u"") << c.chars;
  }
}

TEST(ModulePathTest, ReadsNoMoreThanTheEntrySaysItsBufferHolds) {
  CFakeProcess p({0x10000000}, {u"C:\\qm\\lib.dll"});
  // MaximumLength of 10 bytes: 5 characters, no null among them.
  Put16(p.memory.regions[kEntries], kEntryNameMaximumLength, 10);
  EXPECT_EQ(FoundPath(p, 0x10000000), u"C:\\qm");
  // MaximumLength 0: an empty path, which no file has.
  Put16(p.memory.regions[kEntries], kEntryNameMaximumLength, 0);
  EXPECT_EQ(FoundPath(p, 0x10000000), u"");
}

TEST(ModulePathTest, ALoopingListEndsTheSearch) {
  CFakeProcess p(kThree);
  p.Link(2, EntryAt(1) + kEntryLinksOffset);
  bool ok = true;
  EXPECT_EQ(FoundPath(p, 0x20000000, &ok), u"");
  EXPECT_FALSE(ok);
  EXPECT_LE(p.memory.reads, 2 + kMaxModuleEntries);
  // A module before the loop is still found.
  EXPECT_EQ(FoundPath(p, 0x7C900000, &ok), u"C:\\WINDOWS\\system32\\mb.dll");
}

}  // namespace

namespace {

TEST(CachedProcessMemoryTest, EachEntryIsReadOnceHoweverOftenTheListIsWalked) {
  // Finding the path of each of 40 modules walks the list from its head each time: 40 x 40
  // entry reads of the other process, but one each through the remembering memory, which gives
  // the same answers.
  std::vector<std::uint32_t> bases;
  for (std::uint32_t i = 0; i < 40; ++i) bases.push_back(0x10000000 + i * 0x10000);
  CFakeProcess p(bases);
  const CCachedProcessMemory cached(p.memory);
  std::size_t throughCache = 0;
  for (std::uint32_t base : bases) {
    std::array<std::uint16_t, kModulePathReadBytes / 2> plain{}, remembered{};
    std::size_t plainLength = 0, rememberedLength = 0;
    ASSERT_TRUE(FindModulePath(p.memory, kPeb, base, plain, plainLength));
    const std::size_t before = p.memory.reads;
    ASSERT_TRUE(FindModulePath(cached, kPeb, base, remembered, rememberedLength));
    EXPECT_EQ(plainLength, rememberedLength);
    EXPECT_EQ(plain, remembered);
    throughCache += p.memory.reads - before;
  }
  // The list head's two reads, each entry once and each path once.
  EXPECT_EQ(throughCache, 2u + 40 + 40);
  // A read that comes back short is not remembered: it is tried again.
  const std::size_t before = p.memory.reads;
  std::array<std::uint8_t, 8> out{};
  EXPECT_EQ(cached.Read(0x1000, out), 0u);
  EXPECT_EQ(cached.Read(0x1000, out), 0u);
  EXPECT_EQ(p.memory.reads - before, 2u);
}

}  // namespace
