// The infection tests over a file the caller already holds open (the deletion examines a file
// again through the very handle it deletes it by), and the open of a file for its examination.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

#include "infection/FileIo.h"
#include "infection/InfectionFiles.h"
#include "infection/InfectionImage.h"
#include "kit/Handles_win32.h"

// A file opened for its examination as ExamineFileAtPath opens it (for reading, shared with
// readers only): what the open showed, and when it opened and can be examined (sized, under
// 4 GB), its bytes through ReadFile and its size, for ExamineImage.
class CFileToExamine {
 public:
  // PATH names the file; it is kept for a failing call's trace and must outlive this.
  explicit CFileToExamine(const char* path);
  ~CFileToExamine();
  CFileToExamine(const CFileToExamine&) = delete;
  CFileToExamine& operator=(const CFileToExamine&) = delete;

  const OpenedFileFacts& Facts() const { return m_facts; }
  // The bytes to examine, null when the file did not open or can't be examined (it is neither).
  CByteSource* Bytes() { return m_pBytes.get(); }
  std::uint32_t Size() const { return m_nSize; }

 private:
  CHandle m_file;
  OpenedFileFacts m_facts;
  std::uint32_t m_nSize = 0;
  std::unique_ptr<CByteSource> m_pBytes;
};

// Both tests over FILE, open for reading, from one set of reads; PATH names the file in a trace.
// A file that can't be sized, or of 4 GB or more, is neither.
ImageVerdict ExamineOpenFile(HANDLE file, const char* path);
