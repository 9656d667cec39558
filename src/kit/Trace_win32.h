// The developer's trace: a failing system call says where and why through OutputDebugStringA
// (seen in a debugger, or under Wine with WINEDEBUG=+debugstr). It never reaches the log or the
// report, and it leaves the thread's last-error value as it found it, so a caller may trace
// first and then look at GetLastError as before.
#pragma once
#include <windows.h>

// One line "Cleavix: FUNCTION failed, PATH, last error N" for the thread's last error. PATH may
// be null (no path is shown); FUNCTION is the system call that failed.
void TraceFailure(const char* function, const char* path);
// The same for a call that returns its error code instead of setting the last error (the
// registry functions).
void TraceFailureCode(const char* function, const char* path, DWORD error);
