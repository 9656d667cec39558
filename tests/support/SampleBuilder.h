// Inert samples for the infection tests: infected-shaped copies of clean PE32 programs and
// stand-alone viral-shaped files, in exactly the byte shapes the detection and the repair look
// for. They carry the shapes and padding only; the bytes around the fixed instructions are int3
// (CC), so nothing in a sample does any work if started.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sample {

using Bytes = std::vector<std::uint8_t>;

// The fields of a PE32 header that the builder needs, read with bounds checks.
struct PeInfo {
  std::uint32_t lfanew = 0;
  std::uint32_t sections = 0;
  std::uint32_t entryPoint = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t checkSum = 0;
  std::uint32_t tableAt = 0;        // file offset of the section table
  std::uint32_t firstRawData = 0;   // lowest non-zero PointerToRawData, or the file size
};
// False when IMAGE is not a PE32 file with a 224-byte optional header and a whole section table.
bool ReadPeInfo(std::span<const std::uint8_t> image, PeInfo& info);

// The code the detection looks for, at the entry point E and the jump target T = E + 21 +
// displacement. Distances are in bytes: the mov ecx at T + movDistance, the xor at 5 +
// xorDistance behind it, the rol at 7 + rolDistance behind the xor. The detection only tries
// even distances (mov 0..8, xor 0..16, rol 0..8); other values make samples it must reject.
struct EntryCodeKnobs {
  std::uint32_t stubAddress = 0x00418000;  // the mov esi immediate; 0x0046F000 is the viral one
  std::int32_t displacement = 64;
  std::uint32_t movDistance = 0;
  std::uint8_t movTopByte = 0;             // the mov ecx immediate's top byte (must be 0)
  std::uint32_t xorDistance = 0;
  std::uint32_t rolDistance = 0;
  std::uint8_t tailLastByte = 0;           // the stub tail's final byte (must be 0)
};
inline constexpr std::uint32_t kViralStubAddress = 0x0046F000;

// Writes the entry stub at E and the stub tail and the three instructions around T into IMAGE,
// each byte only where it falls inside IMAGE (so out-of-file displacements can be built).
void WriteEntryCode(std::span<std::uint8_t> image, std::uint32_t e, const EntryCodeKnobs& code);

struct InfectKnobs {
  EntryCodeKnobs code;
  // The infected file's size; 0 picks 73,000 bytes (the least that counts as infected) or the
  // least the layout needs, whichever is larger. A size the layout can't hold fails the build.
  std::uint32_t fileSize = 0;
  // The entry stub's place in the first added section; 0 puts the entry point at its start.
  std::uint32_t stubOffset = 0x10;
  // With stubOffset 0: place the first added section so that the entry point's conversion through
  // the program's own last section still lands on the stub.
  bool entryFromPreviousSection = false;
  std::optional<std::uint32_t> keptEntryPoint;  // default: the program's entry point
  std::optional<std::uint32_t> cutAt;           // PointerToRawData of the first added section
  std::uint32_t checkSum = 0x0001A2B3;          // the infected header's CheckSum
};

// Where the builder put things, for tests that aim at a position.
struct InfectLayout {
  std::uint32_t entryOffset = 0;   // E
  std::uint32_t target = 0;        // T (when it lies in the file)
  std::uint32_t firstAddedHeader = 0;
  std::uint32_t keptBlock = 0;
  std::uint32_t cut = 0;           // where the repair cuts the file: the clean program's length
  std::uint32_t sections = 0;      // NumberOfSections of the infected file
};

// Makes the infected-shaped copy of CLEAN: three sections appended to the table and to the file,
// the program's entry point, import and relocation entries kept behind the table, the entry code
// in the first added section. False (OUT untouched) when CLEAN is not a PE32 program, its header
// has no 196 zero bytes behind the section table, or the size can't be met.
bool BuildInfected(std::span<const std::uint8_t> clean, const InfectKnobs& knobs, Bytes& out,
                   InfectLayout* layout = nullptr);

// An infected-shaped file the repair must refuse: as BuildInfected, but the section table lists
// only the virus's three sections.
bool BuildUnrepairable(std::span<const std::uint8_t> clean, const InfectKnobs& knobs, Bytes& out);

// A stand-alone viral-shaped file of SIZE bytes: three sections, the entry code in the first,
// with CODE.stubAddress (kViralStubAddress unless changed). Sizes below 2,048 bytes fail.
bool BuildViral(std::uint32_t size, const EntryCodeKnobs& code, Bytes& out);
EntryCodeKnobs ViralCode();  // EntryCodeKnobs with the viral stub address

// A small clean PE32 image (not meant to run) with SECTIONS sections of one file-alignment unit
// each, padded with zeros to PADTO bytes if that is larger. CheckSum 0, import and relocation
// entries set, header padding zero: the shape a repair must restore byte for byte.
Bytes BuildCleanImage(std::uint32_t sections, std::uint32_t padTo = 0);

bool ReadFileBytes(const std::string& path, Bytes& out);
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace sample
