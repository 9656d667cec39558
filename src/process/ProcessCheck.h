// The check and the termination of one running process, over the system's calls that a host
// gives (ProcessHost.h: ProcessHost_win32.cpp on Windows, a fake in the tests).
//
// A process is opened once, by the identifier the process walk gave, and that one open is what
// is examined and what is ended: the identifier is never looked up again. A viral process that
// exits between its check and its end leaves its identifier free, and the system hands
// identifiers out again soon; ending "the process with that identifier" then could end another
// one, a system process even. Held open, the process object stays what it was (an ended one
// keeps its identifier until its last handle closes), so the termination can only reach the
// process that was checked, and finds it ended when it has exited.
#pragma once

#include <cstdint>

#include "process/ProcessHost.h"

// The handler of the removal run's process walk: opens the process once; when it is viral (its
// memory or modules, or on the 9x family, NT false, its executable file), terminates that very
// process.
void CheckHeldProcess(CProcessHost& host, bool nt, std::uint32_t processId, const char* name);

// Ends PROCESS (opened by PROCESSID), counts it, pauses and logs its line with NAME; false when
// it was left running: the tool's own process, one the system marks critical, one that has
// exited since it was opened, or a termination the system refused.
bool TerminateHeldProcess(CProcessHost& host, CHeldProcess& process, bool nt, std::uint32_t processId,
                          const char* name);
