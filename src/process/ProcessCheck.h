// The check and the termination of one running process, over the system's calls that a host
// gives (ProcessCleanup_win32.cpp on Windows, a fake in the tests).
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
#include <memory>

#include "process/ProcessSignature.h"

// One process held open from its check to its termination.
class CHeldProcess {
 public:
  virtual ~CHeldProcess() = default;
  // Its memory holds the signature, or (on the NT family) one of its loaded modules is an
  // infected program file.
  virtual bool IsViral() = 0;
  // Whether it still runs: it may have exited since it was opened.
  virtual bool IsRunning() = 0;
  // What the system says of its critical mark.
  virtual CriticalState QueryCriticalState() = 0;
  // Ends it; false when the system refused.
  virtual bool Terminate() = 0;
};

// What the process cleanup needs of the system.
class CProcessHost {
 public:
  virtual ~CProcessHost() = default;
  // Opens the process that has PROCESSID now, once, with the rights that its check and its
  // termination both need; null when it can't be opened.
  virtual std::unique_ptr<CHeldProcess> OpenProcess(std::uint32_t processId) = 0;
  // The tool's own process identifier.
  virtual std::uint32_t OwnProcessId() = 0;
  // On the 9x family, where the walk names a process by its executable's path: whether that
  // file is an infected program.
  virtual bool IsExecutableInfected(const char* name) = 0;
  // The pause after each termination (a second).
  virtual void PauseAfterTermination() = 0;
};

// The handler of the removal run's process walk: opens the process once; when it is viral (its
// memory or modules, or on the 9x family, NT false, its executable file), terminates that very
// process.
void CheckHeldProcess(CProcessHost& host, bool nt, std::uint32_t processId, const char* name);

// Ends PROCESS (opened by PROCESSID), counts it, pauses and logs its line with NAME; false when
// it was left running: the tool's own process, one the system marks critical, one that has
// exited since it was opened, or a termination the system refused.
bool TerminateHeldProcess(CProcessHost& host, CHeldProcess& process, bool nt, std::uint32_t processId,
                          const char* name);
