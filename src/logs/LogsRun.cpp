#include "logs/LogsRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "logs/LogOutput.h"
#include "logs/LogReader.h"
#include "logs/LogsTexts.h"
#include "kit/Handles_posix.h"

#ifndef CLEAVIX_VERSION
#define CLEAVIX_VERSION "0"
#endif

namespace fs = std::filesystem;

namespace {

struct LogsOptions {
  std::vector<std::string> paths;
  std::string strCsv, strHtml;
  bool bCsv = false, bHtml = false, bQuiet = false, bHelp = false, bVersion = false;
};

struct CFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using CFile = std::unique_ptr<std::FILE, CFileCloser>;

// FORMAT may hold up to two %s and nothing else; both strings are passed each time and an unused
// one is ignored. Text longer than 2047 bytes is cut.
void Error(const char* format, const std::string& a = std::string(), const std::string& b = std::string()) {
  char line[2048];
  std::snprintf(line, sizeof line, format, a.c_str(), b.c_str());
  std::fprintf(stderr, "%s: %s\n", logs_texts::kName, line);
}

bool ParseOptions(int argc, const char* const* argv, LogsOptions& o) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and an empty argument count as PATHs, not options.
    if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
      o.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") { o.bQuiet = true; continue; }
    if (arg == "-h" || arg == "--help") { o.bHelp = true; continue; }
    if (arg == "-V" || arg == "--version") { o.bVersion = true; continue; }
    std::string name = arg.substr(0, arg.find('='));
    if (name != "--csv" && name != "--html") {
      Error(logs_texts::kOptUnknown, arg);
      return false;
    }
    bool& given = name == "--csv" ? o.bCsv : o.bHtml;
    std::string& value = name == "--csv" ? o.strCsv : o.strHtml;
    if (given) {
      Error(logs_texts::kOptTwice, name);
      return false;
    }
    // ARG is longer than NAME only when it holds a '='. So "--csv=" gives an empty value, refused
    // below, without taking the next argument, while "--csv --quiet" writes to a file called
    // "--quiet".
    if (arg.size() > name.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    if (value.empty()) {
      Error(logs_texts::kOptNeedsValue, name);
      return false;
    }
    given = true;
  }
  if (!o.bHelp && !o.bVersion && o.paths.empty()) {
    Error("%s", logs_texts::kNoPath);
    return false;
  }
  return true;
}

std::string Because(const char* format, const std::string& what) {
  char text[512];
  std::snprintf(text, sizeof text, format, what.c_str());
  return text;
}

LogSummary Unreadable(std::string why) {
  LogSummary s;
  s.outcome = LogOutcome::kUnreadable;
  s.strWhy = std::move(why);
  return s;
}

// Reads one log in pieces, so that a log of any size takes the same memory; stops early once
// the log is known not to be ours. The log is opened once, without waiting (a FIFO) and, for an
// entry of a folder, without following a link; what was opened is then checked to be a regular
// file. A name looked at first and opened afterwards could meanwhile have been swapped for a
// link to a device or a FIFO, which never ends or never answers.
LogSummary ReadLogFile(const fs::path& path, bool followLink) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  CFd fd(open(path.c_str(), flags));
  if (!fd.IsValid()) {
    if (errno == ELOOP && !followLink) return Unreadable(logs_texts::kLinkNotFollowed);
    return Unreadable(Because(logs_texts::kCannotOpen, std::strerror(errno)));
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Unreadable(logs_texts::kNotRegular);
  CLogReader reader;
  static std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unreadable(logs_texts::kReadFailed);
    if (n == 0 || !reader.Feed(buffer, static_cast<std::size_t>(n))) break;
  }
  return reader.Finish();
}

bool IsLogName(const fs::path& p) {
  std::string ext = p.extension().string();
  // The extension includes its dot, so "PC1.LOG" passes, "PC1.log2" does not, and a file named
  // just ".log" has no extension at all.
  if (ext.size() != 4) return false;
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".log";
}

MachineLog Machine(const fs::path& path, LogSummary summary) {
  MachineLog m;
  // Only the last extension goes: "pc1.lab.log" is machine "pc1.lab".
  m.strMachine = path.stem().string();
  m.strPath = path.string();
  m.summary = std::move(summary);
  return m;
}

// A folder's *.log entries, not recursive. Links are not followed: a folder that many machines
// write to may hold one that leads anywhere.
bool ReadFolder(const fs::path& folder, std::vector<MachineLog>& machines) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) {
    Error(logs_texts::kPathMissing, folder.string(), ec.message());
    return false;
  }
  std::vector<fs::path> names;
  for (; it != end; it.increment(ec)) {
    if (ec) {
      Error(logs_texts::kPathMissing, folder.string(), ec.message());
      return false;
    }
    if (IsLogName(it->path())) names.push_back(it->path());
  }
  std::sort(names.begin(), names.end());
  for (const fs::path& p : names) {
    // What is plainly not a log is not opened at all (opening a device may do something); what
    // is opened is judged by the open file alone.
    struct stat st;
    const bool known = lstat(p.c_str(), &st) == 0;
    if (known && S_ISLNK(st.st_mode))
      machines.push_back(Machine(p, Unreadable(logs_texts::kLinkNotFollowed)));
    else if (known && !S_ISREG(st.st_mode))
      machines.push_back(Machine(p, Unreadable(logs_texts::kNotRegular)));
    else
      machines.push_back(Machine(p, ReadLogFile(p, false)));
  }
  return true;
}

bool WriteText(const std::string& path, const std::string& text) {
  CFile file(std::fopen(path.c_str(), "wb"));
  // The flush brings a full disk to light here, while errno can still be reported.
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
    Error(logs_texts::kCannotWrite, path, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int RunLogs(int argc, const char* const* argv) {
  LogsOptions options;
  if (!ParseOptions(argc, argv, options)) return kLogsFailed;
  if (options.bHelp) {
    std::fputs(logs_texts::kHelp, stdout);
    return kLogsAllWell;
  }
  if (options.bVersion) {
    std::printf(logs_texts::kVersion, CLEAVIX_VERSION);
    return kLogsAllWell;
  }

  std::vector<MachineLog> machines;
  for (const std::string& arg : options.paths) {
    fs::path path(arg);
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
      Error(logs_texts::kPathMissing, arg, ec ? ec.message() : std::strerror(ENOENT));
      return kLogsFailed;
    }
    if (fs::is_directory(st)) {
      if (!ReadFolder(path, machines)) return kLogsFailed;
    } else if (fs::is_regular_file(st)) {
      machines.push_back(Machine(path, ReadLogFile(path, true)));  // a link named by the user is followed
    } else {
      machines.push_back(Machine(path, Unreadable(logs_texts::kNotRegular)));
    }
  }
  if (machines.empty()) {
    Error("%s", logs_texts::kNoLogFound);
    return kLogsFailed;
  }

  SortWorstFirst(machines);
  if (!options.bQuiet) {
    for (const MachineLog& m : machines) std::printf("%s\n", ComposeMachineLine(m).c_str());
    std::printf("%s\n", ComposeTotalsLine(machines).c_str());
    std::fflush(stdout);
  }
  if (options.bCsv && !WriteText(options.strCsv, ComposeCsv(machines))) return kLogsFailed;
  if (options.bHtml && !WriteText(options.strHtml, ComposeHtml(machines))) return kLogsFailed;

  for (const MachineLog& m : machines)
    if (m.summary.outcome != LogOutcome::kClean && m.summary.outcome != LogOutcome::kRemoved) return kLogsAttention;
  return kLogsAllWell;
}
