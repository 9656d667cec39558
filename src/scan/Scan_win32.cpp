// The file walk on Windows: the drive list, folders named by their paths, the directory listing,
// attributes, deletion and the one-message pump. What is walked and what is done with each file
// is decided in Walk.cpp and FileSequence.cpp.
#include <windows.h>

#include <cstring>

#include "infection/InfectionFiles.h"
#include "kit/Handles_win32.h"
#include "resident/Scanner.h"
#include "run/RunState.h"
#include "scan/ForceDelete.h"
#include "scan/Walk.h"
#include "ui/RemovalToolDlg_win32.h"

bool ForceDeleteFile(const char* path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path) != FALSE;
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
  CFindListing(const CFindListing&) = delete;
  CFindListing& operator=(const CFindListing&) = delete;

  bool Next(DirEntry& entry) override {
    if (m_bFirst) {
      m_bFirst = false;
    } else if (!FindNextFileA(m_hFind.Get(), &m_data)) {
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
    return true;
  }

 private:
  CFindHandle m_hFind;
  WIN32_FIND_DATAA m_data;
  bool m_bFirst = true;
};

// The path a file of a listing is opened by: its folder's path and its name.
const char* OpenPath(const FileEntry& file) { return file.pszPath; }

// The walk as the main dialog runs it: its progress line, its dialog-message filter, the
// infection tests and the system's files.
class CDialogWalk : public CWalkHost {
 public:
  explicit CDialogWalk(CRemovalToolDlg& dialog) : m_dialog(dialog) {}

  bool IsCancelled() override { return g_bCancelled != 0; }

  std::unique_ptr<CFolder> OpenRoot(const char* path) override { return std::make_unique<CWin32Folder>(path); }

  std::unique_ptr<CFolder> OpenSubfolder(const CFolder&, const DirEntry&, const char* path) override {
    return std::make_unique<CWin32Folder>(path);
  }

  std::unique_ptr<CListing> OpenListing(CFolder& folder) override {
    char pattern[kPatternBuffer];
    if (!JoinPath(pattern, sizeof pattern, static_cast<CWin32Folder&>(folder).Path(), "*.*")) return nullptr;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<CFindListing>(find, data);
  }

  void PumpOneMessage() override {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
    // A quit message is taken here and not dispatched.
    if (GetMessageA(&msg, nullptr, 0, 0) > 0 && !IsDialogMessageA(m_dialog.m_hWnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  // Folders that are reparse points are not entered, and a plain folder can be reached by one
  // path only, so no folder is met twice in a walk: its identity is not needed, and not asked
  // for (it would cost an open of every folder).
  bool GetFolderIdentity(const CFolder&, FolderIdentity&) override { return false; }

  void ShowStatus(const char* path) override { m_dialog.ShowStatus(path); }

  FileVerdict ExamineFile(const FileEntry& file) override {
    const ImageVerdict v = ExamineFileAtPath(OpenPath(file));
    return {v.bInfected, v.bViral};
  }
  RepairResult RepairInfectedFile(const FileEntry& file) override { return RepairFileAtPath(OpenPath(file)); }
  bool ForceDeleteFile(const FileEntry& file) override { return ::ForceDeleteFile(OpenPath(file)); }
  void SetAttributes(const FileEntry& file, std::uint32_t attributes) override {
    SetFileAttributesA(OpenPath(file), attributes);
  }

 private:
  CRemovalToolDlg& m_dialog;
};

}  // namespace

void CRemovalToolDlg::ScanAllDrives() {
  LoadScannerControl();
  PauseResidentScanner();

  char drives[kDriveListBuffer] = {};
  // The size given leaves the last character a zero whatever the system writes.
  DWORD length = GetLogicalDriveStringsA(sizeof drives - 1, drives);
  if (length != 0 && length < sizeof drives) {
    ForEachDriveEntry(drives, sizeof drives, [&](std::string_view entry) {
      // The entry is a zero-ended string inside DRIVES ("D:\").
      UINT type = GetDriveTypeA(entry.data());
      if (type == DRIVE_FIXED || (type == DRIVE_REMOTE && m_options.bScanMapped)) {
        char root[kPathBuffer] = {};
        std::string_view folder = DriveFolder(entry);
        if (folder.size() < sizeof root) {
          std::memcpy(root, folder.data(), folder.size());
          ScanFolder(root);
        }
      }
    });
  }

  ResumeResidentScanner();
  UnloadScannerControl();
}

void CRemovalToolDlg::ScanFolder(const char* folder) {
  CDialogWalk walk(*this);
  const std::string_view excluded[1] = {std::string_view(m_options.strExclude.c_str())};
  WalkOptions options;
  if (m_options.bExclude) options.excluded = excluded;
  WalkFolder(walk, options, folder);
}
