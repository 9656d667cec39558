#include "run/Log_win32.h"

#include "run/Log.h"
#include "run/RunState.h"
#include "run/Texts.h"

HANDLE g_hLogFile = INVALID_HANDLE_VALUE;

namespace {

void WriteToLogFile(const char* line, std::size_t length) {
  if (g_hLogFile == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  // A failed write is ignored; the next line is tried again.
  WriteFile(g_hLogFile, line, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

void OpenLogFile() {
  // Without the buffers nothing could be logged or reported; the static fallback of
  // AllocateMessageBuffers makes sure they exist.
  AllocateMessageBuffers();
  g_pfnLogWriter = &WriteToLogFile;

  // An existing read-only, hidden or system log of that name is replaced.
  SetFileAttributesA(pszLogPath, FILE_ATTRIBUTE_NORMAL);
  g_hLogFile = CreateFileA(pszLogPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (g_hLogFile == INVALID_HANDLE_VALUE) {
    g_bLogEnabled = 0;
    g_strReport = texts::kLogNotCreated;
  }
}

void CloseLogFile() {
  ReleaseMessageBuffers();
  if (g_hLogFile != INVALID_HANDLE_VALUE) {
    CloseHandle(g_hLogFile);
    g_hLogFile = INVALID_HANDLE_VALUE;
  }
}
