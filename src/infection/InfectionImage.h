// The infection tests and the repair over the bytes of one file, reached through ranged reads
// (FileIo.h). The file operations of each system only open and size a file and hand it here;
// every decision about the bytes is made in this portable code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "infection/FileIo.h"

// Why the entry-code match ended where it did. Every value but Match means "no match".
enum class MatchReason : std::uint8_t {
  Match,
  TooSmall,            // below the size gate: not read at all
  ReadFailed,          // a range inside the file could not be read
  NoPeHeader,          // e_lfanew, the PE headers or the section table lie outside the file
  NoPeSignature,
  NoSections,
  NoSectionBelowEntry,  // no section begins below the entry point
  NoEntryRoom,          // fewer than 512 bytes behind the entry point
  StubDiffers,
  TailDiffers,          // the 20 bytes in front of the jump target
  NoMov,
  NoXor,
  NoRol,
};
const char* MatchReasonName(MatchReason reason);

// One examination of a file: its verdicts from one set of reads.
struct ImageVerdict {
  bool bInfected = false;
  bool bViral = false;
  // A program whose repair was interrupted between its header rewrite and its cut: the header is
  // the clean one, and the bytes past its sections are the virus's body, told by the note that
  // repair wrote into them and the virus's entry code where the note says the infected
  // program's entry led. Never set together with bInfected; the repair finishes such a file.
  bool bRepairUnfinished = false;
  MatchReason reason = MatchReason::TooSmall;
};

// The largest file the engine examines. A file of 4 GB or more cannot hold the virus's sections
// (their raw offsets are 32 bits): it is judged clean by its size alone.
inline constexpr std::uint64_t kLargestExaminedSize = 0xFFFFFFFFull;

// Examines the file of SIZE bytes (its low 32 bits; a file above kLargestExaminedSize is not handed here)
// behind SOURCE: the size gates, then one pass of the entry-code match that answers both the
// loose test (infected, 73,000 bytes or more) and the strict one (viral, more than 65,000 bytes,
// the stub's mov esi immediate 46F000h). Nothing at or beyond SIZE is read; a file below both
// gates is not read at all.
ImageVerdict ExamineImage(CByteSource& source, std::uint32_t size);

// True when VIEW holds the virus's entry code: the entry stub at the entry point, the stub tail in
// front of its jump target and the three instructions at the target. SIZE is the file's size;
// nothing is read at or beyond SIZE or the end of VIEW. With REQUIRESTUBADDRESS the stub's mov
// esi immediate must be 46F000h as well.
bool MatchEntryCode(std::span<const std::uint8_t> view, std::uint32_t size, bool requireStubAddress);

// The size gates, taken before a file is read.
bool InfectedSizeAccepted(std::uint32_t size);  // 73,000 bytes or more
bool ViralSizeAccepted(std::uint32_t size);     // more than 65,000 bytes
bool RepairSizeAccepted(std::uint32_t size);    // more than 65,000 bytes

// The tests over a whole-file view of SIZE bytes.
bool IsInfectedImage(std::span<const std::uint8_t> view, std::uint32_t size);
bool IsViralImage(std::span<const std::uint8_t> view, std::uint32_t size);

// What a repair did, or why it did nothing. Only the three Repaired values changed the file.
enum class RepairReason : std::uint8_t {
  Repaired,            // header rewritten, reached the disk, the file cut
  RepairedCutPastEnd,  // header rewritten; the cut lay at or past the end, so the length stays
  RepairedNotCut,      // header rewritten; it could not be flushed or the cut failed
  TooSmall,            // 65,000 bytes or fewer (the header rewrite alone: a file found smaller
                       // than an infected one at repair time is NotInfected)
  OpenFailed,          // the host could not open the file for writing (held open, no access)
  ReadFailed,
  NotInfected,         // the bytes read now do not match: nothing is changed, whatever the caller saw
  TooFewSections,      // three or fewer: nothing of the program's own to keep
  OutsideFile,         // a header field, section header, the kept block or the wiped bytes
  CutInsideHeaders,    // the cut would take away the section table that stays
  CutInsideProgram,    // the cut lies below the end of the raw data of the program's last section
  BadAlignment,        // SectionAlignment 0 or not a power of two
  EntryOutsideImage,   // the entry point kept would not lie inside the new SizeOfImage
  WriteFailed,         // the new header could not be written (the file may hold part of it)
};
const char* RepairReasonName(RepairReason reason);

struct RepairResult {
  RepairReason reason = RepairReason::NotInfected;
  std::uint32_t nCut = 0;      // the length the file was to be cut to (when the header was rewritten)
  bool bViralAfter = false;    // the viral test over the repaired file
  bool Succeeded() const {
    return reason == RepairReason::Repaired || reason == RepairReason::RepairedCutPastEnd ||
           reason == RepairReason::RepairedNotCut;
  }
};

// Repairs the infected file of SIZE bytes behind FILE, which the caller opened for writing: reads
// what it needs again and repairs only if the bytes still show the infection (ExamineImage), then
// undoes it: the kept header values go back, the three added sections leave the table,
// SizeOfImage is recomputed, CheckSum cleared, the added headers and the kept block wiped. First
// a note goes into the last 32 bytes of the virus's body (which the cut takes away) and to the
// disk; then the header run, from the PE signature to the end of the wiped bytes, is written in
// one write (two where it is longer than kLargestOneWriteRun) and flushed before the file is
// cut, so an interruption leaves a program that runs, and the next run, which finds the note,
// finishes it (bRepairUnfinished): it wipes what is still to be wiped and cuts. Refuses,
// changing nothing, for every reason above. On success the viral test runs again over the
// repaired file.
RepairResult RepairInfectedBytes(CFileIo& file, std::uint32_t size);

// The header rewrite alone, without the infection re-check (for the tests of its arithmetic and
// refusals): everything RepairInfectedBytes does after the re-check, the viral test excepted.
RepairResult RewriteInfectedHeader(CFileIo& file, std::uint32_t size);

// RewriteInfectedHeader over a writable whole-file VIEW; true when the header was rewritten, and
// then *TRUNCATEAT receives the length the file is to have (the view's size when the cut lies
// past it).
bool RepairInfectedImage(std::span<std::uint8_t> view, std::uint32_t* truncateAt);

// Fills the caller's name buffer of CAPACITY characters after a test: the virus name when
// INFECTED, else an empty string. The text is cut to fit and always ends in a zero.
void FillVirusName(char* nameBuffer, std::size_t capacity, bool infected);
