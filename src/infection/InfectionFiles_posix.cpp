#include "infection/InfectionFiles_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "infection/PeLayout.h"

void CFd::Reset() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

namespace {

// Ranged reads and writes over a descriptor.
class CPosixFile : public CFileIo {
 public:
  explicit CPosixFile(int fd) : m_fd(fd) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) m_readError = errno;
      if (n <= 0) return false;  // an error, or the file ends early (cut meanwhile)
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The errno of the last read that failed (not one that found the file shorter), or 0.
  int ReadError() const { return m_readError; }

  [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
      m_bWrote = true;
    }
    return true;
  }

  // Whether any byte has been written.
  bool Wrote() const { return m_bWrote; }

  [[nodiscard]] bool Flush() override { return fdatasync(m_fd) == 0; }

  [[nodiscard]] bool Truncate(std::uint64_t length) override {
    return ftruncate(m_fd, static_cast<off_t>(length)) == 0;
  }

 protected:
  int m_fd;
  int m_readError = 0;
  bool m_bWrote = false;
};

// A file read from its descriptor whose writes and cut stay in memory: what a repair would make
// of it, for a dry run. The repair writes a few short runs (the note, the header run of at most
// kLargestOneWriteRun bytes, or its two parts); they are kept in fixed buffers.
class CPredictedFile : public CPosixFile {
 public:
  CPredictedFile(int fd, std::uint64_t size) : CPosixFile(fd), m_length(size) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > m_length || out.size() > m_length - offset) return false;
    if (!CPosixFile::ReadAt(offset, out)) return false;
    for (std::size_t p = 0; p < m_nPatches; ++p) {
      const Patch& patch = m_patches[p];
      const std::uint64_t from = std::max(offset, patch.offset);
      const std::uint64_t to = std::min(offset + out.size(), patch.offset + patch.length);
      if (from < to)
        std::memcpy(out.data() + (from - offset), patch.bytes.data() + (from - patch.offset), to - from);
    }
    return true;
  }

  [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (m_nPatches == m_patches.size() || bytes.size() > Patch{}.bytes.size()) return false;
    if (offset > m_length || bytes.size() > m_length - offset) return false;
    Patch& patch = m_patches[m_nPatches++];
    patch.offset = offset;
    patch.length = bytes.size();
    std::memcpy(patch.bytes.data(), bytes.data(), bytes.size());
    return true;
  }

  [[nodiscard]] bool Flush() override { return true; }

  [[nodiscard]] bool Truncate(std::uint64_t length) override {
    if (length > m_length) return false;
    m_length = length;
    return true;
  }

 private:
  struct Patch {
    std::uint64_t offset = 0;
    std::size_t length = 0;
    std::array<std::uint8_t, infection::kLargestOneWriteRun> bytes{};
  };
  std::uint64_t m_length;
  std::array<Patch, 4> m_patches{};
  std::size_t m_nPatches = 0;
};

// A file read from its descriptor whose writes and cut are kept in memory, however many: the
// plan of a repair that a witness is told about before it begins (CChangeWitness).
class CPlannedFile : public CPosixFile {
 public:
  CPlannedFile(int fd, std::uint64_t size) : CPosixFile(fd), m_length(size) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > m_length || out.size() > m_length - offset) return false;
    if (!CPosixFile::ReadAt(offset, out)) return false;
    for (const Patch& patch : m_patches) {  // in the order written: a later write wins
      const std::uint64_t from = std::max(offset, patch.offset);
      const std::uint64_t to = std::min(offset + out.size(), patch.offset + patch.bytes.size());
      if (from < to)
        std::memcpy(out.data() + (from - offset), patch.bytes.data() + (from - patch.offset), to - from);
    }
    return true;
  }

  [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset > m_length || bytes.size() > m_length - offset || m_patches.size() >= 64) return false;
    m_patches.push_back({offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    return true;
  }

  [[nodiscard]] bool Flush() override { return true; }

  [[nodiscard]] bool Truncate(std::uint64_t length) override {
    if (length > m_length) return false;
    m_length = length;
    return true;
  }

  std::uint64_t Length() const { return m_length; }

 private:
  struct Patch {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  std::uint64_t m_length;
  std::vector<Patch> m_patches;
};

constexpr int kOpenBase = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// openat that keeps the file's access time where the system lets us (our own files, or with
// CAP_FOWNER) and falls back to a plain open where it does not.
int OpenKeepingAccessTime(int dirFd, const char* name, int flags) {
  int fd = openat(dirFd, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(dirFd, name, flags);
  return fd;
}

bool IsSame(const struct stat& st, const PosixFile& file) {
  return S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode;
}

// Opens FILE with FLAGS (no links followed, never blocking on a device or a pipe) and checks
// that it is still the regular file the listing gave. ERROR gets the errno of a failed open.
CFd OpenSame(const PosixFile& file, int flags, struct stat& st, int* error = nullptr) {
  CFd fd(OpenKeepingAccessTime(file.dirFd, file.pszName, flags | kOpenBase | O_NONBLOCK));
  if (!fd.IsValid()) {
    if (error) *error = errno;
    return fd;
  }
  if (fstat(fd.Get(), &st) != 0 || !IsSame(st, file)) fd.Reset();
  return fd;
}

// The size of a file the engine may look at (kLargestExaminedSize).
bool ExaminedSize(const struct stat& st, std::uint32_t& size) {
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kLargestExaminedSize) return false;
  size = static_cast<std::uint32_t>(st.st_size);
  return true;
}

// Whether the inode NAME in DIRFD ("" for DIRFD itself) is immutable or append-only: then
// neither its content nor (for a folder) its entries may change, whoever asks.
bool IsLockedInode(int dirFd, const char* name) {
  const int at = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  struct statx sx = {};
  constexpr std::uint64_t kLocks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (statx(dirFd, name, at, STATX_TYPE, &sx) == 0 && (sx.stx_attributes_mask & kLocks) == kLocks)
    return (sx.stx_attributes & kLocks) != 0;
  // The file system does not say through statx: ask for the inode flags themselves.
  CFd fd(openat(dirFd, name[0] == '\0' ? "." : name, O_RDONLY | O_NONBLOCK | kOpenBase));
  if (!fd.IsValid()) return false;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
  int flags = 0;
  if (ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// The file's magic link in /proc: opening it reaches the very inode a descriptor holds.
void ProcFdPath(char (&path)[32], int fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }

// Opens FILE for reading and writing without O_NONBLOCK, so that a lease on it is broken, not
// a reason to fail. The name is first opened as a path only (which neither blocks nor breaks a
// lease), checked to be the regular file FILE names, and then that inode is opened through its
// magic link, so nothing swapped into the name (a pipe, a device) is ever opened. Without /proc
// the name is opened non-blocking; a lease then refuses the open, and the file is left.
CFd OpenForWriting(const PosixFile& file, struct stat& st, int& error) {
  error = 0;
  CFd pathFd(openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
  if (!pathFd.IsValid()) {
    error = errno;
    return CFd();
  }
  if (fstat(pathFd.Get(), &st) != 0 || !IsSame(st, file)) return CFd();
  char link[32];
  ProcFdPath(link, pathFd.Get());
  CFd fd(OpenKeepingAccessTime(AT_FDCWD, link, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid() && errno == ENOENT) {
    fd = CFd(OpenKeepingAccessTime(file.dirFd, file.pszName, O_RDWR | O_NONBLOCK | kOpenBase));
    if (fd.IsValid()) (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  }
  if (!fd.IsValid()) {
    error = errno;
    return fd;
  }
  struct stat now;
  if (fstat(fd.Get(), &now) != 0 || !IsSame(now, file)) fd.Reset();
  return fd;
}

// Whether we may give the file its owner's write permission: we own it, or hold CAP_FOWNER.
bool MayChangeMode(const struct stat& st) { return st.st_uid == geteuid() || HasEffectiveCapability(CAP_FOWNER); }

// Sets the permission bits of the file FD holds, or of the inode its path-only descriptor names.
bool SetModeOfInode(int fd, mode_t mode) {
  if (fchmod(fd, mode & 07777) == 0) return true;
  char link[32];
  ProcFdPath(link, fd);
  return chmod(link, mode & 07777) == 0;
}

// Puts the mode of a file back when it was changed for its repair, on every path.
class CModeGuard {
 public:
  CModeGuard(const PosixFile& file) : m_file(file) {}
  ~CModeGuard() {
    if (m_bChanged) SetModeAt(m_file, m_kept);
  }
  CModeGuard(const CModeGuard&) = delete;
  CModeGuard& operator=(const CModeGuard&) = delete;
  void Changed(mode_t kept) {
    m_kept = kept;
    m_bChanged = true;
  }
  // Puts the mode back now, through FD, the file opened for writing: the descriptor keeps its
  // write access, so the repair writes on, and an end of the run meanwhile leaves the mode as
  // it was.
  void RestoreNow(int fd) {
    if (m_bChanged && SetModeOfInode(fd, m_kept)) m_bChanged = false;
  }

 private:
  const PosixFile& m_file;
  mode_t m_kept = 0;
  bool m_bChanged = false;
};

// The prediction of OpenForWriting (and of the mode change it may need) for a file opened for
// reading as FD.
bool WouldOpenForWriting(const PosixFile& file, int fd, const struct stat& st) {
  struct statvfs volume;
  if (fstatvfs(fd, &volume) == 0 && (volume.f_flag & ST_RDONLY)) return false;
  if (IsLockedInode(fd, "")) return false;
  if (faccessat(file.dirFd, file.pszName, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return true;
  return !(st.st_mode & S_IWUSR) && MayChangeMode(st);
}

// A private folder beside the file to be deleted, removed when done (when it is empty).
class CPrivateFolder {
 public:
  CPrivateFolder(int dirFd) : m_dirFd(dirFd) {
    for (int attempt = 0; attempt < 8 && !m_fd.IsValid(); ++attempt) {
      std::snprintf(m_name, sizeof m_name, "%s%08lx", kPrivateFolderPrefix, static_cast<unsigned long>(Random()));
      if (mkdirat(dirFd, m_name, 0700) != 0) {
        if (errno == EEXIST) continue;
        return;
      }
      m_fd = CFd(openat(dirFd, m_name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | kOpenBase));
      struct stat st;
      if (!m_fd.IsValid() || fstat(m_fd.Get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        // Not the folder just made, or one that cannot be private (a volume whose driver shows
        // every folder as 0777, as ntfs-3g does): it is not used. The name is ours, so it is
        // removed again when it is still an empty folder, and never left behind on the volume.
        m_fd.Reset();
        (void)unlinkat(dirFd, m_name, AT_REMOVEDIR);
        m_name[0] = '\0';
        return;
      }
    }
  }
  ~CPrivateFolder() {
    if (m_fd.IsValid()) (void)unlinkat(m_dirFd, m_name, AT_REMOVEDIR);  // fails unless empty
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

bool StatIsSame(int dirFd, const char* name, const PosixFile& file) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSame(st, file);
}

}  // namespace

bool HasEffectiveCapability(int cap) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  const int word = cap / 32;
  if (word < 0 || word >= _LINUX_CAPABILITY_U32S_3) return false;
  return (data[word].effective & (1u << (cap % 32))) != 0;
}

ImageVerdict ExamineFileAt(const PosixFile& file, int* error, struct stat* seen) {
  if (error) *error = 0;
  if (seen) seen->st_nlink = 0;
  struct stat st;
  int openError = 0;
  CFd fd = OpenSame(file, O_RDONLY, st, &openError);
  if (!fd.IsValid()) {
    // Gone since it was listed is not a failure: there is nothing left to examine.
    if (error && openError != ENOENT) *error = openError;
    return {};
  }
  if (seen) *seen = st;
  std::uint32_t size = 0;
  if (!ExaminedSize(st, size)) return {};
  CPosixFile io(fd.Get());
  const ImageVerdict verdict = ExamineImage(io, size);
  if (error) *error = io.ReadError();
  return verdict;
}

RepairResult RepairFileAt(const PosixFile& file, bool predict, CChangeWitness* witness) {
  RepairResult r;
  r.reason = RepairReason::OpenFailed;
  struct stat st = {};
  if (predict) {
    CFd fd = OpenSame(file, O_RDONLY, st);
    std::uint32_t size = 0;
    if (!fd.IsValid() || !WouldOpenForWriting(file, fd.Get(), st)) return r;
    if (!ExaminedSize(st, size)) {
      r.reason = RepairReason::ReadFailed;
      return r;
    }
    CPredictedFile io(fd.Get(), size);
    return RepairInfectedBytes(io, size);
  }

  CModeGuard mode(file);
  int error = 0;
  CFd fd = OpenForWriting(file, st, error);
  if (!fd.IsValid() && error == EACCES && !(st.st_mode & S_IWUSR) && S_ISREG(st.st_mode) && MayChangeMode(st)) {
    // Only the owner's missing write permission stands in the way: give it for the open, with
    // the mark that tells a later run it was ours (IsMarkedForRepair).
    CFd pathFd(openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
    struct stat now;
    if (pathFd.IsValid() && fstat(pathFd.Get(), &now) == 0 && IsSame(now, file) &&
        SetModeOfInode(pathFd.Get(), now.st_mode | S_IWUSR | ((now.st_mode & S_ISVTX) ? 0 : S_ISVTX))) {
      mode.Changed(now.st_mode & 07777);
      fd = OpenForWriting(file, st, error);
      // Taking the write bit back moves the change time: what follows (a backup's check that
      // nothing changed while it copied) starts from the file as it is now.
      if (fd.IsValid()) {
        mode.RestoreNow(fd.Get());
        if (fstat(fd.Get(), &st) != 0) fd.Reset();
      }
    }
  }
  if (!fd.IsValid()) return r;
  std::uint32_t size = 0;
  if (!ExaminedSize(st, size)) {
    r.reason = RepairReason::ReadFailed;
    return r;
  }
  CPosixFile io(fd.Get());
  if (witness) {
    // What the repair will make of the file is worked out over this descriptor first, and the
    // file is repaired only when that plan holds and the witness agrees: a file is never changed
    // unless the witness was told. A plan that refuses is the repair's own answer (the same
    // bytes, the same decisions), except that a plan whose writes did not go is a file left.
    CPlannedFile plan(fd.Get(), size);
    const RepairResult planned = RepairInfectedBytes(plan, size);
    if (!planned.Succeeded()) {
      if (planned.reason != RepairReason::WriteFailed) r = planned;
      return r;
    }
    if (!witness->BeforeChange(fd.Get(), st, &plan, plan.Length())) return r;
  }
  r = RepairInfectedBytes(io, size);
  if (witness) witness->AfterChange(fd.Get(), r.Succeeded() || io.Wrote());
  // A driver may open a file for writing and then refuse the writes (fusefat refuses those it
  // does not support, with EPERM): the file is as it was, so it is one that could not be worked
  // on, and never deleted for it.
  if (r.reason == RepairReason::WriteFailed && !io.Wrote()) r.reason = RepairReason::OpenFailed;
  return r;
}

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
  if (fstatat(file.dirFd, file.pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsSame(st, file)) return false;
  if (predict) {
    // Deleting needs write and search permission on the folder (and a writable volume), a
    // folder and a file that are neither immutable nor append-only, and in a sticky folder
    // the file's or the folder's ownership (or CAP_FOWNER).
    struct stat folder;
    if (fstat(file.dirFd, &folder) != 0) return false;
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
    return StatIsSame(file.dirFd, file.pszName, file) && unlinkat(file.dirFd, file.pszName, 0) == 0;
  }
  // Whatever is at the name now moves into the private folder, where no other user can reach
  // it; there it is checked, and removed only when it is the file that was judged. It keeps its
  // name there, so that a run that finds the folder left behind (this one ended meanwhile) puts
  // it back where it was and deals with it there (RecoverPrivateFolder).
  const char* name = file.pszName;
  if (renameat2(file.dirFd, name, aside.Fd(), name, RENAME_NOREPLACE) != 0) {
    // A file system without the atomic rename: the close check is all there is.
    if (errno != EINVAL && errno != ENOSYS) return false;
    return StatIsSame(file.dirFd, name, file) && unlinkat(file.dirFd, name, 0) == 0;
  }
  if (StatIsSame(aside.Fd(), name, file)) return unlinkat(aside.Fd(), name, 0) == 0;
  // Another file took the name: it goes back where it was.
  (void)renameat2(aside.Fd(), name, file.dirFd, name, RENAME_NOREPLACE);
  return false;
}

bool IsMarkedForRepair(mode_t mode) { return S_ISREG(mode) && (mode & S_ISVTX) && (mode & S_IWUSR); }

mode_t KeptMode(mode_t mode) { return IsMarkedForRepair(mode) ? mode & ~(S_ISVTX | S_IWUSR) : mode; }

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
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 ||
      st.st_uid != geteuid())
    return false;
  CFd folder(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | kOpenBase));
  struct stat now;
  if (!folder.IsValid() || fstat(folder.Get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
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
    if (fstatat(folder.Get(), entry.c_str(), &in, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(in.st_mode)) continue;
    // Back under its own name, unless another file has that name now.
    if (renameat2(folder.Get(), entry.c_str(), dirFd, entry.c_str(), RENAME_NOREPLACE) == 0) restored.push_back(entry);
  }
  removed = unlinkat(dirFd, name, AT_REMOVEDIR) == 0;  // fails unless empty
  return true;
}

bool SetModeAt(const PosixFile& file, mode_t mode) {
  // The descriptor names this very file, no link; a path-only one needs no permission on it.
  CFd fd(openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
  struct stat st;
  if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !IsSame(st, file)) return false;
  if ((st.st_mode & 07777) == (mode & 07777)) return true;
  return SetModeOfInode(fd.Get(), mode);
}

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
  if (fstat(pathFd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return CFd();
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
// returned, and that release may write the attributes it had). Bounded: five looks, the pauses
// between them 5, 10, 20 and 40 ms.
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
    if (DecodeWindowsAttributes(bytes, fgetxattr(dirFd, kWindowsAttributesName, bytes, sizeof bytes), attributes))
      return true;
    CFd folder(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.IsValid() && GetFatAttributes(folder.Get(), attributes);
  }
  // No call takes a folder's descriptor and a name: the folder is reached through its magic
  // link, and the entry by its name in it, itself not followed.
  char path[32 + 256];
  const int length = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dirFd, name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  if (DecodeWindowsAttributes(bytes, lgetxattr(path, kWindowsAttributesName, bytes, sizeof bytes), attributes))
    return true;
  CFd pathFd(openat(dirFd, name, O_PATH | kOpenBase));
  if (!pathFd.IsValid()) return false;
  CFd fd = ReopenForAttributes(pathFd.Get());
  return fd.IsValid() && GetFatAttributes(fd.Get(), attributes);
}

bool SetWindowsAttributesAt(const PosixFile& file, std::uint32_t attributes) {
  CFd fd(openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
  struct stat st;
  if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !IsSame(st, file)) return false;
  // A path-only descriptor takes no attribute calls; its magic link reaches the very inode.
  char link[32];
  ProcFdPath(link, fd.Get());
  std::uint8_t bytes[4] = {};
  std::uint32_t now = 0;
  if (DecodeWindowsAttributes(bytes, getxattr(link, kWindowsAttributesName, bytes, sizeof bytes), now)) {
    const std::uint8_t wanted[4] = {static_cast<std::uint8_t>(attributes >> 24),
                                    static_cast<std::uint8_t>(attributes >> 16),
                                    static_cast<std::uint8_t>(attributes >> 8), static_cast<std::uint8_t>(attributes)};
    return SetAndConfirm(
        attributes,
        [&](std::uint32_t& value) {
          return DecodeWindowsAttributes(bytes, getxattr(link, kWindowsAttributesName, bytes, sizeof bytes), value);
        },
        [&] { return setxattr(link, kWindowsAttributesName, wanted, sizeof wanted, 0) == 0; });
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
      [&] { return ioctl(open.Get(), FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0; });
}
