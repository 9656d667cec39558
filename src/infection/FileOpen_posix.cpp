#include "infection/FileOpen_posix.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "infection/InfectionImage.h"
#include "kit/Syscalls_posix.h"
#include "kit/Trace_posix.h"

namespace infection_files {

int OpenKeepingAccessTime(int dirFd, const char* name, int flags) {
  int fd = sys::openat(dirFd, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = sys::openat(dirFd, name, flags);
  return fd;
}

bool IsSame(const struct stat& st, const PosixFile& file) {
  return S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode;
}

CFd OpenSame(const PosixFile& file, int flags, struct stat& st, int* error) {
  CFd fd(OpenKeepingAccessTime(file.dirFd, file.pszName, flags | kOpenBase | O_NONBLOCK));
  if (!fd.IsValid()) {
    if (error) *error = errno;
    return fd;
  }
  if (sys::fstat(fd.Get(), &st) != 0 || !IsSame(st, file)) fd.Reset();
  return fd;
}

bool ExaminedSize(const struct stat& st, std::uint32_t& size) {
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kLargestExaminedSize) return false;
  size = static_cast<std::uint32_t>(st.st_size);
  return true;
}

bool IsLockedInode(int dirFd, const char* name) {
  const int at = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  struct statx sx = {};
  constexpr std::uint64_t kLocks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (sys::statx(dirFd, name, at, STATX_TYPE, &sx) == 0 && (sx.stx_attributes_mask & kLocks) == kLocks)
    return (sx.stx_attributes & kLocks) != 0;
  // The file system does not say through statx: ask for the inode flags themselves.
  CFd fd(sys::openat(dirFd, name[0] == '\0' ? "." : name, O_RDONLY | O_NONBLOCK | kOpenBase));
  if (!fd.IsValid()) return false;
  struct stat st;
  if (sys::fstat(fd.Get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
  int flags = 0;
  if (ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

void ProcFdPath(char (&path)[32], int fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }

CFd OpenForWriting(const PosixFile& file, struct stat& st, int& error) {
  error = 0;
  CFd pathFd(sys::openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
  if (!pathFd.IsValid()) {
    error = errno;
    TraceFailureAt("openat", file.dirFd, file.pszName);
    return CFd();
  }
  if (sys::fstat(pathFd.Get(), &st) != 0 || !IsSame(st, file)) return CFd();
  char link[32];
  ProcFdPath(link, pathFd.Get());
  CFd fd(OpenKeepingAccessTime(AT_FDCWD, link, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid() && errno == ENOENT) {
    fd = CFd(OpenKeepingAccessTime(file.dirFd, file.pszName, O_RDWR | O_NONBLOCK | kOpenBase));
    if (fd.IsValid()) (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  }
  if (!fd.IsValid()) {
    error = errno;
    TraceFailureAt("openat", file.dirFd, file.pszName);
    return fd;
  }
  struct stat now;
  if (sys::fstat(fd.Get(), &now) != 0 || !IsSame(now, file)) fd.Reset();
  return fd;
}

}  // namespace infection_files
