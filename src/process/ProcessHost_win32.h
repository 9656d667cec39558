// The system's side of one process on Windows (the sequence that uses it is ProcessCheck.cpp):
// the module list of a process on the NT family, its critical mark, and the host that opens a
// process once for its check and its termination.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

#include "process/ProcessHost.h"
#include "process/ProcessSignature.h"

// Stores up to CAPACITY / 4 module bases of PROCESS into BUFFER (which may be null when CAPACITY
// is 0) and, when the whole list was walked, 4 times the number of modules into NEEDED.
bool GetModuleBases(HANDLE process, std::uint32_t* buffer, std::uint32_t capacity, std::uint32_t* needed);

// The full path of PROCESS's module at BASE into PATH (260 bytes) in the ANSI code page; empty when
// no module has that base, its path can't be read, or it has no narrow form that names the file.
void ReadModulePath(HANDLE process, std::uint32_t base, char* path);

// Whether the system marks PROCESS critical (NtQueryInformationProcess, ProcessBreakOnTermination).
CriticalState QueryCriticalState(HANDLE process);

// Calls VISIT(CONTEXT, identifier, executable) for each process of a Toolhelp snapshot (the 9x
// family's process list; NT 4 has none), until VISIT returns false; the executable as the list
// gives it, cut to kProcessNameBuffer - 1 characters.
void ForEachListedProcess9x(bool (*visit)(void* context, std::uint32_t processId, const char* name), void* context);

// The system's processes for the check and the termination (ProcessHost.h): each is opened by
// one handle, with all access where it grants that, else with what the check and the end need.
class CWin32ProcessHost : public CProcessHost {
 public:
  std::unique_ptr<CHeldProcess> OpenProcess(std::uint32_t processId) override;
  std::uint32_t OwnProcessId() override;
  bool IsExecutableInfected(const char* name) override;
  bool StillListedAs(std::uint32_t processId, const char* name) override;
  void PauseAfterTermination() override;
};
