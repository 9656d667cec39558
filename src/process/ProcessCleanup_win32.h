// Process cleanup on Windows: the process walks of both families, the module list of a process on
// the NT family, and the system's side of the viral-process test and termination (the sequence
// is ProcessCheck.cpp: one open per process, from its check to its end).
// TerminateAllViralProcesses runs them once per removal run.
#pragma once
#include <windows.h>

#include <cstdint>

#include "process/ProcessCheck.h"
#include "process/ProcessSignature.h"

// Called once for each running process with its identifier and name: on the NT family the image
// name (empty when the system gives none), on the 9x family the executable's path.
using ProcessHandler = void (*)(std::uint32_t processId, const char* name);

// Walks the running processes: NtQuerySystemInformation on the NT family, the Toolhelp snapshot
// on the 9x family, both looked up at run time. Nothing is walked when they are missing or fail.
void EnumerateProcesses(ProcessHandler handler);

// Stores up to CAPACITY / 4 module bases of PROCESS into BUFFER (which may be null when CAPACITY
// is 0) and, when the whole list was walked, 4 times the number of modules into NEEDED.
bool GetModuleBases(HANDLE process, std::uint32_t* buffer, std::uint32_t capacity, std::uint32_t* needed);

// The full path of PROCESS's module at BASE into PATH (260 bytes) in the ANSI code page; empty when
// no module has that base, its path can't be read, or it has no narrow form that names the file.
void ReadModulePath(HANDLE process, std::uint32_t base, char* path);

// Whether the system marks PROCESS critical (NtQueryInformationProcess, ProcessBreakOnTermination).
CriticalState QueryCriticalState(HANDLE process);

// The process cleanup of a removal run: every process is examined; viral ones are terminated,
// counted and logged.
void TerminateAllViralProcesses();
// The handler of the removal run's walk: opens the process once and, when it is viral, ends that
// very process (CheckHeldProcess).
void CheckProcess(std::uint32_t processId, const char* name);
// Its memory holds the signature, or (NT family) one of its modules is an infected program file.
bool IsViralProcess(std::uint32_t processId);

// The system's processes for the check and the termination (ProcessCheck.h): each is opened by
// one handle, with all access where it grants that, else with what the check and the end need.
class CWin32ProcessHost : public CProcessHost {
 public:
  std::unique_ptr<CHeldProcess> OpenProcess(std::uint32_t processId) override;
  std::uint32_t OwnProcessId() override;
  bool IsExecutableInfected(const char* name) override;
  void PauseAfterTermination() override;
};
