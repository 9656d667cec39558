// The deletion through a private folder beside the file, and the recovery of such a folder that
// a run ended meanwhile left behind.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "infection/FileOpen_posix.h"
#include "infection/InfectionFiles_posix.h"
#include "kit/Syscalls_posix.h"
#include "kit/Trace_posix.h"

using namespace infection_files;

namespace {

// A private folder beside the file to be deleted, removed when done (when it is empty).
class CPrivateFolder {
 public:
  CPrivateFolder(int dirFd) : m_dirFd(dirFd) {
    for (int attempt = 0; attempt < 8 && !m_fd.IsValid(); ++attempt) {
      std::snprintf(m_name, sizeof m_name, "%s%08lx", kPrivateFolderPrefix, static_cast<unsigned long>(Random()));
      if (sys::mkdirat(dirFd, m_name, 0700) != 0) {
        if (errno == EEXIST) continue;
        TraceFailureAt("mkdirat", dirFd, m_name);
        return;
      }
      m_fd = CFd(sys::openat(dirFd, m_name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | kOpenBase));
      struct stat st;
      if (!m_fd.IsValid() || sys::fstat(m_fd.Get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        // Not the folder just made, or one that cannot be private (a volume whose driver shows
        // every folder as 0777, as ntfs-3g does): it is not used. The name is ours, so it is
        // removed again when it is still an empty folder, and never left behind on the volume.
        m_fd.Reset();
        (void)sys::unlinkat(dirFd, m_name, AT_REMOVEDIR);
        m_name[0] = '\0';
        return;
      }
    }
  }
  ~CPrivateFolder() {
    if (m_fd.IsValid()) (void)sys::unlinkat(m_dirFd, m_name, AT_REMOVEDIR);  // fails unless empty
  }
  CPrivateFolder(const CPrivateFolder&) = delete;
  CPrivateFolder& operator=(const CPrivateFolder&) = delete;
  bool IsValid() const { return m_fd.IsValid(); }
  int Fd() const { return m_fd.Get(); }

 private:
  static std::uint32_t Random() {
    std::uint32_t value = 0;
    CFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid() || read(fd.Get(), &value, sizeof value) != static_cast<ssize_t>(sizeof value))
      value = static_cast<std::uint32_t>(getpid()) * 2654435761u ^ static_cast<std::uint32_t>(time(nullptr));
    return value;
  }

  int m_dirFd;
  CFd m_fd;
  char m_name[32] = {};
};

// Removes the file NAME of DIRFD; a failure is traced.
bool UnlinkTraced(int dirFd, const char* name) {
  if (sys::unlinkat(dirFd, name, 0) == 0) return true;
  TraceFailureAt("unlinkat", dirFd, name);
  return false;
}

bool StatIsSame(int dirFd, const char* name, const PosixFile& file) {
  struct stat st;
  return sys::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSame(st, file);
}

}  // namespace

bool DeleteFileAt(const PosixFile& file, bool predict, CChangeWitness* witness) {
  if (witness && !predict) {
    bool go = false;
    {
      // The witness reads the very inode the deletion checks; the descriptor is closed before the
      // name goes (a FUSE driver keeps an open file's name as a hidden one of its own).
      struct stat now;
      CFd fd = OpenSame(file, O_RDONLY, now);
      go = fd.IsValid() && witness->BeforeChange(fd.Get(), now, nullptr, 0);
    }
    if (!go) return false;
    const bool deleted = DeleteFileAt(file, false, nullptr);
    witness->AfterChange(-1, deleted);
    return deleted;
  }
  struct stat st;
  if (sys::fstatat(file.dirFd, file.pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsSame(st, file)) return false;
  if (predict) {
    // Deleting needs write and search permission on the folder (and a writable volume), a
    // folder and a file that are neither immutable nor append-only, and in a sticky folder
    // the file's or the folder's ownership (or CAP_FOWNER).
    struct stat folder;
    if (sys::fstat(file.dirFd, &folder) != 0) return false;
    if (faccessat(file.dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
    if (IsLockedInode(file.dirFd, "") || IsLockedInode(file.dirFd, file.pszName)) return false;
    if ((folder.st_mode & S_ISVTX) && st.st_uid != geteuid() && folder.st_uid != geteuid() &&
        !HasEffectiveCapability(CAP_FOWNER))
      return false;
    return true;
  }

  // An append-only or immutable folder lets nothing be renamed or removed (nor the private
  // folder once made).
  if (IsLockedInode(file.dirFd, "")) return false;
  CPrivateFolder aside(file.dirFd);
  if (!aside.IsValid()) {
    // No room for the private folder: check and remove as closely as the system allows.
    return StatIsSame(file.dirFd, file.pszName, file) && UnlinkTraced(file.dirFd, file.pszName);
  }
  // Whatever is at the name now moves into the private folder, where no other user can reach
  // it; there it is checked, and removed only when it is the file that was judged. It keeps its
  // name there, so that a run that finds the folder left behind (this one ended meanwhile) puts
  // it back where it was and deals with it there (RecoverPrivateFolder).
  const char* name = file.pszName;
  if (sys::renameat2(file.dirFd, name, aside.Fd(), name, RENAME_NOREPLACE) != 0) {
    TraceFailureAt("renameat2", file.dirFd, name);
    // A file system without the atomic rename: the close check is all there is.
    if (errno != EINVAL && errno != ENOSYS) return false;
    return StatIsSame(file.dirFd, name, file) && UnlinkTraced(file.dirFd, name);
  }
  if (StatIsSame(aside.Fd(), name, file)) return UnlinkTraced(aside.Fd(), name);
  // Another file took the name: it goes back where it was.
  (void)sys::renameat2(aside.Fd(), name, file.dirFd, name, RENAME_NOREPLACE);
  return false;
}

bool IsPrivateFolderName(const char* name) {
  const std::size_t prefix = std::strlen(kPrivateFolderPrefix);
  if (std::strncmp(name, kPrivateFolderPrefix, prefix) != 0 || std::strlen(name) != prefix + 8) return false;
  for (const char* c = name + prefix; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

bool RecoverPrivateFolder(int dirFd, const char* name, std::vector<std::string>& restored, bool& removed) {
  removed = false;
  if (!IsPrivateFolderName(name)) return false;
  struct stat st;
  if (sys::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 ||
      st.st_uid != geteuid())
    return false;
  CFd folder(sys::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | kOpenBase));
  struct stat now;
  if (!folder.IsValid() || sys::fstat(folder.Get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return false;
  // A deletion leaves at most one file in its folder; a few more are taken as they come, and
  // anything else keeps the folder (which the walk then enters like any other).
  constexpr std::size_t kMostEntries = 16;
  std::vector<std::string> names;
  {
    CFd copy(fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0));
    DIR* dir = copy.IsValid() ? fdopendir(copy.Get()) : nullptr;
    if (dir == nullptr) return true;
    (void)copy.Release();  // the stream owns it now
    while (const dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      if (names.size() == kMostEntries) break;
      names.emplace_back(d->d_name);
    }
    closedir(dir);
  }
  for (const std::string& entry : names) {
    struct stat in;
    if (sys::fstatat(folder.Get(), entry.c_str(), &in, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(in.st_mode)) continue;
    // Back under its own name, unless another file has that name now.
    if (sys::renameat2(folder.Get(), entry.c_str(), dirFd, entry.c_str(), RENAME_NOREPLACE) == 0)
      restored.push_back(entry);
    else
      TraceFailureAt("renameat2", folder.Get(), entry.c_str());
  }
  removed = sys::unlinkat(dirFd, name, AT_REMOVEDIR) == 0;  // fails unless empty
  return true;
}
