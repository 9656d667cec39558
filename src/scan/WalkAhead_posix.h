// Looking ahead of the offline walk with several workers. The walk itself stays where it was: in
// the main thread, in its own order (depth-first, pre-order, each folder in its listing's order),
// and every line, count, repair and deletion is still its own. What the workers do is the slow
// reading it is coming to: they list the folders ahead of it, look at their entries and examine
// their large files (ReadFolder, Folders_posix.h, as the walk reads a folder itself), and hand
// that over (FolderReading) when the walk gets there. The walk replays
// it in the order the serial walk would have done it, errors included, so that its output is the
// serial walk's byte for byte.
//
// Which folders are read ahead: the ones the walk comes to next, earliest in its order first,
// a bounded number at a time (kAheadFolders read and not yet taken, and about kAheadEntries
// entries in them; up to twice that for a folder found only now that the walk comes to before
// folders read already). A folder the walk needs before a worker has read it is read by the walk
// itself, as one would be without workers; unless the cache proves cold, a few workers that the
// walk has caught up with leave it the folder it comes to next, and read the ones after. A worker
// reaches a folder by its path below the ROOT's descriptor, resolved without following a link or
// crossing a mount (openat2), and keeps that descriptor with what it read while the run's
// descriptors leave room (the walk then opens nothing for it). On a cold cache a worker asks for
// the first bytes of a folder's large files without waiting for them, reads the next folder
// meanwhile and examines them after it; the walk may take such a folder before that, as it is,
// and examine those files itself.
//
// What was read is used only for the very folder the walk comes to, as the walk would see it
// itself: when the walk gets there it looks at the folder (the worker's descriptor, or its own)
// and each file examined ahead, and compares inode, type, mode, size and change time with what
// the worker saw before it listed the folder or examined the file. An entry added, removed or
// renamed moves the folder's change time on; a file rewritten moves its own (neither can be set
// back). A folder changed since is read again by the walk, and nothing read below it is used; a
// file changed since is examined by the walk. A small file grown in place is not looked at
// again: only a file large enough to be examined is.
//
// The walk and the workers meet at one lock, which the walk takes about once for every
// kRetireBatch folders: it takes a folder that is ready without it, and what it is done with (a
// folder's descriptor, what was read of it) is closed and freed by the workers. Workers that wait
// for room are woken a few at a time: the walk wakes one for a batch of places it frees, and a
// worker that takes a folder with room left behind it wakes the next, so that the wake-ups the
// walk pays for stay few.
//
// Nothing a worker does changes the volume: it opens folders and files for reading only, as the
// walk's own examination does. A file found infected or viral ahead is examined again by the walk
// just before it acts on it, so that a repair or a deletion rests on what the file holds then,
// with the walk's own descriptor.
#pragma once
#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scan/Folders_posix.h"

// Folders read ahead and not yet taken by the walk, and about the entries they may hold. Workers
// that wait for room are woken kWakeBatch places at a time, not one folder at a time.
inline constexpr std::size_t kAheadFolders = 1024;
inline constexpr std::size_t kAheadEntries = 1u << 15;
inline constexpr std::size_t kWakeBatch = 16;
inline constexpr std::size_t kRetireBatch = 16;
// A cold cache: the folders held back for their large files (CWalkAhead::Work) after which the
// workers for it are started, kColdFoldersEach for each worker asked for and at most kColdFolders
// (a single worker comes to its 32nd folder held back four times later than four do), up to
// kColdTimes as many workers as were asked for and twice the CPUs (they spend most of their time
// waiting for the disk).
inline constexpr std::size_t kColdFolders = 32;
inline constexpr std::size_t kColdFoldersEach = 8;
inline constexpr std::size_t kColdTimes = 4;
// A warm cache: the large files found in memory (before any was not) after which the workers no
// longer ask whether a file's first bytes are in memory, and examine each at once.
inline constexpr std::size_t kWarmFiles = 256;
// Workers that read fewer folders between them than the walk takes of those read (a worker takes
// about four times as long over a folder as the walk): the walk catches up with them, and they
// share the folders with it (CWalkAhead::Work).
inline constexpr std::size_t kFewWorkers = 3;

struct AheadNode;

// The lock of the read-ahead: a mutex that spins a little before it sleeps (each hold of it is
// short, and a sleep and a wake-up cost more than the wait), and the condition to wait on it.
class CSpinningMutex {
 public:
  CSpinningMutex();
  ~CSpinningMutex() { pthread_mutex_destroy(&m_mutex); }
  CSpinningMutex(const CSpinningMutex&) = delete;
  CSpinningMutex& operator=(const CSpinningMutex&) = delete;
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
  pthread_mutex_t* Native() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};

class CCondition {
 public:
  CCondition();
  ~CCondition() { pthread_cond_destroy(&m_cond); }
  CCondition(const CCondition&) = delete;
  CCondition& operator=(const CCondition&) = delete;
  void Wait(std::unique_lock<CSpinningMutex>& lock) { pthread_cond_wait(&m_cond, lock.mutex()->Native()); }
  void WaitFor(std::unique_lock<CSpinningMutex>& lock, long milliseconds);
  void NotifyOne() { pthread_cond_signal(&m_cond); }
  void NotifyAll() { pthread_cond_broadcast(&m_cond); }

 private:
  pthread_cond_t m_cond;
};

class CWalkAhead : public CDescriptorSink {
 public:
  // The walk of the ROOT ROOTFD (which stays open for the walk) with WORKERS workers (none are
  // started for 0), and with MORE_WHEN_COLD more (kColdTimes) once the volume proves to come
  // from the disk: each worker then spends most of its time waiting for it, and more of them
  // keep more reads in flight. ADMIT says whether a folder, by its path below the ROOT ("a/b" from the
  // ROOT's names), is walked at all (the excluded ones are not); it is called from the workers.
  CWalkAhead(int rootFd, const InodeSeen& root, std::size_t workers, bool moreWhenCold,
             std::function<bool(std::string_view path)> admit);
  // Stops the workers (each finishes the entry in hand) and waits for them.
  ~CWalkAhead();
  CWalkAhead(const CWalkAhead&) = delete;
  CWalkAhead& operator=(const CWalkAhead&) = delete;

  std::size_t Workers() const { return m_threads.size(); }

  // The ROOT folder, which the walk is about to open.
  std::shared_ptr<AheadNode> Root();
  // The subfolder NAME of PARENT that the walk is about to open: it comes after the subfolders
  // of PARENT the walk has entered, and those it passed are read no further. Null when PARENT
  // has no such folder.
  std::shared_ptr<AheadNode> Child(const std::shared_ptr<AheadNode>& parent, std::string_view name);
  // Child and Claim at once: the subfolder NAME of PARENT and what a worker read of it.
  std::unique_ptr<FolderReading> ClaimChild(const std::shared_ptr<AheadNode>& parent, std::string_view name,
                                            std::shared_ptr<AheadNode>& node, const std::function<bool()>& cancelled);
  // What a worker read of NODE's folder (waited for while one reads it), null when none has: the
  // walk then reads the folder itself. Either way no worker reads it any more. CANCELLED is asked
  // while the walk waits.
  std::unique_ptr<FolderReading> Claim(const std::shared_ptr<AheadNode>& node, const std::function<bool()>& cancelled);
  // The folder the walk opened is not the one the worker read, or no longer as it was: nothing
  // read below it is used.
  void Reject(const std::shared_ptr<AheadNode>& node);
  // The walk has read NODE's folder itself (SCAN): the workers go on below it.
  void Adopt(const std::shared_ptr<AheadNode>& node, const FolderReading& scan);
  // The walk is done with NODE's folder: nothing below it is read any more.
  void StopReadingBelow(const std::shared_ptr<AheadNode>& node);
  // What the walk is done with (a folder's descriptor, what was read of a folder) is let go of
  // by the workers, a batch at a time, so that the walk spends no time on it: a close and a free
  // of memory another thread took are each slower than the rest of what the walk does with a
  // small folder. At most kRetireBatch of them wait in the walk's hands.
  void Retire(CFd fd) override;
  void Retire(std::unique_ptr<FolderReading> scan);
  void Retire(std::shared_ptr<AheadNode> node);
  // The folders' descriptors that may be kept for the walk with what was read (at most one for
  // each folder read ahead; 0: none, the walk opens each folder itself).
  // The workers for a cold cache take theirs from it (or are not started).
  void KeepDescriptors(std::size_t count);

 private:
  struct ByPosition {
    bool operator()(const std::shared_ptr<AheadNode>& a, const std::shared_ptr<AheadNode>& b) const;
  };

  // Whether a worker may read the next folder waiting, or NEXT.
  bool HasRoom() const;
  bool HasRoomFor(const AheadNode& next) const;

  static void* WorkerMain(void* self);
  void Work();
  // Makes the children of NODE from its reading (without the lock), and gives them to NODE for
  // the workers to read next (with it).
  std::vector<std::shared_ptr<AheadNode>> MakeChildren(const AheadNode& node, const FolderReading& scan) const;
  // (READING, one of them, is being read already and waits for nobody.)
  void AttachChildren(AheadNode& node, std::vector<std::shared_ptr<AheadNode>> children,
                      const AheadNode* reading);
  // Drops NODE (or only its subfolders) and everything read below; the result is the places
  // this frees among the folders read ahead.
  std::size_t DropBelow(AheadNode& node);
  std::size_t Drop(AheadNode& node);
  // Wakes waiting workers as the places FREED and how far the walk is BEHIND them ask for
  // (called with the lock held).
  void WakeWorkers(std::size_t freed, bool behind = false);
  // Reads NODE's folder: by FD, opened from its parent, or else by its path below the ROOT.
  // SEEN: the look at FD when it is open.
  // LEFT: its large files left to examine once their first bytes are read in (ReadFolder).
  std::unique_ptr<FolderReading> ReadAhead(const AheadNode& node, CFd fd, const InodeSeen& seen,
                                            std::size_t& left);
  // A worker is done with NODE's folder (SCAN what it read): the walk may take it. What is to be
  // closed or freed goes to FDS and SCANS (called with the lock held).
  void HandOver(std::shared_ptr<AheadNode> node, std::unique_ptr<FolderReading> scan, std::vector<CFd>& fds,
                std::vector<std::unique_ptr<FolderReading>>& scans);
  // What a worker read of HELD, which it held back, for it to finish: null when the walk has
  // taken it meanwhile or passed it (HELD is reset then). Called with the lock held.
  std::unique_ptr<FolderReading> TakeBack(std::shared_ptr<AheadNode>& held);
  void HandOverRetired();
  // Starts the workers for a cold cache (called by a worker, with the lock held).
  void StartColdWorkers();
  // Settles the folders the walk took without the lock (called with it).
  void SettleTaken();
  std::unique_ptr<FolderReading> ClaimLocked(const std::shared_ptr<AheadNode>& node,
                                             std::unique_lock<CSpinningMutex>& lock,
                                             const std::function<bool()>& cancelled);
  std::shared_ptr<AheadNode> ChildLocked(const std::shared_ptr<AheadNode>& parent, std::string_view name);

  int m_rootFd;
  InodeSeen m_root;
  std::function<bool(std::string_view)> m_admit;

  CSpinningMutex m_mutex;
  CCondition m_work;  // a folder to read, a free place, or the end
  CCondition m_done;  // a worker has finished a folder
  std::set<std::shared_ptr<AheadNode>, ByPosition> m_pending;
  std::shared_ptr<AheadNode> m_pFurthest;  // the furthest in the walk's order a worker began to read
  std::size_t m_nReady = 0;    // read and not yet taken
  std::size_t m_nReading = 0;  // being read by a worker
  std::size_t m_nEntries = 0;  // entries in the folders read and not yet taken
  std::size_t m_nIdle = 0;     // workers waiting for work
  std::size_t m_nFreed = 0;    // places freed since the waiting workers were last woken
  std::size_t m_nFdRoom = 0;   // descriptors that may still be kept with what is read
  std::size_t m_nFdRoomGiven = 0;
  const AheadNode* m_pWaitedFor = nullptr;  // the folder the walk waits for
  // Let go of by the workers: what the walk has handed over, and (the walk's own, unlocked)
  // what it holds until a batch is full.
  std::vector<CFd> m_retiredFds;
  std::vector<std::unique_ptr<FolderReading>> m_retiredScans;
  std::vector<std::shared_ptr<AheadNode>> m_retiredNodes;
  std::vector<CFd> m_walkRetiredFds;
  std::vector<std::unique_ptr<FolderReading>> m_walkRetiredScans;
  std::vector<std::shared_ptr<AheadNode>> m_walkRetiredNodes;
  // Taken by the walk without the lock, and not yet counted off.
  std::vector<std::shared_ptr<AheadNode>> m_walkTaken;
  std::size_t m_nTakenEntries = 0;
  std::size_t m_nTakenFds = 0;
  std::atomic<bool> m_bStop{false};
  std::size_t m_nColdWorkers = 0;  // workers to start once the cache proves cold
  std::size_t m_nHeld = 0;         // folders held back for their large files so far
  std::size_t m_nColdAfter = kColdFolders;  // folders held back before the cold-cache workers start
  std::size_t m_nInMemory = 0;     // large files found in memory while none was not
  std::atomic<bool> m_bAskCache{true};
  // Whether the workers share the folders with a walk that has caught up with them (Work): they
  // are few (kFewWorkers, each with a CPU of its own, and the walk too), and no large file has
  // been found out of memory (on a cold cache the walk that reads a folder itself waits for the
  // disk, while a worker keeps its reads in flight). Caught up: the walk came to a folder no
  // worker had read (set when it waits for one or reads one itself, cleared when it takes one read).
  std::atomic<bool> m_bMayShare{false};
  std::atomic<bool> m_bCaughtUp{false};
  bool SharesWithWalk() const {
    return m_bMayShare.load(std::memory_order_relaxed) && m_bCaughtUp.load(std::memory_order_relaxed);
  }
  const std::function<bool()> m_stop = [this] { return m_bStop.load(std::memory_order_relaxed); };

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
