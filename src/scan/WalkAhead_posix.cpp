#include "scan/WalkAhead_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "infection/InfectionFiles_posix.h"
#include "scan/FileSequence.h"
#include "scan/WalkHost_posix.h"

// One folder of the walk's future: where it is below the ROOT, where it comes in the walk's
// order, and how far its reading is.
class CAheadNode {
 public:
  enum class State { Pending, Reading, Ready, Taken, Failed, Dropped };

  std::string strPath;                  // below the ROOT, by the names on the volume ("." for it)
  std::vector<std::uint32_t> position;  // its place among its parents' subfolders, outermost first
  std::uint64_t nInode = 0;             // the inode its parent's listing gave
  std::size_t nDepth = 0;
  State state = State::Pending;
  std::unique_ptr<CAheadScan> scan;  // while Ready
  std::vector<std::shared_ptr<CAheadNode>> children;
  std::size_t nCursor = 0;  // the children before it the walk has passed

  std::string_view Name() const {
    const std::size_t slash = strPath.rfind('/');
    return slash == std::string::npos ? std::string_view(strPath) : std::string_view(strPath).substr(slash + 1);
  }
};

namespace {

// Opens the folder PATH below ROOTFD for reading, through no link and no mount point. -1 with
// errno set when it cannot be had so.
int OpenBelow(int rootFd, const std::string& path) {
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  int fd = static_cast<int>(syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how));
  if (fd < 0 && errno == EPERM) {
    how.flags &= ~static_cast<std::uint64_t>(O_NOATIME);
    fd = static_cast<int>(syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how));
  }
  return fd;
}

// Whether a file of this size is one the walk examines (the walk judges the others by their
// size alone).
bool ExaminedAhead(const InodeSeen& seen) {
  return S_ISREG(seen.mode) && seen.size > kLargestUntestedSize && seen.size <= 0xFFFFFFFFull;
}

}  // namespace

bool CWalkAhead::ByPosition::operator()(const std::shared_ptr<CAheadNode>& a,
                                        const std::shared_ptr<CAheadNode>& b) const {
  return a->position < b->position;
}

int CWalkAhead::ReadFolder(int fd, const InodeSeen& root, CAheadScan& scan, const std::function<bool()>& stop) {
  if (!LookAtEntry(fd, "", scan.self)) return errno;
  const int error = ReadFolderNames(fd, scan.names, scan.nReadError);
  if (error != 0) return error;
  for (std::size_t at = 0; at < scan.names.size();) {
    AheadEntry entry;
    entry.nName = static_cast<std::uint32_t>(at);
    at += std::strlen(scan.names.c_str() + at) + 1;
    scan.entries.push_back(entry);
  }
  bool looking = true;
  for (AheadEntry& entry : scan.entries) {
    if (!looking || stop()) break;
    const char* name = scan.names.c_str() + entry.nName;
    entry.bLooked = true;
    if (!LookAtEntry(fd, name, entry.seen)) {
      entry.nLookError = errno;
      // Without search permission nothing further in the folder can be looked at.
      if (errno == EACCES || errno == EPERM) looking = false;
      continue;
    }
    if (!ExaminedAhead(entry.seen) || !OnSameMount(entry.seen, root)) continue;
    struct stat opened;
    const PosixFile file{fd, name, static_cast<dev_t>(scan.self.device), static_cast<ino_t>(entry.seen.inode)};
    entry.verdict = ExamineFileAt(file, &entry.nExamineError, &opened);
    entry.nLinks = opened.st_nlink;
    entry.bExamined = true;
  }
  return 0;
}

CWalkAhead::CWalkAhead(int rootFd, const InodeSeen& root, std::size_t workers,
                       std::function<bool(std::string_view path)> admit)
    : m_rootFd(rootFd), m_root(root), m_admit(std::move(admit)) {
  // The workers take no signal: an interrupt reaches the walk, which ends the run.
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &kept);
  for (std::size_t i = 0; i < workers; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &CWalkAhead::WorkerMain, this) != 0) break;  // fewer, then
    m_threads.push_back(std::make_unique<CThread>(thread));
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

CWalkAhead::~CWalkAhead() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  m_work.notify_all();
  m_threads.clear();  // joins each
}

void* CWalkAhead::WorkerMain(void* self) {
  static_cast<CWalkAhead*>(self)->Work();
  return nullptr;
}

std::unique_ptr<CAheadScan> CWalkAhead::ReadAhead(const CAheadNode& node) {
  CFd fd(OpenBelow(m_rootFd, node.strPath));
  if (!fd.IsValid()) return nullptr;
  auto scan = std::make_unique<CAheadScan>();
  const std::function<bool()> stop = [this] { return m_bStop.load(std::memory_order_relaxed); };
  if (ReadFolder(fd.Get(), m_root, *scan, stop) != 0) return nullptr;
  // Not the folder its parent listed (it was replaced meanwhile): the walk reads it itself.
  if (!S_ISDIR(scan->self.mode) || scan->self.inode != node.nInode || !OnSameMount(scan->self, m_root))
    return nullptr;
  return scan;
}

void CWalkAhead::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_bStop) {
    if (m_pending.empty() || m_nReady + m_nReading >= kAheadFolders || m_nEntries >= kAheadEntries) {
      ++m_nIdle;
      m_work.wait(lock);
      --m_nIdle;
      continue;
    }
    std::shared_ptr<CAheadNode> node = *m_pending.begin();
    m_pending.erase(m_pending.begin());
    node->state = CAheadNode::State::Reading;
    ++m_nReading;
    lock.unlock();
    std::unique_ptr<CAheadScan> scan = ReadAhead(*node);
    lock.lock();
    --m_nReading;
    if (node->state == CAheadNode::State::Dropped) {
      WakeWorkers(1);  // its place is free
      continue;
    }
    if (!scan) {
      node->state = CAheadNode::State::Failed;  // the walk reads it itself
    } else {
      AddChildren(node, *scan, lock);
      m_nEntries += scan->entries.size();
      ++m_nReady;
      node->scan = std::move(scan);
      node->state = CAheadNode::State::Ready;
    }
    if (m_bWalkWaits) m_done.notify_all();
  }
}

void CWalkAhead::WakeWorkers(std::size_t places) {
  // Only as many as there is work for: a wake-up that finds nothing to do is a lost system call.
  for (std::size_t i = 0; i < places && i < m_nIdle; ++i) m_work.notify_one();
}

void CWalkAhead::AddChildren(const std::shared_ptr<CAheadNode>& node, const CAheadScan& scan,
                             std::unique_lock<std::mutex>& lock) {
  if (node->nDepth + 1 > kMaxFolderDepth) return;
  // The children are made without the lock; the node cannot go meanwhile (we hold it), but the
  // walk may drop it, which is looked at again once they are made.
  const std::string base = node->strPath == "." ? std::string() : node->strPath + "/";
  const std::vector<std::uint32_t> position = node->position;
  const std::size_t depth = node->nDepth + 1;
  lock.unlock();
  std::vector<std::shared_ptr<CAheadNode>> children;
  for (std::size_t i = 0; i < scan.entries.size(); ++i) {
    const AheadEntry& entry = scan.entries[i];
    if (!entry.bLooked || entry.nLookError != 0 || !S_ISDIR(entry.seen.mode) || !OnSameMount(entry.seen, m_root))
      continue;
    std::string path = base + (scan.names.c_str() + entry.nName);
    if (path.size() >= PATH_MAX || (m_admit && !m_admit(path))) continue;
    auto child = std::make_shared<CAheadNode>();
    child->strPath = std::move(path);
    child->position = position;
    child->position.push_back(static_cast<std::uint32_t>(i));
    child->nInode = entry.seen.inode;
    child->nDepth = depth;
    children.push_back(std::move(child));
  }
  lock.lock();
  if (node->state == CAheadNode::State::Dropped || m_bStop) return;
  for (const std::shared_ptr<CAheadNode>& child : children) m_pending.insert(child);
  WakeWorkers(children.size());
  node->children = std::move(children);
}

std::size_t CWalkAhead::Drop(CAheadNode& node) {
  std::size_t freed = 0;
  switch (node.state) {
    case CAheadNode::State::Pending:
      // Found by its position, which is unique: a key that owns nothing.
      m_pending.erase(std::shared_ptr<CAheadNode>(std::shared_ptr<CAheadNode>(), &node));
      break;
    case CAheadNode::State::Ready:
      --m_nReady;
      m_nEntries -= node.scan->entries.size();
      node.scan.reset();
      freed = 1;
      break;
    default:
      break;
  }
  node.state = CAheadNode::State::Dropped;
  return freed + DropBelow(node);
}

std::size_t CWalkAhead::DropBelow(CAheadNode& node) {
  std::size_t freed = 0;
  for (std::shared_ptr<CAheadNode>& child : node.children)
    if (child) freed += Drop(*child);
  node.children.clear();
  node.nCursor = 0;
  return freed;
}

std::shared_ptr<CAheadNode> CWalkAhead::Root() {
  auto root = std::make_shared<CAheadNode>();
  root->strPath = ".";
  root->nInode = m_root.inode;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pending.insert(root);
  WakeWorkers(1);
  return root;
}

std::shared_ptr<CAheadNode> CWalkAhead::Child(const std::shared_ptr<CAheadNode>& parent, std::string_view name) {
  if (!parent) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::shared_ptr<CAheadNode>>& children = parent->children;
  std::size_t at = parent->nCursor;
  while (at < children.size() && children[at]->Name() != name) ++at;
  if (at == children.size()) return nullptr;
  // The subfolders before it were passed by the walk (skipped, or walked already).
  std::size_t freed = 0;
  for (std::size_t i = parent->nCursor; i < at; ++i) {
    freed += Drop(*children[i]);
    children[i].reset();
  }
  std::shared_ptr<CAheadNode> found = std::move(children[at]);
  parent->nCursor = at + 1;
  WakeWorkers(freed);
  return found;
}

std::unique_ptr<CAheadScan> CWalkAhead::Take(const std::shared_ptr<CAheadNode>& node, int fd,
                                             const InodeSeen& opened, int& error,
                                             const std::function<bool()>& cancelled) {
  error = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (node->state == CAheadNode::State::Reading) {
    m_bWalkWaits = true;
    m_done.wait_for(lock, std::chrono::milliseconds(50));
    m_bWalkWaits = false;
    // An interrupt while a large folder is read: the worker stops looking, and what it has
    // read is enough for a walk that ends after its entry in hand.
    if (cancelled()) m_bStop = true;
  }
  if (node->state == CAheadNode::State::Ready) {
    std::unique_ptr<CAheadScan> scan = std::move(node->scan);
    --m_nReady;
    m_nEntries -= scan->entries.size();
    node->state = CAheadNode::State::Taken;
    if (scan->self.device == opened.device && scan->self.inode == opened.inode) {
      WakeWorkers(1);
      return scan;
    }
    // The worker reached another folder by that path than the one the walk opened (the volume
    // changed meanwhile): what it read, and everything read below it, is not used.
    DropBelow(*node);
  }
  // Not read yet, or not by a worker: the walk reads it now from its own descriptor, and the
  // workers go on below it.
  if (node->state == CAheadNode::State::Pending) m_pending.erase(node);
  node->state = CAheadNode::State::Taken;
  lock.unlock();
  auto scan = std::make_unique<CAheadScan>();
  const std::function<bool()> stop = [&] { return cancelled() || m_bStop.load(std::memory_order_relaxed); };
  error = ReadFolder(fd, m_root, *scan, stop);
  if (error != 0) return nullptr;
  node->nInode = scan->self.inode;
  lock.lock();
  if (!m_bStop) AddChildren(node, *scan, lock);
  return scan;
}

bool CWalkAhead::Matches(const std::shared_ptr<CAheadNode>& node, std::uint64_t inode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return node->nInode == inode;
}

void CWalkAhead::Finish(const std::shared_ptr<CAheadNode>& node) {
  if (!node) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  WakeWorkers(Drop(*node));
}
