// The offline cleaner's run: options, the ROOTs and the log, the walk of each ROOT, the closing
// report and the exit status (ExitStatus.h).
#pragma once
#include "offline/ExitStatus.h"

int RunOffline(int argc, const char* const* argv);
