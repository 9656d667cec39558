// The walk on Windows: folders named by their paths, FindFirstFile listings, the infection tests
// and deletion on the system's files, and the one-message pump of the main dialog. The twin of
// WalkHost_posix.h; what is walked and what is done with each file is decided in Walk.cpp and
// FileSequence.cpp.
#pragma once
#include <windows.h>

#include "scan/Walk.h"

// What the walk needs of the program around it.
struct Win32WalkSettings {
  HWND hDialog = nullptr;  // the main dialog, whose IsDialogMessage filters the pumped messages
  // The progress line; may be null.
  void (*pfnShowStatus)(void* context, const char* path) = nullptr;
  void* pStatusContext = nullptr;
};

class CWin32WalkHost : public CWalkHost {
 public:
  explicit CWin32WalkHost(const Win32WalkSettings& settings) : m_settings(settings) {}

  bool IsCancelled() override;
  std::unique_ptr<CFolder> OpenRoot(const char* path) override;
  std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) override;
  std::unique_ptr<CListing> OpenListing(CFolder& folder) override;
  void PumpOneMessage() override;
  bool GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) override;

  void ShowStatus(const char* path) override;
  FileVerdict ExamineFile(const FileEntry& file) override;
  RepairResult RepairInfectedFile(const FileEntry& file) override;
  bool ForceDeleteFile(const FileEntry& file) override;
  void SetAttributes(const FileEntry& file, std::uint32_t attributes) override;

 private:
  Win32WalkSettings m_settings;
};
