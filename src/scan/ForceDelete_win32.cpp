// Deleting a file that was judged infected or viral: examined again through the open that
// deletes it.
#include <windows.h>

#include "infection/InfectionFiles_win32.h"
#include "kit/Handles_win32.h"
#include "kit/Imports_win32.h"
#include "kit/Trace_win32.h"
#include "run/RunState.h"
#include "scan/ForceDelete.h"

namespace {

// An open that meets a sharing or lock violation is tried this many times, this far apart (as
// the repair's): about a second in all.
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryMilliseconds = 110;

// The native interface's file information calls, which every NT system has (looked up at run
// time: the 9x family has none).
struct IoStatusBlock {
  LONG status;
  ULONG_PTR information;
};
struct FileBasicInformation {
  LARGE_INTEGER creationTime;  // 0: unchanged
  LARGE_INTEGER lastAccessTime;
  LARGE_INTEGER lastWriteTime;
  LARGE_INTEGER changeTime;
  ULONG fileAttributes;
};
struct FileDispositionInformation {
  BOOLEAN deleteFile;
};
constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileDispositionInformation = 13;
using NtSetInformationFileFn = LONG(WINAPI*)(HANDLE, IoStatusBlock*, PVOID, ULONG, ULONG);
CImport<NtSetInformationFileFn> g_pfnNtSetInformationFile("NTDLL.DLL", "NtSetInformationFile");

// Whether the file at PATH is gone after a deletion the system said it made, or is marked to go
// when its last handle closes (the NT family then refuses every open with "access denied"). A
// deletion the file system did not carry out (an immutable file under Wine) leaves it in place.
bool IsGoneOrDeletePending(const char* path) {
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED;
  }
  CHandle file(CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.IsValid()) return false;
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND;
}

// DeleteFileA, and whether the file is gone (or marked to go) after it.
bool DeleteNamedFile(const char* path) {
  if (!DeleteFileA(path)) {
    TraceFailure("DeleteFileA", path);
    return false;
  }
  if (IsGoneOrDeletePending(path)) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  TraceFailure("DeleteFileA (the file is still there)", path);
  return false;
}

// Opens PATH with ACCESS and SHARE, waiting about a second for a program that holds it.
HANDLE OpenWaiting(const char* path, DWORD access, DWORD share) {
  for (int attempt = 0;; ++attempt) {
    HANDLE file = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || attempt + 1 >= kOpenAttempts)
      return INVALID_HANDLE_VALUE;
    Sleep(kOpenRetryMilliseconds);
  }
}

bool StillJudged(HANDLE file, const char* path, DeleteGround ground) {
  const ImageVerdict now = ExamineOpenFile(file, path);
  return ground == DeleteGround::Infected ? now.bInfected : now.bViral;
}

// The NT family: one open examines the file and deletes it.
DeleteOutcome DeleteExaminedFileNT(const char* path, DeleteGround ground, NtSetInformationFileFn setInformation) {
  CHandle file(OpenWaiting(path, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ));
  if (!file.IsValid()) {
    TraceFailure("CreateFileA (deletion)", path);
    return DeleteOutcome::NotDeleted;
  }
  if (!StillJudged(file.Get(), path, ground)) return DeleteOutcome::Changed;
  IoStatusBlock io = {};
  // Read-only, hidden and system files are deleted too: the attributes go first.
  FileBasicInformation basic = {};
  basic.fileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (setInformation(file.Get(), &io, &basic, sizeof basic, kFileBasicInformation) < 0)
    TraceFailure("NtSetInformationFile (attributes)", path);
  FileDispositionInformation disposition = {TRUE};
  if (setInformation(file.Get(), &io, &disposition, sizeof disposition, kFileDispositionInformation) < 0) {
    TraceFailure("NtSetInformationFile (deletion)", path);
    return DeleteOutcome::NotDeleted;
  }
  // The file goes when this handle, and any reader's, closes.
  file.Close();
  if (IsGoneOrDeletePending(path)) return DeleteOutcome::Deleted;
  TraceFailure("NtSetInformationFile (the file is still there)", path);
  return DeleteOutcome::NotDeleted;
}

// The 9x family: nothing else may open the file while it is examined and its attributes are
// cleared; it is deleted by its name as soon as it is closed.
DeleteOutcome DeleteExaminedFile9x(const char* path, DeleteGround ground) {
  CHandle file(OpenWaiting(path, GENERIC_READ, 0));
  if (!file.IsValid()) {
    TraceFailure("CreateFileA (deletion)", path);
    return DeleteOutcome::NotDeleted;
  }
  if (!StillJudged(file.Get(), path, ground)) return DeleteOutcome::Changed;
  // The attributes while it is held, where the system lets us; else right after the close.
  const bool cleared = SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL) != 0;
  file.Close();
  const bool deleted = cleared ? DeleteNamedFile(path) : ForceDeleteFile(path);
  return deleted ? DeleteOutcome::Deleted : DeleteOutcome::NotDeleted;
}

}  // namespace

bool ForceDeleteFile(const char* path) {
  if (!SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) TraceFailure("SetFileAttributesA", path);
  return DeleteNamedFile(path);
}

DeleteOutcome DeleteExaminedFile(const char* path, DeleteGround ground) {
  if (path == nullptr) return DeleteOutcome::NotDeleted;
  auto setInformation = g_platform.bNT ? g_pfnNtSetInformationFile.Get() : nullptr;
  return setInformation ? DeleteExaminedFileNT(path, ground, setInformation) : DeleteExaminedFile9x(path, ground);
}
