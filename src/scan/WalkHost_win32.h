// The walk on Windows: folders named by their paths, FindFirstFile listings, the infection tests
// and deletion on the system's files, and the one-message pump of the main dialog. The twin of
// WalkHost_posix.h; what is walked and what is done with each file is decided in Walk.cpp and
// FileSequence.cpp.
#pragma once
#include <windows.h>

#include "scan/Reach.h"
#include "scan/Walk.h"

// What one run of the walk keeps across its drives, so that a folder reached a second way (a
// drive also mounted in a folder, a junction) is walked once.
struct Win32WalkRun {
  // The identities of the drive roots and mount-point targets walked so far.
  CVisitedFolders visited;
  // Set once a mount point was entered: from then on a plain folder may be one already walked
  // through it, so each is checked against VISITED too (a machine without mount points pays
  // one open per drive, no more).
  bool bMountPointEntered = false;
  // "/MAPPED": a mount point may lead to a network volume too (none but fixed ones otherwise).
  bool bMapped = false;
};

// What the walk needs of the program around it.
struct Win32WalkSettings {
  HWND hDialog = nullptr;  // the main dialog, whose IsDialogMessage filters the pumped messages
  // The progress line; may be null.
  void (*pfnShowStatus)(void* context, const char* path) = nullptr;
  void* pStatusContext = nullptr;
  // The run this walk belongs to; may be null (each folder is then reached by one path only).
  Win32WalkRun* pRun = nullptr;
};

class CWin32WalkHost : public CWalkHost {
 public:
  explicit CWin32WalkHost(const Win32WalkSettings& settings) : m_settings(settings) {}

  bool IsCancelled() override;
  std::unique_ptr<CFolder> OpenRoot(const char* path) override;
  std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) override;
  std::unique_ptr<CListing> OpenListing(CFolder& folder, const char* path) override;
  void PumpOneMessage() override;
  bool GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) override;
  void NoteUnreached(std::string_view folder, std::string_view name) override;

  void ShowStatus(const char* path) override;
  std::unique_ptr<CExaminedFile> OpenToExamine(const FileEntry& file) override;
  FileVerdict Judge(const FileEntry& file, CExaminedFile& opened, const ImageVerdict& v) override;
  RepairResult RepairInfectedFile(const FileEntry& file) override;
  DeleteOutcome ForceDeleteFile(const FileEntry& file, DeleteGround ground) override;
  void SetAttributes(const FileEntry& file, std::uint32_t attributes) override;

  // The folder at PATH cannot be listed any more (gone, renamed, its drive taken away): one line
  // for it, whatever was left of its listing.
  void NoteFolderUnreached(const char* path);

 private:
  // A file of a listing that could not be examined (ERROR: the system's error of its open, 0 when
  // it opened and its reads failed): its line, or its folder's when the folder went away.
  void NoteFileNotExamined(const FileEntry& file, DWORD error);

  Win32WalkSettings m_settings;
};
