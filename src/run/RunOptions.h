// The options of a removal run, all taken from the command line while the main dialog
// initialises and read, never written, by the run. Portable.
#pragma once
#include <cstdint>

#include "kit/CString.h"
#include "run/Texts.h"

struct RunOptions {
  std::uint32_t bSilent = 0;                          // "/S", "/SILENT": no dialog, no boxes
  const char* pszLogPath = texts::kDefaultLogName;    // "/LOG=": points into the command line,
                                                      // then at g_szLogPath once expanded
  std::uint32_t bFixRegistry = 1;                     // "/NOFIXREG" clears it
  std::uint32_t bScanMapped = 0;                      // "/MAPPED"
  std::uint32_t bExclude = 0;                         // "/EXCLUDE=" given...
  CString strExclude;                                 // ...and its path
  // Used only while the dialog initialises.
  std::uint32_t bShowHelp = 0;                        // "/HELP", "/H", "/?"
  std::uint32_t bStartNow = 0;                        // "/START"
};
