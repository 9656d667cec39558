#include "scan/Folders_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "kit/Syscalls_posix.h"
#include "scan/FileSequence.h"

bool StatAt(int dirFd, const char* name, InodeSeen& seen) {
  // statx where the kernel has it (it also tells the mount), fstatat where it does not.
  static std::atomic<bool> s_bNoStatx{false};  // the workers look too
  const bool self = name[0] == '\0';
  const int at = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (self ? AT_EMPTY_PATH : 0);
  if (!s_bNoStatx.load(std::memory_order_relaxed)) {
    struct statx sx;
    if (sys::statx(dirFd, name, at, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_CTIME | STATX_MNT_ID, &sx) ==
        0) {
      seen.mode = sx.stx_mode;
      seen.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      seen.inode = sx.stx_ino;
      seen.size = sx.stx_size;
      seen.bMountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
      seen.mount = seen.bMountKnown ? sx.stx_mnt_id : 0;
      seen.ctimeSec = sx.stx_ctime.tv_sec;
      seen.ctimeNsec = sx.stx_ctime.tv_nsec;
      return true;
    }
    if (errno != ENOSYS) return false;
    s_bNoStatx.store(true, std::memory_order_relaxed);
  }
  struct stat st;
  if (sys::fstatat(dirFd, name, &st, at & ~AT_NO_AUTOMOUNT) != 0) return false;
  seen = InodeSeen{st.st_mode, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), 0, false, st.st_ctim.tv_sec,
                   static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
  return true;
}

bool IsOnRootMount(const InodeSeen& seen, const InodeSeen& root) {
  if (seen.device != root.device) return false;
  return !(seen.bMountKnown && root.bMountKnown) || seen.mount == root.mount;
}

bool ExaminedBySize(std::uint64_t size) { return size > kLargestUntestedSize && size <= kLargestExaminedSize; }

CFd OpenFolderAt(int dirFd, const char* name, const InodeSeen& root, std::uint64_t inode, InodeSeen& seen,
                 int& error) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  CFd fd(sys::openat(dirFd, name, kFlags | O_NOATIME));
  if (!fd.IsValid() && errno == EPERM) fd = CFd(sys::openat(dirFd, name, kFlags));
  if (!fd.IsValid()) {
    error = errno;
    return fd;
  }
  if (!StatAt(fd.Get(), "", seen)) {
    error = errno;
    fd.Reset();
  } else if (!S_ISDIR(seen.mode) || !IsOnRootMount(seen, root) || seen.inode != inode) {
    error = ESTALE;  // another folder took the name since it was listed
    fd.Reset();
  }
  return fd;
}

bool FolderInsideRoot(int fd, const std::vector<struct stat>& roots) {
  const auto identifies = [&roots](const struct stat& st) {
    for (const struct stat& root : roots)
      if (root.st_dev == st.st_dev && root.st_ino == st.st_ino) return true;
    return false;
  };
  CFd at(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  for (int level = 0; level < 65536 && at.IsValid(); ++level) {
    struct stat st, up;
    if (sys::fstat(at.Get(), &st) != 0) return true;  // cannot tell: take the safe side
    if (identifies(st)) return true;
    CFd parent(sys::openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.IsValid() || sys::fstat(parent.Get(), &up) != 0) return true;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return false;  // the top
    at = std::move(parent);
  }
  return true;
}

CFd OpenFolderBelow(int rootFd, const std::string& path) {
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  int fd = sys::openat2(rootFd, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == EPERM) {
    how.flags &= ~static_cast<std::uint64_t>(O_NOATIME);
    fd = sys::openat2(rootFd, path.c_str(), &how, sizeof how);
  }
  return CFd(fd);
}

int ReadFolderNames(int fd, std::string& names, int& readError) {
  readError = 0;
  // The listing straight from the kernel, a buffer at a time: no stream, no copy of the
  // descriptor, no look at the folder that the walk has made already.
  alignas(8) char buffer[32768];
  bool first = true;
  for (;;) {
    const long n = sys::getdents64(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (first) return errno;
      readError = errno;
      return 0;
    }
    if (n == 0) return 0;
    first = false;
    for (long at = 0; at < n;) {
      struct Record {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
      } head;
      if (n - at < static_cast<long>(sizeof head)) break;  // every record is at least this long
      std::memcpy(&head, buffer + at, sizeof head);
      if (head.reclen == 0 || head.reclen > n - at) break;
      const char* name = buffer + at + 19;  // d_name follows d_type
      const std::size_t room = head.reclen - 19;
      const std::size_t length = strnlen(name, room);
      at += head.reclen;
      if (length == room || length == 0) continue;  // not ended inside its record
      if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) continue;
      if (head.type == DT_LNK) continue;  // links are never followed, nor listed
      names.append(name, length + 1);
    }
  }
}

namespace {

// Whether ENTRY, looked at in a folder read, is a large file on the mount of ROOT: examined.
bool IsExamined(const ReadEntry& entry, const InodeSeen& root) {
  return entry.bLooked && entry.nLookError == 0 && S_ISREG(entry.seen.mode) && ExaminedBySize(entry.seen.size) &&
         IsOnRootMount(entry.seen, root);
}

// Examines ENTRY of READING's folder FD; with LATER it may be left (false: ExamineFileAtOnceRead).
bool ExamineEntry(int fd, const FolderReading& reading, ReadEntry& entry, bool later) {
  struct stat opened;
  const char* name = reading.names.c_str() + entry.nName;
  const PosixFile file{fd, name, static_cast<dev_t>(reading.self.device), static_cast<ino_t>(entry.seen.inode)};
  if (later) {
    if (!ExamineFileAtOnceRead(file, entry.verdict, &entry.nExamineError, &opened)) return false;
  } else {
    entry.verdict = ExamineFileAt(file, &entry.nExamineError, &opened);
  }
  entry.nLinks = opened.st_nlink;
  entry.bExamined = true;
  return true;
}

}  // namespace

void ExamineLeft(const InodeSeen& root, FolderReading& reading, const std::function<bool()>& stop) {
  for (ReadEntry& entry : reading.entries) {
    if (entry.bExamined || !IsExamined(entry, root)) continue;
    if (stop && stop()) break;
    ExamineEntry(reading.fd.Get(), reading, entry, false);
  }
}

int ReadFolder(int fd, const InodeSeen& root, FolderReading& reading, const std::function<bool()>& stop,
               bool examine, bool looked, std::size_t* left) {
  if (left) *left = 0;
  if (!looked && !StatAt(fd, "", reading.self)) return errno;
  const int error = ReadFolderNames(fd, reading.names, reading.nReadError);
  if (error != 0) return error;
  reading.entries.reserve(static_cast<std::size_t>(std::count(reading.names.begin(), reading.names.end(), '\0')));
  for (std::size_t at = 0; at < reading.names.size();) {
    ReadEntry entry;
    entry.nName = static_cast<std::uint32_t>(at);
    at += std::strlen(reading.names.c_str() + at) + 1;
    reading.entries.push_back(entry);
  }
  for (ReadEntry& entry : reading.entries) {
    if (stop && stop()) break;
    const char* name = reading.names.c_str() + entry.nName;
    entry.bLooked = true;
    if (!StatAt(fd, name, entry.seen)) {
      entry.nLookError = errno;
      // Without search permission nothing further in the folder can be looked at.
      if (errno == EACCES || errno == EPERM) break;
      continue;
    }
    if (examine && IsExamined(entry, root) && !ExamineEntry(fd, reading, entry, left != nullptr)) ++*left;
  }
  return 0;
}

CPosixFolderPool::CPosixFolderPool(int rootFd, const InodeSeen& root, std::size_t limit)
    : m_rootFd(rootFd), m_root(root), m_limit(std::max<std::size_t>(limit, 2)) {}

void CPosixFolderPool::Retire(CFd& fd) {
  if (m_sink) m_sink->Retire(std::move(fd));
  fd.Reset();
}

void CPosixFolderPool::Leave(CPosixFolder* folder) {
  auto at = std::find(m_chain.rbegin(), m_chain.rend(), folder);
  if (at != m_chain.rend()) m_chain.erase(std::next(at).base());
}

void CPosixFolderPool::GiveBackAllBut(const CPosixFolder* keep) {
  for (CPosixFolder* other : m_chain)
    if (other != keep) other->GiveBack();
}

void CPosixFolderPool::Opened(const CPosixFolder* folder) {
  ++m_held;
  for (CPosixFolder* other : m_chain) {
    if (m_held <= m_limit) break;
    if (other != folder && other->HoldsDescriptor()) other->GiveBack();
  }
}

CPosixFolder::CPosixFolder(CPosixFolderPool& pool, const CPosixFolder* parent, std::string_view name,
                           const InodeSeen& seen, CFd fd)
    : m_pool(pool), m_parent(parent), m_name(name), m_seen(seen), m_fd(std::move(fd)),
      m_depth(parent ? parent->m_depth + 1 : 0) {
  m_pool.Enter(this);
  if (m_fd.IsValid()) m_pool.Opened(this);
}

CPosixFolder::~CPosixFolder() {
  if (m_fd.IsValid()) {
    m_pool.Closed();
    m_pool.Retire(m_fd);
  }
  m_pool.Leave(this);
}

void CPosixFolder::GiveBack() const {
  if (!m_fd.IsValid()) return;
  m_fd.Reset();
  m_pool.Closed();
}

void CPosixFolder::Reopen() const {
  const int parentFd = m_parent ? m_parent->Fd() : m_pool.RootFd();
  if (parentFd < 0) {
    m_error = m_parent->Error();
    return;
  }
  InodeSeen seen;
  CFd fd = OpenFolderAt(parentFd, m_parent ? m_name.c_str() : ".", m_pool.Root(), m_seen.inode, seen, m_error);
  if (!fd.IsValid()) return;
  m_fd = std::move(fd);
  m_pool.Opened(this);
}
