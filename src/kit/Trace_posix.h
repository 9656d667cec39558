// The developer's trace on Linux, the twin of Trace_win32.h: a failing system call of a repair, a
// deletion or an attribute change says which call failed on which path, and why (its errno).
// It is off unless CLEAVIX_TRACE=1 is in the environment, and goes to standard error, never to
// the log or the report. It leaves errno as it found it, so a caller may trace first and then
// look at errno as before.
#pragma once

// One line "Cleavix: CALL failed, PATH, errno N (TEXT)" for the current errno, when the trace is
// on. PATH is that of the folder DIRFD's entry NAME, or of DIRFD itself when NAME is null or
// empty; DIRFD AT_FDCWD takes NAME as it is.
void TraceFailureAt(const char* call, int dirFd, const char* name);

// Whether the trace is on: CLEAVIX_TRACE=1 when the program began, or a writer a test gave.
bool TraceEnabled();

// The trace's lines go to WRITER (and the trace is on) instead of standard error; null puts
// the trace back as the environment says.
using TraceWriter = void (*)(const char* line);
void SetTraceWriter(TraceWriter writer);
