// The infection tests, the repair and the deletion on Linux, over one folder's descriptor and an
// entry name: the twin of InfectionFiles_win32.cpp. Every open refuses symbolic links
// (O_NOFOLLOW) and checks that it reached the regular file the listing gave (its device and
// inode), and every descriptor is owned by one object and released on every path. No file is
// mapped: the engine reads its few ranges with pread, so a file cut meanwhile is a read that
// fails, not a bus error.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "infection/InfectionImage.h"

// A file descriptor, closed when destroyed.
class CFd {
 public:
  CFd() = default;
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() { Reset(); }
  CFd(CFd&& other) noexcept : m_fd(other.Release()) {}
  CFd& operator=(CFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = other.Release();
    }
    return *this;
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;

  bool IsValid() const { return m_fd >= 0; }
  int Get() const { return m_fd; }
  [[nodiscard]] int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset();

 private:
  int m_fd = -1;
};

// The file a listing gave: its folder's descriptor, its name there, and what identifies it.
struct PosixFile {
  int dirFd = -1;
  const char* pszName = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens the file (read only, no links, no blocking), checks that it is the regular file FILE
// names and runs both tests over one set of reads. A file that can't be opened or read, or of
// 4 GB or more, is neither.
ImageVerdict ExamineFileAt(const PosixFile& file);

// Repairs the file in place when it is still the one FILE names and its bytes still show the
// infection. With PREDICT the file is opened for reading only and the repair's writes and cut
// stay in memory: the answer is what the repair would do, and the file is not changed.
RepairResult RepairFileAt(const PosixFile& file, bool predict);

// Deletes the file when it is still the one FILE names. With PREDICT nothing is deleted; the
// answer says whether the folder would let the deletion happen.
bool DeleteFileAt(const PosixFile& file, bool predict);

// Sets the permission bits of the file (still the one FILE names) to MODE; false on failure.
bool SetModeAt(const PosixFile& file, mode_t mode);
