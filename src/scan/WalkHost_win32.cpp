#include "scan/WalkHost_win32.h"

#include <cstring>

#include "infection/InfectionFiles.h"
#include "kit/Handles_win32.h"
#include "kit/Trace_win32.h"
#include "run/Log.h"
#include "run/RunState.h"
#include "run/Texts.h"
#include "scan/ForceDelete.h"

namespace {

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

}  // namespace

bool ForceDeleteFile(const char* path) {
  if (!SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) TraceFailure("SetFileAttributesA", path);
  if (!DeleteFileA(path)) {
    TraceFailure("DeleteFileA", path);
    return false;
  }
  if (IsGoneOrDeletePending(path)) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  TraceFailure("DeleteFileA (the file is still there)", path);
  return false;
}

namespace {

// A folder on Windows is the path it is opened by: the 9x family has no way to open a file
// relative to a folder. The path is the one the walk formed (a drive root is "D:"); every
// component of it is a name the narrow functions open as it is (the listing sees to that).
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

// Copies at most SIZE - 1 characters of TEXT into OUT and ends it.
void CopyName(char* out, std::size_t size, const char* text) {
  std::size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void CopyView(char* out, std::size_t size, std::string_view text) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The system's name in the ANSI code page into OUT (SIZE characters); true when that text names
// the entry exactly: it converts back to the same wide name, with no "?" or best-fit letter in
// place of a character the code page lacks.
bool NarrowName(const WCHAR* wide, char* out, std::size_t size) {
  out[0] = '\0';
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr);
  if (n <= 0) {
    // Longer than the buffer in a multi-byte code page: take what fits, which names nothing.
    WideCharToMultiByte(CP_ACP, 0, wide, -1, out, static_cast<int>(size) - 1, nullptr, nullptr);
    out[size - 1] = '\0';
    return false;
  }
  out[size - 1] = '\0';
  WCHAR back[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, out, -1, back, MAX_PATH) <= 0) return false;
  return lstrcmpW(back, wide) == 0;
}

// One listing of a folder. The NT family lists by wide names, so that a name the code page
// cannot hold is seen as such, and never opened by a '?' or best-fit text that leads elsewhere;
// the 9x family has only narrow names. Either way each entry is given under a name that opens it
// (its own, else its short name); one that has neither is noted and left out.
class CFindListing : public CListing {
 public:
  CFindListing(CWin32WalkHost& host, const char* folder) : m_host(host), m_pszFolder(folder) {}

  bool Open(const char* pattern) {
    if (g_platform.bNT) {
      WCHAR wide[kPatternBuffer];
      if (MultiByteToWideChar(CP_ACP, 0, pattern, -1, wide, kPatternBuffer) <= 0) return false;
      m_hFind.Reset(FindFirstFileW(wide, &m_wide));
      m_bWide = true;
    } else {
      m_hFind.Reset(FindFirstFileA(pattern, &m_narrow));
    }
    return m_hFind.IsValid();
  }

  bool Next(DirEntry& entry) override {
    for (;;) {
      if (m_bFirst) {
        m_bFirst = false;
      } else if (!(m_bWide ? FindNextFileW(m_hFind.Get(), &m_wide) : FindNextFileA(m_hFind.Get(), &m_narrow))) {
        if (GetLastError() != ERROR_NO_MORE_FILES) TraceFailure("FindNextFile", m_pszFolder);
        return false;
      }
      if (Fill(entry)) return true;
    }
  }

 private:
  // ENTRY from the current find data; false when the entry cannot be reached by any name.
  bool Fill(DirEntry& entry) {
    char listed[MAX_PATH];
    char shortName[sizeof entry.szShortName];
    bool exact = true;
    bool shortExact = true;
    DWORD attributes, reserved, sizeLow, sizeHigh;
    if (m_bWide) {
      exact = NarrowName(m_wide.cFileName, listed, sizeof listed);
      shortExact = NarrowName(m_wide.cAlternateFileName, shortName, sizeof shortName);
      attributes = m_wide.dwFileAttributes;
      reserved = m_wide.dwReserved0;
      sizeLow = m_wide.nFileSizeLow;
      sizeHigh = m_wide.nFileSizeHigh;
    } else {
      CopyName(listed, sizeof listed, m_narrow.cFileName);
      CopyName(shortName, sizeof shortName, m_narrow.cAlternateFileName);
      attributes = m_narrow.dwFileAttributes;
      reserved = m_narrow.dwReserved0;
      sizeLow = m_narrow.nFileSizeLow;
      sizeHigh = m_narrow.nFileSizeHigh;
    }
    if (!shortExact) shortName[0] = '\0';

    const bool dots = std::strcmp(listed, ".") == 0 || std::strcmp(listed, "..") == 0;
    const std::string_view chosen = dots ? std::string_view(listed) : ChooseEntryName(listed, exact, shortName);
    if (chosen.empty()) {
      SanitiseName(listed);
      m_host.NoteUnreached(m_pszFolder, listed);
      return false;
    }
    // The name it is shown, logged and opened by is one: a path in the log leads to the file.
    std::memcpy(entry.szName, chosen.data(), chosen.size());
    entry.szName[chosen.size()] = '\0';
    std::memcpy(entry.szOpenName, entry.szName, chosen.size() + 1);
    if (CanOpenByName(shortName) && chosen != shortName)
      CopyName(entry.szShortName, sizeof entry.szShortName, shortName);
    else
      entry.szShortName[0] = '\0';
    entry.dwAttributes = attributes;
    entry.dwReparseTag = ListedReparseTag(attributes, reserved);
    entry.nSize = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    entry.nIndex = 0;
    entry.nMode = 0;
    return true;
  }

  CWin32WalkHost& m_host;
  const char* m_pszFolder;
  CFindHandle m_hFind;
  WIN32_FIND_DATAW m_wide = {};
  WIN32_FIND_DATAA m_narrow = {};
  bool m_bWide = false;
  bool m_bFirst = true;
};

// What identifies the folder at PATH on its volume, whatever path leads to it; false when it
// can't be had (the 9x family cannot open a folder).
bool GetPathIdentity(const char* path, FolderIdentity& identity) {
  char root[8];
  // A drive root is opened with its backslash ("D:" alone is the drive's current folder).
  if (std::strlen(path) == 2 && path[1] == ':') {
    root[0] = path[0];
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\0';
    path = root;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (g_platform.bNT ? FILE_SHARE_DELETE : 0);
  CHandle folder(CreateFileA(path, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.IsValid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.Get(), &info)) {
    TraceFailure("GetFileInformationByHandle", path);
    return false;
  }
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Whether IDENTITY is that of a folder above PATH (a drive root "D:" included).
bool IsAncestorOf(const char* path, const FolderIdentity& identity) {
  char above[kEntryPathBuffer];
  CopyName(above, sizeof above, path);
  for (std::size_t n = std::strlen(above); n > 2; --n) {
    if (above[n - 1] != '\\') continue;
    above[n - 1] = '\0';
    FolderIdentity other;
    if (GetPathIdentity(above, other) && other == identity) return true;
  }
  return false;
}

// The path a file of a listing is opened by: the path the walk formed from its folder's path and
// its name.
const char* OpenPath(const FileEntry& file) { return file.pszPath; }

}  // namespace

bool CWin32WalkHost::IsCancelled() { return g_bCancelled != 0; }

std::unique_ptr<CFolder> CWin32WalkHost::OpenRoot(const char* path) {
  // A drive already walked as a folder mounted on another drive is not walked again.
  FolderIdentity identity;
  if (m_settings.pRun && GetPathIdentity(path, identity)) {
    if (m_settings.pRun->visited.Contains(identity)) return nullptr;
    m_settings.pRun->visited.Add(identity);
  }
  return std::make_unique<CWin32Folder>(path);
}

std::unique_ptr<CFolder> CWin32WalkHost::OpenSubfolder(const CFolder&, const DirEntry& entry, const char* path) {
  Win32WalkRun* run = m_settings.pRun;
  if (entry.dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A mount point or junction (the walk enters no other kind): entered once in the run, and
    // never when it leads back to a folder above it. Without an identity, or with the run's set
    // full, it is not entered: it could lead anywhere, round and round.
    FolderIdentity identity;
    if (!run || !GetPathIdentity(path, identity)) return nullptr;
    if (run->visited.Contains(identity) || IsAncestorOf(path, identity)) return nullptr;
    if (!run->visited.Add(identity)) return nullptr;
    run->bMountPointEntered = true;
  } else if (run && run->bMountPointEntered) {
    // A plain folder may be one a mount point already led to.
    FolderIdentity identity;
    if (GetPathIdentity(path, identity) && run->visited.Contains(identity)) return nullptr;
  }
  return std::make_unique<CWin32Folder>(path);
}

std::unique_ptr<CListing> CWin32WalkHost::OpenListing(CFolder& folder) {
  const char* path = static_cast<CWin32Folder&>(folder).Path();
  char pattern[kPatternBuffer];
  if (!JoinPath(pattern, sizeof pattern, path, "*.*")) return nullptr;
  auto listing = std::make_unique<CFindListing>(*this, path);
  if (!listing->Open(pattern)) {
    // An empty folder of a drive root may answer "no files"; anything else is worth a trace.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) TraceFailure("FindFirstFile", pattern);
    return nullptr;
  }
  return listing;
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

// The walk's own check of the folders above is not needed: the folders that can be reached a
// second way, drive roots and mount points, are checked against the run and the path above them
// when they are opened, and asking every folder for its identity would cost an open of each.
bool CWin32WalkHost::GetFolderIdentity(const CFolder&, FolderIdentity&) { return false; }

void CWin32WalkHost::NoteUnreached(std::string_view folder, std::string_view name) {
  char shownFolder[kEntryPathBuffer];
  char shownName[MAX_PATH];
  CopyView(shownFolder, sizeof shownFolder, folder);
  CopyView(shownName, sizeof shownName, name);
  FormatMessageText(texts::kEntryUnreached, shownFolder, shownName);
  WriteLog();
  ++g_counters.nUnreached;
}

void CWin32WalkHost::ShowStatus(const char* path) {
  if (m_settings.pfnShowStatus) m_settings.pfnShowStatus(m_settings.pStatusContext, path);
}

FileVerdict CWin32WalkHost::ExamineFile(const FileEntry& file) {
  const ImageVerdict v = ExamineFileAtPath(OpenPath(file));
  // A repair an earlier run left unfinished is finished, and logged, as the repair of an
  // infected file.
  return {v.bInfected || v.bRepairUnfinished, v.bViral};
}

RepairResult CWin32WalkHost::RepairInfectedFile(const FileEntry& file) {
  // The sequence cleared the listed attributes for the repair; they go back once the file is open.
  return RepairFileAtPath(OpenPath(file), file.entry.dwAttributes);
}

bool CWin32WalkHost::ForceDeleteFile(const FileEntry& file) { return ::ForceDeleteFile(OpenPath(file)); }

void CWin32WalkHost::SetAttributes(const FileEntry& file, std::uint32_t attributes) {
  if (!SetFileAttributesA(OpenPath(file), attributes)) TraceFailure("SetFileAttributesA", OpenPath(file));
}
