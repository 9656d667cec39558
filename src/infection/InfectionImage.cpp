#include "infection/InfectionImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "infection/ByteView.h"
#include "infection/PeLayout.h"
#include "infection/VirusName.h"

using namespace infection;

bool CSpanFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > m_length || out.size() > m_length - offset) return false;
  std::memcpy(out.data(), m_bytes.data() + offset, out.size());
  return true;
}

bool CSpanFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (m_pWritable == nullptr || offset > m_length || bytes.size() > m_length - offset) return false;
  std::memcpy(m_pWritable + offset, bytes.data(), bytes.size());
  return true;
}

bool CSpanFile::Truncate(std::uint64_t length) {
  if (m_pWritable == nullptr || length > m_bytes.size()) return false;
  m_length = length;
  return true;
}

namespace {

// The first bytes of a file, read once: the MS-DOS header, the PE headers and, in nearly every
// program, the whole section table lie in them, so a clean file costs one read and a program
// two or three. Reads further out go to the file itself. Nothing at or beyond SIZE is read.
class CHeadCache : public CByteSource {
 public:
  static constexpr std::size_t kHeadBytes = 4096;

  CHeadCache(CByteSource& source, std::uint32_t size) : m_source(source), m_size(size) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (!Fits(m_size, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(out.size()))) return false;
    if (!m_bLoaded) {
      m_bLoaded = true;
      m_nHead = std::min<std::size_t>(m_size, kHeadBytes);
      // A file whose first bytes can't be read is not read any further.
      m_bFailed = !m_source.ReadAt(0, std::span(m_abHead).first(m_nHead));
    }
    if (m_bFailed) return false;
    if (offset + out.size() <= m_nHead) {
      std::memcpy(out.data(), m_abHead.data() + offset, out.size());
      return true;
    }
    return m_source.ReadAt(offset, out);
  }

 private:
  CByteSource& m_source;
  std::uint32_t m_size;
  bool m_bLoaded = false;
  bool m_bFailed = false;
  std::size_t m_nHead = 0;
  std::array<std::uint8_t, kHeadBytes> m_abHead{};
};

// Reads the record T at OFFSET of the file.
template <typename T>
[[nodiscard]] bool ReadRecord(CByteSource& source, std::int64_t offset, T& record) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  if (offset < 0) return false;
  return source.ReadAt(static_cast<std::uint64_t>(offset),
                       std::span(reinterpret_cast<std::uint8_t*>(&record), sizeof(T)));
}

template <typename T>
[[nodiscard]] bool WriteRecord(CFileIo& file, std::int64_t offset, const T& record) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  if (offset < 0) return false;
  return file.WriteAt(static_cast<std::uint64_t>(offset),
                      std::span(reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)));
}

// Looks for an opcode at BASE + 0, 2, 4, ... (TRIES positions) inside WINDOW, whose first byte
// lies at file offset ORIGIN; gives the first distance that matches, or -1. A position whose
// instruction would reach past the window ends the search, as every later one lies further out.
template <typename Match>
std::int64_t FindAtEvenDistance(std::span<const std::uint8_t> window, std::int64_t base, std::uint32_t tries,
                                std::int64_t length, Match match) {
  for (std::uint32_t n = 0; n < tries; ++n) {
    const std::int64_t at = base + 2 * static_cast<std::int64_t>(n);
    if (!Fits(window.size(), at, length)) return -1;
    if (match(static_cast<std::size_t>(at))) return 2 * static_cast<std::int64_t>(n);
  }
  return -1;
}

struct EntryCodeMatch {
  MatchReason reason = MatchReason::NoPeHeader;
  bool bStubAddress = false;  // the mov esi immediate is 46F000h
  // Where the code was looked for (once the match got that far): the entry stub's file offset
  // and the jump target's, -1 before they are known.
  std::int64_t entry = -1;
  std::int64_t target = -1;
  // What the walk over the section table saw (once the match got that far): e_lfanew, the
  // section count and the end of the furthest section's raw data.
  std::int64_t headerAt = -1;
  std::uint32_t sections = 0;
  std::uint64_t rawEnd = 0;
};

// The entry code at file offset E of a file of SIZE bytes: the entry stub, the stub tail in front
// of its jump target and the three instructions behind the target. M gets the reason and the
// positions; bytes at or beyond LIMIT (at most SIZE) count as outside the file.
void MatchCodeAt(CByteSource& source, std::uint32_t limit, std::int64_t e, EntryCodeMatch& m) {
  const auto inFile = [limit](std::int64_t offset, std::int64_t width) { return Fits(limit, offset, width); };
  m.entry = e;
  m.target = -1;
  if (e < 0 || e + kEntryRoom > limit) {
    m.reason = MatchReason::NoEntryRoom;
    return;
  }

  // The entry stub; its mov esi immediate is only noted.
  std::array<std::uint8_t, kStubSize> stub{};
  if (!source.ReadAt(static_cast<std::uint64_t>(e), stub)) {
    m.reason = MatchReason::ReadFailed;
    return;
  }
  constexpr std::uint32_t kAfterAddress = kStubAddressAt + kStubAddressSize;
  if (!std::equal(stub.begin(), stub.begin() + kStubAddressAt, kEntryStub) ||
      !std::equal(stub.begin() + kAfterAddress, stub.begin() + sizeof kEntryStub, kEntryStub + kAfterAddress)) {
    m.reason = MatchReason::StubDiffers;
    return;
  }
  m.bStubAddress =
      std::equal(stub.begin() + kStubAddressAt, stub.begin() + kAfterAddress, kEntryStub + kStubAddressAt);

  // The jump target, the stub tail in front of it and the three instructions behind it, in one
  // window of at most 67 bytes that ends at the file's end.
  const Le32 rel{{stub[17], stub[18], stub[19], stub[20]}};
  const std::int64_t target = e + kStubSize + static_cast<std::int32_t>(rel.Get());
  m.target = target;
  const std::int64_t windowAt = target - static_cast<std::int64_t>(sizeof kStubTail);
  m.reason = MatchReason::TailDiffers;
  if (!inFile(windowAt, sizeof kStubTail)) return;
  std::array<std::uint8_t, sizeof kStubTail + kTargetReach> window{};
  const std::size_t windowSize =
      static_cast<std::size_t>(std::min<std::int64_t>(window.size(), std::int64_t{limit} - windowAt));
  const std::span<std::uint8_t> w = std::span(window).first(windowSize);
  if (!source.ReadAt(static_cast<std::uint64_t>(windowAt), w)) {
    m.reason = MatchReason::ReadFailed;
    return;
  }
  if (!std::equal(w.begin(), w.begin() + sizeof kStubTail, kStubTail)) return;

  const std::int64_t t = sizeof kStubTail;  // the target's place in the window
  m.reason = MatchReason::NoMov;
  const std::int64_t i = FindAtEvenDistance(w, t, kMovTries, kMovLength,
                                            [&](std::size_t at) { return w[at] == kMovOpcode && w[at + 4] == 0; });
  if (i < 0) return;
  const std::int64_t xorBase = t + i + kMovLength;
  m.reason = MatchReason::NoXor;
  const std::int64_t j = FindAtEvenDistance(w, xorBase, kXorTries, sizeof kXorOpcode, [&](std::size_t at) {
    return std::equal(kXorOpcode, kXorOpcode + sizeof kXorOpcode, w.begin() + static_cast<std::ptrdiff_t>(at));
  });
  if (j < 0) return;
  const std::int64_t rolBase = xorBase + j + kXorLength;
  m.reason = MatchReason::NoRol;
  const std::int64_t k = FindAtEvenDistance(w, rolBase, kRolTries, sizeof kRolOpcode, [&](std::size_t at) {
    return std::equal(kRolOpcode, kRolOpcode + sizeof kRolOpcode, w.begin() + static_cast<std::ptrdiff_t>(at));
  });
  if (k < 0) return;
  m.reason = MatchReason::Match;
}

// One pass of the match in its loose setting, noting on the way whether the strict one's stub
// address is there too. Every position is checked against SIZE before it is read, so a field
// outside the file gives its reason without a read; a read that fails inside it is ReadFailed.
EntryCodeMatch MatchOnce(CByteSource& source, std::uint32_t size) {
  EntryCodeMatch m;
  const auto inFile = [size](std::int64_t offset, std::int64_t width) { return Fits(size, offset, width); };

  Le32 lfanew{};
  if (!inFile(kLfanewOffset, sizeof lfanew)) return m;
  if (!ReadRecord(source, kLfanewOffset, lfanew)) return {MatchReason::ReadFailed};
  if (lfanew.Get() > size) return m;
  const std::int64_t sig = lfanew.Get();

  PeHeaders pe{};
  if (!inFile(sig, sizeof pe)) {
    // The section table lies beyond the headers: too short for a match. Say why.
    std::uint8_t signature[2] = {};
    if (!inFile(sig, sizeof signature)) return m;
    if (!source.ReadAt(static_cast<std::uint64_t>(sig), signature)) return {MatchReason::ReadFailed};
    return {std::equal(signature, signature + 2, kPeSignature) ? MatchReason::NoPeHeader : MatchReason::NoPeSignature};
  }
  if (!ReadRecord(source, sig, pe)) return {MatchReason::ReadFailed};
  if (!std::equal(pe.abSignature, pe.abSignature + 2, kPeSignature)) return {MatchReason::NoPeSignature};

  const std::uint32_t ep = pe.AddressOfEntryPoint.Get();
  const std::uint32_t sections = pe.NumberOfSections.Get();
  if (sections == 0) return {MatchReason::NoSections};
  // The whole table must lie in the file; its length is bounded by the 16-bit count.
  const std::int64_t table = sig + kSectionTableAt;
  if (!inFile(table, std::int64_t{sections} * kSectionHeaderSize)) return m;

  // The entry point's file offset comes from the last section, in table order, that begins
  // strictly below it. Counted in 64 bits: a sum past 4 GB is a position outside the file, not
  // one taken modulo 2^32 somewhere inside it. The table is read in runs of a fixed buffer.
  constexpr std::uint32_t kRun = 64;
  std::array<SectionHeader, kRun> run;
  bool found = false;
  std::int64_t e = 0;
  std::uint64_t rawEnd = 0;
  for (std::uint32_t first = 0; first < sections; first += kRun) {
    const std::uint32_t count = std::min(kRun, sections - first);
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(run.data()), count * sizeof(SectionHeader));
    if (!source.ReadAt(static_cast<std::uint64_t>(table + std::int64_t{first} * kSectionHeaderSize), bytes))
      return {MatchReason::ReadFailed};
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t va = run[i].VirtualAddress.Get();
      rawEnd = std::max(rawEnd, std::uint64_t{run[i].PointerToRawData.Get()} + run[i].SizeOfRawData.Get());
      if (va < ep) {
        e = std::int64_t{ep - va} + run[i].PointerToRawData.Get();
        found = true;
      }
    }
  }
  m.headerAt = sig;
  m.sections = sections;
  m.rawEnd = rawEnd;
  if (!found) {
    m.reason = MatchReason::NoSectionBelowEntry;
    return m;
  }
  MatchCodeAt(source, size, e, m);
  return m;
}

// CRC-32 (the reflected polynomial EDB88320) of BYTES, continued from CRC.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
  crc = ~crc;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The sum of the header run a repair leaves: the PE headers PE (as they are or are to be), the
// section table that stays, read from the file between them, and the wiped bytes, all zero.
bool HeaderRunSum(CByteSource& source, std::int64_t sig, const PeHeaders& pe, std::int64_t firstAdded,
                  std::uint32_t& sum) {
  std::uint32_t crc = Crc32(std::span(reinterpret_cast<const std::uint8_t*>(&pe), sizeof pe));
  std::array<std::uint8_t, 512> chunk{};
  for (std::int64_t at = sig + kSectionTableAt; at < firstAdded;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(chunk.size(), firstAdded - at));
    if (!source.ReadAt(static_cast<std::uint64_t>(at), std::span(chunk).first(n))) return false;
    crc = Crc32(std::span(chunk).first(n), crc);
    at += static_cast<std::int64_t>(n);
  }
  chunk.fill(0);
  sum = Crc32(std::span(chunk).first(kWipedBytes), crc);
  return true;
}

std::uint32_t NoteSum(const RepairNote& note) {
  return Crc32(std::span(reinterpret_cast<const std::uint8_t*>(&note), offsetof(RepairNote, NoteSum)));
}

// Where the note goes in an infected file of SIZE bytes whose entry code M found: its last 32
// bytes, when they lie in the virus's body behind CUT and touch none of the bytes the match
// reads (so that the file stays one the next run finds infected until its header is rewritten).
// -1 when they do not.
std::int64_t NotePlace(std::uint32_t size, std::uint32_t cut, const EntryCodeMatch& m) {
  const std::int64_t at = std::int64_t{size} - static_cast<std::int64_t>(sizeof(RepairNote));
  const auto clear = [at](std::int64_t from, std::int64_t to) { return to <= at || from >= std::int64_t{at} + 32; };
  if (at < std::int64_t{cut} || m.entry < 0 || m.target < 0) return -1;
  if (!clear(m.entry, m.entry + kStubSize)) return -1;
  if (!clear(m.target - static_cast<std::int64_t>(sizeof kStubTail), m.target + kTargetReach)) return -1;
  return at;
}

// Whether the file of SIZE bytes, whose header M found clean, is one whose repair was
// interrupted after its header was rewritten and before its cut: the note in its last bytes,
// the header run as that repair left it (the wiped bytes still to be wiped or not), and the
// virus's entry code where the infected program's entry led, behind the cut. The cut must
// keep every byte of every section the header lists. NOTE gets the note, read from FILE (the
// file's end lies beyond what the head cache SOURCE holds).
bool FindUnfinishedRepair(CByteSource& source, CByteSource& file, std::uint32_t size, const EntryCodeMatch& m,
                          RepairNote& note) {
  if (m.reason == MatchReason::Match || m.headerAt < 0 || m.sections == 0) return false;
  const std::int64_t noteAt = std::int64_t{size} - static_cast<std::int64_t>(sizeof note);
  // Only a file with bytes past its sections' data can hold the note: most are read no further.
  if (!InfectedSizeAccepted(size) || static_cast<std::int64_t>(m.rawEnd) > noteAt) return false;
  // The repair writes its headers with a CheckSum of zero, and the header's sum below would tell
  // any other value from it (a CRC-32 sees every change within 32 bits): a program that carries
  // a checksum, as a system's DLLs with symbols or signatures behind their sections do, is
  // judged from its head, without a read at its end.
  PeHeaders pe{};
  if (!ReadRecord(source, m.headerAt, pe) || pe.CheckSum.Get() != 0) return false;
  if (!ReadRecord(file, noteAt, note)) return false;
  if (!std::equal(note.abMagic, note.abMagic + sizeof note.abMagic, kRepairNoteMagic) ||
      note.NoteSum.Get() != NoteSum(note) || note.FileSize.Get() != size || note.HeaderAt.Get() != m.headerAt)
    return false;
  const std::int64_t firstAdded = m.headerAt + kSectionTableAt + std::int64_t{m.sections} * kSectionHeaderSize;
  const std::int64_t cut = note.Cut.Get();
  if (cut < firstAdded + kWipedBytes || cut < static_cast<std::int64_t>(m.rawEnd) || cut > noteAt) return false;
  std::uint32_t sum = 0;
  if (!HeaderRunSum(source, m.headerAt, pe, firstAdded, sum) || sum != note.HeaderSum.Get()) return false;
  const std::int64_t e = note.EntryOffset.Get();
  if (e < cut) return false;
  // The match reads none of the note's bytes (NotePlace saw to that); its room behind the
  // entry point counts to the file's end, as it did when the file was found infected.
  EntryCodeMatch code;
  MatchCodeAt(source, size, e, code);
  return code.reason == MatchReason::Match && code.target - static_cast<std::int64_t>(sizeof kStubTail) >= cut;
}

// Both verdicts of the file of SIZE bytes and, for the repair, what the match saw and the note of
// an interrupted repair.
ImageVerdict Examine(CByteSource& source, std::uint32_t size, EntryCodeMatch* match, RepairNote* note) {
  ImageVerdict v;
  if (!InfectedSizeAccepted(size) && !ViralSizeAccepted(size)) return v;
  CHeadCache head(source, size);
  const EntryCodeMatch m = MatchOnce(head, size);
  v.reason = m.reason;
  v.bInfected = InfectedSizeAccepted(size) && m.reason == MatchReason::Match;
  v.bViral = ViralSizeAccepted(size) && m.reason == MatchReason::Match && m.bStubAddress;
  // The reason tells which test failed: a loose match below the infected gate is TooSmall for
  // the infected test, and says nothing more.
  if (!v.bInfected && !v.bViral && m.reason == MatchReason::Match) v.reason = MatchReason::TooSmall;
  RepairNote found{};
  v.bRepairUnfinished = FindUnfinishedRepair(head, source, size, m, found);
  if (match) *match = m;
  if (note) *note = found;
  return v;
}

MatchReason StrictReason(const EntryCodeMatch& m) {
  return m.reason == MatchReason::Match && !m.bStubAddress ? MatchReason::StubDiffers : m.reason;
}

}  // namespace

const char* MatchReasonName(MatchReason reason) {
  switch (reason) {
    case MatchReason::Match: return "Match";
    case MatchReason::TooSmall: return "TooSmall";
    case MatchReason::ReadFailed: return "ReadFailed";
    case MatchReason::NoPeHeader: return "NoPeHeader";
    case MatchReason::NoPeSignature: return "NoPeSignature";
    case MatchReason::NoSections: return "NoSections";
    case MatchReason::NoSectionBelowEntry: return "NoSectionBelowEntry";
    case MatchReason::NoEntryRoom: return "NoEntryRoom";
    case MatchReason::StubDiffers: return "StubDiffers";
    case MatchReason::TailDiffers: return "TailDiffers";
    case MatchReason::NoMov: return "NoMov";
    case MatchReason::NoXor: return "NoXor";
    case MatchReason::NoRol: return "NoRol";
  }
  return "?";
}

bool InfectedSizeAccepted(std::uint32_t size) { return size >= kLeastInfectedSize; }
bool ViralSizeAccepted(std::uint32_t size) { return size > kMostRefusedSize; }
bool RepairSizeAccepted(std::uint32_t size) { return size > kMostRefusedSize; }

ImageVerdict ExamineImage(CByteSource& source, std::uint32_t size) { return Examine(source, size, nullptr, nullptr); }

bool MatchEntryCode(std::span<const std::uint8_t> view, std::uint32_t size, bool requireStubAddress) {
  // Only bytes below the file size count, and only those the view really holds.
  CSpanFile file(view.first(std::min<std::size_t>(view.size(), size)));
  CHeadCache head(file, size);
  const EntryCodeMatch m = MatchOnce(head, size);
  return (requireStubAddress ? StrictReason(m) : m.reason) == MatchReason::Match;
}

bool IsInfectedImage(std::span<const std::uint8_t> view, std::uint32_t size) {
  return InfectedSizeAccepted(size) && MatchEntryCode(view, size, false);
}

bool IsViralImage(std::span<const std::uint8_t> view, std::uint32_t size) {
  return ViralSizeAccepted(size) && MatchEntryCode(view, size, true);
}

const char* RepairReasonName(RepairReason reason) {
  switch (reason) {
    case RepairReason::Repaired: return "Repaired";
    case RepairReason::RepairedCutPastEnd: return "RepairedCutPastEnd";
    case RepairReason::RepairedNotCut: return "RepairedNotCut";
    case RepairReason::TooSmall: return "TooSmall";
    case RepairReason::OpenFailed: return "OpenFailed";
    case RepairReason::ReadFailed: return "ReadFailed";
    case RepairReason::NotInfected: return "NotInfected";
    case RepairReason::TooFewSections: return "TooFewSections";
    case RepairReason::OutsideFile: return "OutsideFile";
    case RepairReason::CutInsideHeaders: return "CutInsideHeaders";
    case RepairReason::CutInsideProgram: return "CutInsideProgram";
    case RepairReason::BadAlignment: return "BadAlignment";
    case RepairReason::EntryOutsideImage: return "EntryOutsideImage";
    case RepairReason::WriteFailed: return "WriteFailed";
  }
  return "?";
}

namespace {

// The header rewrite of RewriteInfectedHeader. With CODE (what the match found of the entry code
// just before) the note goes into the virus's body first, where it fits.
RepairResult RewriteHeader(CFileIo& file, std::uint32_t size, const EntryCodeMatch* code) {
  RepairResult r;
  // Ends the repair with REASON: a refusal before anything is written, or how far it got.
  const auto finish = [&r](RepairReason reason) {
    r.reason = reason;
    return r;
  };
  if (!RepairSizeAccepted(size)) return finish(RepairReason::TooSmall);
  const auto inFile = [size](std::int64_t offset, std::int64_t width) { return Fits(size, offset, width); };

  Le32 lfanew{};
  if (!ReadRecord(file, kLfanewOffset, lfanew)) return finish(RepairReason::ReadFailed);
  const std::int64_t sig = lfanew.Get();
  PeHeaders pe{};
  if (!inFile(sig, sizeof pe)) return finish(RepairReason::OutsideFile);
  if (!ReadRecord(file, sig, pe)) return finish(RepairReason::ReadFailed);
  // The program's own last section, n - 4, must exist: a table of three sections or fewer holds
  // nothing but what the virus added, and there is no program left to restore.
  const std::uint32_t sections = pe.NumberOfSections.Get();
  if (sections <= kAddedSections) return finish(RepairReason::TooFewSections);

  // The program's last section header, the first added one and what follows up to the end of
  // the wiped bytes (which hold the kept block) are one run of 236 bytes.
  struct SectionsRun {
    SectionHeader own;
    std::uint8_t abWiped[kWipedBytes];
  } run;
  static_assert(sizeof(SectionsRun) == kSectionHeaderSize + kWipedBytes);
  const std::int64_t ownLast = sig + kSectionTableAt + (std::int64_t{sections} - kAddedSections - 1) * kSectionHeaderSize;
  const std::int64_t firstAdded = ownLast + kSectionHeaderSize;
  if (!inFile(ownLast, sizeof run)) return finish(RepairReason::OutsideFile);
  if (!ReadRecord(file, ownLast, run)) return finish(RepairReason::ReadFailed);
  SectionHeader added;
  KeptBlock kept;
  std::memcpy(&added, run.abWiped, sizeof added);
  std::memcpy(&kept, run.abWiped + kAddedSections * kSectionHeaderSize, sizeof kept);

  const std::uint32_t alignment = pe.SectionAlignment.Get();
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return finish(RepairReason::BadAlignment);
  // The file is cut where the first added section's data began. A cut inside the section table
  // that stays, or inside the program's own last section, would cut away the program itself.
  const std::uint32_t cut = added.PointerToRawData.Get();
  if (cut < firstAdded) return finish(RepairReason::CutInsideHeaders);
  if (std::uint64_t{cut} < std::uint64_t{run.own.PointerToRawData.Get()} + run.own.SizeOfRawData.Get())
    return finish(RepairReason::CutInsideProgram);

  // SizeOfImage: the end of the program's last section, rounded up to the section alignment.
  const std::uint32_t imageEnd = run.own.VirtualAddress.Get() + run.own.VirtualSize.Get();
  const std::uint32_t newSizeOfImage = (imageEnd + alignment - 1) & (0u - alignment);
  const std::uint32_t keptEntry = kept.AddressOfEntryPoint.Get();
  const std::uint32_t entry = keptEntry < pe.SizeOfImage.Get() ? keptEntry : pe.AddressOfEntryPoint.Get();
  if (entry >= newSizeOfImage) return finish(RepairReason::EntryOutsideImage);

  pe.AddressOfEntryPoint.Set(entry);
  pe.NumberOfSections.Set(static_cast<std::uint16_t>(sections - kAddedSections));
  pe.aDirectories[kRelocDirectory].VirtualAddress = kept.RelocVirtualAddress;
  pe.aDirectories[kRelocDirectory].Size = kept.RelocSize;
  pe.aDirectories[kImportDirectory].VirtualAddress = kept.ImportVirtualAddress;
  pe.aDirectories[kImportDirectory].Size = kept.ImportSize;
  pe.SizeOfImage.Set(newSizeOfImage);
  pe.CheckSum.Set(0);
  std::memset(run.abWiped, 0, sizeof run.abWiped);

  const std::int64_t runEnd = firstAdded + kWipedBytes;
  std::uint32_t sum = 0;
  if (!HeaderRunSum(file, sig, pe, firstAdded, sum)) return finish(RepairReason::ReadFailed);
  r.nCut = cut;

  // The note first, on the disk before the header changes: a run that finds the header rewritten
  // and the file not cut learns from it where the virus's entry code was and where to cut.
  const std::int64_t noteAt = code ? NotePlace(size, cut, *code) : -1;
  if (noteAt >= 0) {
    RepairNote note{};
    std::copy(kRepairNoteMagic, kRepairNoteMagic + sizeof kRepairNoteMagic, note.abMagic);
    note.HeaderAt.Set(static_cast<std::uint32_t>(sig));
    note.Cut.Set(cut);
    note.EntryOffset.Set(static_cast<std::uint32_t>(code->entry));
    note.FileSize.Set(size);
    note.HeaderSum.Set(sum);
    note.NoteSum.Set(NoteSum(note));
    if (!WriteRecord(file, noteAt, note)) return finish(RepairReason::WriteFailed);
    // A flush that fails leaves the repair as safe as it was without the note.
    (void)file.Flush();
  }

  // The headers, the table that stays and the wiped bytes in one write where the run fits one
  // buffer, so that no interruption leaves the count restored and the added headers there;
  // else the headers first: with the new count written, the added sections are no longer part
  // of the image, whatever happens to the bytes behind the table.
  if (runEnd - sig <= kLargestOneWriteRun) {
    std::array<std::uint8_t, kLargestOneWriteRun> buffer{};
    const std::span<std::uint8_t> whole = std::span(buffer).first(static_cast<std::size_t>(runEnd - sig));
    if (!file.ReadAt(static_cast<std::uint64_t>(sig), whole)) return finish(RepairReason::ReadFailed);
    std::memcpy(whole.data(), &pe, sizeof pe);
    std::memset(whole.data() + (firstAdded - sig), 0, kWipedBytes);
    if (!file.WriteAt(static_cast<std::uint64_t>(sig), whole)) return finish(RepairReason::WriteFailed);
  } else if (!WriteRecord(file, sig, pe) || !file.WriteAt(static_cast<std::uint64_t>(firstAdded), run.abWiped)) {
    return finish(RepairReason::WriteFailed);
  }
  // On the disk before the cut: an interruption between the two leaves a whole program with the
  // virus's bytes behind its data, never one cut below a header that still lists them.
  if (!file.Flush()) return finish(RepairReason::RepairedNotCut);
  if (cut > size) return finish(RepairReason::RepairedCutPastEnd);
  if (cut < size && !file.Truncate(cut)) return finish(RepairReason::RepairedNotCut);
  r.reason = RepairReason::Repaired;
  return r;
}

// Finishes the repair that NOTE tells of, found interrupted in the file of SIZE bytes: wipes what
// is still to be wiped behind the section table, then cuts. A wipe that cannot be written leaves
// the file as the interrupted repair left it (a whole program), so it counts as one that could
// not be worked on.
RepairResult FinishRepair(CFileIo& file, std::uint32_t size, const EntryCodeMatch& m, const RepairNote& note) {
  RepairResult r;
  r.reason = RepairReason::OpenFailed;
  const std::int64_t firstAdded = m.headerAt + kSectionTableAt + std::int64_t{m.sections} * kSectionHeaderSize;
  std::array<std::uint8_t, kWipedBytes> wiped{};
  if (!file.ReadAt(static_cast<std::uint64_t>(firstAdded), wiped)) {
    r.reason = RepairReason::ReadFailed;
    return r;
  }
  if (std::any_of(wiped.begin(), wiped.end(), [](std::uint8_t b) { return b != 0; })) {
    wiped.fill(0);
    if (!file.WriteAt(static_cast<std::uint64_t>(firstAdded), wiped)) return r;
  }
  const std::uint32_t cut = note.Cut.Get();
  r.nCut = cut;
  r.reason = RepairReason::RepairedNotCut;
  if (!file.Flush() || (cut < size && !file.Truncate(cut))) return r;
  r.reason = RepairReason::Repaired;
  return r;
}

}  // namespace

RepairResult RewriteInfectedHeader(CFileIo& file, std::uint32_t size) { return RewriteHeader(file, size, nullptr); }

RepairResult RepairInfectedBytes(CFileIo& file, std::uint32_t size) {
  RepairResult r;
  // The file as it is now decides, its size included: one cut or replaced since its test (a
  // smaller one too) is not the infected file that was seen, and is left alone.
  EntryCodeMatch m;
  RepairNote note{};
  const ImageVerdict before = Examine(file, size, &m, &note);
  if (before.bInfected) {
    r = RewriteHeader(file, size, &m);
  } else if (before.bRepairUnfinished) {
    r = FinishRepair(file, size, m, note);
  } else {
    r.reason = before.reason == MatchReason::ReadFailed ? RepairReason::ReadFailed : RepairReason::NotInfected;
    return r;
  }
  if (r.Succeeded()) {
    const std::uint32_t now = r.reason == RepairReason::Repaired ? r.nCut : size;
    r.bViralAfter = ExamineImage(file, now).bViral;
  }
  return r;
}

bool RepairInfectedImage(std::span<std::uint8_t> view, std::uint32_t* truncateAt) {
  if (view.size() > UINT32_MAX) return false;
  CSpanFile file(view);
  const RepairResult r = RewriteInfectedHeader(file, static_cast<std::uint32_t>(view.size()));
  if (!r.Succeeded()) return false;
  if (truncateAt) *truncateAt = static_cast<std::uint32_t>(file.Length());
  return true;
}

void FillVirusName(char* nameBuffer, std::size_t capacity, bool infected) {
  if (nameBuffer == nullptr || capacity == 0) return;
  const char* name = infected ? kVirusName : "";
  std::size_t n = 0;
  for (; n + 1 < capacity && name[n] != '\0'; ++n) nameBuffer[n] = name[n];
  nameBuffer[n] = '\0';
}
