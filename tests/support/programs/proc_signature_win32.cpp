// A process whose memory holds the virus's signature in the window at 0x423700, for the process
// cleanup tests. It sets itself up as asked, writes a line starting with "ready" to READYFILE,
// and waits until it is ended or SECONDS have passed.
//
//   proc_signature READYFILE SECONDS MODE
//     signature   the pattern 0x321 bytes into the window
//     partial     the pattern 0x100 bytes into the window, but the window's page from 0x424000
//                 unreadable, so only its first 0x900 bytes can be read (this one runs under
//                 Wine only)
//     critical    as signature, and the system's critical mark if it will set one; the ready line
//                 says "critical=1" when the mark reads back as set
//
// The window is a section of this program's own image, linked at 0x423000 (the program is kept
// small so that the rest of its image ends below that). The pattern is written into it at run
// time from the program's stored table: the file holds only zeros there.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/ProcessSignature.h"

namespace {

constexpr std::uintptr_t kWindow = 0x00423700;

__attribute__((section(".qmwin"), used)) volatile std::uint8_t g_abRegion[0x2000];

bool PlacePattern(std::uint32_t offset, bool wholeWindow) {
  if (reinterpret_cast<std::uintptr_t>(g_abRegion) != 0x00423000) return false;
  const SignatureEntry& entry = ProcessSignatureTable.entries[0];
  for (std::uint32_t i = 0; i < entry.patternLength && i < kPatternBytes; ++i) {
    const std::uint8_t s = entry.pattern[i];
    // Any byte stands where the table has a wildcard.
    g_abRegion[kWindow - 0x00423000 + offset + i] =
        i > 0 && s == kWildcard ? static_cast<std::uint8_t>(0x5A + i) : static_cast<std::uint8_t>(s - kPatternShift);
  }
  if (wholeWindow) return true;
  void* page = const_cast<std::uint8_t*>(g_abRegion) + 0x1000;
  DWORD old = 0;
  if (!VirtualProtect(page, 0x1000, PAGE_NOACCESS, &old)) return false;
  // Wine's cross-process reads pass over page protections; under Wine the page is taken away
  // from under it as well (the Linux munmap call), so that reading it fails as on Windows.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    long result;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(91), "b"(page), "c"(0x1000) : "memory");
    if (result != 0) return false;
  }
  return true;
}

using NtSetInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG);
using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// ProcessBreakOnTermination (29): true when the mark reads back as VALUE.
bool MarkCritical(ULONG value) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto set = reinterpret_cast<NtSetInformationProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationProcess")));
  auto query = reinterpret_cast<NtQueryInformationProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
  if (!set || !query) return false;
  set(GetCurrentProcess(), 29, &value, sizeof value);
  ULONG now = 0xFFFF;
  return query(GetCurrentProcess(), 29, &now, sizeof now, nullptr) >= 0 && now == value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int seconds = std::atoi(argv[2]);
  const char* mode = argv[3];
  bool ok = false, critical = false;
  if (std::strcmp(mode, "signature") == 0) {
    ok = PlacePattern(0x321, true);
  } else if (std::strcmp(mode, "partial") == 0) {
    ok = PlacePattern(0x100, false);
  } else if (std::strcmp(mode, "critical") == 0) {
    ok = PlacePattern(0x321, true);
    critical = ok && MarkCritical(1);
  } else {
    return 2;
  }
  if (!ok) return 3;

  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 4;
  std::fprintf(f, "ready%s\n", std::strcmp(mode, "critical") == 0 ? (critical ? " critical=1" : " critical=0") : "");
  std::fclose(f);

  Sleep(static_cast<DWORD>(seconds > 0 ? seconds : 1) * 1000);
  if (critical) MarkCritical(0);  // a normal end
  return 0;
}
