// The command line of this process: parsed in place in the buffer that GetCommandLineA hands out,
// so that the log path can point into it until the dialog expands it.
#include <cstring>
#include <span>

#include "ui/CommandLine.h"
#include "ui/RemovalToolDlg_win32.h"

void CRemovalToolDlg::ParseCommandLine() {
  char* line = GetCommandLineA();
  if (!line) return;
  // The buffer is the text and its terminating zero.
  ParseCommandLineText(std::span<char>(line, std::strlen(line) + 1), m_options);
}
