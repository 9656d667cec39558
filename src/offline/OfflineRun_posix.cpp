#include "offline/OfflineRun.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "offline/Backup_posix.h"
#include "offline/CancelSignals_posix.h"
#include "offline/OfflineLog_posix.h"
#include "offline/OfflineOptions.h"
#include "offline/Progress.h"
#include "offline/Restore.h"
#include "infection/InfectionFiles_posix.h"
#include "kit/Handles_posix.h"
#include "scan/ShownName.h"
#include "scan/WalkAhead_posix.h"
#include "scan/WalkHost_posix.h"
#include "run/Log.h"
#include "run/Report.h"
#include "run/RunState.h"
#include "run/Texts.h"
#include "kit/Syscalls_posix.h"

#ifndef CLEAVIX_VERSION
#define CLEAVIX_VERSION "0"
#endif

using namespace offline_log;

namespace {

void Report(bool dryRun) {
  // The report's first line is built on the virus name, as on Windows.
  FormatMessageText("%s", texts::kVirusName);
  ReportInputs in;
  in.counters = g_counters;
  in.cancelled = g_bCancelled != 0;
  in.dryRun = dryRun;
  in.virusName = g_szMessage ? g_szMessage : texts::kVirusName;
  in.kbAddress = texts::kKnowledgeBaseAddress;
  for (const std::string& line : ComposeReport(in).lines) {
    CopyMessageText(line.c_str());
    AddReportLine();
  }
  // No box is ever shown: the run ends as a silent Windows run does.
  CopyMessageText(texts::kSilentMode);
  WriteLog();
}

// With descriptor 0, 1 or 2 closed, the next file opened would take its place (and the log would
// be written to as standard output). Each closed one gets /dev/null.
bool FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0) return false;
    if (null != fd) {  // a lower one was closed too and is filled first; this cannot happen
      close(null);
      return false;
    }
  }
  return true;
}

// The folder descriptors a walk may hold: a share of what the process may open, which leaves
// room for the standard ones, the ROOTs, the log and the few files a repair opens.
std::size_t FolderDescriptorBound() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 64;
  const rlim_t soft = limit.rlim_cur;
  return static_cast<std::size_t>(std::clamp<rlim_t>(soft > 8 ? (soft - 8) / 2 : 0, 2, 64));
}

// The workers of a run with JOBS: JOBS of them, none with one job. The default (JOBS 0) is one
// fewer than the CPUs the run may use, at most 6, and none on one CPU: the walk itself needs a CPU
// of its own (a worker that takes it from the walk costs the walk more than it reads for it), and
// more workers than 6 only contend for the lock, which on a tree of small folders costs the walk
// more than they read for it. Each worker holds at most three descriptors at a time (a folder,
// its listing, a file): they have what the walk's folders (FOLDERS) leave of the share, or fewer
// workers are started.
std::size_t WorkerCount(unsigned jobs, std::size_t folders) {
  std::size_t workers = jobs <= 1 ? 0 : jobs;
  if (jobs == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    workers = static_cast<std::size_t>(std::clamp<long>(cpus - 1, 0, 6));
  }
  if (workers == 0) return 0;
  struct rlimit limit = {};
  std::size_t left = 3 * 64;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t soft = limit.rlim_cur;
    left = soft > 8 + folders ? static_cast<std::size_t>(soft - 8 - folders) : 0;
  }
  return std::min<std::size_t>(workers, left / 3);
}

// The folder descriptors the workers may keep open for the walk (what they read is handed over
// with the descriptor it was read by, so that the walk need not open the folder again): what the
// walk's folders (FOLDERS) and WORKERS workers leave of the share.
std::size_t AheadDescriptorCount(std::size_t folders, std::size_t workers) {
  if (workers == 0) return 0;
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 2 * kAheadFolders;
  const rlim_t used = 8 + folders + 3 * workers;
  return limit.rlim_cur > used ? std::min<std::size_t>(static_cast<std::size_t>(limit.rlim_cur - used) / 2,
                                                       2 * kAheadFolders)
                               : 0;
}

}  // namespace

int RunOffline(int argc, const char* const* argv) {
  if (!FillStandardDescriptors()) {
    Error(texts::kNoNullDevice, std::strerror(errno));
    return kExitFailed;
  }
  OfflineOptions options;
  std::string error;
  if (!ParseOfflineOptions(argc, argv, options, error)) {
    Error("%s", error);
    return kExitFailed;
  }
  if (options.bHelp) {
    std::fputs(texts::kOfflineHelp, stdout);
    return kExitClean;
  }
  if (options.bVersion) {
    std::printf(texts::kOfflineVersion, CLEAVIX_VERSION);
    return kExitClean;
  }
  if (!options.strRestore.empty()) return RunRestore(options);

  // Every ROOT must be a folder that can be opened, and the log must be creatable, before
  // anything is walked: a run that cannot do all its work does none of it.
  std::vector<CFd> rootFds;
  for (const OfflineRoot& root : options.roots) {
    CFd fd(open(root.strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
      Error(texts::kRootNotFolder, root.strPath, std::strerror(errno));
      return kExitFailed;
    }
    rootFds.push_back(std::move(fd));
  }
  std::vector<struct stat> rootStats;
  bool readOnly = false;  // a ROOT on a file system mounted read-only, in a run that changes files
  for (std::size_t i = 0; i < rootFds.size(); ++i) {
    struct stat st = {};
    (void)sys::fstat(rootFds[i].Get(), &st);
    rootStats.push_back(st);
    struct statvfs vfs = {};
    if (!options.bDryRun && fstatvfs(rootFds[i].Get(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
      Error(texts::kRootReadOnly, EscapeShownPath(options.roots[i].strPath, '/'));
      readOnly = true;
    }
  }
  // The backup folder too: a run that could not keep its copies changes nothing.
  CProgressLine* pProgress = nullptr;
  CBackupKeeper keeper([&pProgress](const std::string& line) {
    if (pProgress) pProgress->Clear();
    Error("%s", line);
  });
  const bool backup = !options.strBackup.empty();
  if (backup) {
    std::string reason;
    if (!keeper.Open(options.strBackup, rootStats, options.bDryRun, reason)) {
      Error(texts::kBackupNotUsable, options.strBackup, reason);
      return kExitFailed;
    }
  }

  CFd logFd;
  if (!options.strLogPath.empty()) {
    std::string reason;
    logFd = OpenLogFile(options.strLogPath, rootStats, reason);
    if (!logFd.IsValid()) {
      Error(texts::kLogNotCreatable, options.strLogPath, reason);
      return kExitFailed;
    }
  }

  InstallCancelSignals();
  AllocateMessageBuffers();
  CProgressLine progress(STDERR_FILENO, !options.bQuiet);
  pProgress = &progress;
  g_sinks.logFd = logFd.Get();
  g_sinks.bStdout = !options.bQuiet;
  g_sinks.pProgress = &progress;
  g_sinks.pszLogPath = options.strLogPath.c_str();
  g_pfnLogWriter = &WriteOfflineLine;
  g_bLogEnabled = 1;

  PosixRunMemory memory;
  std::uint32_t unexamined = 0;
  const std::size_t folderBound = FolderDescriptorBound();
  const std::size_t workers = WorkerCount(options.nJobs, folderBound);
  for (std::size_t i = 0; i < options.roots.size() && !g_bCancelled; ++i) {
    const OfflineRoot& root = options.roots[i];
    PosixWalkSettings settings;
    const bool asWindows = !root.strWindows.empty();
    settings.strFolder = asWindows ? root.strWindows : LinuxWalkFolder(root.strPath);
    settings.cSeparator = asWindows ? '\\' : '/';
    settings.excludes = options.excludes;
    settings.bDryRun = options.bDryRun;
    settings.nOpenFolders = folderBound;
    settings.nWorkers = workers;
    // A count the user gave is the count of workers; the default grows on a cold cache.
    settings.bMoreWhenCold = options.nJobs == 0;
    settings.nAheadDescriptors = AheadDescriptorCount(folderBound, workers);
    settings.pMemory = &memory;
    if (backup) {
      // Recorded whole, so that a restore started from another folder finds it.
      char* whole = realpath(root.strPath.c_str(), nullptr);
      keeper.SetRoot(whole ? whole : root.strPath, root.strWindows);
      std::free(whole);
      settings.pKeeper = &keeper;
    }
    settings.showStatus = [&progress](const char* path) { progress.Show(path, g_counters.nScanned + 1); };
    settings.notRepaired = [&progress](const char* path, const char* reason) {
      progress.Clear();
      Error(texts::kNotRepaired, path, reason);
    };
    settings.notExamined = [&progress, &unexamined](const char* path, const char* reason) {
      progress.Clear();
      Error(texts::kNotExamined, path, reason);
      ++unexamined;
    };
    CPosixWalkHost host(rootFds[i].Get(), settings);
    host.Walk();
  }
  progress.Clear();

  Report(options.bDryRun);
  // The cleaner's own closing lines, behind the report: a clean report does not cover these.
  ReportFacts facts;
  facts.bReadOnly = readOnly && g_counters.nNotDeleted > 0;
  facts.bUnexamined = unexamined > 0;
  for (const ReportRow& row : ClosingRows()) {
    if (!Holds(row.when, facts)) continue;
    const std::string line = RenderLine(row.line, texts::kVirusName, unexamined);
    Error("%s", line);
    // A log line too, in the log file and on standard output alike: output read as a log (a
    // fleet's reader fed from a pipe) must not read clean where the log file reads left.
    const std::string logLine = line + "\r\n";
    WriteOfflineLine(logLine.data(), logLine.size());
  }
  if (backup && !options.bQuiet) {
    // What the backup holds, behind the report (the log keeps the Windows program's lines only).
    const std::string bytes = std::to_string(keeper.Bytes());
    if (options.bDryRun) {
      std::printf(texts::kBackupWouldCopy, texts::kOfflineName, keeper.Copies(), options.strBackup.c_str(), bytes.c_str(),
                  std::to_string(keeper.FreeBytes()).c_str());
      if (keeper.Bytes() > keeper.FreeBytes()) std::printf(texts::kBackupNoRoom, texts::kOfflineName, options.strBackup.c_str());
    } else {
      std::printf(texts::kBackupCopied, texts::kOfflineName, keeper.Copies(), options.strBackup.c_str(), bytes.c_str());
    }
    std::fflush(stdout);
  }
  pProgress = nullptr;
  if (logFd.IsValid() && g_sinks.logFd >= 0 && close(logFd.Release()) != 0) {
    Error(texts::kLogWriteFailed, options.strLogPath, std::strerror(errno));
    g_sinks.bWriteFailed = true;
  }
  const bool writeFailed = g_sinks.bWriteFailed || keeper.WriteFailed();
  g_pfnLogWriter = nullptr;
  g_sinks = LogSinks{};
  ReleaseMessageBuffers();

  if (g_bCancelled) {
    Error("%s", texts::kCancelledBySignal);
    return kExitFailed;
  }
  // Whatever went unexamined, or a log that lost lines, leaves the run unfinished.
  if (unexamined > 0 || writeFailed) return kExitLeft;
  if (!g_counters.VirusFound()) return kExitClean;
  return g_counters.nNotDeleted == 0 ? kExitRemoved : kExitLeft;
}
