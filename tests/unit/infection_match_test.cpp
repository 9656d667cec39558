// The entry-code match and the infected and viral tests over in-memory samples: the size limits,
// the entry point's conversion, the stub, the tail and the three target instructions, and
// malformed headers that must give no match without reading outside the file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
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

constexpr std::uint32_t kSig = 0x80;  // e_lfanew of the builder's images

std::uint32_t Le32(const Bytes& b, std::uint32_t at) {
  std::uint32_t v = 0;
  EXPECT_TRUE(infection::ReadLe32(b, at, v));
  return v;
}
void SetLe32(Bytes& b, std::uint32_t at, std::uint32_t v) { ASSERT_TRUE(infection::WriteLe32(b, at, v)); }

// An exact-size heap copy: the sanitizers see a read past the end of the file.
bool Infected(const Bytes& b) { return IsInfectedImage(Bytes(b), static_cast<std::uint32_t>(b.size())); }
bool Viral(const Bytes& b) { return IsViralImage(Bytes(b), static_cast<std::uint32_t>(b.size())); }

struct SampleCase {
  const char* what;
  std::function<void(InfectKnobs&)> knobs;
  std::function<void(Bytes&, const InfectLayout&)> patch;  // after building, may be empty
  bool infected;
  bool viral;
  MatchReason reason;  // what the one examination of the file says
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.what; }

class InfectedSampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(InfectedSampleTest, Verdict) {
  const SampleCase& c = GetParam();
  InfectKnobs k;
  if (c.knobs) c.knobs(k);
  Bytes image;
  InfectLayout layout;
  ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(2), k, image, &layout)) << c.what;
  if (c.patch) c.patch(image, layout);
  EXPECT_EQ(Infected(image), c.infected) << c.what;
  EXPECT_EQ(Viral(image), c.viral) << c.what;
  // One examination gives both verdicts, and says why: a case cannot pass for the wrong reason.
  CSpanFile file{std::span<const std::uint8_t>(image)};
  const ImageVerdict v = ExamineImage(file, static_cast<std::uint32_t>(image.size()));
  EXPECT_EQ(v.bInfected, c.infected) << c.what;
  EXPECT_EQ(v.bViral, c.viral) << c.what;
  EXPECT_STREQ(MatchReasonName(v.reason), MatchReasonName(c.reason)) << c.what;
}

// The first added section's data starts at the clean image's end (0x800) plus two 0x200 sections.
constexpr std::uint32_t kStubSectionRaw = 0xC00;

const SampleCase kSampleCases[] = {
    {"plain sample of 73,000 bytes", nullptr, nullptr, true, false, MatchReason::Match},
    {"one byte below the least infected size", [](InfectKnobs& k) { k.fileSize = 72999; }, nullptr, false, false, MatchReason::TooSmall},
    {"viral stub address, 73,000 bytes: both", [](InfectKnobs& k) { k.code.stubAddress = 0x0046F000; }, nullptr, true, true, MatchReason::Match},
    {"viral stub address, 72,999 bytes: viral only",
     [](InfectKnobs& k) { k.code.stubAddress = 0x0046F000; k.fileSize = 72999; }, nullptr, false, true, MatchReason::Match},
    {"any mov esi immediate", [](InfectKnobs& k) { k.code.stubAddress = 0xFFFFFFFF; }, nullptr, true, false, MatchReason::Match},
    {"entry point plus 512 equals the size",
     [](InfectKnobs& k) { k.fileSize = 80000; k.stubOffset = 80000 - 512 - kStubSectionRaw; }, nullptr, true, false, MatchReason::Match},
    {"entry point plus 512 one past the size",
     [](InfectKnobs& k) { k.fileSize = 80000; k.stubOffset = 80000 - 511 - kStubSectionRaw; }, nullptr, false, false, MatchReason::NoEntryRoom},
    {"entry point at a section start is not converted through that section",
     [](InfectKnobs& k) { k.stubOffset = 0; }, nullptr, false, false, MatchReason::StubDiffers},
    {"entry point at a section start, converted through the section before",
     [](InfectKnobs& k) { k.stubOffset = 0; k.entryFromPreviousSection = true; }, nullptr, true, false, MatchReason::Match},
    {"stub tail differs in its final byte", [](InfectKnobs& k) { k.code.tailLastByte = 1; }, nullptr, false, false, MatchReason::TailDiffers},
    {"mov ecx with a non-zero top byte", [](InfectKnobs& k) { k.code.movTopByte = 1; }, nullptr, false, false, MatchReason::NoMov},
    {"mov ecx at an odd distance", [](InfectKnobs& k) { k.code.movDistance = 1; }, nullptr, false, false, MatchReason::NoMov},
    {"mov ecx at the last distance", [](InfectKnobs& k) { k.code.movDistance = 8; }, nullptr, true, false, MatchReason::Match},
    {"mov ecx one step too far", [](InfectKnobs& k) { k.code.movDistance = 10; }, nullptr, false, false, MatchReason::NoMov},
    {"mov at 2: the xor is found at T + 23",
     [](InfectKnobs& k) { k.code.movDistance = 2; k.code.xorDistance = 16; }, nullptr, true, false, MatchReason::Match},
    {"xor one step too far", [](InfectKnobs& k) { k.code.xorDistance = 18; }, nullptr, false, false, MatchReason::NoXor},
    {"xor at an odd distance", [](InfectKnobs& k) { k.code.xorDistance = 3; }, nullptr, false, false, MatchReason::NoXor},
    {"rol at the last distance", [](InfectKnobs& k) { k.code.rolDistance = 8; }, nullptr, true, false, MatchReason::Match},
    {"rol one step too far", [](InfectKnobs& k) { k.code.rolDistance = 10; }, nullptr, false, false, MatchReason::NoRol},
    {"all three at their farthest", [](InfectKnobs& k) { k.code.movDistance = 8; k.code.xorDistance = 16; k.code.rolDistance = 8; },
     nullptr, true, false, MatchReason::Match},
    {"a jump back in front of the stub", [](InfectKnobs& k) { k.code.displacement = -90; }, nullptr, true, false, MatchReason::Match},
    {"the first matching mov fixes where the xor is looked for",
     [](InfectKnobs& k) { k.code.movDistance = 8; k.code.xorDistance = 16; },
     [](Bytes& b, const InfectLayout& l) {
       const std::uint8_t mov[5] = {0xB9, 1, 2, 3, 0};
       std::memcpy(&b[l.target], mov, 5);  // a valid mov at T + 0 as well
     },
     false, false, MatchReason::NoXor},
    {"a mov with a non-zero top byte before a valid one is passed over",
     [](InfectKnobs& k) { k.code.movDistance = 2; },
     [](Bytes& b, const InfectLayout& l) {
       b[l.target] = 0xB9;
       b[l.target + 4] = 0x01;
     },
     true, false, MatchReason::Match},
    {"PE signature followed by non-zero bytes, no MZ at offset 0", nullptr,
     [](Bytes& b, const InfectLayout&) {
       b[kSig + 2] = 'X';
       b[kSig + 3] = 'Y';
       b[0] = b[1] = 0;
     },
     true, false, MatchReason::Match},
    {"only PE is compared: PF is not PE", nullptr, [](Bytes& b, const InfectLayout&) { b[kSig + 1] = 'F'; }, false, false, MatchReason::NoPeSignature},
    {"the last section below the entry point wins, in table order", nullptr,
     [](Bytes& b, const InfectLayout& l) {
       // Section 0 now maps the entry point onto the stub exactly, but the stub's own section,
       // later in the table, is moved below it and points elsewhere.
       const std::uint32_t table = kSig + 248, stubHeader = l.firstAddedHeader + 80;
       SetLe32(b, table + 12, Le32(b, stubHeader + 12));
       SetLe32(b, table + 20, Le32(b, stubHeader + 20));
       SetLe32(b, stubHeader + 12, 0x1000);
     },
     false, false, MatchReason::StubDiffers},
    {"no section below the entry point", nullptr,
     [](Bytes& b, const InfectLayout&) { SetLe32(b, kSig + 40, 0x1000); }, false, false, MatchReason::NoSectionBelowEntry},
    {"no sections at all", nullptr, [](Bytes& b, const InfectLayout&) { b[kSig + 6] = b[kSig + 7] = 0; }, false, false, MatchReason::NoSections},
    {"section table past the end of the file", nullptr,
     [](Bytes& b, const InfectLayout&) { b[kSig + 6] = b[kSig + 7] = 0xFF; }, false, false, MatchReason::NoPeHeader},
    {"entry offset that wraps below zero", nullptr,
     [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader + 80 + 20, 0xFFFFFF00); }, false, false, MatchReason::NoEntryRoom},
    {"entry offset past 4 GB is not taken modulo 2^32", nullptr,
     [](Bytes& b, const InfectLayout& l) {
       // EP - VirtualAddress + PointerToRawData is the stub's offset plus 2^32: counted in 32
       // bits it would land on the stub, but that position lies far outside the file.
       const std::uint32_t stubHeader = l.firstAddedHeader + 80;
       SetLe32(b, kSig + 40, 0x80000000);
       SetLe32(b, stubHeader + 12, 0x10000);
       SetLe32(b, stubHeader + 20, l.entryOffset - (0x80000000u - 0x10000u));
     },
     false, false, MatchReason::NoEntryRoom},
    {"e_lfanew past the end", nullptr, [](Bytes& b, const InfectLayout&) { SetLe32(b, 60, 73001); }, false, false, MatchReason::NoPeHeader},
    {"e_lfanew at the last byte", nullptr, [](Bytes& b, const InfectLayout&) { SetLe32(b, 60, 72999); }, false, false, MatchReason::NoPeHeader},
    {"e_lfanew leaves no room for the header fields", nullptr,
     [](Bytes& b, const InfectLayout&) {
       SetLe32(b, 60, 73000 - 8);
       b[73000 - 8] = 'P';
       b[73000 - 7] = 'E';
     },
     false, false, MatchReason::NoPeHeader},
    {"e_lfanew of 0xFFFFFFFF", nullptr, [](Bytes& b, const InfectLayout&) { SetLe32(b, 60, 0xFFFFFFFF); }, false, false, MatchReason::NoPeHeader},
    {"displacement before the start of the file", [](InfectKnobs& k) { k.code.displacement = -0x100000; }, nullptr, false, false, MatchReason::TailDiffers},
    {"displacement far past the end", [](InfectKnobs& k) { k.code.displacement = 0x7FFFFFF0; }, nullptr, false, false, MatchReason::TailDiffers},
    {"tail ends at the file's end, no room for the mov", nullptr,
     [](Bytes& b, const InfectLayout& l) {
       // Point the jump at the very end and put the tail in the file's last 20 bytes.
       const std::uint32_t end = static_cast<std::uint32_t>(b.size());
       SetLe32(b, l.entryOffset + 17, end - (l.entryOffset + 21));
       std::memcpy(&b[end - 20], &b[l.target - 20], 20);
     },
     false, false, MatchReason::NoMov},
};

std::string CaseName(const ::testing::TestParamInfo<SampleCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Cases, InfectedSampleTest, ::testing::ValuesIn(kSampleCases), CaseName);

TEST(ViralSampleTest, SizeLimitsAndStubAddress) {
  struct Case {
    std::uint32_t size;
    std::uint32_t stubAddress;
    bool infected, viral;
  } cases[] = {
      {65000, sample::kViralStubAddress, false, false},
      {65001, sample::kViralStubAddress, false, true},
      {72999, sample::kViralStubAddress, false, true},
      {73000, sample::kViralStubAddress, true, true},
      {70000, 0x0046F001, false, false},
      {80000, 0x0056F000, true, false},
  };
  for (const auto& c : cases) {
    auto code = sample::ViralCode();
    code.stubAddress = c.stubAddress;
    Bytes image;
    ASSERT_TRUE(sample::BuildViral(c.size, code, image));
    EXPECT_EQ(Infected(image), c.infected) << c.size << " " << std::hex << c.stubAddress;
    EXPECT_EQ(Viral(image), c.viral) << c.size << " " << std::hex << c.stubAddress;
  }
  // The eight bytes at the viral entry point, as the virus's own program has them.
  Bytes image;
  ASSERT_TRUE(sample::BuildViral(70000, sample::ViralCode(), image));
  const std::uint8_t head[8] = {0x60, 0xBE, 0x00, 0xF0, 0x46, 0x00, 0x8D, 0xBE};
  EXPECT_EQ(std::memcmp(&image[0x800 + 0x10], head, 8), 0);
}

// The match itself has no size limit; these cut the file or lie about its size.
TEST(MatchEntryCodeTest, TruncatedFilesAndSizeBelowTheView) {
  Bytes image;
  InfectLayout layout;
  InfectKnobs k;
  ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(2), k, image, &layout));
  ASSERT_TRUE(MatchEntryCode(Bytes(image), static_cast<std::uint32_t>(image.size()), false));

  for (std::uint32_t cut : {0u, 1u, 59u, 63u, 64u, kSig + 1, kSig + 44, kSig + 248 + 40 * 5 - 1,
                            layout.entryOffset + 511}) {
    const Bytes head(image.begin(), image.begin() + cut);
    EXPECT_FALSE(MatchEntryCode(head, cut, false)) << "cut at " << cut;
    // The size given decides too, even when the view holds more.
    EXPECT_FALSE(MatchEntryCode(image, cut, false)) << "size " << cut;
  }
  // A size beyond the view never lets the match read past the view: here the rol instruction
  // (T + 12 to T + 14, T = E + 85) would end one byte past it.
  const Bytes head(image.begin(), image.begin() + layout.entryOffset + 99);
  EXPECT_FALSE(MatchEntryCode(head, static_cast<std::uint32_t>(image.size()), false));
  EXPECT_TRUE(MatchEntryCode(Bytes(image.begin(), image.begin() + layout.entryOffset + 512), layout.entryOffset + 512, false));
}

// A file that counts its reads and may fail the Nth one, as a share that drops or a disk that
// goes away would.
class CCountingFile : public CByteSource {
 public:
  explicit CCountingFile(const Bytes& bytes) : m_file(std::span<const std::uint8_t>(bytes)) {}
  int reads = 0;
  int failAt = -1;  // the read (counted from 0) that fails, or none
  std::size_t bytesRead = 0;
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (reads++ == failAt) return false;
    bytesRead += out.size();
    return m_file.ReadAt(offset, out);
  }

 private:
  CSpanFile m_file;
};

TEST(ExamineImageTest, AFewShortReadsPerFileWhateverItsSize) {
  // The listing's size rules out small files without a read; a large clean file costs a few
  // header reads, an infected one a few more, and never the whole file.
  const Bytes clean = sample::BuildCleanImage(2, 200000);
  Bytes infected, viral;
  ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(2), {}, infected));
  ASSERT_TRUE(sample::BuildViral(70000, sample::ViralCode(), viral));
  const Bytes text(5000000, 'x'), small(65000, 0);
  struct Case {
    const char* what;
    const Bytes* file;
    int mostReads;
    bool infected, viral;
  } cases[] = {
      {"65,000 bytes: not read at all", &small, 0, false, false},
      {"5 MB of text", &text, 1, false, false},
      {"a clean program", &clean, 2, false, false},
      {"an infected program", &infected, 3, true, false},
      {"a viral file", &viral, 3, false, true},
  };
  for (const Case& c : cases) {
    CCountingFile file(*c.file);
    const ImageVerdict v = ExamineImage(file, static_cast<std::uint32_t>(c.file->size()));
    EXPECT_EQ(v.bInfected, c.infected) << c.what;
    EXPECT_EQ(v.bViral, c.viral) << c.what;
    EXPECT_LE(file.reads, c.mostReads) << c.what;
    EXPECT_LE(file.bytesRead, 4096u + 21 + 67) << c.what;
  }
}

TEST(ExamineImageTest, AReadThatFailsIsAFileThatDoesNotMatch) {
  // Whichever read fails, the file is neither infected nor viral, and the reason says so. The
  // program is padded so that its entry code lies beyond the first bytes read.
  Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(2, 200000), {}, infected));
  CCountingFile probe(infected);
  ASSERT_TRUE(ExamineImage(probe, static_cast<std::uint32_t>(infected.size())).bInfected);
  ASSERT_GE(probe.reads, 2);
  for (int n = 0; n < probe.reads; ++n) {
    CCountingFile file(infected);
    file.failAt = n;
    const ImageVerdict v = ExamineImage(file, static_cast<std::uint32_t>(infected.size()));
    EXPECT_FALSE(v.bInfected) << "read " << n;
    EXPECT_FALSE(v.bViral) << "read " << n;
    EXPECT_STREQ(MatchReasonName(v.reason), "ReadFailed") << "read " << n;
  }
  // The repair reads again on its own and refuses just as quietly.
  for (int n = 0; n < 6; ++n) {
    Bytes bytes(infected);
    struct CFailing : CSpanFile {
      using CSpanFile::CSpanFile;
      int reads = 0, failAt = 0;
      bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return reads++ != failAt && CSpanFile::ReadAt(offset, out);
      }
    } file{std::span<std::uint8_t>(bytes)};
    file.failAt = n;
    const RepairResult r = RepairInfectedBytes(file, static_cast<std::uint32_t>(bytes.size()));
    if (r.Succeeded()) continue;  // the failing read came after the repair's own
    EXPECT_STREQ(RepairReasonName(r.reason), "ReadFailed") << "read " << n;
    EXPECT_TRUE(bytes == infected) << "read " << n;
  }
}

TEST(VirusNameTest, FilledOrEmptiedAndCutToTheBuffer) {
  char name[260];
  std::memset(name, 'x', sizeof name);
  FillVirusName(name, sizeof name, true);
  EXPECT_STREQ(name, "Quillmoth");
  FillVirusName(name, sizeof name, false);
  EXPECT_STREQ(name, "");
  char small[5];
  FillVirusName(small, sizeof small, true);
  EXPECT_STREQ(small, "Quil");
}

}  // namespace
