/*
 * Builds 32-bit PE images in memory for the tests, byte by byte, and moves them to and from disk.
 * Clean and viral images are laid out from nothing by PutHeaders and PutSection. An infected one
 * starts from a clean image, which ReadPeInfo measures before three sections, a block of saved
 * header values and the entry code are added; the unrepairable image is an infected one with its
 * section table rewritten. Builders that can refuse work on a buffer of their own and hand it over
 * only on success, so the caller's output is otherwise left as it was.
 */
#include "SampleBuilder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "infection/ByteView.h"

using infection::Fits;
using infection::ReadLe16;
using infection::ReadLe32;
using infection::WriteLe16;
using infection::WriteLe32;

namespace sample {

namespace {

// The virus's byte shapes, spelled out here on their own rather than taken from the code under
// test, so that a wrong constant there can't make both sides agree.
constexpr std::uint8_t kStub[17] = {0x60, 0xBE, 0, 0, 0, 0, 0x8D, 0xBE, 0x00, 0x20, 0xF9, 0xFF, 0x57, 0x83, 0xCD, 0xFF, 0xE9};
// WriteEntryCode replaces the last byte with the tailLastByte knob.
constexpr std::uint8_t kTail[20] = {0x24, 0x0F, 0xC1, 0xE0, 0x10, 0x66, 0x8B, 0x07, 0x83, 0xC7,
                                    0x02, 0xEB, 0xE2, 0x61, 0xE9, 0xAA, 0x25, 0xF9, 0xFF, 0x00};
// The last byte gives way to the movTopByte knob, so a test can spoil the match there.
constexpr std::uint8_t kMov[5] = {0xB9, 0x34, 0x12, 0x00, 0x00};
constexpr std::uint8_t kXor[7] = {0x81, 0x34, 0x0E, 0x5A, 0xA5, 0x5A, 0xA5};
constexpr std::uint8_t kRol[4] = {0xC1, 0x04, 0x0E, 0x07};
constexpr std::uint8_t kInt3 = 0xCC;

// 4 bytes of signature, 20 of file header and 224 of optional header. It holds only for that
// optional header size, which is why ReadPeInfo refuses any other.
constexpr std::uint32_t kTableFromSignature = 248;
constexpr std::uint32_t kHeaderSize = 40;
// Three section headers of 40 bytes make 120; the other 76 belong to the kept block, of which
// BuildInfected fills the first 20.
constexpr std::uint32_t kWiped = 196;
// The least size BuildInfected picks by itself; a nonzero fileSize knob can go below it.
constexpr std::uint32_t kLeastInfected = 73000;
constexpr std::uint32_t kHeadersSize = 0x400;
constexpr std::uint32_t kLfanew = 0x80;

// Rounds up to a multiple of a, which need not be a power of two: 0x1234 with 0x1000 gives 0x2000.
// A zero alignment leaves v unchanged instead of dividing by zero.
std::uint32_t AlignUp(std::uint32_t v, std::uint32_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

// Copies BYTES to IMAGE at AT, each byte only where it falls inside IMAGE.
void PutClipped(std::span<std::uint8_t> image, std::int64_t at, std::span<const std::uint8_t> bytes) {
  // The test is made for each byte because a knob can put a shape across either end of the file.
  // With at = -3 the first three bytes are dropped and byte 3 lands at offset 0.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (Fits(image.size(), at + static_cast<std::int64_t>(i), 1)) image[static_cast<std::size_t>(at) + i] = bytes[i];
}

struct SectionHeader {
  const char* name;
  std::uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
};

// The caller makes sure that all 40 bytes at this offset lie inside the image. The header is
// cleared first, so the fields not set here read as zero; a name of eight characters fills its
// field without a terminator.
void PutSection(std::span<std::uint8_t> image, std::uint32_t at, const SectionHeader& s) {
  std::fill_n(image.begin() + at, kHeaderSize, std::uint8_t{0});
  for (std::uint32_t i = 0; i < 8 && s.name[i] != '\0'; ++i) image[at + i] = static_cast<std::uint8_t>(s.name[i]);
  WriteLe32(image, at + 8, s.virtualSize);
  WriteLe32(image, at + 12, s.virtualAddress);
  WriteLe32(image, at + 16, s.rawSize);
  WriteLe32(image, at + 20, s.rawPointer);
  WriteLe32(image, at + 36, s.characteristics);
}

// The MS-DOS header, the PE signature, the file header and a 224-byte optional header for a
// 32-bit program at 0x400000 with 0x1000 section and 0x200 file alignment.
void PutHeaders(std::span<std::uint8_t> image, std::uint16_t sections, std::uint32_t entry, std::uint32_t sizeOfImage) {
  // Only nonzero fields are written, so the image must come in zeroed and hold at least the
  // headers. The two zero bytes that complete the PE signature come from that zeroing too.
  image[0] = 'M';
  image[1] = 'Z';
  WriteLe32(image, 60, kLfanew);
  const std::uint32_t s = kLfanew;
  image[s] = 'P';
  image[s + 1] = 'E';
  WriteLe16(image, s + 4, 0x014C);  // i386
  WriteLe16(image, s + 6, sections);
  WriteLe16(image, s + 20, 224);
  WriteLe16(image, s + 22, 0x0102);  // executable, 32-bit
  WriteLe16(image, s + 24, 0x010B);  // PE32
  WriteLe32(image, s + 40, entry);
  WriteLe32(image, s + 52, 0x00400000);
  WriteLe32(image, s + 56, 0x1000);
  WriteLe32(image, s + 60, 0x200);
  WriteLe16(image, s + 64, 4);  // OS version 4.0
  WriteLe16(image, s + 72, 4);  // subsystem version 4.0
  WriteLe32(image, s + 80, sizeOfImage);
  WriteLe32(image, s + 84, kHeadersSize);
  WriteLe16(image, s + 92, 3);  // console
  WriteLe32(image, s + 96, 0x100000);
  WriteLe32(image, s + 100, 0x1000);
  WriteLe32(image, s + 104, 0x100000);
  WriteLe32(image, s + 108, 0x1000);
  // Sixteen data directories of 8 bytes follow this field and complete the 224 bytes: 96 + 128.
  // Imports are then at s + 128 and relocations at s + 160.
  WriteLe32(image, s + 116, 16);
}

}  // namespace

bool ReadPeInfo(std::span<const std::uint8_t> image, PeInfo& info) {
  // Filled on the side and copied out at the end, so info keeps its old values when a read fails.
  PeInfo r;
  std::uint16_t sections = 0, optionalSize = 0, magic = 0;
  if (!ReadLe32(image, 60, r.lfanew)) return false;
  // Signed 64-bit, so that adding field offsets to a huge header pointer cannot wrap back into the
  // image.
  const std::int64_t s = r.lfanew;
  if (!Fits(image.size(), s, 4) || image[s] != 'P' || image[s + 1] != 'E' || image[s + 2] != 0 || image[s + 3] != 0)
    return false;
  if (!ReadLe16(image, s + 6, sections) || !ReadLe16(image, s + 20, optionalSize) || !ReadLe16(image, s + 24, magic) ||
      optionalSize != 224 || magic != 0x010B)
    return false;
  r.sections = sections;
  if (!ReadLe32(image, s + 40, r.entryPoint) || !ReadLe32(image, s + 56, r.sectionAlignment) ||
      !ReadLe32(image, s + 60, r.fileAlignment) || !ReadLe32(image, s + 80, r.sizeOfImage) ||
      !ReadLe32(image, s + 84, r.sizeOfHeaders) || !ReadLe32(image, s + 88, r.checkSum))
    return false;
  r.tableAt = static_cast<std::uint32_t>(s + kTableFromSignature);
  if (!Fits(image.size(), r.tableAt, std::int64_t{sections} * kHeaderSize)) return false;
  // Starts at the file size, which is also the answer when no section has data in the file.
  r.firstRawData = static_cast<std::uint32_t>(image.size());
  for (std::uint32_t i = 0; i < sections; ++i) {
    std::uint32_t rawSize = 0, raw = 0;
    if (!ReadLe32(image, r.tableAt + i * kHeaderSize + 16, rawSize) ||
        !ReadLe32(image, r.tableAt + i * kHeaderSize + 20, raw))
      return false;
    // A section without file data often has a zero pointer; counting it would pull the minimum to
    // 0 and leave no header padding to use.
    if (raw != 0 && rawSize != 0) r.firstRawData = std::min(r.firstRawData, raw);
  }
  info = r;
  return true;
}

// Writes five shapes around two anchors: the stub at file offset e, and the target t that its
// displacement leads to. The tail ends right before t, the other three follow it. Whatever falls
// outside the image is dropped without an error.
void WriteEntryCode(std::span<std::uint8_t> image, std::uint32_t e, const EntryCodeKnobs& code) {
  std::uint8_t stub[21];
  std::copy(std::begin(kStub), std::end(kStub), stub);
  for (int i = 0; i < 4; ++i) {
    // Both values are stored low byte first, over bytes 2 to 5 and 17 to 20 of the stub. A
    // displacement of -40 becomes D8 FF FF FF.
    stub[2 + i] = static_cast<std::uint8_t>(code.stubAddress >> (8 * i));
    stub[17 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(code.displacement) >> (8 * i));
  }
  PutClipped(image, e, stub);

  // The displacement counts from the end of the 21-byte stub. With e = 0x1000 and a displacement
  // of 0x100, t is 0x1115 and the tail takes 0x1101 to 0x1114. In 64 bits a far negative
  // displacement gives a negative t, which PutClipped can handle.
  const std::int64_t t = std::int64_t{e} + 21 + code.displacement;
  std::uint8_t tail[20];
  std::copy(std::begin(kTail), std::end(kTail), tail);
  tail[19] = code.tailLastByte;
  PutClipped(image, t - 20, tail);

  std::uint8_t mov[5];
  std::copy(std::begin(kMov), std::end(kMov), mov);
  mov[4] = code.movTopByte;
  const std::int64_t movAt = t + code.movDistance;
  // Each distance is the gap after the end of the shape before, hence the added 5 and 7. Gaps of
  // 2, 16 and 8 put the three shapes at t + 2, t + 23 and t + 38.
  const std::int64_t xorAt = movAt + 5 + code.xorDistance;
  const std::int64_t rolAt = xorAt + 7 + code.rolDistance;
  PutClipped(image, movAt, mov);
  PutClipped(image, xorAt, kXor);
  PutClipped(image, rolAt, kRol);
}

// Appends three sections to a clean image and redirects its headers to them, keeping the old
// values in a block behind the added section headers. It refuses an image that is not PE32 or
// lacks the room; layout may be null and, like out, is written only on success.
bool BuildInfected(std::span<const std::uint8_t> clean, const InfectKnobs& knobs, Bytes& out, InfectLayout* layout) {
  PeInfo info;
  // The size limit leaves headroom for the 32-bit offsets added to the length below, and three
  // more sections must still fit the 16-bit count.
  if (!ReadPeInfo(clean, info) || clean.size() > 0x7FFFFFFF || info.sections + 3 > 0xFFFF) return false;
  const std::uint32_t n = info.sections;
  const std::uint32_t tableEnd = info.tableAt + n * kHeaderSize;
  // The three added headers and the kept block go into the header padding, which must be there
  // and be zero, as the repair zeroes it again.
  const std::uint32_t room = std::min(info.sizeOfHeaders, info.firstRawData);
  if (tableEnd + kWiped > room || tableEnd + kWiped > clean.size()) return false;
  for (std::uint32_t i = tableEnd; i < tableEnd + kWiped; ++i)
    if (clean[i] != 0) return false;

  const std::uint32_t length = static_cast<std::uint32_t>(clean.size());
  const std::uint32_t sa = info.sectionAlignment ? info.sectionAlignment : 0x1000;
  // The added sections are mapped behind everything the program already occupies, so no address of
  // its own moves.
  const std::uint32_t imageEnd = AlignUp(info.sizeOfImage, sa);

  // A and B are small; C holds the entry code and the padding up to the file size.
  SectionHeader a{"QMA", 0x1000, imageEnd, 0x200, knobs.cutAt.value_or(length), 0xC0000040};
  // The file data of the three sections follows the clean bytes without a gap: for a clean length
  // of 0x800, A is at 0x800, B at 0xA00 and C at 0xC00.
  SectionHeader b{"QMB", 0x1000, imageEnd + 0x1000, 0x200, length + 0x200, 0xC0000040};
  SectionHeader c{"QMC", 0, imageEnd + 0x2000, 0, length + 0x400, 0xE0000020};
  if (knobs.entryFromPreviousSection) {
    // The entry point sits at C's start, which does not count; it is converted through B, and
    // B's offset plus the distance between the two sections' addresses lands on C's data.
    b.virtualSize = b.rawSize;
    // For a clean length of 0x800, B's data is at 0xA00 and C's address is 0x200 past B's, so the
    // conversion through B gives 0xC00, where C's data really starts.
    c.virtualAddress = b.virtualAddress + b.rawSize;
  }
  const std::uint32_t e = c.rawPointer + knobs.stubOffset;
  const std::int64_t t = std::int64_t{e} + 21 + knobs.code.displacement;
  const std::int64_t codeEnd = t + knobs.code.movDistance + 5 + knobs.code.xorDistance + 7 + knobs.code.rolDistance + 4;
  std::uint32_t size = knobs.fileSize;
  if (size == 0) {
    // A size picked here leaves 512 bytes from the stub on and grows to take in the last shape.
    // When the knobs put that end beyond 0x7FFFFFFF, the size stays as it is and the far shapes
    // are clipped.
    size = std::max<std::uint32_t>(kLeastInfected, e + 512);
    if (codeEnd > size && codeEnd < 0x7FFFFFFF) size = static_cast<std::uint32_t>(codeEnd);
  }
  // The stub itself is never clipped at the end of the file; a fileSize knob too small for it is
  // refused.
  if (size < e + 21) return false;
  c.rawSize = size - c.rawPointer;
  c.virtualSize = AlignUp(c.rawSize, sa);
  const std::uint32_t newSizeOfImage = AlignUp(c.virtualAddress + c.virtualSize, sa);

  Bytes image(size, 0);
  std::copy(clean.begin(), clean.end(), image.begin());
  // The 0x400 bytes between the clean image and C stay zero as the data of A and B. The fill must
  // come before WriteEntryCode, which it would otherwise wipe out.
  std::fill(image.begin() + c.rawPointer, image.end(), kInt3);
  std::span<std::uint8_t> v(image);

  const std::uint32_t s = info.lfanew;
  std::uint32_t importVa = 0, importSize = 0, relocVa = 0, relocSize = 0;
  // Read from the clean image, as both directories are overwritten in the new one further down.
  if (!ReadLe32(clean, s + 128, importVa) || !ReadLe32(clean, s + 132, importSize) ||
      !ReadLe32(clean, s + 160, relocVa) || !ReadLe32(clean, s + 164, relocSize))
    return false;

  PutSection(v, tableEnd, a);
  PutSection(v, tableEnd + kHeaderSize, b);
  PutSection(v, tableEnd + 2 * kHeaderSize, c);
  // The kept block starts right behind the third added header and holds five values: entry point,
  // relocation address and size, import address and size. The keptEntryPoint knob can put a wrong
  // entry point here without changing anything else.
  const std::uint32_t kept = tableEnd + 3 * kHeaderSize;
  WriteLe32(v, kept, knobs.keptEntryPoint.value_or(info.entryPoint));
  WriteLe32(v, kept + 4, relocVa);
  WriteLe32(v, kept + 8, relocSize);
  WriteLe32(v, kept + 12, importVa);
  WriteLe32(v, kept + 16, importSize);

  WriteLe16(v, s + 6, static_cast<std::uint16_t>(n + 3));
  // Together with C's raw pointer this leads to file offset e, so stubOffset has to be used in
  // both places.
  WriteLe32(v, s + 40, c.virtualAddress + knobs.stubOffset);
  WriteLe32(v, s + 80, newSizeOfImage);
  WriteLe32(v, s + 88, knobs.checkSum);
  WriteLe32(v, s + 128, b.virtualAddress);
  WriteLe32(v, s + 132, 0x3C);
  // The infected image declares no relocations; the program's own are found only in the kept
  // block.
  WriteLe32(v, s + 160, 0);
  WriteLe32(v, s + 164, 0);
  WriteEntryCode(v, e, knobs.code);

  if (layout) {
    layout->entryOffset = e;
    // A target outside the file is reported as 0.
    layout->target = t >= 0 && t <= size ? static_cast<std::uint32_t>(t) : 0;
    layout->firstAddedHeader = tableEnd;
    layout->keptBlock = kept;
    // The clean length, unless cutAt replaced it. That knob changes only the pointer in A's
    // header; the data stays where it was.
    layout->cut = a.rawPointer;
    layout->sections = n + 3;
  }
  out = std::move(image);
  return true;
}

// Starts from an infected image and leaves only the three added sections in its table, so no
// section of the program is listed any more.
bool BuildUnrepairable(std::span<const std::uint8_t> clean, const InfectKnobs& knobs, Bytes& out) {
  Bytes image;
  InfectLayout layout;
  if (!BuildInfected(clean, knobs, image, &layout)) return false;
  PeInfo info;
  ReadPeInfo(image, info);
  // Move the three added headers to the front of the table and forget the program's own.
  std::copy_n(image.begin() + layout.firstAddedHeader, 3 * kHeaderSize, image.begin() + info.tableAt);
  // For a clean image of one section the table is at 376 and the kept block at 536. The headers
  // move from 416 to 376, which a forward copy can do despite the overlap, and bytes 496 to 535
  // are zeroed. The kept block does not move along.
  std::fill(image.begin() + info.tableAt + 3 * kHeaderSize, image.begin() + layout.keptBlock, std::uint8_t{0});
  WriteLe16(image, info.lfanew + 6, 3);
  out = std::move(image);
  return true;
}

bool BuildViral(std::uint32_t size, const EntryCodeKnobs& code, Bytes& out) {
  // C's data begins at 2048, so a smaller size would make cSize wrap.
  if (size < 2048) return false;
  Bytes image(size, 0);
  std::span<std::uint8_t> v(image);
  const std::uint32_t cRaw = kHeadersSize + 0x400;
  const std::uint32_t cSize = size - cRaw;
  const std::uint32_t cVirtual = AlignUp(cSize, 0x1000);
  // The entry address is 0x10 into the third section, which is mapped at 0x3000, and so matches
  // the file offset cRaw + 0x10 where the code is written. For 4096 bytes, cSize is 2048 and the
  // image size 0x4000.
  PutHeaders(v, 3, 0x3000 + 0x10, 0x3000 + cVirtual);
  const std::uint32_t table = kLfanew + kTableFromSignature;
  PutSection(v, table, {"QMA", 0x1000, 0x1000, 0x200, kHeadersSize, 0xC0000040});
  PutSection(v, table + kHeaderSize, {"QMB", 0x1000, 0x2000, 0x200, kHeadersSize + 0x200, 0xC0000040});
  PutSection(v, table + 2 * kHeaderSize, {"QMC", cVirtual, 0x3000, cSize, cRaw, 0xE0000020});
  std::fill(image.begin() + cRaw, image.end(), kInt3);
  WriteEntryCode(v, cRaw + 0x10, code);
  out = std::move(image);
  return true;
}

// Differs from the default entry code in the stub address alone. Passed to BuildInfected as well,
// it gives a file that is both infected and viral.
EntryCodeKnobs ViralCode() {
  EntryCodeKnobs code;
  code.stubAddress = kViralStubAddress;
  return code;
}

// Gives each section 0x200 bytes of file data and one 0x1000 page, and fills up with zeros when
// padTo is larger: three sections take 2560 bytes, or 80000 if asked. With no sections only the
// headers remain and the entry point is 0.
Bytes BuildCleanImage(std::uint32_t sections, std::uint32_t padTo) {
  // Eleven section headers end at 376 + 440 = 816, and 196 more bytes reach 1012 of the 1024
  // header bytes. A twelfth would end at 1052, and BuildInfected would refuse the image.
  sections = std::min<std::uint32_t>(sections, 11);  // what the header padding holds with the virus's room
  const std::uint32_t length = kHeadersSize + 0x200 * sections;
  Bytes image(std::max(length, padTo), 0);
  std::span<std::uint8_t> v(image);
  PutHeaders(v, static_cast<std::uint16_t>(sections), sections ? 0x1010 : 0, 0x1000 * (sections + 1));
  const std::uint32_t s = kLfanew;
  if (sections) {
    // Nonzero directory values, so a comparison with the clean file shows whether a repair brought
    // them back.
    WriteLe32(v, s + 128, 0x1100);  // imports in the first section
    WriteLe32(v, s + 132, 0x28);
    WriteLe32(v, s + 160, 0x1000 * sections);  // relocations in the last
    WriteLe32(v, s + 164, 0x0C);
  }
  // One name for each section the limit above allows; raising that limit needs more names here.
  static const char* const names[] = {".text", ".data", ".rdata", ".idata", ".bss", ".tls",
                                      ".CRT", ".edata", ".rsrc", ".reloc", ".pdata"};
  // The content covers the 0x180 bytes of virtual size and leaves the last 0x80 bytes of file data
  // zero. Each section starts 31 higher than the one before, modulo 256, so swapped or shifted
  // sections show up in a comparison.
  for (std::uint32_t i = 0; i < sections; ++i) {
    PutSection(v, s + kTableFromSignature + i * kHeaderSize,
               {names[i], 0x180, 0x1000 * (i + 1), 0x200, kHeadersSize + 0x200 * i, i == 0 ? 0x60000020u : 0xC0000040u});
    // Some recognisable content in each section.
    for (std::uint32_t k = 0; k < 0x180; ++k)
      image[kHeadersSize + 0x200 * i + k] = static_cast<std::uint8_t>(i * 31 + k);
  }
  return image;
}

bool ReadFileBytes(const std::string& path, Bytes& out) {
  // Only a regular file has a size to read: a folder (or a device) opens as a stream whose
  // "length" is no size at all.
  std::error_code error;
  // The overloads with an error code do not throw, so a missing file simply gives false.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  if (error || length > (std::uintmax_t{1} << 32)) return false;  // samples are PE32 files: below 4 GB
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Bytes bytes(static_cast<std::size_t>(length));
  // Reading fewer bytes than the size asked for counts as a failure, so a file that shrank in
  // between is not returned in part. An empty file succeeds with no bytes.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) return false;
  out = std::move(bytes);
  return true;
}

// Replaces an existing file. The folder must exist already, and after a failed write a partial
// file may stay behind.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  if (!o) return false;
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream buffers its output, so an error such as a full disk may appear only at the flush;
  // the result is taken after it.
  return static_cast<bool>(o.flush());
}

}  // namespace sample
