// The system's side of one process on Windows: opened once by its identifier, its memory and
// module list read, its critical mark asked, and it ended (the sequence is ProcessCheck.cpp).
#include "process/ProcessHost_win32.h"

#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "infection/ByteView.h"
#include "infection/InfectionFiles.h"
#include "process/ProcessRecords.h"
#include "run/RunState.h"
#include "kit/Handles_win32.h"
#include "kit/Imports_win32.h"

namespace {

constexpr DWORD kProcessAllAccess = 0x1F0FFF;
// What the check (memory, module list, critical mark), the wait and the termination use.
constexpr DWORD kProcessCheckAndEnd = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE;
constexpr UINT kTerminatedExitCode = 0xFFFFFFFF;
constexpr DWORD kPauseAfterTermination = 1000;

constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessBreakOnTermination = 29;
constexpr std::size_t kBasicInformationBytes = 24;
constexpr std::size_t kPebOffsetInBasicInformation = 4;

constexpr DWORD kSnapshotFlags = 0xF;
// Toolhelp entries walked at most; a 9x system runs some dozens of processes.
constexpr std::uint32_t kMostSnapshotEntries = 65536;

using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using CreateToolhelp32SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using Process32Fn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);

// The native and Toolhelp functions, looked up when first used (the 9x family lacks the
// native one, NT 4 Toolhelp).
CImport<NtQueryInformationProcessFn> g_pfnNtQueryInformationProcess("NTDLL.DLL", "NtQueryInformationProcess");
CImport<CreateToolhelp32SnapshotFn> g_pfnCreateToolhelp32Snapshot("KERNEL32.DLL", "CreateToolhelp32Snapshot");
CImport<Process32Fn> g_pfnProcess32First("KERNEL32.DLL", "Process32First");
CImport<Process32Fn> g_pfnProcess32Next("KERNEL32.DLL", "Process32Next");

// The one window buffer of all checks. It is cleared after each check, so that the tool, which
// examines its own process too, never holds a window it read from a viral process.
std::uint8_t g_abWindow[kWindowBytes];

// Another process's memory through ReadProcessMemory; only the count copied is looked at.
class CRemoteMemory : public CProcessMemory {
 public:
  explicit CRemoteMemory(HANDLE process) : m_process(process) {}
  std::size_t Read(std::uint32_t address, std::span<std::uint8_t> out) const override {
    if (out.empty()) return 0;
    SIZE_T got = 0;
    ReadProcessMemory(m_process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), out.data(),
                      out.size(), &got);
    return got <= out.size() ? got : 0;
  }

 private:
  HANDLE m_process;
};

// The address of PROCESS's environment block; false when the query fails.
bool QueryPeb(HANDLE process, std::uint32_t& peb) {
  auto query = g_pfnNtQueryInformationProcess.Get();
  if (query == nullptr) return false;
  alignas(8) std::uint8_t info[kBasicInformationBytes] = {};
  if (query(process, kProcessBasicInformation, info, sizeof info, nullptr) < 0) return false;
  return infection::ReadLe32(info, kPebOffsetInBasicInformation, peb);
}

// ReadModulePath over MEMORY, the process's environment block at PEB; PATH is emptied first.
void ReadModulePathFrom(const CProcessMemory& memory, std::uint32_t peb, std::uint32_t base, char* path) {
  path[0] = '\0';
  std::array<std::uint16_t, kModulePathReadBytes / 2> text{};
  std::size_t length = 0;
  if (!FindModulePath(memory, peb, base, text, length) || length == 0) return;

  // The path with its null, for the short-name fallback.
  std::array<WCHAR, kModulePathChars + 1> wide{};
  std::copy_n(text.begin(), length, wide.begin());
  char narrow[kPathBuffer];
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow, sizeof narrow, nullptr, &usedDefault);
  if (n > 0 && usedDefault) {
    // A character without a narrow form: a '?' would name no file. The short name has none.
    std::array<WCHAR, kModulePathChars + 1> shortPath{};
    const DWORD s = GetShortPathNameW(wide.data(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    usedDefault = FALSE;
    n = s > 0 && s < shortPath.size()
            ? WideCharToMultiByte(CP_ACP, 0, shortPath.data(), -1, narrow, sizeof narrow, nullptr, &usedDefault)
            : 0;
  }
  // A path that does not fit whole, or still lacks a narrow form, names no file: leave it empty.
  if (n <= 0 || usedDefault) return;
  std::memcpy(path, narrow, static_cast<std::size_t>(n));
  path[n - 1] = '\0';
}

bool HasInfectedModule(void* context) {
  HANDLE process = static_cast<HANDLE>(context);
  // One snapshot of the module list: each loader entry is read from the other process once,
  // though the path of every module is looked up from the list's head.
  std::uint32_t peb = 0;
  if (!QueryPeb(process, peb)) return false;
  const CRemoteMemory remote(process);
  const CCachedProcessMemory memory(remote);
  std::uint32_t needed = 0;
  if (!WalkModuleBases(memory, peb, {}, needed) || needed == 0) return false;
  std::vector<std::uint32_t> bases(needed);
  std::uint32_t count = 0;
  if (!WalkModuleBases(memory, peb, bases, count)) return false;
  count = std::min<std::uint32_t>(count, needed);
  bool infected = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    char path[kPathBuffer];
    char virusName[kPathBuffer];
    ReadModulePathFrom(memory, peb, bases[i], path);
    if (IsFileInfected(path, virusName)) infected = true;  // every module is looked at
  }
  return infected;
}

}  // namespace

bool GetModuleBases(HANDLE process, std::uint32_t* buffer, std::uint32_t capacity, std::uint32_t* needed) {
  std::uint32_t peb = 0;
  if (!QueryPeb(process, peb)) return false;
  const std::span<std::uint32_t> bases(buffer, buffer ? capacity / 4 : 0);
  std::uint32_t count = 0;
  if (!WalkModuleBases(CRemoteMemory(process), peb, bases, count)) return false;
  if (needed) *needed = count * 4;
  return true;
}

void ReadModulePath(HANDLE process, std::uint32_t base, char* path) {
  if (path == nullptr) return;
  path[0] = '\0';
  std::uint32_t peb = 0;
  if (!QueryPeb(process, peb)) return;
  ReadModulePathFrom(CRemoteMemory(process), peb, base, path);
}

CriticalState QueryCriticalState(HANDLE process) {
  auto query = g_pfnNtQueryInformationProcess.Get();
  if (query == nullptr) return CriticalState::Unknown;
  ULONG breakOnTermination = 0;
  if (query(process, kProcessBreakOnTermination, &breakOnTermination, sizeof breakOnTermination, nullptr) < 0)
    return CriticalState::Unknown;
  return breakOnTermination ? CriticalState::Critical : CriticalState::NotCritical;
}

namespace {

// A process held open by one handle from its check to its end.
class CWin32HeldProcess : public CHeldProcess {
 public:
  explicit CWin32HeldProcess(HANDLE process) : m_process(process) {}

  bool IsViral() override {
    const bool viral = IsViralMemory(CRemoteMemory(m_process.Get()), ProcessSignatureTable, g_abWindow,
                                     g_platform.bNT ? HasInfectedModule : nullptr, m_process.Get());
    std::memset(g_abWindow, 0, sizeof g_abWindow);
    return viral;
  }
  bool IsRunning() override { return WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT; }
  CriticalState QueryCriticalState() override { return ::QueryCriticalState(m_process.Get()); }
  bool Terminate() override { return TerminateProcess(m_process.Get(), kTerminatedExitCode) != 0; }

 private:
  CHandle m_process;
};

}  // namespace

std::unique_ptr<CHeldProcess> CWin32ProcessHost::OpenProcess(std::uint32_t processId) {
  HANDLE process = ::OpenProcess(kProcessAllAccess, FALSE, processId);
  // A process that grants less than all access may still grant what the check and the end need.
  if (process == nullptr) process = ::OpenProcess(kProcessCheckAndEnd, FALSE, processId);
  if (process == nullptr) return nullptr;
  return std::make_unique<CWin32HeldProcess>(process);
}

std::uint32_t CWin32ProcessHost::OwnProcessId() { return GetCurrentProcessId(); }

void ForEachListedProcess9x(bool (*visit)(void* context, std::uint32_t processId, const char* name), void* context) {
  auto create = g_pfnCreateToolhelp32Snapshot.Get();
  auto first = g_pfnProcess32First.Get();
  auto next = g_pfnProcess32Next.Get();
  if (create == nullptr || first == nullptr || next == nullptr) return;
  CHandle snapshot(create(kSnapshotFlags, 0));
  if (!snapshot.IsValid()) return;
  PROCESSENTRY32 entry;
  std::memset(&entry, 0, sizeof entry);
  static_assert(sizeof(PROCESSENTRY32) == 296);
  entry.dwSize = sizeof entry;
  if (!first(snapshot.Get(), &entry)) return;
  std::uint32_t walked = 0;
  do {
    // The system's entry need not end in a null byte within its 260.
    char name[kProcessNameBuffer];
    const std::size_t n = strnlen(entry.szExeFile, sizeof entry.szExeFile);
    const std::size_t keep = std::min(n, sizeof name - 1);
    std::memcpy(name, entry.szExeFile, keep);
    name[keep] = '\0';
    if (!visit(context, entry.th32ProcessID, name)) return;
  } while (++walked < kMostSnapshotEntries && next(snapshot.Get(), &entry));
}

bool CWin32ProcessHost::StillListedAs(std::uint32_t processId, const char* name) {
  struct Look {
    std::uint32_t processId;
    const char* name;
    bool same;
  } look{processId, name ? name : "", false};
  ForEachListedProcess9x(
      [](void* context, std::uint32_t id, const char* listed) {
        Look& l = *static_cast<Look*>(context);
        if (id != l.processId) return true;
        l.same = std::strcmp(listed, l.name) == 0;
        return false;
      },
      &look);
  return look.same;
}

bool CWin32ProcessHost::IsExecutableInfected(const char* name) {
  char virusName[kPathBuffer];
  return IsFileInfected(name, virusName);
}

void CWin32ProcessHost::PauseAfterTermination() { Sleep(kPauseAfterTermination); }
