#include "offline/PosixFiles.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <span>

#include "infection/InfectionImage.h"

void CFd::Reset() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

namespace {

// A shared or private mapping of the first SIZE bytes of a file; unmapped when destroyed.
class CMapping {
 public:
  CMapping(int fd, std::uint32_t size, int protection, int flags) : m_size(size) {
    void* p = mmap(nullptr, size, protection, flags, fd, 0);
    m_p = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ~CMapping() {
    if (m_p) munmap(m_p, m_size);
  }
  CMapping(const CMapping&) = delete;
  CMapping& operator=(const CMapping&) = delete;
  bool IsValid() const { return m_p != nullptr; }
  std::span<std::uint8_t> Bytes() const { return {m_p, m_size}; }

 private:
  std::uint8_t* m_p = nullptr;
  std::uint32_t m_size;
};

// Another process may cut a file while it is mapped here (Windows forbids that, Linux does not);
// touching a page past the new end raises SIGBUS. The handler returns to the guarded call, which
// then counts as failed, instead of ending the run in the middle of the walk.
thread_local sigjmp_buf* t_pBusJump = nullptr;

void OnBusError(int signal) {
  if (t_pBusJump) siglongjmp(*t_pBusJump, 1);
  // A bus error outside a guarded call is a real fault: end as the default action would.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void InstallBusHandler() {
  static bool s_installed = false;
  if (s_installed) return;
  struct sigaction action = {};
  action.sa_handler = &OnBusError;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  sigaction(SIGBUS, &action, nullptr);
  s_installed = true;
}

// Runs WORK(ARG) with bus errors turned into a false result. WORK must own nothing that needs
// destroying: a bus error leaves it without unwinding.
bool Guarded(bool (*work)(void*), void* arg) {
  InstallBusHandler();
  sigjmp_buf jump;
  sigjmp_buf* const previous = t_pBusJump;
  if (sigsetjmp(jump, 1) != 0) {
    t_pBusJump = previous;
    return false;
  }
  t_pBusJump = &jump;
  const bool result = work(arg);
  t_pBusJump = previous;
  return result;
}

struct TestWork {
  std::span<const std::uint8_t> view;
  std::uint32_t size;
  bool infected;
  bool viral;
};

bool RunTests(void* arg) {
  auto* w = static_cast<TestWork*>(arg);
  w->infected = IsInfectedImage(w->view, w->size);
  w->viral = IsViralImage(w->view, w->size);
  return true;
}

struct RepairWork {
  std::span<std::uint8_t> view;
  std::uint32_t cut;
  bool viralAfter;
};

bool RunRepair(void* arg) {
  auto* w = static_cast<RepairWork*>(arg);
  if (!RepairInfectedImage(w->view, &w->cut)) return false;
  // What the viral test would say of the file once it is cut (used by a prediction only).
  w->viralAfter = w->cut <= w->view.size() && IsViralImage(w->view.first(w->cut), w->cut);
  return true;
}

// Opens NAME with FLAGS (no links followed, never blocking on a device or a pipe) and checks
// that it is still the regular file EXAMINED describes.
CFd OpenSame(int dirFd, const char* name, int flags, const FileVerdict& examined, struct stat& st) {
  CFd fd(openat(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) return fd;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != examined.device ||
      st.st_ino != examined.inode)
    fd.Reset();
  return fd;
}

// A whole-file view of at most 4 GB minus one byte, the most a 32-bit size can describe.
bool FitsOneView(const struct stat& st) {
  return st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) <= 0xFFFFFFFFull;
}

}  // namespace

void ExamineFileAt(int dirFd, const char* name, dev_t volume, FileVerdict& verdict) {
  verdict = FileVerdict{};
  CFd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) return;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != volume) return;
  verdict.bExamined = true;
  verdict.device = st.st_dev;
  verdict.inode = st.st_ino;
  verdict.mode = st.st_mode;
  verdict.owner = st.st_uid;

  // The size gates come before any mapping. A file of 4 GB or more cannot be viewed whole, as on
  // Windows: it is left alone rather than judged, and perhaps cut, by its first bytes.
  if (!FitsOneView(st)) return;
  const auto size = static_cast<std::uint32_t>(st.st_size);
  if (!InfectedSizeAccepted(size) && !ViralSizeAccepted(size)) return;
  CMapping mapping(fd.Get(), size, PROT_READ, MAP_SHARED);
  if (!mapping.IsValid()) return;
  TestWork work{mapping.Bytes(), size, false, false};
  if (!Guarded(&RunTests, &work)) return;
  verdict.bInfected = work.infected;
  verdict.bViral = work.viral;
}

bool RepairFileAt(int dirFd, const char* name, const FileVerdict& examined, bool predict, bool* viralAfter) {
  if (viralAfter) *viralAfter = false;
  if (!examined.bExamined) return false;
  struct stat st;
  CFd fd = OpenSame(dirFd, name, predict ? O_RDONLY : O_RDWR, examined, st);
  if (!fd.IsValid() || !FitsOneView(st)) return false;
  const auto size = static_cast<std::uint32_t>(st.st_size);
  if (!RepairSizeAccepted(size)) return false;

  if (predict) {
    // The repair would open the file for writing: the volume and the file's mode must allow it
    // (an owner may give himself write permission first, as the walk does).
    struct statvfs volume;
    if (fstatvfs(fd.Get(), &volume) == 0 && (volume.f_flag & ST_RDONLY)) return false;
    if (faccessat(dirFd, name, W_OK, AT_EACCESS) != 0 && st.st_uid != geteuid()) return false;
  }

  RepairWork work{{}, 0, false};
  {
    // A private mapping takes the repair's writes in memory only: the file stays as it is.
    CMapping mapping(fd.Get(), size, PROT_READ | PROT_WRITE, predict ? MAP_PRIVATE : MAP_SHARED);
    if (!mapping.IsValid()) return false;
    work.view = mapping.Bytes();
    if (!Guarded(&RunRepair, &work)) return false;
  }  // unmapped before the file is cut
  if (predict) {
    if (viralAfter) *viralAfter = work.viralAfter;
    return true;
  }
  // The header is rewritten; a failure to cut the file leaves the virus's bytes behind the
  // program's data, outside the image, and is not reported.
  (void)ftruncate(fd.Get(), static_cast<off_t>(work.cut));
  return true;
}

bool DeleteFileAt(int dirFd, const char* name, const FileVerdict& examined, bool predict) {
  if (!examined.bExamined) return false;
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_dev != examined.device || st.st_ino != examined.inode)
    return false;
  // Deleting needs write and search permission on the folder (and a writable volume).
  if (predict) return faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
  return unlinkat(dirFd, name, 0) == 0;
}

bool SetModeAt(int dirFd, const char* name, const FileVerdict& examined, mode_t mode) {
  if (!examined.bExamined) return false;
  // The file was readable when it was examined; its descriptor names this very file, no link.
  struct stat st;
  CFd fd = OpenSame(dirFd, name, O_RDONLY, examined, st);
  if (!fd.IsValid()) return false;
  if ((st.st_mode & 07777) == (mode & 07777)) return true;
  return fchmod(fd.Get(), mode & 07777) == 0;
}
