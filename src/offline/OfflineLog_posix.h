// The offline cleaner's log: the log file, opened safely, and the sinks finished log lines go
// to (the log file and standard output), and its messages on standard error.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kit/Handles_posix.h"
#include "offline/Progress.h"

namespace offline_log {

// Where finished log lines go: the log file as they are (CR LF), standard output with plain line
// feeds. The progress line is erased first so the two never mix on a terminal. A sink that fails
// a write is told on standard error once and written no more: a log with holes in it would look
// whole.
struct LogSinks {
  int logFd = -1;
  bool bStdout = false;
  CProgressLine* pProgress = nullptr;
  const char* pszLogPath = "";
  bool bWriteFailed = false;
};
extern LogSinks g_sinks;

// Writes all LENGTH bytes of TEXT to FD; false (errno set) when it could not.
bool WriteAll(int fd, const char* text, std::size_t length);

// The log writer of the run (g_pfnLogWriter): one finished line to each sink of g_sinks.
void WriteOfflineLine(const char* line, std::size_t length);

// A message of the cleaner's on standard error: FORMAT with up to two strings.
void Error(const char* format, const std::string& a = std::string(), const std::string& b = std::string());

// Opens the log file for writing: a regular file, created when missing and emptied only once it
// is known to be one. Anything else at its place (a device, a pipe, a socket, a folder, a link)
// is refused before it is opened, and so is a link on its way inside a ROOT (a volume of unknown
// origin could point it at any file of this machine). REASON gets why it is refused.
CFd OpenLogFile(const std::string& path, const std::vector<struct stat>& roots, std::string& reason);

}  // namespace offline_log
