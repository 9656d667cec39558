#include "kit/Syscalls_posix.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <sys/xattr.h>

#include <cerrno>

namespace sys {

namespace {

int SystemOpenat(int dirFd, const char* name, int flags, mode_t mode) { return ::openat(dirFd, name, flags, mode); }

int SystemOpenat2(int dirFd, const char* name, const struct open_how* how, std::size_t size) {
#ifdef SYS_openat2
  return static_cast<int>(::syscall(SYS_openat2, dirFd, name, how, size));
#else
  (void)dirFd, (void)name, (void)how, (void)size;
  errno = ENOSYS;
  return -1;
#endif
}

int SystemStatx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) {
  return ::statx(dirFd, name, flags, mask, out);
}
int SystemFstat(int fd, struct stat* out) { return ::fstat(fd, out); }
int SystemFstatat(int dirFd, const char* name, struct stat* out, int flags) {
  return ::fstatat(dirFd, name, out, flags);
}
ssize_t SystemPread(int fd, void* buffer, std::size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); }
ssize_t SystemPreadv2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  return ::preadv2(fd, parts, count, offset, flags);
}
int SystemFadvise(int fd, off_t offset, off_t length, int advice) {
  return ::posix_fadvise(fd, offset, length, advice);
}
long SystemGetdents64(int fd, void* buffer, std::size_t size) { return ::syscall(SYS_getdents64, fd, buffer, size); }
ssize_t SystemPwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  return ::pwrite(fd, buffer, size, offset);
}
int SystemFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SystemFdatasync(int fd) { return ::fdatasync(fd); }
int SystemRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return ::renameat2(fromDir, from, toDir, to, flags);
}
int SystemUnlinkat(int dirFd, const char* name, int flags) { return ::unlinkat(dirFd, name, flags); }
int SystemMkdirat(int dirFd, const char* name, mode_t mode) { return ::mkdirat(dirFd, name, mode); }
ssize_t SystemFgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int SystemFsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
ssize_t SystemGetxattr(const char* path, const char* name, void* value, std::size_t size) {
  return ::getxattr(path, name, value, size);
}
ssize_t SystemLgetxattr(const char* path, const char* name, void* value, std::size_t size) {
  return ::lgetxattr(path, name, value, size);
}
int SystemSetxattr(const char* path, const char* name, const void* value, std::size_t size, int flags) {
  return ::setxattr(path, name, value, size, flags);
}

constexpr Syscalls kSystem = {
    &SystemOpenat,    &SystemOpenat2,    &SystemStatx,     &SystemFstat,     &SystemFstatat,
    &SystemPread,     &SystemPreadv2,    &SystemFadvise,   &SystemGetdents64, &SystemPwrite,    &SystemFtruncate, &SystemFdatasync,
    &SystemRenameat2, &SystemUnlinkat,   &SystemMkdirat,   &SystemFgetxattr, &SystemFsetxattr,
    &SystemGetxattr,  &SystemLgetxattr,  &SystemSetxattr,
};

}  // namespace

Syscalls g_syscalls = kSystem;

const Syscalls& SystemSyscalls() { return kSystem; }

}  // namespace sys
