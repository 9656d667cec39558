// The system calls the POSIX files make, through one table of function pointers: a test puts its
// own function in place of one (a rename the file system does not have, a write refused after
// the open, a read that fails half way) and so reaches the branches no real file system shows on
// demand. The table is set up with the system's own functions; a CSyscallOverride puts them back
// when it goes.
//
//   sys::CSyscallOverride calls;
//   calls->renameat2 = [](int, const char*, int, const char*, unsigned) { errno = ENOSYS; return -1; };
//
// Callers use the wrappers below (sys::openat(...)), which read the table at each call. A test
// changes the table only while no other thread of its own is making the calls.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>

struct open_how;

namespace sys {

struct Syscalls {
  int (*openat)(int dirFd, const char* name, int flags, mode_t mode);
  // The kernel's openat2, through syscall(); -1 with ENOSYS where the kernel has none.
  int (*openat2)(int dirFd, const char* name, const struct open_how* how, std::size_t size);
  int (*statx)(int dirFd, const char* name, int flags, unsigned mask, struct statx* out);
  int (*fstat)(int fd, struct stat* out);
  int (*fstatat)(int dirFd, const char* name, struct stat* out, int flags);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*preadv2)(int fd, const struct iovec* parts, int count, off_t offset, int flags);
  // posix_fadvise: 0, or the error number itself (errno is not set).
  int (*fadvise)(int fd, off_t offset, off_t length, int advice);
  // The kernel's getdents64, through syscall(): a folder's records, a buffer at a time.
  long (*getdents64)(int fd, void* buffer, std::size_t size);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fdatasync)(int fd);
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*unlinkat)(int dirFd, const char* name, int flags);
  int (*mkdirat)(int dirFd, const char* name, mode_t mode);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, std::size_t size);
  ssize_t (*lgetxattr)(const char* path, const char* name, void* value, std::size_t size);
  int (*setxattr)(const char* path, const char* name, const void* value, std::size_t size, int flags);
};

// The table every wrapper reads; the system's functions unless a test put others in.
extern Syscalls g_syscalls;

// Keeps the table as it is now and puts it back when it goes: a test changes entries through it.
class CSyscallOverride {
 public:
  CSyscallOverride() : m_saved(g_syscalls) {}
  ~CSyscallOverride() { g_syscalls = m_saved; }
  CSyscallOverride(const CSyscallOverride&) = delete;
  CSyscallOverride& operator=(const CSyscallOverride&) = delete;
  Syscalls* operator->() { return &g_syscalls; }
  // The system's own functions, for a replacement that fails some calls and passes the rest on.
  const Syscalls& Saved() const { return m_saved; }

 private:
  Syscalls m_saved;
};

// The system's own functions: what the table holds when no test changed it.
const Syscalls& SystemSyscalls();

inline int openat(int dirFd, const char* name, int flags, mode_t mode = 0) {
  return g_syscalls.openat(dirFd, name, flags, mode);
}
inline int openat2(int dirFd, const char* name, const struct open_how* how, std::size_t size) {
  return g_syscalls.openat2(dirFd, name, how, size);
}
inline int statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) {
  return g_syscalls.statx(dirFd, name, flags, mask, out);
}
inline int fstat(int fd, struct stat* out) { return g_syscalls.fstat(fd, out); }
inline int fstatat(int dirFd, const char* name, struct stat* out, int flags) {
  return g_syscalls.fstatat(dirFd, name, out, flags);
}
inline ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return g_syscalls.pread(fd, buffer, size, offset);
}
inline ssize_t preadv2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  return g_syscalls.preadv2(fd, parts, count, offset, flags);
}
inline int fadvise(int fd, off_t offset, off_t length, int advice) {
  return g_syscalls.fadvise(fd, offset, length, advice);
}
inline long getdents64(int fd, void* buffer, std::size_t size) { return g_syscalls.getdents64(fd, buffer, size); }
inline ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  return g_syscalls.pwrite(fd, buffer, size, offset);
}
inline int ftruncate(int fd, off_t length) { return g_syscalls.ftruncate(fd, length); }
inline int fdatasync(int fd) { return g_syscalls.fdatasync(fd); }
inline int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return g_syscalls.renameat2(fromDir, from, toDir, to, flags);
}
inline int unlinkat(int dirFd, const char* name, int flags) { return g_syscalls.unlinkat(dirFd, name, flags); }
inline int mkdirat(int dirFd, const char* name, mode_t mode) { return g_syscalls.mkdirat(dirFd, name, mode); }
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return g_syscalls.fgetxattr(fd, name, value, size);
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return g_syscalls.fsetxattr(fd, name, value, size, flags);
}
inline ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size) {
  return g_syscalls.getxattr(path, name, value, size);
}
inline ssize_t lgetxattr(const char* path, const char* name, void* value, std::size_t size) {
  return g_syscalls.lgetxattr(path, name, value, size);
}
inline int setxattr(const char* path, const char* name, const void* value, std::size_t size, int flags) {
  return g_syscalls.setxattr(path, name, value, size, flags);
}

}  // namespace sys
