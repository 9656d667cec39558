// The infection tests on files: open and size the file, then let the portable code in
// InfectionImage.cpp read the few ranges it needs through ReadFile at 64-bit offsets. No file is
// mapped: a read that fails (a network drive gone, a disk removed) is an answer, never an
// in-page error that ends the program, and a file of any size up to 4 GB - 1 is examined with the
// same few kilobytes of buffer.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "infection/AttributeNote_win32.h"
#include "infection/InfectionFiles.h"
#include "infection/InfectionFiles_win32.h"
#include "infection/InfectionImage.h"
#include "infection/RepairWatch.h"
#include "kit/Handles_win32.h"
#include "kit/Imports_win32.h"
#include "kit/PathLimit.h"
#include "kit/Trace_win32.h"

namespace {

constexpr std::size_t kNameBufferSize = kMaxPath;
// A repair's open that meets a sharing or lock violation is tried this many times, this far
// apart: about a second in all.
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryMilliseconds = 110;

// Ranged reads and writes over a handle, with the file pointer (which both families have for
// files; the 9x family has no offsets in an OVERLAPPED read of a file).
class CWin32File : public CFileIo {
 public:
  // PATH names the file in the trace of a failing call.
  CWin32File(HANDLE file, const char* path) : m_hFile(file), m_pszPath(path) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (!Seek(offset)) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 20));
      if (!ReadFile(m_hFile, out.data() + done, want, &got, nullptr)) return Failed("ReadFile");
      if (got == 0) return false;  // the file ends early: cut since it was sized
      done += got;
    }
    return true;
  }

  [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (!Seek(offset)) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      if (!WriteFile(m_hFile, bytes.data() + done, want, &put, nullptr)) return Failed("WriteFile");
      if (put == 0) return false;
      done += put;
    }
    return true;
  }

  [[nodiscard]] bool Flush() override { return FlushFileBuffers(m_hFile) || Failed("FlushFileBuffers"); }

  [[nodiscard]] bool Truncate(std::uint64_t length) override {
    return Seek(length) && (SetEndOfFile(m_hFile) || Failed("SetEndOfFile"));
  }

 private:
  bool Seek(std::uint64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR || Failed("SetFilePointer");
  }
  bool Failed(const char* function) const {
    TraceFailure(function, m_pszPath);
    return false;
  }

  HANDLE m_hFile;
  const char* m_pszPath;
};

// The file's size (its low 32 bits, all there is); false when it can't be taken or when the file
// reaches 4 GB or more. The virus's sections have 32-bit raw offsets, so such a file is left
// alone rather than judged, and perhaps cut, by its low 32 bits.
bool GetExaminedSize(HANDLE file, std::uint32_t& size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  if (high != 0) return false;
  size = low;
  return true;
}

// FILE_BASIC_INFORMATION and IO_STATUS_BLOCK of the NT native interface: times of zero change
// nothing, so only the attributes are set.
struct BasicInformation {
  LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime;
  ULONG fileAttributes;
};
struct IoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
constexpr int kFileBasicInformation = 4;
using PFN_NtSetInformationFile = LONG(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
CImport<PFN_NtSetInformationFile> g_pfnNtSetInformationFile("NTDLL.DLL", "NtSetInformationFile");

// The attributes of one file, changed through a handle of its own that asks for no access to
// its data (so it keeps no other opener out, and no sharing keeps it out): on the NT family one
// call each way, with nothing looked up by path between the change and the open for writing.
// Elsewhere (the 9x family, or without the native call) by the path.
class CAttributes {
 public:
  explicit CAttributes(const char* path) : m_pszPath(path) {
    if (g_pfnNtSetInformationFile.Get())
      m_handle.Reset(CreateFileA(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  bool Set(DWORD attributes) {
    if (m_handle.IsValid()) {
      BasicInformation info{};
      info.fileAttributes = attributes;
      IoStatus status{};
      if (g_pfnNtSetInformationFile.Get()(m_handle.Get(), &status, &info, sizeof info, kFileBasicInformation) >= 0)
        return true;
    }
    return SetFileAttributesA(m_pszPath, attributes) || (TraceFailure("SetFileAttributesA (repair)", m_pszPath), false);
  }
  // The handle that tells which file this is, or INVALID_HANDLE_VALUE without one.
  HANDLE File() const { return m_handle.IsValid() ? m_handle.Get() : INVALID_HANDLE_VALUE; }

 private:
  const char* m_pszPath;
  CHandle m_handle;
};

}  // namespace

CFileToExamine::CFileToExamine(const char* path) {
  if (path == nullptr) return;
  m_file.Reset(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
  if (!m_file.IsValid()) {
    m_facts.nError = GetLastError();
    TraceFailure("CreateFileA", path);
    return;
  }
  m_facts.bOpened = true;
  // The size and the last-write time, each from the open file's own record: the whole record of
  // GetFileInformationByHandle asks for the volume's serial number too, which Wine answers
  // through another process: that exchange cost more than the rest of a program's examination
  // (and the process cleanup examines every module of every process).
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(m_file.Get(), &high);
  const bool sized = low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
  FILETIME written;
  if (sized && GetFileTime(m_file.Get(), nullptr, nullptr, &written)) {
    m_facts.bKnown = true;
    m_facts.nSize = (static_cast<std::uint64_t>(high) << 32) | low;
    m_facts.nWriteTime = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  }
  // A file of 4 GB or more is left alone, as GetExaminedSize has it.
  if (sized && high == 0) {
    m_nSize = low;
    m_pBytes = std::make_unique<CWin32File>(m_file.Get(), path);
  }
}

CFileToExamine::~CFileToExamine() = default;

ImageVerdict ExamineFileAtPath(const char* path, OpenedFileFacts* facts) {
  CFileToExamine file(path);
  if (facts) *facts = file.Facts();
  CByteSource* bytes = file.Bytes();
  return bytes ? ExamineImage(*bytes, file.Size()) : ImageVerdict{};
}

ImageVerdict ExamineOpenFile(HANDLE file, const char* path) {
  std::uint32_t size = 0;
  if (!GetExaminedSize(file, size)) return {};
  CWin32File io(file, path);
  return ExamineImage(io, size);
}

RepairResult RepairFileAtPath(const char* path, std::uint32_t keptAttributes) {
  RepairResult r;
  r.reason = RepairReason::OpenFailed;
  if (path == nullptr) return r;
  // The listed attributes are cleared for the open (a read-only file opens for reading only)
  // and set back as soon as the file is open: access is granted at the open, and the handle
  // writes on. Between the two lie one call each way and the open itself.
  // The attributes are noted on disk first, so that a run ended between the clearing and the
  // setting back has the next run put them back.
  const bool clear = keptAttributes != 0 && keptAttributes != FILE_ATTRIBUTE_NORMAL;
  CAttributes attributes(path);
  CAttributeNote& note = RunAttributeNote();
  const bool noted = clear && note.Note(attributes.File(), path, keptAttributes);
  const auto setBack = [&] {
    if (attributes.Set(keptAttributes) && noted) note.Done();
  };
  if (clear) (void)attributes.Set(FILE_ATTRIBUTE_NORMAL);
  // No sharing: nobody may read or change the file while it is checked, rewritten and cut. An
  // indexer, a backup agent or another scanner holding it for a moment is waited for, about a
  // second in all; a file still held then is left as it is (never deleted for it).
  CHandle file;
  for (int attempt = 0;; ++attempt) {
    file.Reset(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (file.IsValid()) break;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || attempt + 1 >= kOpenAttempts) {
      TraceFailure("CreateFileA (repair)", path);
      if (clear) setBack();
      return r;
    }
    Sleep(kOpenRetryMilliseconds);
  }
  if (clear) setBack();
  std::uint32_t size = 0;
  if (!GetExaminedSize(file.Get(), size)) {
    r.reason = RepairReason::ReadFailed;
    return r;
  }
  CWin32File io(file.Get(), path);
  // A write refused before any byte changed leaves the program as it was: never a deletion.
  return RepairOpenedFile(io, size);
}

bool IsFileInfected(const char* path, char* nameBuffer) {
  const bool infected = ExamineFileAtPath(path).bInfected;
  FillVirusName(nameBuffer, kNameBufferSize, infected);
  return infected;
}

bool IsViralFile(const char* path) { return ExamineFileAtPath(path).bViral; }

bool RepairInfectedFile(const char* path) { return RepairFileAtPath(path).Succeeded(); }
