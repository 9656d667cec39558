// The repair over in-memory samples: the result must be the clean program byte for byte, the
// open cases refuse without changing a byte, and nothing is read or written outside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

// Repairs a copy and cuts it as the file operation would; false when the repair refused (and
// then the copy must be unchanged).
bool Repair(const Bytes& infected, Bytes& result) {
  Bytes file(infected);
  std::uint32_t cut = 0;
  if (!RepairInfectedImage(file, &cut)) {
    EXPECT_EQ(file, infected) << "a refused repair changed the file";
    return false;
  }
  EXPECT_LE(cut, file.size());
  file.resize(cut);
  result = std::move(file);
  return true;
}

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
  for (std::uint32_t kept : {infectedSize - 1, infectedSize, infectedSize + 1}) {
    InfectKnobs k;
    k.keptEntryPoint = kept;
    Bytes repaired;
    ASSERT_TRUE(Repair(Infect(clean, k), repaired));
    Bytes expected = clean;
    SetLe32(expected, kSig + 40, kept < infectedSize ? kept : infectedEntry);
    EXPECT_EQ(repaired, expected) << std::hex << kept;
  }
}

TEST(RepairTest, SizeLimit) {
  const Bytes clean = sample::BuildCleanImage(2);
  for (std::uint32_t size : {65000u, 65001u}) {
    InfectKnobs k;
    k.fileSize = size;
    Bytes repaired;
    EXPECT_EQ(Repair(Infect(clean, k), repaired), size > 65000) << size;
    if (size > 65000) EXPECT_EQ(repaired, clean);
  }
}

TEST(RepairTest, AlignmentRoundsTheLastOwnSectionUp) {
  struct Case {
    std::uint32_t alignment, virtualAddress, virtualSize, expected;
  } cases[] = {
      {0x1000, 0x2000, 0x1234, 0x4000},
      {0x1000, 0x2000, 0x1000, 0x3000},
      {0x200, 0x2000, 0x1, 0x2200},
      {0x1000, 0xFFFFF000, 0x2000, 0x1000},  // the 32-bit sum wraps, as the field does
  };
  for (const auto& c : cases) {
    Bytes clean = sample::BuildCleanImage(2);
    SetLe32(clean, kSig + 56, c.alignment);
    SetLe32(clean, kSig + 248 + 40 + 12, c.virtualAddress);
    SetLe32(clean, kSig + 248 + 40 + 8, c.virtualSize);
    Bytes repaired;
    ASSERT_TRUE(Repair(Infect(clean), repaired));
    EXPECT_EQ(Le32(repaired, kSig + 80), c.expected) << std::hex << c.alignment << " " << c.virtualSize;
  }
}

// Files the repair must refuse, leaving every byte as it was.
TEST(RepairTest, RefusesWhatWouldReachOutsideTheFile) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, const InfectLayout&)> patch;
  } cases[] = {
      {"three sections", [](Bytes& b, const InfectLayout&) { b[kSig + 6] = 3; }},
      {"no sections", [](Bytes& b, const InfectLayout&) { b[kSig + 6] = 0; }},
      {"e_lfanew past the end", [](Bytes& b, const InfectLayout&) { SetLe32(b, 60, 0x7FFFFFF0); }},
      {"e_lfanew of 0xFFFFFFFF", [](Bytes& b, const InfectLayout&) { SetLe32(b, 60, 0xFFFFFFFF); }},
      {"section count past the end", [](Bytes& b, const InfectLayout&) { b[kSig + 6] = b[kSig + 7] = 0xFF; }},
      {"wiped bytes one past the end",
       [](Bytes& b, const InfectLayout&) {
         // Move the header so that the 196 wiped bytes end one byte past the file.
         const std::uint32_t n = 5, at = static_cast<std::uint32_t>(b.size()) - (248 + 40 * (n - 3) + 196) + 1;
         std::copy_n(b.begin() + kSig, 248 + 40 * n + 20, b.begin() + at);
         SetLe32(b, 60, at);
       }},
      {"cut past the end", [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader + 20, static_cast<std::uint32_t>(b.size()) + 1); }},
      {"cut inside the headers", [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader + 20, 0x100); }},
      {"cut at zero", [](Bytes& b, const InfectLayout& l) { SetLe32(b, l.firstAddedHeader + 20, 0); }},
  };
  const Bytes clean = sample::BuildCleanImage(2);
  for (const auto& c : cases) {
    InfectLayout layout;
    Bytes infected = Infect(clean, {}, &layout);
    c.patch(infected, layout);
    Bytes repaired;
    EXPECT_FALSE(Repair(infected, repaired)) << c.what;
  }
  Bytes unrepairable;
  ASSERT_TRUE(sample::BuildUnrepairable(clean, {}, unrepairable));
  EXPECT_TRUE(IsInfectedImage(unrepairable, static_cast<std::uint32_t>(unrepairable.size())));
  Bytes repaired;
  EXPECT_FALSE(Repair(unrepairable, repaired));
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
  EXPECT_FALSE(Repair(tail, cut));
  SetLe32(tail, at + 248 + 80 + 20, 70000);
  ASSERT_TRUE(Repair(tail, cut));
  EXPECT_EQ(cut.size(), 70000u);
  EXPECT_EQ(cut[at + 6], 2);
}

}  // namespace
