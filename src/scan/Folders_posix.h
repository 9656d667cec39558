// The folders of the offline walk on Linux, as the walk itself (WalkHost_posix.h) and the workers
// reading ahead of it (WalkAhead_posix.h) both reach them: how an inode is looked at (statx), how a
// folder is opened (openat, no link followed, the very folder its parent listed, on the ROOT's
// mount), the bounded chain of the walk's open folders, and the one routine that reads a folder:
// its names, a look at each entry and, for a worker, an examination of each large file.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "infection/InfectionFiles_posix.h"
#include "infection/InfectionImage.h"
#include "scan/Walk.h"  // kMaxFolderDepth


// What the walk knows of an inode: its type and mode, where it lives, its size and its change
// time (which every change of its content, its entries or its mode moves on, and which no user
// can set back).
struct InodeSeen {
  mode_t mode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t mount = 0;
  bool bMountKnown = false;
  std::int64_t ctimeSec = 0;
  std::uint32_t ctimeNsec = 0;
};

// Whether A and B saw the same inode unchanged: the same one, of the same type, mode and size,
// with the same change time.
inline bool SameUnchanged(const InodeSeen& a, const InodeSeen& b) {
  return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
         a.ctimeSec == b.ctimeSec && a.ctimeNsec == b.ctimeNsec;
}

// The status of NAME in DIRFD ("" for DIRFD itself), without following a link (statx, or fstatat
// where the kernel has no statx); false with errno set when it cannot be had.
bool StatAt(int dirFd, const char* name, InodeSeen& seen);
// Whether SEEN lies on the mount of the walk's ROOT, whose status is ROOT.
bool IsOnRootMount(const InodeSeen& seen, const InodeSeen& root);

// Whether the folder FD is one of ROOTS or lies below one, found by device and inode up to the
// top of its tree (the safe answer, yes, when it cannot be told): where the offline cleaner's
// own files (its log, its backup folder) may not be.
bool FolderInsideRoot(int fd, const std::vector<struct stat>& roots);

// Whether ERROR says that the process (or the system) has no descriptor left to open with.
inline bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Whether the regular file SIZE bytes long is one the walk examines: above the size that is never
// tested, and below 4 GB (kLargestExaminedSize). The others are judged by their size alone.
bool ExaminedBySize(std::uint64_t size);

// Opens the folder DIRFD/NAME ("." for DIRFD itself): a real folder, reached through no link,
// on the mount of ROOT and the very folder INODE names; SEEN gets the look at it. ERROR gets why
// not (ESTALE: another folder took the name since it was listed).
CFd OpenFolderAt(int dirFd, const char* name, const InodeSeen& root, std::uint64_t inode, InodeSeen& seen,
                 int& error);
// Opens the folder PATH below ROOTFD ("a/b") for reading, through no link and no mount point.
// Invalid with errno set when it cannot be had so.
CFd OpenFolderBelow(int rootFd, const std::string& path);

// Reads the names of the folder FD, freshly opened (its listing not read yet), each followed by a
// zero ("." and ".." and links left out). The result is 0, or the errno of a folder that cannot
// be listed at all; READERROR gets the errno of a listing that failed part way (what was read is
// in NAMES).
int ReadFolderNames(int fd, std::string& names, int& readError);

// One entry of a folder read, in listing order.
struct ReadEntry {
  std::uint32_t nName = 0;  // where its name begins in the folder's names
  bool bLooked = false;     // looked at (else whoever walks the folder looks at it)
  int nLookError = 0;       // errno of the look, 0 when SEEN holds what it found
  InodeSeen seen;           // what the look found, before the file was examined
  bool bExamined = false;   // a large file examined while the folder was read
  int nExamineError = 0;    // errno of an open or read that failed while it was
  ImageVerdict verdict;
  std::uint64_t nLinks = 0;  // st_nlink of the file examined, 0 when none was opened
};

// A folder read: the folder as it was before it was listed, its names and what was found of
// each, and the descriptor it was read by (a worker's, kept for the walk while the descriptors
// allow).
struct FolderReading {
  InodeSeen self;
  std::string names;  // each followed by a zero
  std::vector<ReadEntry> entries;
  int nReadError = 0;  // the listing failed part way: what was read is here
  CFd fd;
};

// Reads the folder FD whole into READING: its names, then each entry looked at (stopping when
// STOP says so, and at the first entry the folder does not let be looked at: nothing after it can
// be), and with EXAMINE each large file on the mount of ROOT examined. LOOKED: READING's self
// holds the look at FD already. With LEFT, a large file whose first bytes are not in memory yet
// is left unexamined, their reading begun (ExamineFileAtOnceRead), and LEFT counts those files:
// the reader goes on with other work while the disk reads, then ExamineLeft examines them. The
// result is 0, or the errno of a folder that cannot be listed.
int ReadFolder(int fd, const InodeSeen& root, FolderReading& reading, const std::function<bool()>& stop,
               bool examine, bool looked = false, std::size_t* left = nullptr);
// Examines the large files READING's folder (by READING's descriptor) has left unexamined: those
// ReadFolder with LEFT left, as it examines them, until STOP says so.
void ExamineLeft(const InodeSeen& root, FolderReading& reading, const std::function<bool()>& stop);

// Where the walk's closed descriptors go (the read-ahead closes them off the walk's thread).
class CDescriptorSink {
 public:
  virtual void Retire(CFd fd) = 0;

 protected:
  ~CDescriptorSink() = default;
};

class CPosixFolder;

// The folders of the walk that are open now, outermost first (the walk's own chain of folders),
// and the bound on the descriptors they hold: only the deepest few keep theirs open. When a
// deeper folder is opened, the outermost open one gives its descriptor back; when the walk comes
// back to it, it is opened again from its parent by name and checked to be the same folder.
class CPosixFolderPool {
 public:
  CPosixFolderPool(int rootFd, const InodeSeen& root, std::size_t limit);

  int RootFd() const { return m_rootFd; }
  const InodeSeen& Root() const { return m_root; }
  // The descriptors the walk closes go to SINK (none: closed at once).
  void SetSink(CDescriptorSink* sink) { m_sink = sink; }
  void Retire(CFd& fd);
  std::size_t Held() const { return m_held; }

  void Enter(CPosixFolder* folder) { m_chain.push_back(folder); }
  void Leave(CPosixFolder* folder);
  void Closed() { --m_held; }
  // Every open folder but KEEP gives its descriptor back (they are opened again when needed).
  void GiveBackAllBut(const CPosixFolder* keep);
  // FOLDER has just opened its descriptor: the outermost others give theirs back until the
  // bound holds.
  void Opened(const CPosixFolder* folder);

 private:
  int m_rootFd;
  InodeSeen m_root;
  std::size_t m_limit;
  std::size_t m_held = 0;
  std::vector<CPosixFolder*> m_chain;
  CDescriptorSink* m_sink = nullptr;
};

// An open folder of the walk: where it is (its parent and its name there), what it is, and its
// descriptor while it holds one.
class CPosixFolder {
 public:
  CPosixFolder(CPosixFolderPool& pool, const CPosixFolder* parent, std::string_view name, const InodeSeen& seen,
               CFd fd);
  virtual ~CPosixFolder();
  CPosixFolder(const CPosixFolder&) = delete;
  CPosixFolder& operator=(const CPosixFolder&) = delete;

  // The descriptor, opened again from the parent when it was given back; -1 when the folder
  // can no longer be had (Error() says why).
  int Fd() const {
    if (!m_fd.IsValid() && m_error == 0) Reopen();
    return m_fd.Get();
  }
  int Error() const { return m_error; }
  bool HoldsDescriptor() const { return m_fd.IsValid(); }
  void GiveBack() const;
  // Its status, as it was when it was opened.
  const InodeSeen& Stat() const { return m_seen; }
  const CPosixFolder* Parent() const { return m_parent; }
  const std::string& Name() const { return m_name; }
  std::size_t Depth() const { return m_depth; }

 private:
  void Reopen() const;

  CPosixFolderPool& m_pool;
  const CPosixFolder* m_parent;
  std::string m_name;
  InodeSeen m_seen;
  mutable CFd m_fd;
  mutable int m_error = 0;
  std::size_t m_depth;
};
