// --restore DIR [ROOT...]: puts back the files a run with --backup DIR changed, where what is at
// their place now is what the cleaner left there (or nothing).
#pragma once
#include "offline/OfflineOptions.h"

// Runs the restore OPTIONS ask for; the exit status (ExitStatus.h).
int RunRestore(const OfflineOptions& options);
