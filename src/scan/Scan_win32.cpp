// The file walk on Windows: the drive list, the directory listing, attributes, deletion and the
// one-message pump. What is walked and what is done with each file is decided in Walk.cpp and
// FileSequence.cpp.
#include <windows.h>

#include <cstring>

#include "infection/InfectionFiles.h"
#include "resident/Scanner.h"
#include "run/RunState.h"
#include "scan/ForceDelete.h"
#include "scan/Walk.h"
#include "ui/RemovalToolDlg_win32.h"
#include "kit/Handles_win32.h"

bool ForceDeleteFile(const char* path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path) != FALSE;
}

namespace {

class CFindListing : public CListing {
 public:
  CFindListing(HANDLE find, const WIN32_FIND_DATAA& first) : m_hFind(find), m_data(first) {}
  ~CFindListing() override { FindClose(m_hFind); }
  CFindListing(const CFindListing&) = delete;
  CFindListing& operator=(const CFindListing&) = delete;

  bool Next(DirEntry& entry) override {
    if (m_bFirst) {
      m_bFirst = false;
    } else if (!FindNextFileA(m_hFind, &m_data)) {
      return false;
    }
    // The system's name is at most 259 characters and ends in a zero; cut it anyway.
    std::size_t n = strnlen(m_data.cFileName, sizeof m_data.cFileName);
    if (n >= sizeof entry.szName) n = sizeof entry.szName - 1;
    std::memcpy(entry.szName, m_data.cFileName, n);
    entry.szName[n] = '\0';
    entry.dwAttributes = m_data.dwFileAttributes;
    entry.nSize = (static_cast<std::uint64_t>(m_data.nFileSizeHigh) << 32) | m_data.nFileSizeLow;
    return true;
  }

 private:
  HANDLE m_hFind;
  WIN32_FIND_DATAA m_data;
  bool m_bFirst = true;
};

// The walk as the main dialog runs it: its progress line, its dialog-message filter, the
// infection tests and the system's files.
class CDialogWalk : public CWalkHost {
 public:
  explicit CDialogWalk(CRemovalToolDlg& dialog) : m_dialog(dialog) {}

  bool IsCancelled() override { return g_bCancelled != 0; }

  std::unique_ptr<CListing> OpenListing(const char* pattern) override {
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

  bool GetFolderIdentity(const char* folder, FolderIdentity& identity) override {
    // A drive root is walked as "D:", which names the drive's current folder: open "D:\".
    char path[kEntryPathBuffer];
    std::size_t n = strnlen(folder, sizeof path - 2);
    if (n >= sizeof path - 2) return false;
    std::memcpy(path, folder, n);
    if (n == 2 && folder[1] == ':') path[n++] = '\\';
    path[n] = '\0';
    // No access is asked for, only the folder's identity; backup semantics open a folder.
    CHandle h(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.IsValid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.Get(), &info)) return false;
    if (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0) return false;  // no identity given
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

  void ShowStatus(const char* path) override { m_dialog.ShowStatus(path); }
  bool IsFileInfected(const char* path, char* nameBuffer) override { return ::IsFileInfected(path, nameBuffer); }
  bool RepairInfectedFile(const char* path) override { return ::RepairInfectedFile(path); }
  bool IsViralFile(const char* path) override { return ::IsViralFile(path); }
  bool ForceDeleteFile(const char* path) override { return ::ForceDeleteFile(path); }
  void SetAttributes(const char* path, std::uint32_t attributes) override { SetFileAttributesA(path, attributes); }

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
  WalkOptions options;
  options.bExclude = m_options.bExclude != 0;
  options.excluded = std::string_view(m_options.strExclude.c_str());
  WalkFolder(walk, options, folder);
}
