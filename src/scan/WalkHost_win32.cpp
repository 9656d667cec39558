#include "scan/WalkHost_win32.h"

#include <cstring>

#include "infection/InfectionFiles.h"
#include "kit/Handles_win32.h"
#include "kit/Trace_win32.h"
#include "run/RunState.h"
#include "scan/ForceDelete.h"

bool ForceDeleteFile(const char* path) {
  if (!SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) TraceFailure("SetFileAttributesA", path);
  if (DeleteFileA(path)) return true;
  TraceFailure("DeleteFileA", path);
  return false;
}

namespace {

// A folder on Windows is the path it is opened by: the 9x family has no way to open a file
// relative to a folder. The path is the one the walk formed (a drive root is "D:").
class CWin32Folder : public CFolder {
 public:
  explicit CWin32Folder(const char* path) {
    const std::size_t n = strnlen(path, sizeof m_szPath - 1);
    std::memcpy(m_szPath, path, n);
    m_szPath[n] = '\0';
  }
  const char* Path() const { return m_szPath; }

 private:
  char m_szPath[kEntryPathBuffer] = {};
};

class CFindListing : public CListing {
 public:
  CFindListing(HANDLE find, const WIN32_FIND_DATAA& first) : m_hFind(find), m_data(first) {}

  bool Next(DirEntry& entry) override {
    if (m_bFirst) {
      m_bFirst = false;
    } else if (!FindNextFileA(m_hFind.Get(), &m_data)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) TraceFailure("FindNextFileA", nullptr);
      return false;
    }
    // The system's name is at most 259 characters and ends in a zero; cut it anyway.
    std::size_t n = strnlen(m_data.cFileName, sizeof m_data.cFileName);
    if (n >= sizeof entry.szName) n = sizeof entry.szName - 1;
    std::memcpy(entry.szName, m_data.cFileName, n);
    entry.szName[n] = '\0';
    std::memcpy(entry.szOpenName, entry.szName, n + 1);
    entry.dwAttributes = m_data.dwFileAttributes;
    entry.nSize = (static_cast<std::uint64_t>(m_data.nFileSizeHigh) << 32) | m_data.nFileSizeLow;
    entry.nIndex = 0;
    entry.nMode = 0;
    return true;
  }

 private:
  CFindHandle m_hFind;
  WIN32_FIND_DATAA m_data;
  bool m_bFirst = true;
};

// The path a file of a listing is opened by: the path the walk formed from its folder's path and
// its name.
const char* OpenPath(const FileEntry& file) { return file.pszPath; }

}  // namespace

bool CWin32WalkHost::IsCancelled() { return g_bCancelled != 0; }

std::unique_ptr<CFolder> CWin32WalkHost::OpenRoot(const char* path) { return std::make_unique<CWin32Folder>(path); }

std::unique_ptr<CFolder> CWin32WalkHost::OpenSubfolder(const CFolder&, const DirEntry&, const char* path) {
  return std::make_unique<CWin32Folder>(path);
}

std::unique_ptr<CListing> CWin32WalkHost::OpenListing(CFolder& folder) {
  const char* path = static_cast<CWin32Folder&>(folder).Path();
  char pattern[kPatternBuffer];
  if (!JoinPath(pattern, sizeof pattern, path, "*.*")) return nullptr;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder of a drive root may answer "no files"; anything else is worth a trace.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) TraceFailure("FindFirstFileA", pattern);
    return nullptr;
  }
  return std::make_unique<CFindListing>(find, data);
}

void CWin32WalkHost::PumpOneMessage() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
  // A quit message is taken here and not dispatched.
  if (GetMessageA(&msg, nullptr, 0, 0) > 0 && !IsDialogMessageA(m_settings.hDialog, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Folders that are reparse points are not entered, and a plain folder can be reached by one path
// only, so no folder is met twice in a walk: its identity is not needed, and not asked for (it
// would cost an open of every folder).
bool CWin32WalkHost::GetFolderIdentity(const CFolder&, FolderIdentity&) { return false; }

void CWin32WalkHost::ShowStatus(const char* path) {
  if (m_settings.pfnShowStatus) m_settings.pfnShowStatus(m_settings.pStatusContext, path);
}

FileVerdict CWin32WalkHost::ExamineFile(const FileEntry& file) {
  const ImageVerdict v = ExamineFileAtPath(OpenPath(file));
  return {v.bInfected, v.bViral};
}

RepairResult CWin32WalkHost::RepairInfectedFile(const FileEntry& file) { return RepairFileAtPath(OpenPath(file)); }

bool CWin32WalkHost::ForceDeleteFile(const FileEntry& file) { return ::ForceDeleteFile(OpenPath(file)); }

void CWin32WalkHost::SetAttributes(const FileEntry& file, std::uint32_t attributes) {
  if (!SetFileAttributesA(OpenPath(file), attributes)) TraceFailure("SetFileAttributesA", OpenPath(file));
}
