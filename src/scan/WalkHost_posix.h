// The walk of one ROOT on Linux: the folders, listings and file operations that the shared
// folder walk (Walk.h) and per-file sequence (FileSequence.h) run over. The twin of
// WalkHost_win32.h.
//
// Each folder is a descriptor opened from the one above it (openat, no link followed, the very
// folder its parent listed), each file is reached by its folder's descriptor and its name on the
// volume, and the path the walk forms is only shown (a Windows path under --as, else a Linux
// path, its names escaped as ShownName.h says). Nothing outside the ROOT's mount is entered: a
// folder or file on another mount (another file system, or a bind mount of this one) is not
// listed. The walk reaches paths of any length; folders deeper than the walk's kMaxFolderDepth
// are told as not examined.
//
// Descriptors: only the deepest few folders of the walk keep theirs open (the host's bound, at
// least two; CPosixFolderPool, Folders_posix.h). A listing is read whole when it is opened
// (ReadFolder, the one routine that reads a folder, a worker's or the walk's), so it holds no
// descriptor while the walk is below it. With workers (WalkAhead_posix.h), opening a folder
// gives the walk what a worker read of it, checked to be that very folder (device, inode)
// unchanged; its listing is made from that reading.
//
// What cannot be examined (a folder that cannot be opened or listed, an entry that cannot be
// looked at, a file that cannot be opened or read, a folder deeper than the bound) is told to
// the settings' notExamined, with its shown path and the reason.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infection/InfectionFiles_posix.h"
#include "scan/Folders_posix.h"
#include "scan/Walk.h"

// What one run remembers across its ROOTs, so that the same inode is dealt with once: the
// folders walked (a ROOT given twice, or inside another), and the files settled (found clean or
// repaired: another hard link to them needs no second look).
struct InodeKeyHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
    return static_cast<std::size_t>((key.second * 0x9E3779B97F4A7C15ull) ^ key.first);
  }
};
struct PosixRunMemory {
  using Keys = std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, InodeKeyHash>;  // device, inode
  Keys walkedFolders;
  Keys settledFiles;
};

// A file the walk is about to repair or delete, as a keeper of copies needs it.
struct PosixChange {
  const char* pszShown = "";     // its path as the log shows it
  std::string strBelow;          // its real path below the ROOT, names joined by '/'
  bool bDelete = false;          // a deletion (else a repair)
  std::uint32_t nMode = 0;       // its permission bits as listed (before the repair touched them)
  bool bAttributes = false;      // whether the volume keeps its Windows attributes:
  std::uint32_t dwAttributes = 0;  // then these, as listed (before they were cleared)
  std::uint64_t nSize = 0;       // its size as listed
};

// Keeps a copy of each file the walk changes (--backup): told which file the next change is
// about, then witnesses the change itself through the descriptor it works on.
class CChangeKeeper : public CChangeWitness {
 public:
  virtual void Begin(const PosixChange& change) = 0;
  // A dry run: CHANGE would be made (and its file copied first).
  virtual void Foresee(const PosixChange& change) = 0;
};

struct PosixWalkSettings {
  std::string strFolder;              // the ROOT as given (no trailing separator): "C:", "/mnt/win"
  char cSeparator = '/';              // '\\' under --as
  std::vector<std::string> excludes;  // folder prefixes to skip, matched name by name against the
                                      // real names, letter case ignored
  bool bDryRun = false;               // predict only: nothing on the volume is changed
  std::size_t nOpenFolders = 16;      // the folder descriptors the walk may hold (2 at least)
  std::size_t nWorkers = 0;           // workers reading ahead of the walk (WalkAhead_posix.h); 0: none
  bool bMoreWhenCold = false;         // more workers once the cache proves cold (the default count only)
  std::size_t nAheadDescriptors = 0;  // folder descriptors the workers may keep for the walk
  PosixRunMemory* pMemory = nullptr;  // the run's memory; none: each inode as it comes
  CChangeKeeper* pKeeper = nullptr;   // copies of what is changed; none: no copies
  std::function<void(const char* path)> showStatus;  // the progress line, when there is one
  // Something that could not be examined: its shown path and why.
  std::function<void(const char* path, const char* reason)> notExamined;
  // A repair that failed for want of the run's own means (descriptors, memory): the shown path
  // and why. The file is logged as left, as any other that cannot be opened.
  std::function<void(const char* path, const char* reason)> notRepaired;
};

class CWalkAhead;
struct AheadNode;
class CWalkFolder;

class CPosixWalkHost : public CWalkHost {
 public:
  // ROOTFD is the open ROOT folder; the walk stays on its mount.
  CPosixWalkHost(int rootFd, const PosixWalkSettings& settings);
  ~CPosixWalkHost() override;

  // Walks the ROOT with the shared walk and per-file sequence.
  void Walk();

  bool IsCancelled() override;
  std::unique_ptr<CFolder> OpenRoot(const char* path) override;
  std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) override;
  std::unique_ptr<CListing> OpenListing(CFolder& folder, const char* path) override;
  void PumpOneMessage() override {}
  bool GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) override;
  void NoteTooDeep(const char* path) override;

  void ShowStatus(const char* path) override;
  std::unique_ptr<CExaminedFile> OpenToExamine(const FileEntry& file) override;
  FileVerdict Judge(const FileEntry& file, CExaminedFile& opened, const ImageVerdict& read) override;
  RepairResult RepairInfectedFile(const FileEntry& file) override;
  DeleteOutcome ForceDeleteFile(const FileEntry& file, DeleteGround ground) override;
  void SetAttributes(const FileEntry& file, std::uint32_t attributes) override;
  const ScanLogTexts& LogTexts() const override;

  // Tells the settings' notExamined about PATH.
  void NotExamined(const char* path, const char* reason);
  // Whether the ROOT's file system keeps each file's Windows attributes (NTFS through ntfs-3g):
  // the walk then reads and writes them, where elsewhere it has only the read-only attribute's
  // counterpart, the owner's write permission.
  bool KeepsWindowsAttributes() const { return m_bWindowsAttributes; }
  // Whether the run only predicts (changes nothing).
  bool IsDryRun() const { return m_settings.bDryRun; }

 private:
  // The keeper, told about FILE, or null when the run keeps no copies (or only predicts).
  CChangeWitness* Witness(const FileEntry& file, bool deletion);
  void Foresee(const FileEntry& file, bool deletion);
  // Opens the folder NAME of PARENT (the ROOT without one) that its listing gave as INODE, shown
  // as PATH; with workers, NODE stands for it and READING is what they read of it.
  std::unique_ptr<CFolder> OpenFolder(const CWalkFolder* parent, const char* name, std::uint64_t inode,
                                      const char* path, std::shared_ptr<AheadNode> node,
                                      std::unique_ptr<FolderReading> reading);

  int m_rootFd;
  bool m_bRootKnown = false;
  bool m_bWindowsAttributes = false;
  PosixWalkSettings m_settings;
  std::string m_shownRoot;
  std::vector<std::string> m_shownExcludes;  // the exclusions as the walk shows paths
  std::vector<std::string_view> m_excludes;  // views of them, for the walk's options
  std::unique_ptr<CPosixFolderPool> m_pool;
  std::unique_ptr<CWalkAhead> m_ahead;  // with workers: what they read ahead
};

// The dry-run words of the five log lines, with the conversions of the lines they stand for.
const ScanLogTexts& DryRunScanLogTexts();
