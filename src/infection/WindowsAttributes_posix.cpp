// A file's Windows attributes on a mounted Windows volume: the extended attribute a driver of
// Windows volumes shows them in, or the attributes byte the kernel's FAT driver keeps.
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "infection/FileOpen_posix.h"
#include "infection/InfectionFiles_posix.h"
#include "kit/Syscalls_posix.h"
#include "kit/Trace_posix.h"

using namespace infection_files;

namespace {

// The attributes' four bytes, most significant first.
bool DecodeWindowsAttributes(const std::uint8_t (&bytes)[4], ssize_t length, std::uint32_t& attributes) {
  if (length != 4) return false;
  attributes = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
               std::uint32_t{bytes[3]};
  return true;
}

// The kernel's FAT driver keeps the attributes byte of the entry itself; its ioctls read and write
// it on an open descriptor. Read-only is the write permission too (the driver keeps both in step).
constexpr std::uint32_t kFatReadOnly = 0x01, kFatHidden = 0x02, kFatSystem = 0x04, kFatDirectory = 0x10,
                        kFatArchive = 0x20;
constexpr std::uint32_t kFatSettable = kFatReadOnly | kFatHidden | kFatSystem | kFatArchive;
constexpr std::uint32_t kNormal = 0x80;  // FILE_ATTRIBUTE_NORMAL: none of the others

// A descriptor to read the inode behind the path-only PATH_FD with, for a regular file or a
// folder alone (a device or a pipe is never opened).
CFd ReopenForAttributes(int pathFd) {
  struct stat st;
  if (sys::fstat(pathFd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return CFd();
  char link[32];
  ProcFdPath(link, pathFd);
  return CFd(open(link, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

bool GetFatAttributes(int fd, std::uint32_t& attributes) {
  std::uint32_t fat = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) != 0) return false;
  attributes = fat & (kFatSettable | kFatDirectory);
  if (attributes == 0) attributes = kNormal;
  return true;
}

// Reads the attributes back until they are the ones set: a driver may still be finishing an
// earlier call on the file (ntfs-3g handles a written descriptor's release after its close has
// returned, and that release may write the attributes it had). Bounded: five looks, each
// followed by a pause (5, 10, 20, 40 and 80 ms), then a last one: at most 155 ms for a file.
template <typename Read, typename Write>
bool SetAndConfirm(std::uint32_t attributes, Read read, Write write) {
  long pauseMs = 5;
  bool confirmedOnce = false;
  for (int look = 0; look < 5; ++look) {
    std::uint32_t now = 0;
    if (!read(now)) return false;
    if (now == attributes) {
      // Seen twice, a pause apart: no late call of the driver's came between.
      if (confirmedOnce) return true;
      confirmedOnce = true;
    } else {
      confirmedOnce = false;
      if (!write()) return false;
    }
    const timespec pause = {0, pauseMs * 1000 * 1000};
    nanosleep(&pause, nullptr);
    pauseMs *= 2;
  }
  std::uint32_t now = 0;
  return read(now) && now == attributes;
}

}  // namespace

bool GetWindowsAttributesAt(int dirFd, const char* name, std::uint32_t& attributes) {
  std::uint8_t bytes[4] = {};
  if (name[0] == '\0') {
    if (DecodeWindowsAttributes(bytes, sys::fgetxattr(dirFd, kWindowsAttributesName, bytes, sizeof bytes), attributes))
      return true;
    CFd folder(sys::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.IsValid() && GetFatAttributes(folder.Get(), attributes);
  }
  // No call takes a folder's descriptor and a name: the folder is reached through its magic
  // link, and the entry by its name in it, itself not followed.
  char path[32 + 256];
  const int length = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dirFd, name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  if (DecodeWindowsAttributes(bytes, sys::lgetxattr(path, kWindowsAttributesName, bytes, sizeof bytes), attributes))
    return true;
  CFd pathFd(sys::openat(dirFd, name, O_PATH | kOpenBase));
  if (!pathFd.IsValid()) return false;
  CFd fd = ReopenForAttributes(pathFd.Get());
  return fd.IsValid() && GetFatAttributes(fd.Get(), attributes);
}

bool SetWindowsAttributesAt(const PosixFile& file, std::uint32_t attributes) {
  CFd fd(sys::openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
  struct stat st;
  if (!fd.IsValid() || sys::fstat(fd.Get(), &st) != 0 || !IsSame(st, file)) return false;
  // A path-only descriptor takes no attribute calls; its magic link reaches the very inode.
  char link[32];
  ProcFdPath(link, fd.Get());
  std::uint8_t bytes[4] = {};
  std::uint32_t now = 0;
  if (DecodeWindowsAttributes(bytes, sys::getxattr(link, kWindowsAttributesName, bytes, sizeof bytes), now)) {
    const std::uint8_t wanted[4] = {static_cast<std::uint8_t>(attributes >> 24),
                                    static_cast<std::uint8_t>(attributes >> 16),
                                    static_cast<std::uint8_t>(attributes >> 8), static_cast<std::uint8_t>(attributes)};
    return SetAndConfirm(
        attributes,
        [&](std::uint32_t& value) {
          return DecodeWindowsAttributes(bytes, sys::getxattr(link, kWindowsAttributesName, bytes, sizeof bytes), value);
        },
        [&] {
          if (sys::setxattr(link, kWindowsAttributesName, wanted, sizeof wanted, 0) == 0) return true;
          TraceFailureAt("setxattr", fd.Get(), nullptr);
          return false;
        });
  }
  // The kernel's FAT driver: the attributes it keeps, through a descriptor that only reads.
  CFd open = ReopenForAttributes(fd.Get());
  if (!open.IsValid()) return false;
  std::uint32_t fat = (attributes == kNormal ? 0 : attributes) & kFatSettable;
  const std::uint32_t wanted = fat == 0 ? kNormal : fat;
  return SetAndConfirm(
      wanted,
      [&](std::uint32_t& value) {
        if (!GetFatAttributes(open.Get(), value)) return false;
        value &= ~kFatDirectory;
        if (value == 0) value = kNormal;
        return true;
      },
      [&] {
        if (ioctl(open.Get(), FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0) return true;
        TraceFailureAt("ioctl FAT_IOCTL_SET_ATTRIBUTES", open.Get(), nullptr);
        return false;
      });
}
