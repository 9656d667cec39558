#include "run/Log_win32.h"

#include "kit/Trace_win32.h"
#include "run/Log.h"
#include "run/Texts.h"

CHandle g_hLogFile;

namespace {

void WriteToLogFile(const char* line, std::size_t length) {
  if (!g_hLogFile.IsValid()) return;
  DWORD written = 0;
  // A failed write is ignored; the next line is tried again.
  if (!WriteFile(g_hLogFile.Get(), line, static_cast<DWORD>(length), &written, nullptr))
    TraceFailure("WriteFile", "the log file");
}

}  // namespace

void OpenLogFile(const char* pszLogPath) {
  // Without the buffers nothing could be logged or reported; the static fallback of
  // AllocateMessageBuffers makes sure they exist.
  AllocateMessageBuffers();
  g_pfnLogWriter = &WriteToLogFile;

  const char* path = pszLogPath ? pszLogPath : "";
  // An existing read-only, hidden or system log of that name is replaced.
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  g_hLogFile.Reset(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!g_hLogFile.IsValid()) {
    TraceFailure("CreateFileA", path);
    g_bLogEnabled = 0;
    g_strReport = texts::kLogNotCreated;
  }
}

void CloseLogFile() {
  ReleaseMessageBuffers();
  g_hLogFile.Close();
}
