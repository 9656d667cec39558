// The infection tests and the repair over the bytes of one file. The file operations
// (InfectionFiles_win32.cpp, and any other system's twin) only open, size and map a file and hand
// its view here; every decision about the bytes is made in this portable code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// True when the view holds the virus's entry code: the entry stub at the entry point, the stub
// tail in front of its jump target and the three instructions at the target. SIZE is the file's
// size (low 32 bits); nothing is read at or beyond SIZE or the end of VIEW. With
// REQUIRESTUBADDRESS the stub's mov esi immediate must be 46F000h as well.
bool MatchEntryCode(std::span<const std::uint8_t> view, std::uint32_t size, bool requireStubAddress);

// The size gates, taken before a file is mapped.
bool InfectedSizeAccepted(std::uint32_t size);  // 73,000 bytes or more
bool ViralSizeAccepted(std::uint32_t size);     // more than 65,000 bytes
bool RepairSizeAccepted(std::uint32_t size);    // more than 65,000 bytes

// The tests a file operation runs over a whole-file view of SIZE bytes: the size gate, then the
// entry-code match (loose for an infected program, strict for a viral file).
bool IsInfectedImage(std::span<const std::uint8_t> view, std::uint32_t size);
bool IsViralImage(std::span<const std::uint8_t> view, std::uint32_t size);

// Undoes the infection in the writable whole-file VIEW: the kept header values go back, the three
// added sections leave the table, SizeOfImage is recomputed, CheckSum cleared, the added headers
// and the kept block wiped. On success *TRUNCATEAT receives the length the file must be cut to.
// Refuses, and changes nothing, when the file is 65,000 bytes or smaller, lists three sections or
// fewer, or when a field, section header, the kept block, the wiped bytes or the cut would lie
// outside the file (a cut inside the rewritten headers counts as outside, as it would destroy
// them). The caller has found the file infected just before.
bool RepairInfectedImage(std::span<std::uint8_t> view, std::uint32_t* truncateAt);

// Fills the caller's name buffer of CAPACITY characters after a test: the virus name when
// INFECTED, else an empty string. The text is cut to fit and always ends in a zero.
void FillVirusName(char* nameBuffer, std::size_t capacity, bool infected);
