#include "kit/Trace_win32.h"

#include <cstdio>

namespace {

// The line is cut to the buffer: a path is at most 260 characters, so nothing real is lost.
constexpr std::size_t kTraceBuffer = 1024;

}  // namespace

void TraceFailureCode(const char* function, const char* path, DWORD error) {
  const DWORD saved = GetLastError();
  char line[kTraceBuffer];
  const char* name = function ? function : "?";
  if (path)
    std::snprintf(line, sizeof line, "Cleavix: %s failed, %s, last error %lu\n", name, path,
                  static_cast<unsigned long>(error));
  else
    std::snprintf(line, sizeof line, "Cleavix: %s failed, last error %lu\n", name, static_cast<unsigned long>(error));
  OutputDebugStringA(line);
  SetLastError(saved);
}

void TraceFailure(const char* function, const char* path) { TraceFailureCode(function, path, GetLastError()); }
