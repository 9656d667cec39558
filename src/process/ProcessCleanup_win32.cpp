// Process cleanup on Windows: the process walks of both families, and the removal run's check of
// every process they name. What the process records mean is decided by the portable code in
// ProcessRecords.cpp; the system's side of each process is ProcessHost_win32.cpp.
#include "process/ProcessCleanup_win32.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "process/ProcessCheck.h"
#include "process/ProcessHost_win32.h"
#include "process/ProcessRecords.h"
#include "run/RunState.h"
#include "kit/Handles_win32.h"
#include "kit/PathLimit.h"
#include "kit/Imports_win32.h"

namespace {

constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr std::uint32_t kProcessListStep = 32768;
// The process list grows in steps until it fits; no real system's list comes near this.
constexpr std::uint32_t kProcessListMost = 64u << 20;

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// The native and Toolhelp functions, looked up when first used (Toolhelp is missing on NT 4,
// the native interface on the 9x family).
CImport<NtQuerySystemInformationFn> g_pfnNtQuerySystemInformation("NTDLL.DLL", "NtQuerySystemInformation");

class CLocalMemory {
 public:
  explicit CLocalMemory(SIZE_T bytes) : m_p(LocalAlloc(LMEM_FIXED, bytes)) {}
  ~CLocalMemory() {
    if (m_p != nullptr) LocalFree(m_p);
  }
  CLocalMemory(const CLocalMemory&) = delete;
  CLocalMemory& operator=(const CLocalMemory&) = delete;
  void* Get() const { return m_p; }

 private:
  HLOCAL m_p;
};

// The system's ANSI code page; a character without a narrow form becomes its default character.
void NarrowAnsi(std::span<const std::uint16_t> text, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  // kMaxPath - 1 characters at most: no more fit the kMaxPath-byte buffers, and two bytes each
  // fit this one.
  char wide[2 * kMaxPath];
  const int chars = static_cast<int>(std::min<std::size_t>(text.size(), kMaxPath - 1));
  int n = chars ? WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWCH>(text.data()), chars, wide, sizeof wide,
                                      nullptr, nullptr)
                : 0;
  if (n <= 0) return;
  const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), size - 1);
  std::memcpy(out, wide, keep);
  out[keep] = '\0';
}

struct WalkContext {
  ProcessHandler handler;
};

void HandOn(std::uint32_t processId, const char* name, void* context) {
  static_cast<WalkContext*>(context)->handler(processId, name);
}

void EnumerateProcessesNT(ProcessHandler handler) {
  auto query = g_pfnNtQuerySystemInformation.Get();
  if (query == nullptr) return;
  for (std::uint32_t size = kProcessListStep; size <= kProcessListMost; size += kProcessListStep) {
    CLocalMemory buffer(size);
    if (buffer.Get() == nullptr) return;
    const LONG status = query(kSystemProcessInformation, buffer.Get(), size, nullptr);
    if (status == kStatusInfoLengthMismatch) continue;
    if (status < 0) return;
    WalkContext context{handler};
    const std::span<const std::uint8_t> records(static_cast<const std::uint8_t*>(buffer.Get()), size);
    WalkProcessRecords(records, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.Get())), NarrowAnsi,
                       HandOn, &context);
    return;
  }
}

void EnumerateProcesses9x(ProcessHandler handler) {
  ForEachListedProcess9x(
      [](void* context, std::uint32_t processId, const char* name) {
        reinterpret_cast<ProcessHandler>(context)(processId, name);
        return true;
      },
      reinterpret_cast<void*>(handler));
}

}  // namespace

void EnumerateProcesses(ProcessHandler handler) {
  if (handler == nullptr) return;
  if (g_platform.bNT)
    EnumerateProcessesNT(handler);
  else
    EnumerateProcesses9x(handler);
}

bool IsViralProcess(std::uint32_t processId) {
  CWin32ProcessHost host;
  const std::unique_ptr<CHeldProcess> process = host.OpenProcess(processId);
  return process && process->IsViral();
}

void CheckProcess(std::uint32_t processId, const char* name) {
  CWin32ProcessHost host;
  CheckHeldProcess(host, g_platform.bNT != 0, processId, name);
}

void TerminateAllViralProcesses() { EnumerateProcesses(CheckProcess); }
