#include "scan/WalkHost_win32.h"

#include <cstring>

#include "infection/InfectionFiles.h"
#include "infection/InfectionFiles_win32.h"
#include "kit/Handles_win32.h"
#include "kit/Imports_win32.h"
#include "kit/Trace_win32.h"
#include "run/Log.h"
#include "run/RunState.h"
#include "run/Texts.h"
#include "scan/ForceDelete.h"

namespace {

// A folder on Windows is the path it is opened by: the 9x family has no way to open a file
// relative to a folder. The path is the one the walk formed (a drive root is "D:"); every
// component of it is a name the narrow functions open as it is (the listing sees to that).
class CWin32Folder : public CFolder {
 public:
  // VOLUME is what names the folder's volume (the GUID part of an identity), where known.
  CWin32Folder(const char* path, bool throughShortName, const FolderIdentity& volume)
      : m_bThroughShortName(throughShortName), m_volume(volume) {
    const std::size_t n = strnlen(path, sizeof m_szPath - 1);
    std::memcpy(m_szPath, path, n);
    m_szPath[n] = '\0';
  }
  const char* Path() const { return m_szPath; }
  // Whether the path names this folder or one above it by a short name that stands in for a name
  // that does not open.
  bool ThroughShortName() const { return m_bThroughShortName; }
  // Set once the folder has gone away during its walk (its line is written): its listing ends.
  bool IsGone() const { return m_bGone; }
  void SetGone() const { m_bGone = true; }
  const FolderIdentity& Volume() const { return m_volume; }

 private:
  char m_szPath[kWin32PathBuffer] = {};
  bool m_bThroughShortName;
  FolderIdentity m_volume;
  mutable bool m_bGone = false;
};

// The folder path a drive root or folder is opened by as a volume's root: with its trailing
// backslash ("D:\\", "D:\\Mount\\"). False when it does not fit OUT.
bool RootPathOf(const char* path, char* out, std::size_t size) {
  const std::size_t n = std::strlen(path);
  if (n + 2 > size) return false;
  std::memcpy(out, path, n);
  out[n] = '\\';
  out[n + 1] = '\0';
  return true;
}

using PFN_GetVolumeNameForVolumeMountPointA = BOOL(WINAPI*)(LPCSTR, LPSTR, DWORD);
// Windows 2000 and later; NT 4 and the 9x family have no volume names (and no mount points).
CImport<PFN_GetVolumeNameForVolumeMountPointA> g_pfnGetVolumeName("KERNEL32.DLL",
                                                                   "GetVolumeNameForVolumeMountPointA");

// The volume GUID path ("\\\\?\\Volume{...}\\") of the volume whose root is ROOT (a drive root or
// mount point with its trailing backslash) into OUT; false where the system has none for it (a
// junction to a folder, a network drive, a system without volume names).
bool GetVolumeGuidPath(const char* root, char* out, DWORD size) {
  const auto getName = g_pfnGetVolumeName.Get();
  if (!getName || !getName(root, out, size)) return false;
  out[size - 1] = '\0';
  return true;
}

using PFN_GetFinalPathNameByHandleA = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
// Windows Vista and later: the path of an open file or folder, here by its volume's GUID.
CImport<PFN_GetFinalPathNameByHandleA> g_pfnGetFinalPathName("KERNEL32.DLL", "GetFinalPathNameByHandleA");
constexpr DWORD kVolumeNameGuid = 0x1;  // VOLUME_NAME_GUID

// The GUID of the volume that holds the open folder FOLDER, whatever path led to it (a junction
// to another volume included), into IDENTITY; false where the system can't say.
bool GetVolumeGuidOfHandle(HANDLE folder, FolderIdentity& identity) {
  const auto getPath = g_pfnGetFinalPathName.Get();
  if (!getPath) return false;
  char path[kWin32PathBuffer + 128];
  const DWORD n = getPath(folder, path, sizeof path, kVolumeNameGuid);
  if (n == 0 || n >= sizeof path) return false;
  // "\\\\?\\Volume{...}\\" and the folder's path on it.
  constexpr std::size_t kVolumePart = 49;
  if (n < kVolumePart) return false;
  return ParseVolumeGuidPath(std::string_view(path, kVolumePart), identity);
}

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
  WCHAR back[kMaxPath];
  if (MultiByteToWideChar(CP_ACP, 0, out, -1, back, kMaxPath) <= 0) return false;
  return lstrcmpW(back, wide) == 0;
}

// What the Windows listing keeps of an entry behind what the walk sees of it.
struct Win32Entry : HostEntry {
  // The name it is shown, logged and opened by (its own, else its short name): a path in the log
  // leads to the file.
  char szName[kMaxPath] = {};
  // Its short name where that opens it and differs from szName, else empty.
  char szShortName[14] = {};
  std::uint32_t dwAttributes = 0;
  std::uint64_t nWriteTime = 0;  // as the listing gave it (100-nanosecond units since 1601)
  // Whether szName is the short name because its own name does not open it.
  bool bByShortName = false;
};

// The listing's record of ENTRY; an entry no listing gave (a caller's own) has the record of a
// file listed by its own name.
const Win32Entry& RecordOf(const DirEntry& entry) {
  static const Win32Entry kUnlisted;
  return entry.pHost ? *static_cast<const Win32Entry*>(entry.pHost) : kUnlisted;
}

// The folder FILE was listed in; null for an entry no listing gave, whose folder is a caller's
// own and is reached by the file's path alone.
const CWin32Folder* ListedFolder(const FileEntry& file) {
  return file.entry.pHost ? &static_cast<const CWin32Folder&>(file.folder) : nullptr;
}

// One listing of a folder. The NT family lists by wide names, so that a name the code page
// cannot hold is seen as such, and never opened by a '?' or best-fit text that leads elsewhere;
// the 9x family has only narrow names. Either way each entry is given under a name that opens it
// (its own, else its short name); one that has neither is given as one that does not open.
class CFindListing : public CListing {
 public:
  CFindListing(CWin32WalkHost& host, const CWin32Folder& folder)
      : m_host(host), m_folder(folder), m_pszFolder(folder.Path()) {}

  bool Open(const char* pattern) {
    if (g_platform.bNT) {
      WCHAR wide[kMaxPath];
      if (MultiByteToWideChar(CP_ACP, 0, pattern, -1, wide, kMaxPath) <= 0) return false;
      m_hFind.Reset(FindFirstFileW(wide, &m_wide));
      m_bWide = true;
    } else {
      m_hFind.Reset(FindFirstFileA(pattern, &m_narrow));
    }
    return m_hFind.IsValid();
  }

  bool Next(DirEntry& entry) override {
    for (;;) {
      if (m_folder.IsGone()) return false;  // what is left of the listing can't be reached
      if (m_bFirst) {
        m_bFirst = false;
      } else if (!(m_bWide ? FindNextFileW(m_hFind.Get(), &m_wide) : FindNextFileA(m_hFind.Get(), &m_narrow))) {
        if (GetLastError() != ERROR_NO_MORE_FILES) {
          // The rest of the folder is out of reach (a network drive gone, a disk removed).
          TraceFailure("FindNextFile", m_pszFolder);
          m_host.NoteFolderUnreached(m_pszFolder);
          m_folder.SetGone();
        }
        return false;
      }
      Fill(entry);
      return true;
    }
  }

 private:
  // ENTRY from the current find data.
  void Fill(DirEntry& entry) {
    char listed[kMaxPath];
    char shortName[sizeof m_entry.szShortName];
    bool exact = true;
    bool shortExact = true;
    DWORD attributes, reserved, sizeLow, sizeHigh;
    FILETIME written;
    if (m_bWide) {
      exact = NarrowName(m_wide.cFileName, listed, sizeof listed);
      shortExact = NarrowName(m_wide.cAlternateFileName, shortName, sizeof shortName);
      attributes = m_wide.dwFileAttributes;
      reserved = m_wide.dwReserved0;
      sizeLow = m_wide.nFileSizeLow;
      sizeHigh = m_wide.nFileSizeHigh;
      written = m_wide.ftLastWriteTime;
    } else {
      CopyName(listed, sizeof listed, m_narrow.cFileName);
      CopyName(shortName, sizeof shortName, m_narrow.cAlternateFileName);
      attributes = m_narrow.dwFileAttributes;
      reserved = m_narrow.dwReserved0;
      sizeLow = m_narrow.nFileSizeLow;
      sizeHigh = m_narrow.nFileSizeHigh;
      written = m_narrow.ftLastWriteTime;
    }
    if (!shortExact) shortName[0] = '\0';

    Win32Entry& record = m_entry;
    const bool dots = std::strcmp(listed, ".") == 0 || std::strcmp(listed, "..") == 0;
    const std::string_view chosen = dots ? std::string_view(listed) : ChooseEntryName(listed, exact, shortName);
    entry.bOpens = !chosen.empty();
    if (!entry.bOpens) {
      // Said not reached by the name it is listed by, made safe to show.
      SanitiseName(listed);
      CopyName(record.szName, sizeof record.szName, listed);
    } else {
      std::memcpy(record.szName, chosen.data(), chosen.size());
      record.szName[chosen.size()] = '\0';
    }
    if (entry.bOpens && CanOpenByName(shortName) && chosen != shortName)
      CopyName(record.szShortName, sizeof record.szShortName, shortName);
    else
      record.szShortName[0] = '\0';
    record.dwAttributes = attributes;
    record.nWriteTime = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    record.bByShortName = entry.bOpens && !dots && chosen.data() == shortName;
    entry.name = record.szName;
    entry.shortName = record.szShortName;
    entry.kind = ListedKind(attributes, ListedReparseTag(attributes, reserved));
    entry.nSize = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    entry.dwAttributes = attributes;
    entry.pHost = &record;
  }

  CWin32WalkHost& m_host;
  const CWin32Folder& m_folder;
  const char* m_pszFolder;
  CFindHandle m_hFind;
  WIN32_FIND_DATAW m_wide = {};
  WIN32_FIND_DATAA m_narrow = {};
  bool m_bWide = false;
  bool m_bFirst = true;
  Win32Entry m_entry;
};

// What identifies the folder at PATH, whatever path leads to it; false when it can't be had (the
// 9x family cannot open a folder, a redirector may give only zeros). The volume's GUID is part of
// it where the system has one: with VOLUMEROOT (a drive root or a mount point) the volume's own
// name, which VOLUME (when given) says was found; else the GUID of the volume that holds the
// folder as the open folder shows it; else that of ENCLOSING (the folder it was reached from),
// when the folder is no link.
bool GetPathIdentity(const char* path, FolderIdentity& identity, bool volumeRoot = false, bool* volume = nullptr,
                     const FolderIdentity* enclosing = nullptr) {
  char root[8];
  // A drive root is opened with its backslash ("D:" alone is the drive's current folder).
  if (std::strlen(path) == 2 && path[1] == ':') {
    root[0] = path[0];
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\0';
    path = root;
  }
  FolderIdentity found;
  if (volumeRoot) {
    char withSlash[kWin32PathBuffer + 1];
    char name[kMaxPath];
    const char* asRoot = path == root ? root : (RootPathOf(path, withSlash, sizeof withSlash) ? withSlash : nullptr);
    if (asRoot && GetVolumeGuidPath(asRoot, name, sizeof name)) ParseVolumeGuidPath(name, found);
  }
  if (volume) *volume = found.bVolumeGuid;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (g_platform.bNT ? FILE_SHARE_DELETE : 0);
  CHandle folder(CreateFileA(path, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.IsValid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.Get(), &info)) {
    TraceFailure("GetFileInformationByHandle", path);
    return false;
  }
  found.volume = info.dwVolumeSerialNumber;
  found.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (!found.bVolumeGuid && !GetVolumeGuidOfHandle(folder.Get(), found) && enclosing && enclosing->bVolumeGuid) {
    found.bVolumeGuid = true;
    found.guidHigh = enclosing->guidHigh;
    found.guidLow = enclosing->guidLow;
  }
  // Zeros are what a redirector gives that keeps no identities: they tell nothing apart.
  if (!found.bVolumeGuid && found.volume == 0 && found.index == 0) return false;
  identity = found;
  return true;
}

// Whether IDENTITY is that of a folder above PATH (a drive root "D:" included).
bool IsAncestorOf(const char* path, const FolderIdentity& identity) {
  char above[kWin32PathBuffer];
  CopyName(above, sizeof above, path);
  for (std::size_t n = std::strlen(above); n > 2; --n) {
    if (above[n - 1] != '\\') continue;
    above[n - 1] = '\0';
    FolderIdentity other;
    if (GetPathIdentity(above, other) && SameFolder(other, identity)) return true;
  }
  return false;
}

// Whether the folder at PATH (a drive root is "D:") is still there, as a folder.
bool FolderIsThere(const char* path) {
  char asRoot[kWin32PathBuffer + 1];
  const char* lookUp = path;
  if (std::strlen(path) == 2 && path[1] == ':') {
    if (!RootPathOf(path, asRoot, sizeof asRoot)) return false;
    lookUp = asRoot;
  }
  const DWORD attributes = GetFileAttributesA(lookUp);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether PATH, which names the folder ENTRY of a listing by its short name, still leads to that
// entry: short names need not be unique (another entry may have that very name), so the entry
// the path finds must be the one listed, by its last-write time as the folder's listing gives it
// (the same source both times, on both families).
bool LeadsToListedFolder(const char* path, const Win32Entry& entry) {
  WIN32_FIND_DATAA found;
  CFindHandle find(FindFirstFileA(path, &found));
  if (!find.IsValid()) return false;
  const std::uint64_t written =
      (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && written == entry.nWriteTime;
}

// The path a file of a listing is opened by: the path the walk formed from its folder's path and
// its name.
const char* OpenPath(const FileEntry& file) { return file.pszPath; }

}  // namespace

bool CWin32WalkHost::IsCancelled() { return g_bCancelled != 0; }

std::unique_ptr<CFolder> CWin32WalkHost::OpenRoot(const char* path) {
  // A drive already walked as a folder mounted on another drive is not walked again.
  FolderIdentity identity;
  if (m_settings.pRun && GetPathIdentity(path, identity, true)) {
    if (m_settings.pRun->visited.Contains(identity)) {
      FormatMessageText(texts::kVolumeAlreadyScanned, path);
      WriteLog();
      return nullptr;
    }
    m_settings.pRun->visited.Add(identity);
  }
  return std::make_unique<CWin32Folder>(path, false, identity);
}

std::unique_ptr<CFolder> CWin32WalkHost::OpenSubfolder(const CFolder& parent, const DirEntry& listed, const char* path) {
  Win32WalkRun* run = m_settings.pRun;
  const Win32Entry& entry = RecordOf(listed);
  const auto& above = static_cast<const CWin32Folder&>(parent);
  const bool throughShort = above.ThroughShortName() || entry.bByShortName;
  const char* tail = std::strrchr(path, '\\');
  const bool byShortName = entry.bByShortName || (tail && entry.szShortName[0] && std::strcmp(tail + 1, entry.szShortName) == 0);
  if (byShortName && !LeadsToListedFolder(path, entry)) {
    NoteFolderUnreached(path);
    return nullptr;
  }
  if (entry.dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A mount point or junction (the walk enters no other kind): entered once in the run, and
    // never when it leads back to a folder above it. Without an identity, or with the run's set
    // full, it is not entered: it could lead anywhere, round and round. A volume mounted in it
    // must be one the walk walks (no CD, no removable disk).
    FolderIdentity identity;
    bool volume = false;
    if (!run || !GetPathIdentity(path, identity, true, &volume)) return nullptr;
    char asRoot[kWin32PathBuffer + 1];
    if (!RootPathOf(path, asRoot, sizeof asRoot)) return nullptr;
    if (!EntersMountedVolume(GetDriveTypeA(asRoot), volume, run->bMapped)) return nullptr;
    if (run->visited.Contains(identity) || IsAncestorOf(path, identity)) return nullptr;
    if (!run->visited.Add(identity)) return nullptr;
    run->bMountPointEntered = true;
    return std::make_unique<CWin32Folder>(path, throughShort, identity);
  }
  if (run && run->bMountPointEntered) {
    // A plain folder may be one a mount point already led to.
    FolderIdentity identity;
    if (GetPathIdentity(path, identity, false, nullptr, &above.Volume()) && run->visited.Contains(identity))
      return nullptr;
  }
  // A plain folder lies on the volume of the folder it is listed in.
  return std::make_unique<CWin32Folder>(path, throughShort, above.Volume());
}

std::unique_ptr<CListing> CWin32WalkHost::OpenListing(CFolder& folder, const char*) {
  const auto& opened = static_cast<CWin32Folder&>(folder);
  const char* path = opened.Path();
  char pattern[kMaxPath];
  if (!JoinPath(pattern, sizeof pattern, path, "*.*")) return nullptr;
  auto listing = std::make_unique<CFindListing>(*this, opened);
  if (!listing->Open(pattern)) {
    const DWORD error = GetLastError();
    // An empty drive root answers "no files", and a folder the run may not list is skipped
    // without a word (its contents are the system's own); a folder that is no longer there, or
    // whose drive went away, was not scanned and says so.
    if (error == ERROR_ACCESS_DENIED) return nullptr;
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) && FolderIsThere(path)) return nullptr;
    TraceFailure("FindFirstFile", pattern);
    NoteFolderUnreached(path);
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
  char shownFolder[kWin32PathBuffer];
  char shownName[kMaxPath];
  CopyView(shownFolder, sizeof shownFolder, folder);
  CopyView(shownName, sizeof shownName, name);
  FormatMessageText(texts::kEntryUnreached, shownFolder, shownName);
  WriteLog();
  ++g_counters.nUnreached;
}

void CWin32WalkHost::ShowStatus(const char* path) {
  if (m_settings.pfnShowStatus) m_settings.pfnShowStatus(m_settings.pStatusContext, path);
}

void CWin32WalkHost::NoteFolderUnreached(const char* path) {
  // "D:\\Apps\\Gone" is noted as the entry "Gone" of "D:\\Apps"; a drive root as "D:\\".
  const char* slash = std::strrchr(path, '\\');
  const std::string_view folder = slash ? std::string_view(path, static_cast<std::size_t>(slash - path)) : path;
  const std::string_view name = slash ? std::string_view(slash + 1) : std::string_view();
  NoteUnreached(folder, name);
}

void CWin32WalkHost::NoteFileNotExamined(const FileEntry& file, DWORD error) {
  const CWin32Folder* folder = ListedFolder(file);
  if (folder && !FolderIsThere(folder->Path())) {
    // Renamed or gone with its drive: one line for the folder, and its listing ends.
    folder->SetGone();
    NoteFolderUnreached(folder->Path());
    return;
  }
  if (error == ERROR_FILE_NOT_FOUND) return;  // gone since it was listed: nothing is left to examine
  NoteFolderUnreached(file.pszPath);
}

namespace {

// A listed file opened for its examination.
class CWin32ExaminedFile : public CExaminedFile {
 public:
  explicit CWin32ExaminedFile(const char* path) : m_file(path) {}
  CByteSource* Bytes() override { return m_file.Bytes(); }
  std::uint32_t Size() const override { return m_file.Size(); }
  const OpenedFileFacts& Facts() const { return m_file.Facts(); }

 private:
  CFileToExamine m_file;
};

}  // namespace

std::unique_ptr<CExaminedFile> CWin32WalkHost::OpenToExamine(const FileEntry& file) {
  auto opened = std::make_unique<CWin32ExaminedFile>(OpenPath(file));
  const OpenedFileFacts& facts = opened->Facts();
  if (!facts.bOpened) {
    // Held by another program without sharing, or its folder or drive gone: neither infected
    // nor viral, and not scanned either.
    NoteFileNotExamined(file, facts.nError);
    return nullptr;
  }
  return opened;
}

FileVerdict CWin32WalkHost::Judge(const FileEntry& file, CExaminedFile& opened, const ImageVerdict& v) {
  if (v.reason == MatchReason::ReadFailed) {
    NoteFileNotExamined(file, 0);
    return {};
  }
  // A short name may name another file (short names that are not unique, as a file system can
  // make them): what opened must be the entry listed, by its size and last-write time.
  const CWin32Folder* folder = ListedFolder(file);
  const OpenedFileFacts& facts = static_cast<CWin32ExaminedFile&>(opened).Facts();
  const Win32Entry& listed = RecordOf(file.entry);
  const bool throughShort = file.bShortPath || listed.bByShortName || (folder && folder->ThroughShortName());
  if (throughShort && (!facts.bKnown || facts.nSize != file.entry.nSize || facts.nWriteTime != listed.nWriteTime)) {
    NoteFolderUnreached(file.pszPath);
    return {};
  }
  // A repair an earlier run left unfinished is finished, and logged, as the repair of an
  // infected file.
  return {v.bInfected || v.bRepairUnfinished, v.bViral};
}

RepairResult CWin32WalkHost::RepairInfectedFile(const FileEntry& file) {
  // The sequence cleared the listed attributes for the repair; they go back once the file is open.
  return RepairFileAtPath(OpenPath(file), file.entry.dwAttributes);
}

DeleteOutcome CWin32WalkHost::ForceDeleteFile(const FileEntry& file, DeleteGround ground) {
  return DeleteExaminedFile(OpenPath(file), ground);
}

void CWin32WalkHost::SetAttributes(const FileEntry& file, std::uint32_t attributes) {
  if (!SetFileAttributesA(OpenPath(file), attributes)) TraceFailure("SetFileAttributesA", OpenPath(file));
}
