// Looking ahead of the offline walk with several workers. The walk itself stays where it was: in
// the main thread, in its own order (depth-first, pre-order, each folder in its listing's order),
// and every line, count, repair and deletion is still its own. What the workers do is the slow
// reading it is coming to: they list the folders ahead of it, look at their entries and examine
// their large files, and hand that over (CAheadScan) when the walk gets there. The walk replays
// it in the order the serial walk would have done it, errors included, so that its output is the
// serial walk's byte for byte.
//
// Which folders are read ahead: the ones the walk comes to next, earliest in its order first,
// a bounded number at a time (kAheadFolders read and not yet taken, and about kAheadEntries
// entries in them). A folder the walk needs before a worker has read it is read by the walk
// itself, as one would be without workers. A worker reaches a folder by its path below the ROOT's
// descriptor, resolved without following a link or crossing a mount (openat2), and its content is
// used only when it is the very folder the walk opened itself (device and inode).
//
// Nothing a worker does changes the volume: it opens folders and files for reading only, as the
// walk's own examination does. A file found infected or viral ahead is examined again by the walk
// just before it acts on it, so that a repair or a deletion rests on what the file holds then,
// with the walk's own descriptor.
#pragma once
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "infection/InfectionImage.h"

// What the walk knows of an inode: its type and mode, where it lives and its size.
struct InodeSeen {
  mode_t mode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t mount = 0;
  bool bMountKnown = false;
};

// The host's own ways of reading a folder (WalkHost_posix.cpp), shared with the workers so that
// both read a folder the same way.
//
// Looks at NAME in DIRFD without following a link; false with errno set when it cannot.
bool LookAtEntry(int dirFd, const char* name, InodeSeen& seen);
// Whether SEEN lies on the mount of ROOT.
bool OnSameMount(const InodeSeen& seen, const InodeSeen& root);
// Reads the names of the folder FD, each followed by a zero ("." and ".." and links left out).
// The result is 0, or the errno of a folder that cannot be listed at all; READERROR gets the
// errno of a listing that failed part way (what was read is in NAMES).
int ReadFolderNames(int fd, std::string& names, int& readError);

// Folders read ahead and not yet taken by the walk, and about the entries they may hold.
inline constexpr std::size_t kAheadFolders = 64;
inline constexpr std::size_t kAheadEntries = 1u << 18;

// One entry of a folder read ahead, in listing order.
struct AheadEntry {
  std::uint32_t nName = 0;  // where its name begins in the folder's names
  bool bLooked = false;     // looked at (else the walk looks at it itself)
  int nLookError = 0;       // errno of the look, 0 when SEEN holds what it found
  InodeSeen seen;
  bool bExamined = false;   // a large file examined ahead
  int nExamineError = 0;    // errno of an open or read that failed while it was there
  ImageVerdict verdict;
  std::uint64_t nLinks = 0;  // st_nlink of the file examined, 0 when none was opened
};

// A folder read ahead: the folder as it was opened, its names and what was found of each.
struct CAheadScan {
  InodeSeen self;
  std::string names;  // each followed by a zero
  std::vector<AheadEntry> entries;
  int nReadError = 0;  // the listing failed part way: what was read is here
};

class CAheadNode;

class CWalkAhead {
 public:
  // The walk of the ROOT ROOTFD (which stays open for the walk) with WORKERS workers (none are
  // started for 0). ADMIT says whether a folder, by its path below the ROOT ("a/b" from the
  // ROOT's names), is walked at all (the excluded ones are not); it is called from the workers.
  CWalkAhead(int rootFd, const InodeSeen& root, std::size_t workers,
             std::function<bool(std::string_view path)> admit);
  // Stops the workers (each finishes the entry in hand) and waits for them.
  ~CWalkAhead();
  CWalkAhead(const CWalkAhead&) = delete;
  CWalkAhead& operator=(const CWalkAhead&) = delete;

  std::size_t Workers() const { return m_threads.size(); }

  // The ROOT folder, whose listing the walk is about to read.
  std::shared_ptr<CAheadNode> Root();
  // The subfolder NAME of PARENT that the walk has just opened: it comes after the subfolders
  // of PARENT the walk has entered, and those it passed are read no further. Null when PARENT
  // has no such folder.
  std::shared_ptr<CAheadNode> Child(const std::shared_ptr<CAheadNode>& parent, std::string_view name);
  // The reading of NODE, whose folder the walk holds open as FD and saw as OPENED: taken from
  // the worker that read it (waited for while one reads it) when it read that very folder, else
  // read now from FD. Null when FD cannot be listed at all; ERROR then says why. CANCELLED is
  // asked while the walk waits and reads.
  std::unique_ptr<CAheadScan> Take(const std::shared_ptr<CAheadNode>& node, int fd, const InodeSeen& opened,
                                   int& error, const std::function<bool()>& cancelled);
  // Whether NODE stands for the folder of inode INODE that the walk has opened.
  bool Matches(const std::shared_ptr<CAheadNode>& node, std::uint64_t inode);
  // The walk is done with NODE's folder: nothing below it is read any more.
  void Finish(const std::shared_ptr<CAheadNode>& node);

  // Reads the folder FD whole, as a worker does: the names, each entry looked at, each large
  // file examined. Stops looking when STOP says so, and at the first entry the folder does not
  // let be looked at (the walk stops there too).
  static int ReadFolder(int fd, const InodeSeen& root, CAheadScan& scan, const std::function<bool()>& stop);

 private:
  struct ByPosition {
    bool operator()(const std::shared_ptr<CAheadNode>& a, const std::shared_ptr<CAheadNode>& b) const;
  };

  static void* WorkerMain(void* self);
  void Work();
  // Makes the children of NODE from its reading, for the workers to read next.
  void AddChildren(const std::shared_ptr<CAheadNode>& node, const CAheadScan& scan,
                   std::unique_lock<std::mutex>& lock);
  // Drops NODE (or only its subfolders) and everything read below; the result is the places
  // this frees among the folders read ahead.
  std::size_t DropBelow(CAheadNode& node);
  std::size_t Drop(CAheadNode& node);
  // Wakes a waiting worker for each of PLACES (called with the lock held).
  void WakeWorkers(std::size_t places);
  std::unique_ptr<CAheadScan> ReadAhead(const CAheadNode& node);

  int m_rootFd;
  InodeSeen m_root;
  std::function<bool(std::string_view)> m_admit;

  std::mutex m_mutex;
  std::condition_variable m_work;  // a folder to read, a free place, or the end
  std::condition_variable m_done;  // a worker has finished a folder
  std::set<std::shared_ptr<CAheadNode>, ByPosition> m_pending;
  std::size_t m_nReady = 0;    // read and not yet taken
  std::size_t m_nReading = 0;  // being read by a worker
  std::size_t m_nEntries = 0;  // entries in the folders read and not yet taken
  std::size_t m_nIdle = 0;     // workers waiting for work
  bool m_bWalkWaits = false;   // the walk waits for a worker's folder
  std::atomic<bool> m_bStop{false};

  // A worker thread, joined when destroyed.
  class CThread {
   public:
    explicit CThread(pthread_t thread) : m_thread(thread) {}
    ~CThread() { pthread_join(m_thread, nullptr); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

   private:
    pthread_t m_thread;
  };
  std::vector<std::unique_ptr<CThread>> m_threads;
};
