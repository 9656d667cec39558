#include "offline/OfflineRun.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "offline/OfflineOptions.h"
#include "offline/Progress.h"
#include "infection/InfectionFiles_posix.h"
#include "scan/WalkHost_posix.h"
#include "run/Log.h"
#include "run/Report.h"
#include "run/RunState.h"
#include "run/Texts.h"

#ifndef CLEAVIX_VERSION
#define CLEAVIX_VERSION "0"
#endif

namespace {

// Where finished log lines go: the log file as they are (CR LF), standard output with plain line
// feeds. The progress line is erased first so the two never mix on a terminal.
struct LogSinks {
  int logFd = -1;
  bool bStdout = false;
  CProgressLine* pProgress = nullptr;
};
LogSinks g_sinks;

void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write is ignored, as on Windows; the next line tries again
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void WriteOfflineLine(const char* line, std::size_t length) {
  if (g_sinks.logFd >= 0) WriteAll(g_sinks.logFd, line, length);
  if (!g_sinks.bStdout) return;
  if (g_sinks.pProgress) g_sinks.pProgress->Clear();
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i)
    if (!(line[i] == '\r' && i + 1 < length && line[i + 1] == '\n')) text.push_back(line[i]);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Error(const char* format, const std::string& a = std::string(), const std::string& b = std::string()) {
  char line[1024];
  std::snprintf(line, sizeof line, format, a.c_str(), b.c_str());
  std::fprintf(stderr, "%s: %s\n", texts::kOfflineName, line);
}

void OnCancelSignal(int) { g_bCancelled = 1; }

// Interrupts end the walk after the file being handled, never in the middle of a repair; a
// reader that went away (a closed pipe) does not end the run either.
void InstallSignals() {
  struct sigaction action = {};
  action.sa_handler = &OnCancelSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

std::string FormatCount(const char* format, std::uint32_t n) {
  char line[256];
  std::snprintf(line, sizeof line, format, static_cast<int>(n));
  return line;
}

// A dry run that found the virus says so in its own words: nothing has been removed.
std::vector<std::string> DryRunFoundLines(const RunCounters& c, bool cancelled) {
  std::vector<std::string> lines;
  lines.push_back(std::string(texts::kVirusName) + texts::kDryFound);
  if (cancelled) lines.push_back(texts::kScanCancelled);
  lines.push_back("");
  lines.push_back(texts::kDryWhatWouldBeDone);
  lines.push_back("");
  lines.push_back(FormatCount(texts::kCountScanned, c.nScanned));
  lines.push_back(FormatCount(texts::kDryCountDeleted, c.nDeleted));
  lines.push_back(FormatCount(texts::kDryCountRepaired, c.nRepaired));
  lines.push_back(FormatCount(texts::kDryCountLeft, c.nNotDeleted));
  return lines;
}

void Report(bool dryRun) {
  // The report's first line is built on the virus name, as on Windows.
  FormatMessageText("%s", texts::kVirusName);
  const bool cancelled = g_bCancelled != 0;
  std::vector<std::string> lines;
  if (dryRun && g_counters.VirusFound()) {
    lines = DryRunFoundLines(g_counters, cancelled);
  } else {
    ReportInputs in;
    in.counters = g_counters;
    in.cancelled = cancelled;
    in.virusName = g_szMessage ? g_szMessage : texts::kVirusName;
    in.kbAddress = texts::kKnowledgeBaseAddress;
    lines = ComposeReport(in).lines;
  }
  for (const std::string& line : lines) {
    CopyMessageText(line.c_str());
    AddReportLine();
  }
  // No box is ever shown: the run ends as a silent Windows run does.
  CopyMessageText(texts::kSilentMode);
  WriteLog();
}

}  // namespace

int RunOffline(int argc, const char* const* argv) {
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
  CFd logFd;
  if (!options.strLogPath.empty()) {
    // A link at the log's place is refused: on a volume of unknown origin it could point at any
    // file of this machine.
    logFd = CFd(open(options.strLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!logFd.IsValid()) {
      Error(texts::kLogNotCreatable, options.strLogPath, std::strerror(errno));
      return kExitFailed;
    }
  }

  InstallSignals();
  AllocateMessageBuffers();
  CProgressLine progress(STDERR_FILENO, !options.bQuiet);
  g_sinks.logFd = logFd.Get();
  g_sinks.bStdout = !options.bQuiet;
  g_sinks.pProgress = &progress;
  g_pfnLogWriter = &WriteOfflineLine;
  g_bLogEnabled = 1;

  for (std::size_t i = 0; i < options.roots.size() && !g_bCancelled; ++i) {
    const OfflineRoot& root = options.roots[i];
    PosixWalkSettings settings;
    const bool asWindows = !root.strWindows.empty();
    settings.strFolder = asWindows ? root.strWindows : LinuxWalkFolder(root.strPath);
    settings.cSeparator = asWindows ? '\\' : '/';
    settings.excludes = options.excludes;
    settings.bDryRun = options.bDryRun;
    settings.showStatus = [&progress](const char* path) { progress.Show(path, g_counters.nScanned + 1); };
    CPosixWalkHost host(rootFds[i].Get(), settings);
    host.Walk();
  }
  progress.Clear();

  Report(options.bDryRun);
  g_pfnLogWriter = nullptr;
  g_sinks = LogSinks{};
  ReleaseMessageBuffers();

  if (g_bCancelled) {
    Error("%s", texts::kCancelledBySignal);
    return kExitFailed;
  }
  if (!g_counters.VirusFound()) return kExitClean;
  return g_counters.nNotDeleted == 0 ? kExitRemoved : kExitLeft;
}
