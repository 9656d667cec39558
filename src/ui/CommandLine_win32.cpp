// The command line of this process: parsed in place in the buffer that GetCommandLineA hands out,
// so that the log path can point into it until the dialog expands it.
#include <cstring>
#include <span>

#include "run/RunState.h"
#include "ui/CommandLine.h"
#include "ui/RemovalToolDlg.h"

void CRemovalToolDlg::ParseCommandLine() {
  char* line = GetCommandLineA();
  if (!line) return;
  CommandLineOptions options;
  options.bSilent = bSilent;
  options.bFixRegistry = bFixRegistry;
  options.bScanMapped = bScanMapped;
  options.bExclude = bExclude;
  options.strExclude = strExclude;
  options.bShowHelp = bShowHelp;
  options.bStartNow = bStartNow;
  // The buffer is the text and its terminating zero.
  if (!ParseCommandLineText(std::span<char>(line, std::strlen(line) + 1), options)) return;

  bSilent = options.bSilent;
  if (options.pszLogPath) pszLogPath = options.pszLogPath;
  bFixRegistry = options.bFixRegistry;
  bScanMapped = options.bScanMapped;
  bExclude = options.bExclude;
  strExclude = options.strExclude;
  bShowHelp = options.bShowHelp;
  bStartNow = options.bStartNow;
}
