#include "process/ProcessCheck.h"

#include "run/Log.h"
#include "run/RunState.h"
#include "run/Texts.h"

bool TerminateHeldProcess(CProcessHost& host, CHeldProcess& process, bool nt, std::uint32_t processId,
                          const char* name) {
  // The critical mark exists on the NT family only.
  const CriticalState state = nt ? process.QueryCriticalState() : CriticalState::Unknown;
  if (!MayTerminate(processId == host.OwnProcessId(), state)) return false;
  // Ended since its check: nothing is ended in its place (some systems would still say yes).
  if (!process.IsRunning()) return false;
  if (!process.Terminate()) return false;
  ++g_counters.nProcessesTerminated;
  host.PauseAfterTermination();
  FormatMessageText(texts::kProcessTerminated, name ? name : "");
  WriteLog();
  return true;
}

void CheckHeldProcess(CProcessHost& host, bool nt, std::uint32_t processId, const char* name) {
  // A process that can't be opened can be neither examined nor ended.
  const std::unique_ptr<CHeldProcess> process = host.OpenProcess(processId);
  if (!process) return;
  // On the 9x family the name is the executable's path, as the list gave it before the open:
  // its verdict holds for the process held only if the list still gives it that executable.
  if (process->IsViral() || (!nt && host.IsExecutableInfected(name) && host.StillListedAs(processId, name)))
    TerminateHeldProcess(host, *process, nt, processId, name);
}
