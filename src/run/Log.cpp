#include "run/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* g_szMessage = nullptr;
char* g_szLogLine = nullptr;
std::uint32_t g_bLogEnabled = 1;
std::string g_strReport;
LogWriter g_pfnLogWriter = nullptr;

namespace {
// Used when the heap cannot give the two buffers, so that a run on a starved machine still logs
// and reports instead of going silent.
char g_fallbackMessage[kMessageBuffer];
char g_fallbackLogLine[kMessageBuffer];

// The static fallback must never reach free. Nulling the pointer lets a later
// AllocateMessageBuffers start afresh.
void Release(char*& buffer, char* fallback) {
  if (buffer != fallback) std::free(buffer);
  buffer = nullptr;
}
}  // namespace

bool AllocateMessageBuffers() {
  if (!g_szMessage) g_szMessage = static_cast<char*>(std::calloc(kMessageBuffer, 1));
  if (!g_szLogLine) g_szLogLine = static_cast<char*>(std::calloc(kMessageBuffer, 1));
  // Taken before the fallbacks go in, which would hide a failed calloc.
  bool allocated = g_szMessage && g_szLogLine;
  if (!g_szMessage) g_szMessage = g_fallbackMessage;
  if (!g_szLogLine) g_szLogLine = g_fallbackLogLine;
  g_szMessage[0] = '\0';
  return allocated;
}

void ReleaseMessageBuffers() {
  Release(g_szLogLine, g_fallbackLogLine);
  Release(g_szMessage, g_fallbackMessage);
}

void FormatMessageText(const char* format, ...) {
  if (!g_szMessage) return;
  va_list args;
  va_start(args, format);
  // vsnprintf never writes more than the size given; a longer message is cut at 2045.
  int n = std::vsnprintf(g_szMessage, kMessageMax + 1, format, args);
  va_end(args);
  if (n < 0) g_szMessage[0] = '\0';
}

// Copies TEXT literally, so percent signs need no escaping. TEXT must not overlap g_szMessage,
// because memcpy is used.
void CopyMessageText(const char* text) {
  if (!g_szMessage) return;
  std::size_t n = std::strlen(text);
  if (n > kMessageMax) n = kMessageMax;
  std::memcpy(g_szMessage, text, n);
  g_szMessage[n] = '\0';
}

void WriteLog() {
  if (!g_szMessage || !g_szLogLine) return;
  std::size_t n = strnlen(g_szMessage, kMessageMax);
  std::memcpy(g_szLogLine, g_szMessage, n);
  // Three bytes include the closing zero, so 2045 + 3 just fills the 2048; the writer's length
  // leaves that zero out.
  std::memcpy(g_szLogLine + n, "\r\n", 3);
  if (g_bLogEnabled && g_pfnLogWriter) g_pfnLogWriter(g_szLogLine, n + 2);
}

void AddReportLine() {
  if (!g_szMessage) return;
  WriteLog();
  // Happens even when logging is off or no writer is set.
  g_strReport.append(g_szMessage, strnlen(g_szMessage, kMessageMax));
  g_strReport.push_back('\n');
}
