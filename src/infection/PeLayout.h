// The PE32 header records that the infection tests read and the repair rewrites, as typed
// little-endian structs over the file's own bytes, and the shape the virus leaves in a program.
// Every field is a byte array with its own getter and setter, so a record has no padding, no
// alignment of its own and the same meaning on any host; the offsets are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace infection {

// A 16-bit and a 32-bit little-endian field.
struct Le16 {
  std::uint8_t b[2];
  constexpr std::uint16_t Get() const { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
  constexpr void Set(std::uint16_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
  }
};
struct Le32 {
  std::uint8_t b[4];
  constexpr std::uint32_t Get() const {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  constexpr void Set(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// The MS-DOS header: only e_lfanew is read (its own signature is not examined).
struct DosHeader {
  std::uint8_t abUnread[60];
  Le32 e_lfanew;  // the file offset of the PE signature
};

struct DataDirectory {
  Le32 VirtualAddress;
  Le32 Size;
};

// The 248 bytes from the PE signature on: the signature, the file header and a 224-byte PE32
// optional header. The section table follows directly; SizeOfOptionalHeader is deliberately not
// consulted, as the virus does not consult it either.
struct PeHeaders {
  std::uint8_t abSignature[4];  // "PE\0\0"; only "PE" is compared
  Le16 Machine;
  Le16 NumberOfSections;
  Le32 TimeDateStamp;
  Le32 PointerToSymbolTable;
  Le32 NumberOfSymbols;
  Le16 SizeOfOptionalHeader;
  Le16 Characteristics;
  Le16 Magic;
  std::uint8_t abLinkerVersion[2];
  Le32 SizeOfCode;
  Le32 SizeOfInitializedData;
  Le32 SizeOfUninitializedData;
  Le32 AddressOfEntryPoint;
  Le32 BaseOfCode;
  Le32 BaseOfData;
  Le32 ImageBase;
  Le32 SectionAlignment;
  Le32 FileAlignment;
  Le16 aVersions[6];
  Le32 Win32VersionValue;
  Le32 SizeOfImage;
  Le32 SizeOfHeaders;
  Le32 CheckSum;
  Le16 Subsystem;
  Le16 DllCharacteristics;
  Le32 aStackAndHeap[4];
  Le32 LoaderFlags;
  Le32 NumberOfRvaAndSizes;
  DataDirectory aDirectories[16];
};

inline constexpr std::size_t kImportDirectory = 1;
inline constexpr std::size_t kRelocDirectory = 5;

struct SectionHeader {
  std::uint8_t abName[8];
  Le32 VirtualSize;
  Le32 VirtualAddress;
  Le32 SizeOfRawData;
  Le32 PointerToRawData;
  Le32 PointerToRelocations;
  Le32 PointerToLinenumbers;
  Le16 NumberOfRelocations;
  Le16 NumberOfLinenumbers;
  Le32 Characteristics;
};

// The block the virus writes directly behind the last section header: five of the program's own
// header values.
struct KeptBlock {
  Le32 AddressOfEntryPoint;
  Le32 RelocVirtualAddress;
  Le32 RelocSize;
  Le32 ImportVirtualAddress;
  Le32 ImportSize;
};

static_assert(sizeof(DosHeader) == 64 && offsetof(DosHeader, e_lfanew) == 60);
static_assert(sizeof(PeHeaders) == 248);
static_assert(offsetof(PeHeaders, NumberOfSections) == 6);
static_assert(offsetof(PeHeaders, AddressOfEntryPoint) == 40);
static_assert(offsetof(PeHeaders, SectionAlignment) == 56);
static_assert(offsetof(PeHeaders, SizeOfImage) == 80);
static_assert(offsetof(PeHeaders, CheckSum) == 88);
static_assert(offsetof(PeHeaders, aDirectories) + kImportDirectory * sizeof(DataDirectory) == 128);
static_assert(offsetof(PeHeaders, aDirectories) + kRelocDirectory * sizeof(DataDirectory) == 160);
static_assert(sizeof(SectionHeader) == 40);
static_assert(offsetof(SectionHeader, VirtualSize) == 8);
static_assert(offsetof(SectionHeader, VirtualAddress) == 12);
static_assert(offsetof(SectionHeader, SizeOfRawData) == 16);
static_assert(offsetof(SectionHeader, PointerToRawData) == 20);
static_assert(sizeof(KeptBlock) == 20 && offsetof(KeptBlock, ImportSize) == 16);

inline constexpr std::uint32_t kLfanewOffset = offsetof(DosHeader, e_lfanew);
inline constexpr std::uint8_t kPeSignature[2] = {0x50, 0x45};
inline constexpr std::uint32_t kSectionTableAt = sizeof(PeHeaders);  // counted from the signature
inline constexpr std::uint32_t kSectionHeaderSize = sizeof(SectionHeader);

// Sizes that decide whether a file is examined at all.
inline constexpr std::uint32_t kLeastInfectedSize = 73000;  // smaller files are never infected
inline constexpr std::uint32_t kMostRefusedSize = 65000;    // this size or less: never viral, never repaired
inline constexpr std::uint32_t kEntryRoom = 512;            // bytes the entry point needs behind it

// What the virus adds: three sections at the end of the table, and behind the table the kept block.
inline constexpr std::uint32_t kAddedSections = 3;
// The repair zeroes this many bytes from the first added section header on: the three added
// headers (120 bytes) and the 76 bytes behind them, which hold the kept block.
inline constexpr std::uint32_t kWipedBytes = 196;
static_assert(kAddedSections * kSectionHeaderSize + sizeof(KeptBlock) <= kWipedBytes);

// The note a repair writes over the last bytes of the virus's body (which the cut takes away)
// before it rewrites the header: where the cut goes, where the infected program's entry code
// was and what the rewritten header run (from the PE signature to the end of the wiped bytes)
// sums to. A run that finds a clean header, this note and the virus's entry code where the note
// says knows the repair was interrupted before its cut, and finishes it.
struct RepairNote {
  std::uint8_t abMagic[8];
  Le32 HeaderAt;     // e_lfanew of the file
  Le32 Cut;          // the length the repaired file has
  Le32 EntryOffset;  // the file offset of the virus's entry stub
  Le32 FileSize;     // the infected file's length
  Le32 HeaderSum;    // CRC-32 of the header run as the repair leaves it
  Le32 NoteSum;      // CRC-32 of the note's bytes before this field
};
static_assert(sizeof(RepairNote) == 32 && offsetof(RepairNote, NoteSum) == 28);
inline constexpr std::uint8_t kRepairNoteMagic[8] = {'C', 'l', 'v', 'x', 'C', 'u', 't', 0x01};
// The header run is written in one write when it is this long or shorter (it nearly always is:
// it fills less than a page up to some 80 sections).
inline constexpr std::uint32_t kLargestOneWriteRun = 4096;

// The entry stub at the entry point: 17 compared bytes, then the rel32 of its far jump.
inline constexpr std::uint8_t kEntryStub[17] = {0x60, 0xBE, 0x00, 0xF0, 0x46, 0x00, 0x8D, 0xBE, 0x00,
                                                0x20, 0xF9, 0xFF, 0x57, 0x83, 0xCD, 0xFF, 0xE9};
inline constexpr std::uint32_t kStubAddressAt = 2;  // the mov esi immediate, bytes 2 to 5
inline constexpr std::uint32_t kStubAddressSize = 4;
inline constexpr std::uint32_t kStubDisplacementAt = 17;
inline constexpr std::uint32_t kStubSize = 21;  // the jump's displacement counts from here
// The 20 bytes that end directly in front of the jump target.
inline constexpr std::uint8_t kStubTail[20] = {0x24, 0x0F, 0xC1, 0xE0, 0x10, 0x66, 0x8B, 0x07, 0x83, 0xC7,
                                               0x02, 0xEB, 0xE2, 0x61, 0xE9, 0xAA, 0x25, 0xF9, 0xFF, 0x00};

// The three instructions at the jump target: mov ecx, imm32 (top byte zero); xor dword ptr
// [esi+ecx], imm32; rol dword ptr [esi+ecx], imm8. Each is looked for at even distances from the
// end of the previous one's fixed length.
inline constexpr std::uint8_t kMovOpcode = 0xB9;
inline constexpr std::uint32_t kMovLength = 5;
inline constexpr std::uint32_t kMovTries = 5;   // i = 0, 2, ..., 8
inline constexpr std::uint8_t kXorOpcode[3] = {0x81, 0x34, 0x0E};
inline constexpr std::uint32_t kXorLength = 7;
inline constexpr std::uint32_t kXorTries = 9;   // j = 0, 2, ..., 16
inline constexpr std::uint8_t kRolOpcode[3] = {0xC1, 0x04, 0x0E};
inline constexpr std::uint32_t kRolTries = 5;   // k = 0, 2, ..., 8
// The furthest byte any of the three may occupy, counted from the jump target.
inline constexpr std::uint32_t kTargetReach = 2 * (kMovTries - 1) + kMovLength + 2 * (kXorTries - 1) + kXorLength +
                                              2 * (kRolTries - 1) + sizeof kRolOpcode;
static_assert(kTargetReach == 47);

}  // namespace infection
