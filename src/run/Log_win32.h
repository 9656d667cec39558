// The log file of a removal run.
#pragma once
#include <windows.h>

#include "kit/Handles_win32.h"

extern CHandle g_hLogFile;

// Allocates the message buffers and creates the log anew at PATH; when it cannot be created,
// logging stays off and the report begins with the failure line.
void OpenLogFile(const char* pszLogPath);
// Releases the message buffers and closes the log.
void CloseLogFile();
