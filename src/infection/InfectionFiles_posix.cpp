#include "infection/InfectionFiles_posix.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "infection/FileOpen_posix.h"
#include "infection/PeLayout.h"
#include "kit/Syscalls_posix.h"
#include "kit/Trace_posix.h"

using namespace infection_files;

namespace {

// Ranged reads and writes over a descriptor.
class CPosixFile : public CFileIo {
 public:
  explicit CPosixFile(int fd) : m_fd(fd) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = sys::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        m_readError = errno;
        TraceFailureAt("pread", m_fd, nullptr);
      }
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
      const ssize_t n = sys::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) TraceFailureAt("pwrite", m_fd, nullptr);
        return false;
      }
      done += static_cast<std::size_t>(n);
      m_bWrote = true;
    }
    return true;
  }

  // Whether any byte has been written.
  bool Wrote() const { return m_bWrote; }

  [[nodiscard]] bool Flush() override {
    if (sys::fdatasync(m_fd) == 0) return true;
    TraceFailureAt("fdatasync", m_fd, nullptr);
    return false;
  }

  [[nodiscard]] bool Truncate(std::uint64_t length) override {
    if (sys::ftruncate(m_fd, static_cast<off_t>(length)) == 0) return true;
    TraceFailureAt("ftruncate", m_fd, nullptr);
    return false;
  }

 protected:
  int m_fd;
  int m_readError = 0;
  bool m_bWrote = false;
};

// A file read from its descriptor whose writes and cut are kept in memory: what a repair would
// make of it, for a dry run, and the plan of a repair that a witness is told about before it
// begins (CChangeWitness).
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

// Whether we may give the file its owner's write permission: we own it, or hold CAP_FOWNER.
bool MayChangeMode(const struct stat& st) { return st.st_uid == geteuid() || HasEffectiveCapability(CAP_FOWNER); }

// Sets the permission bits of the file FD holds, or of the inode its path-only descriptor names.
bool SetModeOfInode(int fd, mode_t mode) {
  if (fchmod(fd, mode & 07777) == 0) return true;
  char link[32];
  ProcFdPath(link, fd);
  if (chmod(link, mode & 07777) == 0) return true;
  TraceFailureAt("chmod", fd, nullptr);
  return false;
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

}  // namespace

CFileToExamine::CFileToExamine(const PosixFile& file) {
  int openError = 0;
  m_fd = OpenSame(file, O_RDONLY, m_st, &openError);
  if (!m_fd.IsValid()) {
    m_st = {};
    // Gone since it was listed is not a failure: there is nothing left to examine.
    if (openError != ENOENT) m_nOpenError = openError;
    return;
  }
  if (ExaminedSize(m_st, m_nSize)) m_pBytes = std::make_unique<CPosixFile>(m_fd.Get());
}

CFileToExamine::~CFileToExamine() = default;

int CFileToExamine::ReadError() const {
  return m_pBytes ? static_cast<const CPosixFile&>(*m_pBytes).ReadError() : 0;
}

namespace {

// The first bytes an examination reads, as the read of them would bring them in (the header
// read and the readahead the system adds to a first read).
constexpr off_t kHeadReadAhead = 16384;

// Whether the first bytes of the file FD holds are in memory (or the system cannot tell); when
// not, their reading is begun, and not waited for.
bool HeadInMemory(int fd) {
  std::uint8_t first;
  struct iovec part = {&first, 1};
  if (sys::preadv2(fd, &part, 1, 0, RWF_NOWAIT) >= 0 || errno != EAGAIN) return true;
  return sys::fadvise(fd, 0, kHeadReadAhead, POSIX_FADV_WILLNEED) != 0;
}

ImageVerdict ExamineOpened(CFileToExamine& opened, int* error, struct stat* seen) {
  if (error) *error = opened.OpenError();
  if (seen) {
    if (opened.Opened())
      *seen = opened.Status();
    else
      seen->st_nlink = 0;
  }
  CByteSource* bytes = opened.Bytes();
  if (!bytes) return {};
  const ImageVerdict verdict = ExamineImage(*bytes, opened.Size());
  if (error) *error = opened.ReadError();
  return verdict;
}

}  // namespace

ImageVerdict ExamineFileAt(const PosixFile& file, int* error, struct stat* seen) {
  CFileToExamine opened(file);
  return ExamineOpened(opened, error, seen);
}

bool ExamineFileAtOnceRead(const PosixFile& file, ImageVerdict& verdict, int* error, struct stat* seen) {
  CFileToExamine opened(file);
  if (opened.Opened() && !HeadInMemory(opened.Fd())) return false;
  verdict = ExamineOpened(opened, error, seen);
  return true;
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
    CPlannedFile io(fd.Get(), size);
    return RepairInfectedBytes(io, size);
  }

  CModeGuard mode(file);
  int error = 0;
  CFd fd = OpenForWriting(file, st, error);
  if (!fd.IsValid() && error == EACCES && !(st.st_mode & S_IWUSR) && S_ISREG(st.st_mode) && MayChangeMode(st)) {
    // Only the owner's missing write permission stands in the way: give it for the open, with
    // the mark that tells a later run it was ours (IsMarkedForRepair).
    CFd pathFd(sys::openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
    struct stat now;
    if (pathFd.IsValid() && sys::fstat(pathFd.Get(), &now) == 0 && IsSame(now, file) &&
        SetModeOfInode(pathFd.Get(), now.st_mode | S_IWUSR | ((now.st_mode & S_ISVTX) ? 0 : S_ISVTX))) {
      mode.Changed(now.st_mode & 07777);
      fd = OpenForWriting(file, st, error);
      // Taking the write bit back moves the change time: what follows (a backup's check that
      // nothing changed while it copied) starts from the file as it is now.
      if (fd.IsValid()) {
        mode.RestoreNow(fd.Get());
        if (sys::fstat(fd.Get(), &st) != 0) fd.Reset();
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

bool IsMarkedForRepair(mode_t mode) { return S_ISREG(mode) && (mode & S_ISVTX) && (mode & S_IWUSR); }

mode_t KeptMode(mode_t mode) { return IsMarkedForRepair(mode) ? mode & ~(S_ISVTX | S_IWUSR) : mode; }

bool SetModeAt(const PosixFile& file, mode_t mode) {
  // The descriptor names this very file, no link; a path-only one needs no permission on it.
  CFd fd(sys::openat(file.dirFd, file.pszName, O_PATH | kOpenBase));
  struct stat st;
  if (!fd.IsValid() || sys::fstat(fd.Get(), &st) != 0 || !IsSame(st, file)) return false;
  if ((st.st_mode & 07777) == (mode & 07777)) return true;
  return SetModeOfInode(fd.Get(), mode);
}

