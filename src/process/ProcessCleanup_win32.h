// Process cleanup on Windows: the process walks of both families and the removal run's check of
// every process (the sequence is ProcessCheck.cpp: one open per process, from its check to its
// end, through the host of ProcessHost_win32.h). TerminateAllViralProcesses runs them once per
// removal run.
#pragma once

#include <cstdint>

// Called once for each running process with its identifier and name: on the NT family the image
// name (empty when the system gives none), on the 9x family the executable's path.
using ProcessHandler = void (*)(std::uint32_t processId, const char* name);

// Walks the running processes: NtQuerySystemInformation on the NT family, the Toolhelp snapshot
// on the 9x family, both looked up at run time. Nothing is walked when they are missing or fail.
void EnumerateProcesses(ProcessHandler handler);

// The process cleanup of a removal run: every process is examined; viral ones are terminated,
// counted and logged.
void TerminateAllViralProcesses();
// The handler of the removal run's walk: opens the process once and, when it is viral, ends that
// very process (CheckHeldProcess).
void CheckProcess(std::uint32_t processId, const char* name);
// Its memory holds the signature, or (NT family) one of its modules is an infected program file.
bool IsViralProcess(std::uint32_t processId);
