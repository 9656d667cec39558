#include "scan/WalkAhead_posix.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <climits>
#include <cstring>

#include "infection/InfectionFiles_posix.h"

// One folder of the walk's future: where it is below the ROOT, where it comes in the walk's
// order, and how far its reading is.
struct AheadNode {
  // Held: read, but for the large files whose bytes are being read in (CWalkAhead::Work).
  enum class State { Pending, Reading, Held, Ready, Taken, Failed, Dropped };

  std::string strPath;                  // below the ROOT, by the names on the volume ("." for it)
  std::vector<std::uint32_t> position;  // its place among its parents' subfolders, outermost first
  std::uint64_t nInode = 0;             // the inode its parent's listing gave
  std::size_t nDepth = 0;
  // Changed under the lock, but for a folder ready that the walk takes, which no worker looks
  // at any more: the walk sees Ready (and what was read with it) without the lock.
  std::atomic<State> state{State::Pending};
  std::unique_ptr<FolderReading> scan;  // while Ready
  std::vector<std::shared_ptr<AheadNode>> children;
  std::size_t nCursor = 0;  // the children before it the walk has passed

  std::string_view Name() const {
    const std::size_t slash = strPath.rfind('/');
    return slash == std::string::npos ? std::string_view(strPath) : std::string_view(strPath).substr(slash + 1);
  }
};

CSpinningMutex::CSpinningMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&m_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

CCondition::CCondition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&m_cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

void CCondition::WaitFor(std::unique_lock<CSpinningMutex>& lock, long milliseconds) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += (milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    ++until.tv_sec;
    until.tv_nsec -= 1000000000L;
  }
  pthread_cond_timedwait(&m_cond, lock.mutex()->Native(), &until);
}

bool CWalkAhead::ByPosition::operator()(const std::shared_ptr<AheadNode>& a,
                                        const std::shared_ptr<AheadNode>& b) const {
  return a->position < b->position;
}

bool CWalkAhead::HasRoom() const { return !m_pending.empty() && HasRoomFor(**m_pending.begin()); }

bool CWalkAhead::HasRoomFor(const AheadNode& next) const {
  const std::size_t busy = m_nReady + m_nReading;
  if (busy < kAheadFolders && m_nEntries < kAheadEntries) return true;
  // The bound is reached, with folders read that the walk comes to later than the next one
  // waiting (found only now, below the folder the walk is in): that one is read all the same,
  // within twice the bound, or the walk would soon have to read it itself.
  if (busy >= 2 * kAheadFolders || m_nEntries >= 2 * kAheadEntries || !m_pFurthest) return false;
  return next.position < m_pFurthest->position;
}

CWalkAhead::CWalkAhead(int rootFd, const InodeSeen& root, std::size_t workers, bool moreWhenCold,
                       std::function<bool(std::string_view path)> admit)
    : m_rootFd(rootFd), m_root(root), m_admit(std::move(admit)) {
  // The workers take no signal: an interrupt reaches the walk, which ends the run.
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &kept);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const std::size_t free = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus)) : 0;
  m_nColdWorkers = moreWhenCold ? std::max(std::min(kColdTimes * workers, 2 * free), workers) - workers : 0;
  m_nColdAfter = std::min(kColdFoldersEach * workers, kColdFolders);
  m_bMayShare.store(workers <= kFewWorkers && workers < free, std::memory_order_relaxed);
  for (std::size_t i = 0; i < workers; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &CWalkAhead::WorkerMain, this) != 0) break;  // fewer, then
    m_threads.push_back(std::make_unique<CThread>(thread));
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  if (m_threads.empty()) m_nColdWorkers = 0;
}

void CWalkAhead::StartColdWorkers() {
  // Started by a worker, which takes no signal: neither do they.
  for (; m_nColdWorkers > 0 && !m_bStop; --m_nColdWorkers) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &CWalkAhead::WorkerMain, this) != 0) break;
    m_threads.push_back(std::make_unique<CThread>(thread));
  }
  m_nColdWorkers = 0;
}

void CWalkAhead::KeepDescriptors(std::size_t count) {
  count = std::min(count, 2 * kAheadFolders);
  std::lock_guard<CSpinningMutex> lock(m_mutex);
  const std::size_t cold = 3 * m_nColdWorkers;  // three each, as the others
  if (cold > count / 2)
    m_nColdWorkers = 0;
  else
    count -= cold;
  m_nFdRoom = m_nFdRoomGiven = count;
}

CWalkAhead::~CWalkAhead() {
  {
    std::lock_guard<CSpinningMutex> lock(m_mutex);
    m_bStop = true;
  }
  m_work.NotifyAll();
  m_threads.clear();  // joins each (no worker starts one once the walk is stopping)
}

void* CWalkAhead::WorkerMain(void* self) {
  static_cast<CWalkAhead*>(self)->Work();
  return nullptr;
}

std::unique_ptr<FolderReading> CWalkAhead::ReadAhead(const AheadNode& node, CFd fd, const InodeSeen& seen,
                                                  std::size_t& left) {
  // A folder opened from its parent by name was checked as the walk checks its own (OpenFolderAt):
  // a mount point there opens as another volume's root, which is not read.
  left = 0;
  auto scan = std::make_unique<FolderReading>();
  const bool opened = fd.IsValid();
  if (opened)
    scan->self = seen;
  scan->fd = opened ? std::move(fd) : OpenFolderBelow(m_rootFd, node.strPath);
  if (!scan->fd.IsValid()) return nullptr;
  // Whether each large file's first bytes are in memory is asked until the cache proves warm.
  const bool ask = m_bAskCache.load(std::memory_order_relaxed);
  if (ReadFolder(scan->fd.Get(), m_root, *scan, m_stop, true, opened, ask ? &left : nullptr) != 0) return nullptr;
  // Not the folder its parent listed (it was replaced meanwhile): the walk reads it itself.
  if (!S_ISDIR(scan->self.mode) || scan->self.inode != node.nInode || !IsOnRootMount(scan->self, m_root))
    return nullptr;
  return scan;
}

void CWalkAhead::HandOver(std::shared_ptr<AheadNode> node, std::unique_ptr<FolderReading> scan,
                          std::vector<CFd>& fds, std::vector<std::unique_ptr<FolderReading>>& scans) {
  --m_nReading;
  if (m_pWaitedFor == node.get()) m_done.NotifyAll();
  if (node->state == AheadNode::State::Dropped) {
    WakeWorkers(1);  // its place is free
    scans.push_back(std::move(scan));
    return;
  }
  // The descriptor goes with what was read while there is room for it; else the walk opens
  // the folder again itself.
  if (m_nFdRoom > 0)
    --m_nFdRoom;
  else
    fds.push_back(std::move(scan->fd));
  m_nEntries += scan->entries.size();
  ++m_nReady;
  node->scan = std::move(scan);
  node->state.store(AheadNode::State::Ready, std::memory_order_release);
}

std::unique_ptr<FolderReading> CWalkAhead::TakeBack(std::shared_ptr<AheadNode>& held) {
  if (held->state == AheadNode::State::Held) {
    held->state = AheadNode::State::Reading;
    return std::move(held->scan);
  }
  held.reset();  // the walk took it as it was, or passed it (and counted it off)
  return nullptr;
}

void CWalkAhead::Work() {
  // Per folder one hold of the lock: what was read goes in and the next folder comes out.
  // Descriptors and memory are let go of outside it. A worker goes on with the first subfolder
  // of the folder it has read, which the walk comes to right after it: opened from the folder's
  // descriptor by its name, with no path to resolve from the ROOT.
  //
  // A folder whose large files are not in memory yet (a cold cache: ReadFolder has begun their
  // reads) is held back while the worker reads the next one, and examined after it, with their
  // bytes read meanwhile: each worker keeps more than one read in flight. The walk that comes to
  // a folder held back takes it as it is and examines what is left itself, as it would without
  // workers. After m_nColdAfter of them, the workers for a cold cache are started.
  //
  // Unless the cache proves cold, a few workers (SharesWithWalk) that the walk has caught up with
  // leave the folder the walk comes to next to the walk, which reads it itself as fast as a worker
  // would, and read the ones after it, which the walk then finds read; they go down no line of
  // first subfolders then, which the walk comes to next. Without that, the walk waits for each
  // folder a worker is reading, and the worker for the walk to hand it the next: they take turns,
  // each waiting for the other (one worker alone is slower than the walk without it).
  std::unique_lock<CSpinningMutex> lock(m_mutex);
  std::vector<CFd> fds;
  std::vector<std::unique_ptr<FolderReading>> scans;
  std::vector<std::shared_ptr<AheadNode>> nodes;
  std::shared_ptr<AheadNode> node;
  CFd nodeFd;
  InodeSeen nodeSeen;
  std::shared_ptr<AheadNode> held;  // held back by this worker (Held; or no longer, see TakeBack)
  while (!m_bStop) {
    if (!node) {
      if (!m_retiredFds.empty() || !m_retiredScans.empty() || !m_retiredNodes.empty()) {
        fds.swap(m_retiredFds);
        scans.swap(m_retiredScans);
        nodes.swap(m_retiredNodes);
      }
      if (!fds.empty() || !scans.empty() || !nodes.empty()) {
        lock.unlock();
        fds.clear();
        scans.clear();
        nodes.clear();
        lock.lock();
        continue;
      }
      if (!HasRoom()) {
        if (held) {  // nothing else to do meanwhile
          if (std::unique_ptr<FolderReading> heldScan = TakeBack(held)) {
            lock.unlock();
            ExamineLeft(m_root, *heldScan, m_stop);
            lock.lock();
            HandOver(std::move(held), std::move(heldScan), fds, scans);
          }
          continue;
        }
        ++m_nIdle;
        m_work.Wait(lock);
        --m_nIdle;
        continue;
      }
      auto next = m_pending.begin();
      if (SharesWithWalk() && m_pending.size() > 1 && HasRoomFor(**std::next(next))) ++next;
      node = *next;
      m_pending.erase(next);
      // Room for more than this one: an idle worker is woken by this one, not by the walk.
      if (m_nIdle > 0 && HasRoom()) m_work.NotifyOne();
    }
    node->state = AheadNode::State::Reading;
    ++m_nReading;
    if (!m_pFurthest || m_pFurthest->position < node->position) m_pFurthest = node;
    lock.unlock();
    // What the last folder gave back is let go of now: a worker going down a line of first
    // subfolders holds no more descriptors than one that comes back for work.
    fds.clear();
    scans.clear();
    std::size_t left = 0;
    std::unique_ptr<FolderReading> scan = ReadAhead(*node, std::move(nodeFd), nodeSeen, left);
    std::unique_ptr<FolderReading> heldScan;
    if (held) {
      lock.lock();
      heldScan = TakeBack(held);
      lock.unlock();
      if (heldScan) ExamineLeft(m_root, *heldScan, m_stop);
    }
    std::vector<std::shared_ptr<AheadNode>> children;
    CFd firstFd;
    InodeSeen firstSeen;
    if (scan) {
      children = MakeChildren(*node, *scan);
      if (!children.empty() && !m_bStop && !SharesWithWalk()) {
        const std::string name(children.front()->Name());
        int error = 0;
        firstFd = OpenFolderAt(scan->fd.Get(), name.c_str(), m_root, children.front()->nInode, firstSeen, error);
      }
    }
    lock.lock();
    if (held) HandOver(std::move(held), std::move(heldScan), fds, scans);
    if (!scan || node->state == AheadNode::State::Dropped) {
      --m_nReading;
      if (m_pWaitedFor == node.get()) m_done.NotifyAll();
      if (node->state == AheadNode::State::Dropped)
        WakeWorkers(1);  // its place is free
      else
        node->state = AheadNode::State::Failed;  // the walk reads it itself
      if (scan) scans.push_back(std::move(scan));
      if (firstFd.IsValid()) fds.push_back(std::move(firstFd));
      node.reset();
      continue;
    }
    std::shared_ptr<AheadNode> first;
    if (firstFd.IsValid() && HasRoomFor(*children.front()))
      first = children.front();
    else if (firstFd.IsValid())
      fds.push_back(std::move(firstFd));
    AttachChildren(*node, std::move(children), first.get());
    if (m_nHeld == 0 && left == 0 && m_bAskCache.load(std::memory_order_relaxed)) {
      // Warm so far: after kWarmFiles large files in memory, no worker asks any more.
      for (const ReadEntry& entry : scan->entries) m_nInMemory += entry.bExamined ? 1 : 0;
      if (m_nInMemory >= kWarmFiles) m_bAskCache.store(false, std::memory_order_relaxed);
    }
    if (left > 0) {
      // Still counted as being read; a walk waiting for it takes it now.
      node->scan = std::move(scan);
      node->state = AheadNode::State::Held;
      if (m_pWaitedFor == node.get()) m_done.NotifyAll();
      held = std::move(node);
      m_bMayShare.store(false, std::memory_order_relaxed);  // cold: the cold-cache workers come
      if (++m_nHeld == m_nColdAfter) StartColdWorkers();
    } else {
      HandOver(std::move(node), std::move(scan), fds, scans);
    }
    node = std::move(first);
    nodeFd = std::move(firstFd);
    nodeSeen = firstSeen;
  }
}

void CWalkAhead::WakeWorkers(std::size_t freed, bool behind) {
  // A wake-up costs a system call on both sides, and a worker awake reads folders until there is
  // no room or no work left: one is woken for each batch of places the walk frees; all of them
  // when little is left read ahead, or when the walk has caught up with them (they read slower
  // than it walks: a cold cache).
  m_nFreed += freed;
  if (m_nIdle == 0 || !HasRoom()) return;
  std::size_t wake = 0;
  if (behind || m_nReady + m_nReading < kWakeBatch)
    wake = std::min(m_nIdle, m_pending.size());
  else if (m_nFreed >= kWakeBatch)
    wake = 1;
  for (std::size_t i = 0; i < wake; ++i) m_work.NotifyOne();
  if (wake > 0) m_nFreed = 0;
}

std::vector<std::shared_ptr<AheadNode>> CWalkAhead::MakeChildren(const AheadNode& node, const FolderReading& scan) const {
  // Made without the lock: a node's path, place and depth never change.
  std::vector<std::shared_ptr<AheadNode>> children;
  if (node.nDepth + 1 > kMaxFolderDepth) return children;
  const std::string base = node.strPath == "." ? std::string() : node.strPath + "/";
  for (std::size_t i = 0; i < scan.entries.size(); ++i) {
    const ReadEntry& entry = scan.entries[i];
    if (!entry.bLooked || entry.nLookError != 0 || !S_ISDIR(entry.seen.mode) || !IsOnRootMount(entry.seen, m_root))
      continue;
    std::string path = base + (scan.names.c_str() + entry.nName);
    if (path.size() >= PATH_MAX || (m_admit && !m_admit(path))) continue;
    auto child = std::make_shared<AheadNode>();
    child->strPath = std::move(path);
    child->position = node.position;
    child->position.push_back(static_cast<std::uint32_t>(i));
    child->nInode = entry.seen.inode;
    child->nDepth = node.nDepth + 1;
    children.push_back(std::move(child));
  }
  return children;
}

void CWalkAhead::AttachChildren(AheadNode& node, std::vector<std::shared_ptr<AheadNode>> children,
                                const AheadNode* reading) {
  if (m_bStop) return;
  for (const std::shared_ptr<AheadNode>& child : children)
    if (child.get() != reading) m_pending.insert(child);
  node.children = std::move(children);
  WakeWorkers(0);
}

std::size_t CWalkAhead::Drop(AheadNode& node) {
  std::size_t freed = 0;
  switch (node.state.load(std::memory_order_relaxed)) {
    case AheadNode::State::Pending:
      // Found by its position, which is unique: a key that owns nothing.
      m_pending.erase(std::shared_ptr<AheadNode>(std::shared_ptr<AheadNode>(), &node));
      break;
    case AheadNode::State::Ready:
      --m_nReady;
      m_nEntries -= node.scan->entries.size();
      if (node.scan->fd.IsValid()) ++m_nFdRoom;
      node.scan.reset();
      freed = 1;
      break;
    case AheadNode::State::Held:  // its worker finds it dropped
      --m_nReading;
      node.scan.reset();
      freed = 1;
      break;
    default:
      break;
  }
  node.state = AheadNode::State::Dropped;
  return freed + DropBelow(node);
}

std::size_t CWalkAhead::DropBelow(AheadNode& node) {
  std::size_t freed = 0;
  for (std::shared_ptr<AheadNode>& child : node.children)
    if (child) freed += Drop(*child);
  node.children.clear();
  node.nCursor = 0;
  return freed;
}

std::shared_ptr<AheadNode> CWalkAhead::Root() {
  auto root = std::make_shared<AheadNode>();
  root->strPath.assign(1, '.');
  root->nInode = m_root.inode;
  std::lock_guard<CSpinningMutex> lock(m_mutex);
  m_pending.insert(root);
  WakeWorkers(0);
  return root;
}

std::shared_ptr<AheadNode> CWalkAhead::Child(const std::shared_ptr<AheadNode>& parent, std::string_view name) {
  if (!parent) return nullptr;
  std::lock_guard<CSpinningMutex> lock(m_mutex);
  return ChildLocked(parent, name);
}

std::shared_ptr<AheadNode> CWalkAhead::ChildLocked(const std::shared_ptr<AheadNode>& parent, std::string_view name) {
  std::vector<std::shared_ptr<AheadNode>>& children = parent->children;
  std::size_t at = parent->nCursor;
  while (at < children.size() && children[at]->Name() != name) ++at;
  if (at == children.size()) return nullptr;
  // The subfolders before it were passed by the walk (skipped, or walked already).
  std::size_t freed = 0;
  for (std::size_t i = parent->nCursor; i < at; ++i) {
    freed += Drop(*children[i]);
    children[i].reset();
  }
  std::shared_ptr<AheadNode> found = std::move(children[at]);
  parent->nCursor = at + 1;
  WakeWorkers(freed);
  return found;
}

std::unique_ptr<FolderReading> CWalkAhead::ClaimChild(const std::shared_ptr<AheadNode>& parent, std::string_view name,
                                                      std::shared_ptr<AheadNode>& node,
                                                      const std::function<bool()>& cancelled) {
  node.reset();
  if (!parent) return nullptr;
  // The common case, without the lock: the next subfolder is the one the walk opens, and a
  // worker has read it. The counts it changes are settled with the lock a batch later.
  std::vector<std::shared_ptr<AheadNode>>& children = parent->children;
  if (parent->nCursor < children.size()) {
    std::shared_ptr<AheadNode>& next = children[parent->nCursor];
    if (next->Name() == name && next->state.load(std::memory_order_acquire) == AheadNode::State::Ready) {
      node = std::move(next);
      ++parent->nCursor;
      if (m_bCaughtUp.load(std::memory_order_relaxed)) m_bCaughtUp.store(false, std::memory_order_relaxed);
      std::unique_ptr<FolderReading> scan = std::move(node->scan);
      node->state.store(AheadNode::State::Taken, std::memory_order_relaxed);
      m_nTakenEntries += scan->entries.size();
      if (scan->fd.IsValid()) ++m_nTakenFds;
      m_walkTaken.push_back(node);
      if (m_walkTaken.size() >= kRetireBatch) {
        std::lock_guard<CSpinningMutex> lock(m_mutex);
        SettleTaken();
      }
      return scan;
    }
  }
  std::unique_lock<CSpinningMutex> lock(m_mutex);
  node = ChildLocked(parent, name);
  if (!node) return nullptr;
  return ClaimLocked(node, lock, cancelled);
}

void CWalkAhead::SettleTaken() {
  m_nReady -= m_walkTaken.size();
  m_nEntries -= m_nTakenEntries;
  m_nFdRoom += m_nTakenFds;
  const std::size_t freed = m_walkTaken.size();
  for (std::shared_ptr<AheadNode>& node : m_walkTaken) m_walkRetiredNodes.push_back(std::move(node));
  m_walkTaken.clear();
  m_nTakenEntries = m_nTakenFds = 0;
  HandOverRetired();
  WakeWorkers(freed);
}

std::unique_ptr<FolderReading> CWalkAhead::Claim(const std::shared_ptr<AheadNode>& node,
                                                 const std::function<bool()>& cancelled) {
  std::unique_lock<CSpinningMutex> lock(m_mutex);
  return ClaimLocked(node, lock, cancelled);
}

std::unique_ptr<FolderReading> CWalkAhead::ClaimLocked(const std::shared_ptr<AheadNode>& node,
                                                       std::unique_lock<CSpinningMutex>& lock,
                                                       const std::function<bool()>& cancelled) {
  // What the walk has taken and let go of is settled with this lock.
  SettleTaken();
  if (node->state == AheadNode::State::Reading || node->state == AheadNode::State::Pending) {
    WakeWorkers(0, true);
    m_bCaughtUp.store(true, std::memory_order_relaxed);
  }
  while (node->state == AheadNode::State::Reading) {
    m_pWaitedFor = node.get();
    m_done.WaitFor(lock, 50);
    m_pWaitedFor = nullptr;
    // An interrupt while a large folder is read: the worker stops looking, and what it has
    // read is enough for a walk that ends after its entry in hand.
    if (cancelled()) m_bStop = true;
  }
  std::unique_ptr<FolderReading> scan;
  if (node->state == AheadNode::State::Ready) {
    scan = std::move(node->scan);
    --m_nReady;
    m_nEntries -= scan->entries.size();
    // Its descriptor is the walk's now, within the walk's own bound.
    if (scan->fd.IsValid()) ++m_nFdRoom;
    WakeWorkers(1);
  } else if (node->state == AheadNode::State::Held) {
    // As it is: the walk examines the large files left (their reads are on the way).
    scan = std::move(node->scan);
    --m_nReading;
    WakeWorkers(1);
  } else if (node->state == AheadNode::State::Pending) {
    m_pending.erase(node);
  }
  node->state = AheadNode::State::Taken;
  return scan;
}

void CWalkAhead::Reject(const std::shared_ptr<AheadNode>& node) {
  std::lock_guard<CSpinningMutex> lock(m_mutex);
  WakeWorkers(DropBelow(*node));
}

void CWalkAhead::Adopt(const std::shared_ptr<AheadNode>& node, const FolderReading& scan) {
  node->nInode = scan.self.inode;
  std::vector<std::shared_ptr<AheadNode>> children = MakeChildren(*node, scan);
  std::lock_guard<CSpinningMutex> lock(m_mutex);
  AttachChildren(*node, std::move(children), nullptr);
}

void CWalkAhead::StopReadingBelow(const std::shared_ptr<AheadNode>& node) {
  if (!node) return;
  // A folder the walk has taken is touched by no worker any more: when it has no subfolders
  // left that the walk did not enter, there is nothing to drop and no lock to take.
  if (node->state == AheadNode::State::Taken && node->nCursor >= node->children.size()) {
    node->children.clear();
    return;
  }
  std::lock_guard<CSpinningMutex> lock(m_mutex);
  WakeWorkers(Drop(*node));
}

void CWalkAhead::Retire(CFd fd) {
  // Only where the descriptors leave room for a batch of them; else it is closed at once.
  if (m_nFdRoomGiven < 2 * kRetireBatch) return;
  m_walkRetiredFds.push_back(std::move(fd));
  if (m_walkRetiredFds.size() > kRetireBatch) {
    std::lock_guard<CSpinningMutex> lock(m_mutex);
    HandOverRetired();
  }
}

void CWalkAhead::Retire(std::shared_ptr<AheadNode> node) {
  if (!node) return;
  m_walkRetiredNodes.push_back(std::move(node));
  if (m_walkRetiredNodes.size() > 4 * kRetireBatch) {
    std::lock_guard<CSpinningMutex> lock(m_mutex);
    HandOverRetired();
  }
}

void CWalkAhead::Retire(std::unique_ptr<FolderReading> scan) {
  m_walkRetiredScans.push_back(std::move(scan));
  if (m_walkRetiredScans.size() > 4 * kRetireBatch) {
    std::lock_guard<CSpinningMutex> lock(m_mutex);
    HandOverRetired();
  }
}

void CWalkAhead::HandOverRetired() {
  if (m_walkRetiredFds.empty() && m_walkRetiredScans.empty() && m_walkRetiredNodes.empty()) return;
  for (CFd& fd : m_walkRetiredFds) m_retiredFds.push_back(std::move(fd));
  for (std::unique_ptr<FolderReading>& scan : m_walkRetiredScans) m_retiredScans.push_back(std::move(scan));
  for (std::shared_ptr<AheadNode>& node : m_walkRetiredNodes) m_retiredNodes.push_back(std::move(node));
  m_walkRetiredFds.clear();
  m_walkRetiredScans.clear();
  m_walkRetiredNodes.clear();
  // Someone is to let go of them: a worker waiting for room is woken when none is awake.
  if (m_nIdle == m_threads.size()) m_work.NotifyOne();
}
