// The infection tests on files named by a path: what process cleanup and the Windows walk call.
// Implemented over the system's files in InfectionFiles_win32.cpp; the offline cleaner's twin,
// which names a file by its folder's descriptor and its name, is InfectionFiles_posix.h.
#pragma once

#include <cstdint>

#include "infection/InfectionImage.h"

// True when the file at PATH is an infected program; NAMEBUFFER (260 characters) then holds the
// virus name, else an empty string. The file is never changed.
bool IsFileInfected(const char* path, char* nameBuffer);
// Restores an infected program in place; true once its header has been rewritten.
bool RepairInfectedFile(const char* path);
// True when the file at PATH is a stand-alone copy of the virus. The file is never changed.
bool IsViralFile(const char* path);

// What the open of an examined file showed: whether it opened (else the system's error), and the
// size and last-write time of what opened, so that a caller can check it is the file it meant.
struct OpenedFileFacts {
  bool bOpened = false;
  std::uint32_t nError = 0;
  bool bKnown = false;  // the size and time below were read from the open file
  std::uint64_t nSize = 0;
  std::uint64_t nWriteTime = 0;  // 100-nanosecond units since 1601
};

// Both tests over one open of the file at PATH (read sharing only) and one set of reads. A file
// that can't be opened or sized, or of 4 GB or more, is neither. FACTS, when given, receives what
// the open showed.
ImageVerdict ExamineFileAtPath(const char* path, OpenedFileFacts* facts = nullptr);
// Opens the file at PATH for reading and writing without sharing and repairs it when its bytes
// still show the infection; the result says what was done and whether the repaired file is viral.
// KEPTATTRIBUTES, when neither 0 nor FILE_ATTRIBUTE_NORMAL, are the file's attributes: they are
// cleared right before the open for writing (a read-only file opens for reading only) and set
// back as soon as the file is open (the handle keeps its write access) or could not be opened,
// so that an end of the program during the repair leaves no read-only file writable.
RepairResult RepairFileAtPath(const char* path, std::uint32_t keptAttributes = 0);
