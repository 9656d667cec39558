// The infection tests, the repair and the deletion on Linux, over one folder's descriptor and an
// entry name: the twin of InfectionFiles_win32.cpp. Every open refuses symbolic links
// (O_NOFOLLOW), non-regular files and files of another file system, and every descriptor and
// mapping is owned by one object and released on every path.
#pragma once
#include <sys/types.h>

#include <cstdint>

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
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset();

 private:
  int m_fd = -1;
};

// What one examination of a file found. Both tests run over one open and one mapping, so a file
// costs one open, its header reads and one close.
struct FileVerdict {
  bool bExamined = false;  // opened, a regular file of the volume
  bool bInfected = false;
  bool bViral = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
};

// Opens NAME in the folder DIRFD (read only, no links, no blocking), checks that it is a regular
// file on VOLUME and runs the infected and the viral test over a read-only mapping.
void ExamineFileAt(int dirFd, const char* name, dev_t volume, FileVerdict& verdict);

// Repairs NAME in place when it is still the file that EXAMINED describes. With PREDICT only the
// answer is computed, over a private copy of the mapping, and the file is not changed; *VIRALAFTER
// then says whether the repaired file would be viral.
bool RepairFileAt(int dirFd, const char* name, const FileVerdict& examined, bool predict, bool* viralAfter);

// Deletes NAME when it is still the file that EXAMINED describes. With PREDICT nothing is deleted;
// the answer says whether the folder would let the deletion happen.
bool DeleteFileAt(int dirFd, const char* name, const FileVerdict& examined, bool predict);

// Sets the permission bits of NAME (still the file EXAMINED describes) to MODE; false on failure.
bool SetModeAt(int dirFd, const char* name, const FileVerdict& examined, mode_t mode);
