// The walk of one ROOT on Linux: the listing, folder identities and file operations that the
// shared folder walk (scan/Walk.h) and per-file sequence (scan/FileSequence.h) run over.
//
// The walk hands over paths as the log shows them (Windows paths under --as, else Linux paths);
// this host never resolves them. It follows the walk instead: each listing is opened relative to
// the folder being listed (openat), each file relative to its folder, so no symbolic link is ever
// followed, no component of a path is looked up twice, and nothing outside the ROOT's file system
// is entered.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "offline/PosixFiles.h"
#include "scan/Walk.h"

class CProgressLine;
class COfflineListing;

struct OfflineWalkSettings {
  std::string strFolder;              // the ROOT as the log shows it (no trailing separator)
  char cSeparator = '/';              // '\\' under --as
  std::vector<std::string> excludes;  // folder prefixes to skip, as the log shows them
  bool bDryRun = false;
  CProgressLine* pProgress = nullptr;
};

class COfflineHost : public CWalkHost {
 public:
  // ROOTFD is the open ROOT folder; the walk stays on its file system.
  COfflineHost(int rootFd, const OfflineWalkSettings& settings);
  ~COfflineHost() override;

  // Walks the ROOT with the shared walk and per-file sequence.
  void Walk();

  bool IsCancelled() override;
  std::unique_ptr<CListing> OpenListing(const char* pattern) override;
  void PumpOneMessage() override {}
  bool GetFolderIdentity(const char* folder, FolderIdentity& identity) override;

  void ShowStatus(const char* path) override;
  bool IsFileInfected(const char* path, char* nameBuffer) override;
  bool RepairInfectedFile(const char* path) override;
  bool IsViralFile(const char* path) override;
  bool ForceDeleteFile(const char* path) override;
  void SetAttributes(const char* path, std::uint32_t attributes) override;
  const ScanLogTexts& LogTexts() const override;

 private:
  friend class COfflineListing;

  // The entry the innermost listing returned last, when PATH names it; else null.
  const COfflineListing* CurrentFile(const char* path) const;
  // The verdict for the current file, examining it on first use.
  const FileVerdict* Verdict(const char* path);
  // A listing moves on to its next entry.
  void ForgetCurrentFile();

  int m_rootFd;
  struct stat m_rootStat = {};
  bool m_bRootKnown = false;
  OfflineWalkSettings m_settings;
  std::vector<COfflineListing*> m_listings;  // open listings, the innermost last

  // The verdict of the file being handled, and the prediction a dry run carries from a repair to
  // the viral test that follows it.
  FileVerdict m_verdict;
  bool m_bVerdictValid = false;
  mode_t m_modeKept = 0;              // the file's mode when it was first examined
  bool m_bLookAgain = false;          // a repair was tried: the viral test opens the file again
  bool m_bPredictedRepair = false;    // dry run: the repair would succeed...
  bool m_bPredictedViralAfter = false;  // ...and the repaired file would be viral
};

// The dry-run words of the five log lines, with the conversions of the lines they stand for.
const ScanLogTexts& DryRunScanLogTexts();
