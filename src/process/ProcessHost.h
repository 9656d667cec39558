// What the process check needs of the system (ProcessCheck.h): one process held open from its
// check to its termination, and the host that opens it. The caller of the check hands in the
// host: the Windows one (ProcessHost_win32.h) or a test's.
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
  // On the 9x family, asked once the process is held open (so that its identifier is no other's
  // while it is): whether the process list, taken now, still gives PROCESSID the executable NAME.
  // A process that exited before its open left its identifier to another, which NAME's verdict
  // is not about.
  virtual bool StillListedAs(std::uint32_t processId, const char* name) = 0;
  // The pause after each termination (a second).
  virtual void PauseAfterTermination() = 0;
};
