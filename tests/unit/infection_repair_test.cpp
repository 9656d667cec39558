// The repair over in-memory samples: the result must be the clean program byte for byte, every
// refusal gives its reason without changing a byte, nothing is read or written outside the file,
// and the new header reaches the disk before the file is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "SampleBuilder.h"
#include "infection/ByteView.h"
#include "infection/InfectionImage.h"

namespace {

using sample::Bytes;
using sample::InfectKnobs;
using sample::InfectLayout;

constexpr std::uint32_t kSig = 0x80;

std::uint32_t Le32(const Bytes& b, std::uint32_t at) {
  std::uint32_t v = 0;
  EXPECT_TRUE(infection::ReadLe32(b, at, v));
  return v;
}
std::uint16_t Le16(const Bytes& b, std::uint32_t at) {
  std::uint16_t v = 0;
  EXPECT_TRUE(infection::ReadLe16(b, at, v));
  return v;
}
void SetLe32(Bytes& b, std::uint32_t at, std::uint32_t v) { ASSERT_TRUE(infection::WriteLe32(b, at, v)); }

// Rewrites the header of a copy (without the infection re-check) and cuts it as the file
// operation would; the reason, and when the repair refused, the copy must be unchanged.
RepairReason Rewrite(const Bytes& infected, Bytes& result) {
  Bytes bytes(infected);
  CSpanFile file{std::span<std::uint8_t>(bytes)};
  const RepairResult r = RewriteInfectedHeader(file, static_cast<std::uint32_t>(bytes.size()));
  if (!r.Succeeded()) {
    EXPECT_EQ(bytes, infected) << "a refused repair changed the file: " << RepairReasonName(r.reason);
    return r.reason;
  }
  bytes.resize(file.Length());
  result = std::move(bytes);
  return r.reason;
}

bool Repair(const Bytes& infected, Bytes& result) { return Rewrite(infected, result) == RepairReason::Repaired; }

Bytes Infect(const Bytes& clean, const InfectKnobs& k = {}, InfectLayout* layout = nullptr) {
  Bytes out;
  EXPECT_TRUE(sample::BuildInfected(clean, k, out, layout));
  return out;
}

TEST(RepairTest, RestoresTheCleanProgramByteForByte) {
  // One to eleven own sections (the infected file has four to fourteen); padding behind the last
  // section stays, and the kept entry point, imports and relocations all come back.
  for (std::uint32_t n : {1u, 2u, 5u, 11u}) {
    for (std::uint32_t pad : {0u, 20000u}) {
      const Bytes clean = sample::BuildCleanImage(n, pad);
      InfectKnobs k;
      k.checkSum = 0xDEADBEEF;
      const Bytes infected = Infect(clean, k);
      ASSERT_TRUE(IsInfectedImage(infected, static_cast<std::uint32_t>(infected.size())));
      Bytes repaired;
      ASSERT_TRUE(Repair(infected, repaired)) << n;
      EXPECT_EQ(repaired, clean) << n << " sections, padded to " << pad;
    }
  }
}

TEST(RepairTest, WorkedExampleTwoOwnSections) {
  // Five sections in the infected file, section 1 at 0x2000 with virtual size 0x1234.
  Bytes clean = sample::BuildCleanImage(2);
  SetLe32(clean, kSig + 248 + 40 + 8, 0x1234);
  SetLe32(clean, kSig + 80, 0x4000);
  // The byte behind the 196 wiped ones is the program's and stays.
  const std::uint32_t firstAdded = kSig + 248 + 2 * 40;
  clean[firstAdded + 196] = 0x77;
  InfectLayout layout;
  Bytes infected = Infect(clean, {}, &layout);
  ASSERT_EQ(layout.firstAddedHeader, firstAdded);
  // Whatever the virus left behind its kept block, within the 196 bytes, is wiped too.
  std::fill(infected.begin() + firstAdded + 140, infected.begin() + firstAdded + 196, std::uint8_t{0xEE});
  ASSERT_EQ(Le16(infected, kSig + 6), 5);
  const std::uint32_t cut = Le32(infected, kSig + 248 + 2 * 40 + 20);
  Bytes repaired;
  ASSERT_TRUE(Repair(infected, repaired));
  EXPECT_EQ(Le16(repaired, kSig + 6), 2);
  EXPECT_EQ(Le32(repaired, kSig + 80), 0x4000u);
  EXPECT_EQ(repaired.size(), cut);
  EXPECT_EQ(repaired, clean);
}

TEST(RepairTest, KeptEntryPointEqualToTheImageSizeIsNotWrittenBack) {
  const Bytes clean = sample::BuildCleanImage(2);
  // The infected image's SizeOfImage: the clean one's 0x3000 plus three added sections.
  const Bytes probe = Infect(clean);
  const std::uint32_t infectedSize = Le32(probe, kSig + 80);
  const std::uint32_t infectedEntry = Le32(probe, kSig + 40);
  // A kept value below the infected SizeOfImage goes back when it lies inside the program's
  // own image; otherwise the entry point would stay in the virus's section, or point past the
  // program: a header that no loader runs. Those repairs are refused, changing nothing.
  const std::uint32_t cleanSize = Le32(clean, kSig + 80);
  struct Case {
    std::uint32_t kept;
    RepairReason reason;
  } cases[] = {
      {0x1000, RepairReason::Repaired},
      {cleanSize - 1, RepairReason::Repaired},
      {cleanSize, RepairReason::EntryOutsideImage},
      {infectedSize - 1, RepairReason::EntryOutsideImage},
      {infectedSize, RepairReason::EntryOutsideImage},  // not written back: the virus's own stays
      {infectedSize + 1, RepairReason::EntryOutsideImage},
  };
  for (const Case& c : cases) {
    InfectKnobs k;
    k.keptEntryPoint = c.kept;
    Bytes repaired;
    ASSERT_EQ(Rewrite(Infect(clean, k), repaired), c.reason) << std::hex << c.kept;
    if (c.reason != RepairReason::Repaired) continue;
    Bytes expected = clean;
    SetLe32(expected, kSig + 40, c.kept);
    EXPECT_EQ(repaired, expected) << std::hex << c.kept;
  }
  EXPECT_GT(infectedEntry, cleanSize);
}

TEST(RepairTest, SizeLimit) {
  const Bytes clean = sample::BuildCleanImage(2);
  for (std::uint32_t size : {65000u, 65001u}) {
    InfectKnobs k;
    k.fileSize = size;
    Bytes repaired;
    EXPECT_EQ(Repair(Infect(clean, k), repaired), size > 65000) << size;
    if (size > 65000) {
      EXPECT_EQ(repaired, clean);
    }
  }
}

TEST(RepairTest, AlignmentRoundsTheLastOwnSectionUp) {
  struct Case {
    std::uint32_t alignment, virtualAddress, virtualSize, expected;
    RepairReason reason;
  } cases[] = {
      {0x1000, 0x2000, 0x1234, 0x4000, RepairReason::Repaired},
      {0x1000, 0x2000, 0x1000, 0x3000, RepairReason::Repaired},
      {0x200, 0x2000, 0x1, 0x2200, RepairReason::Repaired},
      {0x10000, 0x2000, 0x1, 0x10000, RepairReason::Repaired},
      // The 32-bit sum wraps, as the field does: the entry point would lie outside the image.
      {0x1000, 0xFFFFF000, 0x2000, 0, RepairReason::EntryOutsideImage},
      // No power of two: the rounding would give a size no loader accepts.
      {0, 0x2000, 0x1234, 0, RepairReason::BadAlignment},
      {0x1800, 0x2000, 0x1234, 0, RepairReason::BadAlignment},
      {0xFFFFFFFF, 0x2000, 0x1234, 0, RepairReason::BadAlignment},
  };
  for (const auto& c : cases) {
    Bytes clean = sample::BuildCleanImage(2);
    SetLe32(clean, kSig + 56, c.alignment);
    SetLe32(clean, kSig + 248 + 40 + 12, c.virtualAddress);
    SetLe32(clean, kSig + 248 + 40 + 8, c.virtualSize);
    Bytes repaired;
    ASSERT_EQ(Rewrite(Infect(clean), repaired), c.reason) << std::hex << c.alignment << " " << c.virtualSize;
    if (c.reason == RepairReason::Repaired) {
      EXPECT_EQ(Le32(repaired, kSig + 80), c.expected) << std::hex << c.alignment << " " << c.virtualSize;
    }
  }
}

// Files the repair must refuse, leaving every byte as it was, each for its own reason.
TEST(RepairTest, RefusalsGiveTheirReasonAndChangeNothing) {
  using R = RepairReason;
  struct Case {
    const char* what;
    std::function<void(Bytes&, const InfectLayout&)> patch;
    RepairReason reason;
  } cases[] = {
      {"three sections", [](Bytes& b, const InfectLayout&) { b[kSig + 6] = 3; }, R::TooFewSections},
      {"no sections", [](Bytes& b, const InfectLayout&) { b[kSig + 6] = 0; }, R::TooFewSections},
      {"e_lfanew past the end", [](Bytes& b, const InfectLayout&) { SetLe32(b, 60, 0x7FFFFFF0); }, R::OutsideFile},
      {"e_lfanew of 0xFFFFFFFF", [](Bytes& b, const InfectLayout&) { SetLe32(b, 60, 0xFFFFFFFF); }, R::OutsideFile},
      {"section count past the end", [](Bytes& b, const InfectLayout&) { b[kSig + 6] = b[kSig + 7] = 0xFF; },
       R::OutsideFile},
      {"wiped bytes one past the end",
       [](Bytes& b, const InfectLayout&) {
         // Move the header so that the 196 wiped bytes end one byte past the file.
         const std::uint32_t n = 5, at = static_cast<std::uint32_t>(b.size()) - (248 + 40 * (n - 3) + 196) + 1;
         std::copy_n(b.begin() + kSig, 248 + 40 * n + 20, b.begin() + at);
         SetLe32(b, 60, at);
       },
       R::OutsideFile},
      {"cut inside the headers", [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader + 20, 0x100); },
       R::CutInsideHeaders},
      {"cut at zero", [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader + 20, 0); },
       R::CutInsideHeaders},
      {"cut one byte inside the program's last section",
       [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader + 20, l.cut - 1); }, R::CutInsideProgram},
      {"program's last section reaching past the cut",
       [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader - 40 + 16, 0x10000); }, R::CutInsideProgram},
      {"section alignment of zero", [](Bytes& b, const InfectLayout&) { SetLe32(b, kSig + 56, 0); }, R::BadAlignment},
      {"section alignment 0x3000", [](Bytes& b, const InfectLayout&) { SetLe32(b, kSig + 56, 0x3000); },
       R::BadAlignment},
      {"kept entry point past the new image",
       [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.keptBlock, 0x7000); }, R::EntryOutsideImage},
  };
  const Bytes clean = sample::BuildCleanImage(2);
  for (const auto& c : cases) {
    InfectLayout layout;
    Bytes infected = Infect(clean, {}, &layout);
    c.patch(infected, layout);
    Bytes repaired;
    EXPECT_EQ(Rewrite(infected, repaired), c.reason) << c.what;
  }
  Bytes unrepairable;
  ASSERT_TRUE(sample::BuildUnrepairable(clean, {}, unrepairable));
  EXPECT_TRUE(IsInfectedImage(unrepairable, static_cast<std::uint32_t>(unrepairable.size())));
  Bytes repaired;
  EXPECT_EQ(Rewrite(unrepairable, repaired), R::TooFewSections);
}

TEST(RepairTest, CutPastTheEndRewritesTheHeaderAndKeepsTheLength) {
  // The header is rewritten, the file is never grown: the virus's bytes stay behind the
  // program's data, outside the image.
  const Bytes clean = sample::BuildCleanImage(2);
  InfectLayout layout;
  Bytes infected = Infect(clean, {}, &layout);
  SetLe32(infected, layout.firstAddedHeader + 20, static_cast<std::uint32_t>(infected.size()) + 1);
  Bytes repaired;
  ASSERT_EQ(Rewrite(infected, repaired), RepairReason::RepairedCutPastEnd);
  ASSERT_EQ(repaired.size(), infected.size());
  EXPECT_EQ(Le16(repaired, kSig + 6), 2);
  EXPECT_TRUE(std::equal(clean.begin(), clean.end(), repaired.begin()));
}

// A file that records the order of what is done to it, and may fail one kind of call.
class CRecordingFile : public CSpanFile {
 public:
  using CSpanFile::CSpanFile;
  std::vector<std::string> calls;
  std::string failing;

  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    calls.push_back("write");
    return failing != "write" && CSpanFile::WriteAt(offset, bytes);
  }
  bool Flush() override {
    calls.push_back("flush");
    return failing != "flush" && CSpanFile::Flush();
  }
  bool Truncate(std::uint64_t length) override {
    calls.push_back("cut");
    return failing != "cut" && CSpanFile::Truncate(length);
  }
};

TEST(RepairTest, HeaderReachesTheDiskBeforeTheCut) {
  struct Case {
    std::string failing;
    std::vector<std::string> calls;
    RepairReason reason;
  } cases[] = {
      // The note into the virus's body, then the whole header run in one write.
      {"", {"write", "flush", "write", "flush", "cut"}, RepairReason::Repaired},
      // Without the flush the cut could reach the disk before the header: not cut at all.
      {"flush", {"write", "flush", "write", "flush"}, RepairReason::RepairedNotCut},
      {"cut", {"write", "flush", "write", "flush", "cut"}, RepairReason::RepairedNotCut},
      {"write", {"write"}, RepairReason::WriteFailed},
  };
  const Bytes clean = sample::BuildCleanImage(3);
  const Bytes infected = Infect(clean);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Bytes bytes(infected);
    CRecordingFile file{std::span<std::uint8_t>(bytes)};
    file.failing = c.failing;
    const RepairResult r = RepairInfectedBytes(file, static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(r.reason, c.reason) << RepairReasonName(r.reason);
    EXPECT_EQ(file.calls, c.calls);
  }
}

TEST(RepairTest, BytesThatNoLongerMatchAreRefusedWhateverTheCallerSaw) {
  // A clean program of six sections copied over the infected file between its test and its
  // repair: the repair reads again, finds no infection and leaves every byte as it was.
  const Bytes clean = sample::BuildCleanImage(6, 80000);
  Bytes bytes(clean);
  CRecordingFile file{std::span<std::uint8_t>(bytes)};
  const RepairResult r = RepairInfectedBytes(file, static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(r.reason, RepairReason::NotInfected);
  EXPECT_TRUE(file.calls.empty());
  EXPECT_EQ(bytes, clean);
  // An infected file cut since its test (the size its repair finds is smaller) is not read as
  // the infected file it was, and not changed.
  Bytes infected = Infect(sample::BuildCleanImage(2));
  const Bytes before(infected);
  CSpanFile cut{std::span<std::uint8_t>(infected)};
  EXPECT_EQ(RepairInfectedBytes(cut, 70000).reason, RepairReason::NotInfected);
  EXPECT_EQ(infected, before);
  // The header rewrite alone would have taken three of its sections.
  Bytes rewritten;
  EXPECT_NE(Rewrite(clean, rewritten), RepairReason::NotInfected);
}

TEST(RepairTest, TheRepairedFileIsTestedAgainForTheViralStub) {
  // From 73,000 bytes on, the viral stub makes a file infected and viral; once repaired it is the
  // clean program, which is neither.
  const Bytes clean = sample::BuildCleanImage(2);
  InfectKnobs k;
  k.code = sample::ViralCode();
  Bytes bytes = Infect(clean, k);
  CSpanFile file{std::span<std::uint8_t>(bytes)};
  const ImageVerdict before = ExamineImage(file, static_cast<std::uint32_t>(bytes.size()));
  ASSERT_TRUE(before.bInfected && before.bViral);
  const RepairResult r = RepairInfectedBytes(file, static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(r.reason, RepairReason::Repaired);
  EXPECT_FALSE(r.bViralAfter);
  bytes.resize(file.Length());
  EXPECT_EQ(bytes, clean);
}

TEST(RepairTest, EdgesOfTheFileAreAccepted) {
  // The wiped bytes ending exactly at the file's end, and a cut exactly at it.
  const Bytes clean = sample::BuildCleanImage(2);
  InfectLayout layout;
  Bytes infected = Infect(clean, {}, &layout);
  SetLe32(infected, layout.firstAddedHeader + 20, static_cast<std::uint32_t>(infected.size()));
  Bytes repaired;
  ASSERT_TRUE(Repair(infected, repaired));
  EXPECT_EQ(repaired.size(), infected.size());

  Bytes tail(70000, 0);
  const std::uint32_t at = 70000 - (248 + 40 * 2 + 196);
  // A header of five sections at the end of the file, its wiped bytes ending with the file; a cut
  // anywhere before the header would take the header with it, so only the file's end is allowed.
  SetLe32(tail, 60, at);
  tail[at] = 'P';
  tail[at + 1] = 'E';
  tail[at + 6] = 5;
  SetLe32(tail, at + 56, 0x1000);
  SetLe32(tail, at + 248 + 40 + 12, 0x2000);
  SetLe32(tail, at + 248 + 40 + 8, 0x10);
  SetLe32(tail, at + 248 + 80 + 20, 0x1000);
  Bytes cut;
  EXPECT_EQ(Rewrite(tail, cut), RepairReason::CutInsideHeaders);
  SetLe32(tail, at + 248 + 80 + 20, 70000);
  ASSERT_TRUE(Repair(tail, cut));
  EXPECT_EQ(cut.size(), 70000u);
  EXPECT_EQ(cut[at + 6], 2);
}


// A file whose process dies: its first BUDGET changes (writes and cuts) land whole, the next one
// only its first PARTIAL bytes (a write cut short), and nothing after it. What is left is what
// the next run finds.
class CKilledFile : public CSpanFile {
 public:
  CKilledFile(std::span<std::uint8_t> bytes, int budget, std::size_t partial)
      : CSpanFile(bytes), m_budget(budget), m_partial(partial) {}
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (m_budget-- > 0) return CSpanFile::WriteAt(offset, bytes);
    if (m_budget == -1 && m_partial > 0) (void)CSpanFile::WriteAt(offset, bytes.first(std::min(m_partial, bytes.size())));
    return false;
  }
  bool Flush() override { return m_budget > 0; }
  bool Truncate(std::uint64_t length) override { return m_budget-- > 0 && CSpanFile::Truncate(length); }

 private:
  int m_budget;
  std::size_t m_partial;
};

// The state a repair killed after BUDGET changes (the next cut short to PARTIAL bytes) leaves.
Bytes Killed(const Bytes& infected, int budget, std::size_t partial = 0) {
  Bytes bytes(infected);
  CKilledFile file{std::span<std::uint8_t>(bytes), budget, partial};
  (void)RepairInfectedBytes(file, static_cast<std::uint32_t>(bytes.size()));
  bytes.resize(file.Length());
  return bytes;
}

// What the next run makes of STATE: the bytes after its repair, or STATE when it changes nothing.
Bytes NextRun(const Bytes& state, RepairResult* result = nullptr) {
  Bytes bytes(state);
  CSpanFile file{std::span<std::uint8_t>(bytes)};
  const RepairResult r = RepairInfectedBytes(file, static_cast<std::uint32_t>(bytes.size()));
  if (result) *result = r;
  if (!r.Succeeded()) {
    EXPECT_EQ(bytes, state) << "a refused repair changed the file: " << RepairReasonName(r.reason);
    return state;
  }
  bytes.resize(file.Length());
  return bytes;
}

TEST(InterruptedRepairTest, TheNextRunFinishesWhateverAKillLeft) {
  // The repair makes three changes: the note, the header run (one write), the cut. A kill
  // before, between or inside any of them leaves a file the next run takes to the clean program
  // byte for byte. Only a header run cut short inside its first 248 bytes (the PE headers; a
  // kill cannot do that to a write within one page, a power loss might) may leave a file the
  // next run cannot tell, and then it changes nothing.
  // Programs padded to 80,000 bytes get their entry stub 512 bytes before the infected file's
  // end, the least room the match allows.
  for (const auto& [n, pad] : {std::pair{1u, 0u}, std::pair{3u, 0u}, std::pair{11u, 0u}, std::pair{5u, 80000u}}) {
    const Bytes clean = sample::BuildCleanImage(n, pad);
    const Bytes infected = Infect(clean);
    const std::size_t run = 248 + 40 * (n + 3) + 196;
    const std::size_t partials[] = {0, 8, 100, 248, 248 + 40 * n, run - 196, run - 1};
    for (int budget = 0; budget <= 3; ++budget) {
      for (std::size_t partial : partials) {
        SCOPED_TRACE(testing::Message() << n << " sections, killed after " << budget << " changes, then "
                                        << partial << " bytes");
        const Bytes state = Killed(infected, budget, partial);
        CSpanFile file{std::span<const std::uint8_t>(state)};
        const ImageVerdict v = ExamineImage(file, static_cast<std::uint32_t>(state.size()));
        EXPECT_FALSE(v.bInfected && v.bRepairUnfinished);
        RepairResult r;
        const Bytes after = NextRun(state, &r);
        if (budget == 1 && partial > 0 && partial < 248 && after == state) continue;
        EXPECT_EQ(after, clean);
        if (state != clean) {
          EXPECT_TRUE(v.bInfected || v.bRepairUnfinished);
          EXPECT_EQ(r.reason, RepairReason::Repaired) << RepairReasonName(r.reason);
        }
        // Header rewritten, not cut: a program as the clean one, which nothing takes for infected.
        if (budget == 2 && partial == 0) {
          EXPECT_TRUE(v.bRepairUnfinished);
          EXPECT_FALSE(IsInfectedImage(state, static_cast<std::uint32_t>(state.size())));
          EXPECT_TRUE(std::equal(clean.begin(), clean.end(), state.begin()));
        }
      }
    }
  }
}

// A file that counts the reads reaching into its last 32 bytes, where a repair's note would be.
class CNoteReads : public CSpanFile {
 public:
  explicit CNoteReads(const Bytes& bytes) : CSpanFile(std::span<const std::uint8_t>(bytes)), m_size(bytes.size()) {}
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset + out.size() > m_size - 32) ++m_reads;
    return CSpanFile::ReadAt(offset, out);
  }
  int Reads() const { return m_reads; }

 private:
  std::uint64_t m_size;
  int m_reads = 0;
};

TEST(InterruptedRepairTest, AProgramWithAChecksumIsJudgedWithoutAReadAtItsEnd) {
  // Data behind the sections is where a note would be, but a repair writes its header with a
  // zero checksum: a program that carries one (as a system's DLLs do, with their symbols behind
  // the sections) is judged without a read at its end; one without has its end read. Both are
  // clean.
  Bytes bytes = sample::BuildCleanImage(3);
  for (std::uint32_t i = 0; i < 80000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 24));
  for (const std::uint32_t checkSum : {0u, 0x0001F00Du}) {
    SCOPED_TRACE(checkSum);
    SetLe32(bytes, kSig + 88, checkSum);
    CNoteReads file(bytes);
    const ImageVerdict v = ExamineImage(file, static_cast<std::uint32_t>(bytes.size()));
    EXPECT_FALSE(v.bInfected || v.bViral || v.bRepairUnfinished);
    EXPECT_EQ(file.Reads(), checkSum == 0 ? 1 : 0);
  }
}

// CRC-32 as the note sums its bytes, spelled out here on its own.
std::uint32_t TestCrc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST(InterruptedRepairTest, DataPastTheLastSectionIsCutOnlyBehindOurNoteAndTheVirusCode) {
  // An installer or a self-extracting archive keeps data past its last section; none of these
  // is ever cut, the virus's body itself without the note included. Each is made from the
  // state a repair killed before its cut leaves (the note in the last 32 bytes: its magic, the
  // header's offset, the cut, the entry offset, the size, the header's sum, its own sum).
  const Bytes clean = sample::BuildCleanImage(3);
  InfectLayout layout;
  const Bytes infected = Infect(clean, {}, &layout);
  const Bytes unfinished = Killed(infected, 2);
  const std::size_t note = unfinished.size() - 32;
  ASSERT_EQ(NextRun(unfinished), clean);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> make;
  } cases[] = {
      {"an installer's data",
       [&](Bytes& b) {
         b = clean;
         for (std::uint32_t i = 0; i < 40000; ++i) b.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 24));
       }},
      {"the virus's body, no note", [&](Bytes& b) { std::copy(infected.begin() + note, infected.end(), b.begin() + note); }},
      {"the note's own sum wrong", [&](Bytes& b) { b[note + 12] ^= 1; }},
      {"the entry stub changed", [&](Bytes& b) { b[layout.entryOffset + 6] ^= 1; }},
      {"the stub tail changed", [&](Bytes& b) { b[layout.target - 1] ^= 1; }},
      {"no mov at the target", [&](Bytes& b) { b[layout.target] ^= 1; }},
      {"the section table changed since", [&](Bytes& b) { b[kSig + 248 + 1] ^= 1; }},
      {"the header changed since", [&](Bytes& b) { b[kSig + 88] ^= 1; }},
      {"data appended since", [&](Bytes& b) { b.push_back(0); }},
      {"a cut inside the program's last section",
       [&](Bytes& b) {
         SetLe32(b, static_cast<std::uint32_t>(note + 12), static_cast<std::uint32_t>(clean.size() - 0x100));
         SetLe32(b, static_cast<std::uint32_t>(note + 28), TestCrc32(b.data() + note, 28));
       }},
      {"an entry offset in front of the cut",
       [&](Bytes& b) {
         SetLe32(b, static_cast<std::uint32_t>(note + 16), 0x400);
         SetLe32(b, static_cast<std::uint32_t>(note + 28), TestCrc32(b.data() + note, 28));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes(unfinished);
    c.make(bytes);
    CSpanFile file{std::span<const std::uint8_t>(bytes)};
    const ImageVerdict v = ExamineImage(file, static_cast<std::uint32_t>(bytes.size()));
    EXPECT_FALSE(v.bInfected);
    EXPECT_FALSE(v.bRepairUnfinished);
    RepairResult r;
    EXPECT_EQ(NextRun(bytes, &r), bytes);
    EXPECT_EQ(r.reason, RepairReason::NotInfected) << RepairReasonName(r.reason);
  }
}

}  // namespace
