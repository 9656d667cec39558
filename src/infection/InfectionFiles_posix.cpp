#include "infection/InfectionFiles_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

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
      if (n <= 0) return false;  // an error, or the file ends early (cut meanwhile)
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  [[nodiscard]] bool Flush() override { return fdatasync(m_fd) == 0; }

  [[nodiscard]] bool Truncate(std::uint64_t length) override {
    return ftruncate(m_fd, static_cast<off_t>(length)) == 0;
  }

 protected:
  int m_fd;
};

// A file read from its descriptor whose writes and cut stay in memory: what a repair would make
// of it, for a dry run. The repair writes a few short runs; they are kept in fixed buffers.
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
    std::array<std::uint8_t, 256> bytes{};
  };
  std::uint64_t m_length;
  std::array<Patch, 4> m_patches{};
  std::size_t m_nPatches = 0;
};

// Opens FILE with FLAGS (no links followed, never blocking on a device or a pipe) and checks
// that it is still the regular file the listing gave.
CFd OpenSame(const PosixFile& file, int flags, struct stat& st) {
  CFd fd(openat(file.dirFd, file.pszName, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) return fd;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.device || st.st_ino != file.inode)
    fd.Reset();
  return fd;
}

// The size of a file the engine may look at: below 4 GB, as the virus's raw offsets are 32 bits.
bool ExaminedSize(const struct stat& st, std::uint32_t& size) {
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFull) return false;
  size = static_cast<std::uint32_t>(st.st_size);
  return true;
}

}  // namespace

ImageVerdict ExamineFileAt(const PosixFile& file) {
  struct stat st;
  CFd fd = OpenSame(file, O_RDONLY, st);
  std::uint32_t size = 0;
  if (!fd.IsValid() || !ExaminedSize(st, size)) return {};
  CPosixFile io(fd.Get());
  return ExamineImage(io, size);
}

RepairResult RepairFileAt(const PosixFile& file, bool predict) {
  RepairResult r;
  r.reason = RepairReason::OpenFailed;
  struct stat st;
  CFd fd = OpenSame(file, predict ? O_RDONLY : O_RDWR, st);
  if (!fd.IsValid()) return r;
  std::uint32_t size = 0;
  if (!ExaminedSize(st, size)) {
    r.reason = RepairReason::ReadFailed;
    return r;
  }
  if (!predict) {
    CPosixFile io(fd.Get());
    return RepairInfectedBytes(io, size);
  }
  // The repair would open the file for writing: the volume and the file's mode must allow it
  // (an owner may give himself write permission first, as the walk does).
  struct statvfs volume;
  if (fstatvfs(fd.Get(), &volume) == 0 && (volume.f_flag & ST_RDONLY)) return r;
  if (faccessat(file.dirFd, file.pszName, W_OK, AT_EACCESS) != 0 && st.st_uid != geteuid()) return r;
  CPredictedFile io(fd.Get(), size);
  return RepairInfectedBytes(io, size);
}

bool DeleteFileAt(const PosixFile& file, bool predict) {
  struct stat st;
  if (fstatat(file.dirFd, file.pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_dev != file.device || st.st_ino != file.inode)
    return false;
  // Deleting needs write and search permission on the folder (and a writable volume).
  if (predict) return faccessat(file.dirFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
  return unlinkat(file.dirFd, file.pszName, 0) == 0;
}

bool SetModeAt(const PosixFile& file, mode_t mode) {
  // The file was readable when it was examined; its descriptor names this very file, no link.
  struct stat st;
  CFd fd = OpenSame(file, O_RDONLY, st);
  if (!fd.IsValid()) return false;
  if ((st.st_mode & 07777) == (mode & 07777)) return true;
  return fchmod(fd.Get(), mode & 07777) == 0;
}
