// The fixed places of the PE32 header fields that the infection tests read and the repair
// rewrites, and the shape the virus leaves in a program. Offsets named k...At are counted from
// the PE signature (the file offset held in e_lfanew).
#pragma once

#include <cstdint>

namespace infection {

inline constexpr std::uint32_t kLfanewOffset = 60;  // in the MS-DOS header

// Only "PE" is compared; the two zero bytes behind it are not.
inline constexpr std::uint8_t kPeSignature[2] = {0x50, 0x45};
inline constexpr std::uint32_t kNumberOfSectionsAt = 6;     // 16-bit
inline constexpr std::uint32_t kAddressOfEntryPointAt = 40;
inline constexpr std::uint32_t kSectionAlignmentAt = 56;
inline constexpr std::uint32_t kSizeOfImageAt = 80;
inline constexpr std::uint32_t kCheckSumAt = 88;
inline constexpr std::uint32_t kImportDirectoryAt = 128;    // VirtualAddress, then Size
inline constexpr std::uint32_t kRelocDirectoryAt = 160;     // VirtualAddress, then Size
// The section table sits directly behind a 224-byte optional header; SizeOfOptionalHeader is
// deliberately not consulted, as the virus does not consult it either.
inline constexpr std::uint32_t kSectionTableAt = 248;
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kSectionVirtualSizeAt = 8;
inline constexpr std::uint32_t kSectionVirtualAddressAt = 12;
inline constexpr std::uint32_t kSectionPointerToRawDataAt = 20;

// Sizes that decide whether a file is examined at all.
inline constexpr std::uint32_t kLeastInfectedSize = 73000;  // smaller files are never infected
inline constexpr std::uint32_t kMostRefusedSize = 65000;    // this size or less: never viral, never repaired
inline constexpr std::uint32_t kEntryRoom = 512;            // bytes the entry point needs behind it

// What the virus adds: three sections at the end of the table, and behind the table a block
// that keeps five of the program's header values.
inline constexpr std::uint32_t kAddedSections = 3;
inline constexpr std::uint32_t kKeptBlockSize = 20;
inline constexpr std::uint32_t kKeptEntryPointAt = 0;
inline constexpr std::uint32_t kKeptRelocAddressAt = 4;
inline constexpr std::uint32_t kKeptRelocSizeAt = 8;
inline constexpr std::uint32_t kKeptImportAddressAt = 12;
inline constexpr std::uint32_t kKeptImportSizeAt = 16;
// The repair zeroes this many bytes from the first added section header on: the three added
// headers (120 bytes) and the 76 bytes behind them, which hold the kept block.
inline constexpr std::uint32_t kWipedBytes = 196;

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

}  // namespace infection
