// The POSIX infection files under system calls that fail on demand (the table in
// kit/Syscalls_posix.h): a rename the file system does not have, a write refused after the open,
// a read that fails half way, a flush or a cut that fails; the failure trace, which names the
// call and the path and never reaches the log; the walk reading ahead, where what a worker saw
// of a folder or a file is no longer what the walk finds; and the restore's rename, which must
// find the file it puts in place whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SampleBuilder.h"
#include "infection/InfectionFiles_posix.h"
#include "kit/Syscalls_posix.h"
#include "kit/Trace_posix.h"
#include "offline/Backup_posix.h"
#include "offline/ExitStatus.h"
#include "offline/Restore.h"
#include "offline/Sha256.h"
#include "run/Log.h"
#include "run/RunState.h"
#include "scan/WalkHost_posix.h"

namespace fs = std::filesystem;

namespace {

// What the replacements below fail: the Nth call of theirs (from 1; 0: none; -1: every one) with
// g_error. g_calls counts their calls.
int g_failAt = 0;
int g_error = 0;
int g_calls = 0;

bool FailsNow() { return ++g_calls == g_failAt || g_failAt < 0; }

ssize_t RefusingPwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  if (FailsNow()) {
    errno = g_error;
    return -1;
  }
  return sys::SystemSyscalls().pwrite(fd, buffer, size, offset);
}
ssize_t FailingPread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (FailsNow()) {
    errno = g_error;
    return -1;
  }
  return sys::SystemSyscalls().pread(fd, buffer, size, offset);
}
int FailingFdatasync(int fd) {
  if (FailsNow()) {
    errno = g_error;
    return -1;
  }
  return sys::SystemSyscalls().fdatasync(fd);
}
int FailingFtruncate(int fd, off_t length) {
  if (FailsNow()) {
    errno = g_error;
    return -1;
  }
  return sys::SystemSyscalls().ftruncate(fd, length);
}
int FailingRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (FailsNow()) {
    errno = g_error;
    return -1;
  }
  return sys::SystemSyscalls().renameat2(fromDir, from, toDir, to, flags);
}

std::string g_log, g_trace;
void CaptureLog(const char* line, std::size_t length) { g_log.append(line, length); }
void CaptureTrace(const char* line) { g_trace += line; }

class SystemCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cleavix-syscalls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_dirFd = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(m_dirFd, 0);
    ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(3, 80000), sample::InfectKnobs{}, m_infected));
    g_failAt = g_calls = g_error = 0;
    g_log.clear();
    g_trace.clear();
  }
  void TearDown() override {
    SetTraceWriter(nullptr);
    close(m_dirFd);
    fs::remove_all(m_dir);
  }

  // Writes the infected file NAME and gives what names it for the infection files.
  PosixFile Put(const char* name) {
    EXPECT_TRUE(sample::WriteFileBytes((m_dir / name).string(), m_infected));
    struct stat st = {};
    EXPECT_EQ(fstatat(m_dirFd, name, &st, AT_SYMLINK_NOFOLLOW), 0);
    return {m_dirFd, name, st.st_dev, st.st_ino};
  }
  sample::Bytes Read(const char* name) {
    sample::Bytes b;
    sample::ReadFileBytes((m_dir / name).string(), b);
    return b;
  }
  bool NoPrivateFolderLeft() {
    for (const fs::directory_entry& e : fs::directory_iterator(m_dir))
      if (IsPrivateFolderName(e.path().filename().c_str())) return false;
    return true;
  }

  fs::path m_dir;
  int m_dirFd = -1;
  sample::Bytes m_infected;
};

TEST_F(SystemCallsTest, TheOverrideGivesTheSystemsCallsBack) {
  {
    sys::CSyscallOverride calls;
    calls->pwrite = &RefusingPwrite;
    EXPECT_EQ(sys::g_syscalls.pwrite, &RefusingPwrite);
  }
  EXPECT_EQ(sys::g_syscalls.pwrite, sys::SystemSyscalls().pwrite);
}

// ntfs-3g as the restore sees it: every file has Windows attributes (the archive bit once written),
// and a rename gives the file the archive bit. The attributes are kept here by inode; the rename
// also notes what the file it moves has at that instant.
std::map<std::pair<dev_t, ino_t>, std::uint32_t> g_ntfsAttributes;
struct RenameSeen {
  bool bSeen = false;
  struct stat st = {};
  std::uint32_t dwAttributes = 0;
} g_renameSeen;
int g_renameError = 0;

std::uint32_t& NtfsAttributesOf(const struct stat& st) {
  return g_ntfsAttributes.try_emplace({st.st_dev, st.st_ino}, 0x20u).first->second;
}
ssize_t NtfsGetxattr(const char* path, const char* name, void* value, std::size_t size) {
  struct stat st;
  if (std::strcmp(name, kWindowsAttributesName) != 0 || stat(path, &st) != 0)
    return sys::SystemSyscalls().getxattr(path, name, value, size);
  if (size < 4) return errno = ERANGE, -1;
  const std::uint32_t a = NtfsAttributesOf(st);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                                 static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
  std::memcpy(value, bytes, 4);
  return 4;
}
int NtfsSetxattr(const char* path, const char* name, const void* value, std::size_t size, int flags) {
  struct stat st;
  if (std::strcmp(name, kWindowsAttributesName) != 0 || stat(path, &st) != 0)
    return sys::SystemSyscalls().setxattr(path, name, value, size, flags);
  if (size != 4) return errno = EINVAL, -1;
  const auto* b = static_cast<const std::uint8_t*>(value);
  NtfsAttributesOf(st) = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  return 0;
}
int NtfsRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  g_renameSeen.bSeen = fstatat(fromDir, from, &g_renameSeen.st, AT_SYMLINK_NOFOLLOW) == 0;
  if (g_renameSeen.bSeen) g_renameSeen.dwAttributes = NtfsAttributesOf(g_renameSeen.st);
  if (g_renameError) return errno = g_renameError, -1;
  const int renamed = sys::SystemSyscalls().renameat2(fromDir, from, toDir, to, flags);
  if (renamed == 0 && g_renameSeen.bSeen) NtfsAttributesOf(g_renameSeen.st) |= 0x20;
  return renamed;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file the cleaner deleted comes back read-only, hidden and system: the name it is renamed to
// shows it with its mode, times and attributes already, so that a kill right after the rename
// leaves nothing to finish but what the rename itself changed (the archive bit, taken away next).
// A copy of it that a killed restore left under the restore's own name, already given its
// owner, is made again; a rename that fails leaves neither the file nor that name.
TEST_F(SystemCallsTest, TheRestoreRenamesAFileThatIsWhole) {
  const std::string original(70000, 'q');
  CSha256 sha;
  sha.Update(original.data(), original.size());
  BackupRecord r;
  r.nSeq = 1;
  r.strFile = "00000001";
  r.bDelete = true;
  r.strRoot = (m_dir / "vol").string();
  r.strBelow = "Windows/sys.exe";
  r.strShown = r.strRoot + "/" + r.strBelow;
  r.nSize = original.size();
  r.strSha256 = sha.FinishHex();
  r.strResult = r.strDone = kResultGone;
  r.bDone = r.bChanged = true;
  r.nMode = 0444;
  r.nUid = geteuid() == 0 ? 4321 : geteuid();
  r.nGid = geteuid() == 0 ? 4321 : getegid();
  r.atime = {1262304000, 123456789};
  r.mtime = {1167609600, 5};
  r.bAttributes = true;
  r.dwAttributes = 0x07;  // read-only, hidden, system; no archive bit
  fs::create_directories(m_dir / "vol" / "Windows");
  fs::create_directories(m_dir / "backup");
  ASSERT_TRUE(sample::WriteFileBytes((m_dir / "backup" / r.strFile).string(),
                                     sample::Bytes(original.begin(), original.end())));
  {
    std::FILE* f = std::fopen((m_dir / "backup" / kManifestName).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = std::string(kManifestHeader) + "\n" + CopyLine(r) + DoneLine(r);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
  }
  const fs::path place = m_dir / "vol" / r.strBelow;
  const fs::path temp = m_dir / "vol" / "Windows" / (".cleavix-restore-1-" + r.strSha256.substr(0, 16));
  OfflineOptions options;
  options.strRestore = (m_dir / "backup").string();
  options.bQuiet = true;

  sys::CSyscallOverride calls;
  calls->getxattr = &NtfsGetxattr;
  calls->setxattr = &NtfsSetxattr;
  calls->renameat2 = &NtfsRenameat2;
  for (int error : {EIO, 0}) {
    SCOPED_TRACE(error);
    // What a restore killed right before its rename leaves.
    ASSERT_TRUE(sample::WriteFileBytes(temp.string(), sample::Bytes(original.begin(), original.end())));
    ASSERT_EQ(chown(temp.c_str(), r.nUid, r.nGid), 0);
    ASSERT_EQ(chmod(temp.c_str(), 0444), 0);
    g_renameSeen = RenameSeen{};
    g_renameError = error;
    EXPECT_EQ(RunRestore(options), error ? kExitLeft : kExitRemoved);
    ASSERT_TRUE(g_renameSeen.bSeen);
    const struct stat& seen = g_renameSeen.st;
    EXPECT_EQ(seen.st_mode & 07777, r.nMode);
    EXPECT_EQ(seen.st_uid, r.nUid);
    EXPECT_EQ(seen.st_gid, r.nGid);
    EXPECT_EQ(static_cast<std::uint64_t>(seen.st_size), r.nSize);
    EXPECT_TRUE(SameTime(seen.st_atim, r.atime));
    EXPECT_TRUE(SameTime(seen.st_mtim, r.mtime));
    EXPECT_EQ(g_renameSeen.dwAttributes, r.dwAttributes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    EXPECT_EQ(fs::exists(fs::symlink_status(place)), error == 0);
  }
  struct stat st;
  ASSERT_EQ(stat(place.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, r.nMode);
  EXPECT_TRUE(SameTime(st.st_atim, r.atime));
  EXPECT_TRUE(SameTime(st.st_mtim, r.mtime));
  EXPECT_EQ(NtfsAttributesOf(st), r.dwAttributes);
  sample::Bytes back;
  ASSERT_TRUE(sample::ReadFileBytes(place.string(), back));
  EXPECT_EQ(std::string(back.begin(), back.end()), original);
}

TEST_F(SystemCallsTest, DeletionFallsBackOnlyWhereTheFileSystemHasNoAtomicRename) {
  const struct {
    int error;
    bool deleted;
  } cases[] = {{EINVAL, true}, {ENOSYS, true}, {EPERM, false}, {EXDEV, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const PosixFile file = Put("app.exe");
    sys::CSyscallOverride calls;
    calls->renameat2 = &FailingRenameat2;
    g_calls = 0;
    g_failAt = 1;
    g_error = c.error;
    EXPECT_EQ(DeleteFileAt(file, false), c.deleted);
    EXPECT_EQ(fs::exists(m_dir / "app.exe"), !c.deleted);
    if (!c.deleted) {
      EXPECT_EQ(Read("app.exe"), m_infected);
    }
    EXPECT_TRUE(NoPrivateFolderLeft());
    fs::remove(m_dir / "app.exe");
  }
}

TEST_F(SystemCallsTest, RepairUnderFailingWritesFlushesAndCuts) {
  // How many writes a repair of this file makes, so that the last of them can be refused.
  int writes = 0;
  {
    const PosixFile file = Put("count.exe");
    sys::CSyscallOverride calls;
    calls->pwrite = &RefusingPwrite;
    g_calls = 0;
    g_failAt = 0;
    ASSERT_TRUE(RepairFileAt(file, false).Succeeded());
    writes = g_calls;
  }
  ASSERT_GE(writes, 2);  // the note, then the header
  const struct {
    const char* what;
    int failAt, error;
    ssize_t (*pwrite)(int, const void*, std::size_t, off_t);
    int (*fdatasync)(int);
    int (*ftruncate)(int, off_t);
    RepairReason reason;
    bool unchanged;
  } cases[] = {
      // Refused before any byte changed (a driver that opens for writing and then refuses):
      // a file that could not be worked on, as it was.
      {"first write refused", 1, EPERM, &RefusingPwrite, nullptr, nullptr, RepairReason::OpenFailed, true},
      {"last write refused", writes, EIO, &RefusingPwrite, nullptr, nullptr, RepairReason::WriteFailed, false},
      // The header is rewritten but never cut before it is on the disk.
      {"every flush fails", -1, EIO, nullptr, &FailingFdatasync, nullptr, RepairReason::RepairedNotCut, false},
      {"the cut fails", 1, EIO, nullptr, nullptr, &FailingFtruncate, RepairReason::RepairedNotCut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PosixFile file = Put("app.exe");
    sys::CSyscallOverride calls;
    if (c.pwrite) calls->pwrite = c.pwrite;
    if (c.fdatasync) calls->fdatasync = c.fdatasync;
    if (c.ftruncate) calls->ftruncate = c.ftruncate;
    g_calls = 0;
    g_failAt = c.failAt;
    g_error = c.error;
    const RepairResult r = RepairFileAt(file, false);
    EXPECT_EQ(r.reason, c.reason) << RepairReasonName(r.reason);
    const sample::Bytes now = Read("app.exe");
    EXPECT_EQ(now == m_infected, c.unchanged);
    // Not cut: the file keeps its length until the header is known to be on the disk.
    if (c.reason == RepairReason::RepairedNotCut) {
      EXPECT_EQ(now.size(), m_infected.size());
    }
  }
}

TEST_F(SystemCallsTest, AReadThatFailsHalfWayIsAnExaminationThatFailedWithItsError) {
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    const PosixFile file = Put("app.exe");
    sys::CSyscallOverride calls;
    calls->pread = &FailingPread;
    g_calls = 0;
    g_failAt = failAt;
    g_error = EIO;
    int error = 0;
    const ImageVerdict verdict = ExamineFileAt(file, &error);
    EXPECT_FALSE(verdict.bInfected);
    EXPECT_EQ(error, EIO);
  }
  // Untouched, the same file is found infected.
  int error = -1;
  EXPECT_TRUE(ExamineFileAt(Put("app.exe"), &error).bInfected);
  EXPECT_EQ(error, 0);
}

TEST_F(SystemCallsTest, AWriteRefusedAfterTheOpenLeavesTheFileAndTracesTheCallOutsideTheLog) {
  Put("app.exe");
  SetTraceWriter(&CaptureTrace);
  sys::CSyscallOverride calls;
  calls->pwrite = &RefusingPwrite;
  g_failAt = 1;
  g_error = EROFS;

  ASSERT_TRUE(AllocateMessageBuffers());
  g_counters = RunCounters{};
  g_bCancelled = 0;
  g_pfnLogWriter = &CaptureLog;
  PosixWalkSettings settings;
  settings.strFolder = "C:";
  settings.cSeparator = '\\';
  {
    CPosixWalkHost host(m_dirFd, settings);
    host.Walk();
  }
  g_pfnLogWriter = nullptr;
  ReleaseMessageBuffers();

  // Never deleted for a write it could not make: the file is as it was.
  EXPECT_EQ(Read("app.exe"), m_infected);
  EXPECT_EQ(g_counters.nNotDeleted, 1u);
  EXPECT_EQ(g_counters.nDeleted, 0u);
  EXPECT_EQ(g_log, "The file \"C:\\app.exe\" is infected with Quillmoth. The tool could neither repair nor delete "
                   "this file.\r\n\r\n");
  const std::string path = fs::canonical(m_dir / "app.exe").string();
  EXPECT_EQ(g_trace, "Cleavix: pwrite failed, " + path + ", errno " + std::to_string(EROFS) + " (" +
                         std::strerror(EROFS) + ")\n");
}

TEST_F(SystemCallsTest, TheTraceNamesTheFolderEntryAndKeepsErrno) {
  SetTraceWriter(&CaptureTrace);
  const PosixFile file = Put("app.exe");
  sys::CSyscallOverride calls;
  calls->renameat2 = &FailingRenameat2;
  g_failAt = 1;
  g_error = EPERM;
  EXPECT_FALSE(DeleteFileAt(file, false));
  const std::string path = fs::canonical(m_dir).string() + "/app.exe";
  EXPECT_NE(g_trace.find("Cleavix: renameat2 failed, " + path + ", errno " + std::to_string(EPERM)), std::string::npos)
      << g_trace;

  errno = EACCES;
  TraceFailureAt("unlinkat", AT_FDCWD, "/x/y");
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(g_trace.find("Cleavix: unlinkat failed, /x/y, errno " + std::to_string(EACCES)), std::string::npos);

  // Off (no writer, no CLEAVIX_TRACE): nothing is written, errno stays.
  SetTraceWriter(nullptr);
  if (!TraceEnabled()) {
    g_trace.clear();
    errno = EIO;
    TraceFailureAt("pwrite", m_dirFd, "app.exe");
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(g_trace, "");
  }
}

// The walk reading ahead under calls that show the workers another folder or file than the walk
// finds. The replacements below run on the workers' threads as well: they keep their state in
// atomics, and the table is changed only before the walk starts.
std::atomic<long> g_walkThread{0};
std::atomic<int> g_subReads{0};      // getdents64 calls on the folder "sub"
std::atomic<bool> g_workerSawSub{false};
std::atomic<int> g_aheadChange{0};   // what a worker's look shows changed: 1 the inode, 2 the change time
std::atomic<bool> g_changeFile{false};  // of the file "app.exe" (else of the folder "sub" itself)
std::atomic<bool> g_workersListNothing{false};
std::atomic<bool> g_workersCannotRead{false};
std::atomic<bool> g_subFailsHalfWay{false};
std::atomic<bool> g_cold{false};            // no file's first bytes are in memory for a worker
std::atomic<int> g_coldProbes{0};           // a worker asked, and began the reads
std::atomic<int> g_walkReadsLeftOver{0};    // the walk read a clean large file (one a worker left)

bool OnWorker() { return syscall(SYS_gettid) != g_walkThread.load(); }

// Whether FD is open on a folder named NAME.
bool FdNamed(int fd, const char* name) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash && std::strcmp(slash + 1, name) == 0;
}

int AheadStatx(int dirFd, const char* name, int flags, unsigned mask, struct statx* out) {
  const int r = sys::SystemSyscalls().statx(dirFd, name, flags, mask, out);
  if (r != 0 || !OnWorker() || g_aheadChange.load() == 0) return r;
  // The folder "sub" looked at by its own descriptor, or the file "app.exe" by its name.
  const bool looked = g_changeFile.load() ? std::strcmp(name, "app.exe") == 0
                                          : name[0] == '\0' && FdNamed(dirFd, "sub");
  if (looked) {
    g_workerSawSub = true;
    if (g_aheadChange.load() == 1)
      out->stx_ino ^= 1;
    else
      out->stx_ctime.tv_nsec = (out->stx_ctime.tv_nsec + 1) % 1000000000;
  }
  return r;
}

long AheadGetdents64(int fd, void* buffer, std::size_t size) {
  if (FdNamed(fd, "sub")) {
    if (OnWorker()) g_workerSawSub = true;
    if (g_workersListNothing.load() && OnWorker()) return 0;
    // Every second call on it fails: each reading gets its records, then an error.
    if (g_subFailsHalfWay.load() && ++g_subReads % 2 == 0) {
      errno = EIO;
      return -1;
    }
  }
  return sys::SystemSyscalls().getdents64(fd, buffer, size);
}

ssize_t AheadPread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (g_workersCannotRead.load() && OnWorker()) {
    errno = EIO;
    return -1;
  }
  return sys::SystemSyscalls().pread(fd, buffer, size, offset);
}

// A cold cache, as a worker finds it: the first bytes of every file are still to be read (the
// reads asked for begin), and each folder below the first level takes a while to list, so that
// the walk comes to folders their worker holds back.
ssize_t ColdPreadv2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  if (g_cold.load() && (flags & RWF_NOWAIT) && OnWorker()) {
    ++g_coldProbes;
    g_workerSawSub = true;
    errno = EAGAIN;
    return -1;
  }
  return sys::SystemSyscalls().preadv2(fd, parts, count, offset, flags);
}

long ColdGetdents64(int fd, void* buffer, std::size_t size) {
  if (g_cold.load() && OnWorker() && FdNamed(fd, "deeper"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return sys::SystemSyscalls().getdents64(fd, buffer, size);
}

ssize_t ColdPread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (g_cold.load() && !OnWorker() && FdNamed(fd, "clean.dll")) ++g_walkReadsLeftOver;
  return sys::SystemSyscalls().pread(fd, buffer, size, offset);
}

// Holds the walk before it opens "sub" until a worker has started on it, so that the walk meets
// the worker's reading rather than reading the folder first.
class CWaitingHost : public CPosixWalkHost {
 public:
  using CPosixWalkHost::CPosixWalkHost;
  bool bWait = false;
  std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) override {
    for (int i = 0; bWait && !g_workerSawSub.load() && i < 500; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CPosixWalkHost::OpenSubfolder(parent, entry, path);
  }
};

class WalkAheadCallsTest : public SystemCallsTest {
 protected:
  struct Outcome {
    std::string log;
    std::vector<std::pair<std::string, std::string>> notExamined;
    bool operator==(const Outcome& o) const { return log == o.log && notExamined == o.notExamined; }
  };

  // C:\sub holds an infected file above the size a worker examines, and a clean note.
  void Arrange() {
    fs::remove_all(m_dir / "sub");
    fs::create_directories(m_dir / "sub");
    ASSERT_TRUE(sample::WriteFileBytes((m_dir / "sub" / "app.exe").string(), m_infected));
    ASSERT_GT(m_infected.size(), kLargestUntestedSize);
    ASSERT_TRUE(sample::WriteFileBytes((m_dir / "sub" / "note.txt").string(), sample::Bytes(100, 'x')));
  }

  // (ARRANGE false: the folder as a test left it.)
  Outcome Walk(std::size_t workers, std::size_t aheadDescriptors = 8, bool arrange = true) {
    if (arrange) Arrange();
    Outcome out;
    g_walkThread = syscall(SYS_gettid);
    g_workerSawSub = false;
    g_subReads = 0;
    EXPECT_TRUE(AllocateMessageBuffers());
    g_counters = RunCounters{};
    g_bCancelled = 0;
    g_log.clear();
    g_pfnLogWriter = &CaptureLog;
    PosixWalkSettings settings;
    settings.strFolder = "C:";
    settings.cSeparator = '\\';
    settings.nWorkers = workers;
    settings.bMoreWhenCold = true;
    settings.nAheadDescriptors = workers ? aheadDescriptors : 0;
    settings.notExamined = [&](const char* path, const char* reason) { out.notExamined.emplace_back(path, reason); };
    {
      CWaitingHost host(m_dirFd, settings);
      host.bWait = workers > 0;
      host.Walk();
    }
    g_pfnLogWriter = nullptr;
    ReleaseMessageBuffers();
    out.log = g_log;
    return out;
  }

  void TearDown() override {
    g_aheadChange = 0;
    g_changeFile = g_workersListNothing = g_workersCannotRead = g_subFailsHalfWay = g_cold = false;
    SystemCallsTest::TearDown();
  }
};

TEST_F(WalkAheadCallsTest, AFolderOrFileChangedSinceAWorkerSawItIsTakenAsTheWalkFindsIt) {
  const Outcome alone = Walk(0);
  ASSERT_NE(alone.log.find("C:\\sub\\app.exe"), std::string::npos) << alone.log;
  ASSERT_TRUE(alone.notExamined.empty());
  const struct {
    const char* what;
    int change;  // shown to the workers: 1 another inode, 2 another change time
    bool file;   // of "sub\app.exe", whose reads on a worker fail (else of "sub", listed empty on one)
  } cases[] = {
      {"the folder's inode", 1, false},
      {"the folder's change time", 2, false},
      {"the file's inode", 1, true},
      {"the file's change time", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sys::CSyscallOverride calls;
    calls->statx = &AheadStatx;
    calls->getdents64 = &AheadGetdents64;
    calls->pread = &AheadPread;
    g_aheadChange = c.change;
    g_changeFile = c.file;
    g_workersListNothing = !c.file;
    g_workersCannotRead = c.file;
    const Outcome ahead = Walk(2);
    EXPECT_TRUE(g_workerSawSub.load()) << "no worker reached the folder";
    EXPECT_EQ(ahead.log, alone.log);
    EXPECT_EQ(ahead.notExamined, alone.notExamined);
  }
}

// ntfs-3g as the walk sees it: the attributes of the fake above, read through a descriptor and
// through a name; a write gives the file the archive bit. Each write notes what the file had.
ssize_t NtfsFgetxattr(int fd, const char* name, void* value, std::size_t size) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return NtfsGetxattr(path, name, value, size);
}
ssize_t NtfsLgetxattr(const char* path, const char* name, void* value, std::size_t size) {
  struct stat st;
  if (std::strcmp(name, kWindowsAttributesName) != 0 || lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return sys::SystemSyscalls().lgetxattr(path, name, value, size);
  return NtfsGetxattr(path, name, value, size);
}
std::vector<std::uint32_t> g_attributesAtWrites;
ssize_t NtfsPwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    g_attributesAtWrites.push_back(NtfsAttributesOf(st));
    NtfsAttributesOf(st) |= 0x20;
  }
  return sys::SystemSyscalls().pwrite(fd, buffer, size, offset);
}

// A read-only, hidden, system program repaired on ntfs-3g, which keeps no writer out for its
// attributes: they stay on it through every write of the repair, so that a run ended in the
// middle leaves them, and the archive bit the writes gave it is taken away after.
TEST_F(WalkAheadCallsTest, AProgramRepairedOnNtfsKeepsItsAttributesWhileItIsWritten) {
  g_ntfsAttributes.clear();
  g_attributesAtWrites.clear();
  Arrange();
  struct stat st;
  ASSERT_EQ(stat((m_dir / "sub" / "app.exe").c_str(), &st), 0);
  NtfsAttributesOf(st) = 0x07;  // read-only, hidden, system
  sys::CSyscallOverride calls;
  calls->getxattr = &NtfsGetxattr;
  calls->setxattr = &NtfsSetxattr;
  calls->fgetxattr = &NtfsFgetxattr;
  calls->lgetxattr = &NtfsLgetxattr;
  calls->pwrite = &NtfsPwrite;
  const Outcome out = Walk(0, 8, false);
  EXPECT_NE(out.log.find("The file is repaired."), std::string::npos) << out.log;
  ASSERT_FALSE(g_attributesAtWrites.empty());
  for (std::uint32_t at : g_attributesAtWrites) EXPECT_EQ(at & 0x07u, 0x07u) << std::hex << at;
  EXPECT_EQ(NtfsAttributesOf(st), 0x07u);
  g_ntfsAttributes.clear();
}

std::atomic<bool> g_walkRead{false};
ssize_t EveryReadFails(int, void*, std::size_t, off_t) {
  if (!OnWorker()) g_walkRead = true;
  errno = EIO;
  return -1;
}

TEST_F(WalkAheadCallsTest, AFileWhoseReadsFailIsToldWithTheirErrorWhoeverReadsIt) {
  // Alone the walk's own examination fails; with workers theirs does, and the walk takes that
  // failure as it is, without a read of its own.
  for (std::size_t workers : {0, 2}) {
    SCOPED_TRACE(workers);
    sys::CSyscallOverride calls;
    calls->getdents64 = &AheadGetdents64;
    calls->pread = &EveryReadFails;
    g_walkRead = false;
    const Outcome out = Walk(workers);
    if (workers > 0) {
      EXPECT_TRUE(g_workerSawSub.load()) << "no worker reached the folder";
      EXPECT_FALSE(g_walkRead.load());
    } else {
      EXPECT_TRUE(g_walkRead.load());
    }
    EXPECT_EQ(out.log, "");
    const std::vector<std::pair<std::string, std::string>> told = {{"C:\\sub\\app.exe", std::strerror(EIO)}};
    EXPECT_EQ(out.notExamined, told);
    EXPECT_EQ(g_counters.nScanned, 2u);
  }
}

TEST_F(WalkAheadCallsTest, AListingThatFailsHalfWayIsWalkedAndToldOnce) {
  for (std::size_t workers : {0, 2}) {
    SCOPED_TRACE(workers);
    sys::CSyscallOverride calls;
    calls->getdents64 = &AheadGetdents64;
    g_subFailsHalfWay = true;
    const Outcome out = Walk(workers);
    EXPECT_NE(out.log.find("C:\\sub\\app.exe"), std::string::npos) << out.log;
    const std::vector<std::pair<std::string, std::string>> told = {{"C:\\sub", std::strerror(EIO)}};
    EXPECT_EQ(out.notExamined, told);
  }
}

TEST_F(WalkAheadCallsTest, FoldersHeldBackForTheirLargeFilesAreWalkedAsTheSerialWalkWalksThem) {
  // Forty folders in chains (more than kColdFolders: the workers kept for a cold cache join in),
  // each with a clean program above the examined size, an infected one in every other, and a note.
  const sample::Bytes clean(kLargestUntestedSize + 5000, 'c');
  const auto arrange = [&] {
    for (int chain = 0; chain < 10; ++chain) {
      fs::path at = m_dir / ("chain" + std::to_string(chain));
      fs::remove_all(at);
      for (int depth = 0; depth < 4; ++depth, at /= "deeper") {
        fs::create_directories(at);
        ASSERT_TRUE(sample::WriteFileBytes((at / "clean.dll").string(), clean));
        if ((chain + depth) % 2 == 0) {
          ASSERT_TRUE(sample::WriteFileBytes((at / "app.exe").string(), m_infected));
        }
        ASSERT_TRUE(sample::WriteFileBytes((at / "note.txt").string(), sample::Bytes(100, 'x')));
      }
    }
  };
  arrange();
  const Outcome alone = Walk(0);
  ASSERT_NE(alone.log.find("C:\\chain9\\deeper\\app.exe"), std::string::npos) << alone.log;
  for (std::size_t workers : {1, 2, 4}) {
    SCOPED_TRACE(workers);
    sys::CSyscallOverride calls;
    calls->preadv2 = &ColdPreadv2;
    calls->getdents64 = &ColdGetdents64;
    calls->pread = &ColdPread;
    g_cold = true;
    g_coldProbes = 0;
    g_walkReadsLeftOver = 0;
    arrange();
    const Outcome ahead = Walk(workers, 64);
    g_cold = false;
    EXPECT_GE(g_coldProbes.load(), 40);
    // Some folder was taken while held back: the walk examined its clean program itself.
    EXPECT_GT(g_walkReadsLeftOver.load(), 0);
    EXPECT_EQ(ahead.log, alone.log);
    EXPECT_EQ(ahead.notExamined, alone.notExamined);
  }
}

}  // namespace
