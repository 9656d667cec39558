// The walk of one ROOT on Linux: the folders, listings and file operations that the shared
// folder walk (Walk.h) and per-file sequence (FileSequence.h) run over. The twin of
// WalkHost_win32.h.
//
// Each folder is a descriptor opened from the one above it (openat, no link followed, the very
// folder its parent listed), each file is reached by its folder's descriptor and its name on the
// volume, and the path the walk forms is only shown (a Windows path under --as, else a Linux
// path). Nothing outside the ROOT's file system is entered.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/Walk.h"

struct PosixWalkSettings {
  std::string strFolder;              // the ROOT as the log shows it (no trailing separator)
  char cSeparator = '/';              // '\\' under --as
  std::vector<std::string> excludes;  // folder prefixes to skip, as the log shows them
  bool bDryRun = false;               // predict only: nothing on the volume is changed
  std::function<void(const char* path)> showStatus;  // the progress line, when there is one
};

class CPosixWalkHost : public CWalkHost {
 public:
  // ROOTFD is the open ROOT folder; the walk stays on its file system.
  CPosixWalkHost(int rootFd, const PosixWalkSettings& settings);
  ~CPosixWalkHost() override;

  // Walks the ROOT with the shared walk and per-file sequence.
  void Walk();

  bool IsCancelled() override;
  std::unique_ptr<CFolder> OpenRoot(const char* path) override;
  std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) override;
  std::unique_ptr<CListing> OpenListing(CFolder& folder) override;
  void PumpOneMessage() override {}
  bool GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) override;

  void ShowStatus(const char* path) override;
  FileVerdict ExamineFile(const FileEntry& file) override;
  RepairResult RepairInfectedFile(const FileEntry& file) override;
  bool ForceDeleteFile(const FileEntry& file) override;
  void SetAttributes(const FileEntry& file, std::uint32_t attributes) override;
  const ScanLogTexts& LogTexts() const override;

 private:
  int m_rootFd;
  struct stat m_rootStat = {};
  bool m_bRootKnown = false;
  PosixWalkSettings m_settings;
  std::vector<std::string_view> m_excluded;
};

// The dry-run words of the five log lines, with the conversions of the lines they stand for.
const ScanLogTexts& DryRunScanLogTexts();
