#include "kit/Trace_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A line is cut to its buffer: a trace is for reading, and a path past 3 KB is cut, not lost
// with the rest of the line.
constexpr std::size_t kTraceBuffer = 4096;

TraceWriter g_writer = nullptr;

bool EnvironmentAsksForTrace() {
  static const bool on = [] {
    const char* value = std::getenv("CLEAVIX_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

// The path of DIRFD's entry NAME as the kernel names the folder now; "?" for a folder it cannot
// name.
void PathOf(int dirFd, const char* name, char (&path)[kTraceBuffer / 2]) {
  const bool hasName = name != nullptr && name[0] != '\0';
  if (dirFd == AT_FDCWD || (hasName && name[0] == '/')) {
    std::snprintf(path, sizeof path, "%s", hasName ? name : ".");
    return;
  }
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
  char folder[kTraceBuffer / 2];
  const ssize_t n = readlink(link, folder, sizeof folder - 1);
  if (n < 0) {
    std::snprintf(folder, sizeof folder, "?");
  } else {
    folder[n] = '\0';
  }
  const char* between = !hasName || std::strcmp(folder, "/") == 0 ? "" : "/";
  if (std::snprintf(path, sizeof path, "%s%s%s", folder, between, hasName ? name : "") < 0) path[0] = '\0';
}

}  // namespace

bool TraceEnabled() { return g_writer != nullptr || EnvironmentAsksForTrace(); }

void SetTraceWriter(TraceWriter writer) { g_writer = writer; }

void TraceFailureAt(const char* call, int dirFd, const char* name) {
  const int saved = errno;
  if (!TraceEnabled()) return;
  char path[kTraceBuffer / 2];
  PathOf(dirFd, name, path);
  char line[kTraceBuffer];
  std::snprintf(line, sizeof line, "Cleavix: %s failed, %s, errno %d (%s)\n", call ? call : "?", path, saved,
                std::strerror(saved));
  if (g_writer)
    g_writer(line);
  else
    (void)!write(STDERR_FILENO, line, std::strlen(line));
  errno = saved;
}
