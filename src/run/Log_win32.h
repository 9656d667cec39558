// The log file of a removal run.
#pragma once
#include <windows.h>

extern HANDLE g_hLogFile;

// Allocates the message buffers and creates the log anew at pszLogPath; when it cannot be
// created, logging stays off and the report begins with the failure line.
void OpenLogFile();
// Releases the message buffers and closes the log.
void CloseLogFile();
