#include "infection/InfectionImage.h"

#include <algorithm>

#include "infection/ByteView.h"
#include "infection/PeLayout.h"
#include "run/Texts.h"

using namespace infection;

namespace {

// Looks for a one-byte or three-byte opcode at BASE + 0, 2, 4, ... (TRIES positions) and gives
// the first distance that matches, or -1. A position whose instruction would reach past the view
// ends the search, as every later position lies further out.
template <typename Match>
std::int64_t FindAtEvenDistance(std::span<const std::uint8_t> view, std::int64_t base, std::uint32_t tries,
                                std::int64_t length, Match match) {
  for (std::uint32_t n = 0; n < tries; ++n) {
    const std::int64_t at = base + 2 * static_cast<std::int64_t>(n);
    if (!Fits(view.size(), at, length)) return -1;
    if (match(at)) return 2 * static_cast<std::int64_t>(n);
  }
  return -1;
}

}  // namespace

bool MatchEntryCode(std::span<const std::uint8_t> view, std::uint32_t size, bool requireStubAddress) {
  // Only bytes below the file size count, and only those the view really holds.
  view = view.first(std::min<std::size_t>(view.size(), size));

  std::uint32_t lfanew = 0;
  if (!ReadLe32(view, kLfanewOffset, lfanew) || lfanew > size) return false;
  const std::int64_t sig = lfanew;
  if (!BytesEqual(view, sig, kPeSignature)) return false;

  std::uint32_t ep = 0;
  std::uint16_t sections = 0;
  if (!ReadLe32(view, sig + kAddressOfEntryPointAt, ep) || !ReadLe16(view, sig + kNumberOfSectionsAt, sections))
    return false;

  // The entry point's file offset comes from the last section, in table order, that begins
  // strictly below it. The whole table must lie in the file; its length is bounded by the 16-bit
  // count and by the file itself.
  const std::int64_t table = sig + kSectionTableAt;
  if (sections == 0 || !Fits(view.size(), table, std::int64_t{sections} * kSectionHeaderSize)) return false;
  bool found = false;
  std::int64_t e = 0;
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::int64_t header = table + std::int64_t{i} * kSectionHeaderSize;
    std::uint32_t va = 0, raw = 0;
    ReadLe32(view, header + kSectionVirtualAddressAt, va);
    ReadLe32(view, header + kSectionPointerToRawDataAt, raw);
    if (va < ep) {
      // Counted in 64 bits: a sum past 4 GB is a position outside the file, not one taken
      // modulo 2^32 somewhere inside it.
      e = std::int64_t{ep - va} + raw;
      found = true;
    }
  }
  if (!found) return false;
  if (e + kEntryRoom > size) return false;

  // The entry stub; its mov esi immediate only in the strict setting.
  const std::span<const std::uint8_t> stub(kEntryStub);
  if (!BytesEqual(view, e, stub.first(kStubAddressAt))) return false;
  if (requireStubAddress && !BytesEqual(view, e + kStubAddressAt, stub.subspan(kStubAddressAt, kStubAddressSize)))
    return false;
  const std::uint32_t afterAddress = kStubAddressAt + kStubAddressSize;
  if (!BytesEqual(view, e + afterAddress, stub.subspan(afterAddress))) return false;

  std::uint32_t rel = 0;
  if (!ReadLe32(view, e + kStubDisplacementAt, rel)) return false;
  const std::int64_t target = e + kStubSize + static_cast<std::int32_t>(rel);
  if (!BytesEqual(view, target - static_cast<std::int64_t>(sizeof kStubTail), kStubTail)) return false;

  const std::int64_t i = FindAtEvenDistance(view, target, kMovTries, kMovLength, [&](std::int64_t at) {
    return view[static_cast<std::size_t>(at)] == kMovOpcode && view[static_cast<std::size_t>(at) + 4] == 0;
  });
  if (i < 0) return false;
  const std::int64_t xorBase = target + i + kMovLength;
  const std::int64_t j = FindAtEvenDistance(view, xorBase, kXorTries, sizeof kXorOpcode,
                                            [&](std::int64_t at) { return BytesEqual(view, at, kXorOpcode); });
  if (j < 0) return false;
  const std::int64_t rolBase = xorBase + j + kXorLength;
  const std::int64_t k = FindAtEvenDistance(view, rolBase, kRolTries, sizeof kRolOpcode,
                                            [&](std::int64_t at) { return BytesEqual(view, at, kRolOpcode); });
  return k >= 0;
}

bool InfectedSizeAccepted(std::uint32_t size) { return size >= kLeastInfectedSize; }
bool ViralSizeAccepted(std::uint32_t size) { return size > kMostRefusedSize; }
bool RepairSizeAccepted(std::uint32_t size) { return size > kMostRefusedSize; }

bool IsInfectedImage(std::span<const std::uint8_t> view, std::uint32_t size) {
  return InfectedSizeAccepted(size) && MatchEntryCode(view, size, false);
}

bool IsViralImage(std::span<const std::uint8_t> view, std::uint32_t size) {
  return ViralSizeAccepted(size) && MatchEntryCode(view, size, true);
}

bool RepairInfectedImage(std::span<std::uint8_t> view, std::uint32_t* truncateAt) {
  if (view.size() > UINT32_MAX || !RepairSizeAccepted(static_cast<std::uint32_t>(view.size()))) return false;
  const std::span<const std::uint8_t> in(view);

  std::uint32_t lfanew = 0;
  std::uint16_t sections = 0;
  if (!ReadLe32(in, kLfanewOffset, lfanew)) return false;
  const std::int64_t sig = lfanew;
  if (!ReadLe16(in, sig + kNumberOfSectionsAt, sections)) return false;
  // The program's own last section, n - 4, must exist: a table of three sections or fewer holds
  // nothing but what the virus added, and there is no program left to restore.
  if (sections <= kAddedSections) return false;

  const std::int64_t table = sig + kSectionTableAt;
  const std::int64_t ownLast = table + (std::int64_t{sections} - kAddedSections - 1) * kSectionHeaderSize;
  const std::int64_t firstAdded = ownLast + kSectionHeaderSize;
  const std::int64_t kept = table + std::int64_t{sections} * kSectionHeaderSize;

  // Every read and write below lies in [sig, firstAdded + 196): the optional header fields end
  // before the table, and the kept block lies inside the wiped range. Check that span once.
  static_assert(kRelocDirectoryAt + 8 <= kSectionTableAt);
  static_assert(kAddedSections * kSectionHeaderSize + kKeptBlockSize <= kWipedBytes);
  if (!Fits(view.size(), sig, firstAdded + kWipedBytes - sig)) return false;

  std::uint32_t keptEntry = 0, keptRelocVa = 0, keptRelocSize = 0, keptImportVa = 0, keptImportSize = 0;
  std::uint32_t sizeOfImage = 0, alignment = 0, lastVa = 0, lastVirtualSize = 0, cut = 0;
  ReadLe32(in, kept + kKeptEntryPointAt, keptEntry);
  ReadLe32(in, kept + kKeptRelocAddressAt, keptRelocVa);
  ReadLe32(in, kept + kKeptRelocSizeAt, keptRelocSize);
  ReadLe32(in, kept + kKeptImportAddressAt, keptImportVa);
  ReadLe32(in, kept + kKeptImportSizeAt, keptImportSize);
  ReadLe32(in, sig + kSizeOfImageAt, sizeOfImage);
  ReadLe32(in, sig + kSectionAlignmentAt, alignment);
  ReadLe32(in, ownLast + kSectionVirtualAddressAt, lastVa);
  ReadLe32(in, ownLast + kSectionVirtualSizeAt, lastVirtualSize);
  ReadLe32(in, firstAdded + kSectionPointerToRawDataAt, cut);

  // The file is cut where the first added section's data began. A cut past the end would grow
  // the file, and one inside the headers that stay would cut away the program itself.
  if (cut > view.size() || cut < firstAdded) return false;

  if (keptEntry < sizeOfImage) WriteLe32(view, sig + kAddressOfEntryPointAt, keptEntry);
  WriteLe16(view, sig + kNumberOfSectionsAt, static_cast<std::uint16_t>(sections - kAddedSections));
  const std::uint32_t sum = lastVa + lastVirtualSize;
  const std::uint32_t newSizeOfImage = (sum + alignment - 1) & (0u - alignment);
  WriteLe32(view, sig + kRelocDirectoryAt, keptRelocVa);
  WriteLe32(view, sig + kRelocDirectoryAt + 4, keptRelocSize);
  WriteLe32(view, sig + kImportDirectoryAt, keptImportVa);
  WriteLe32(view, sig + kImportDirectoryAt + 4, keptImportSize);
  WriteLe32(view, sig + kSizeOfImageAt, newSizeOfImage);
  WriteLe32(view, sig + kCheckSumAt, 0);
  std::fill_n(view.begin() + static_cast<std::ptrdiff_t>(firstAdded), kWipedBytes, std::uint8_t{0});

  if (truncateAt) *truncateAt = cut;
  return true;
}

void FillVirusName(char* nameBuffer, std::size_t capacity, bool infected) {
  if (nameBuffer == nullptr || capacity == 0) return;
  const char* name = infected ? texts::kVirusName : "";
  std::size_t n = 0;
  for (; n + 1 < capacity && name[n] != '\0'; ++n) nameBuffer[n] = name[n];
  nameBuffer[n] = '\0';
}
