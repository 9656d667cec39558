// A process for the process cleanup tests to examine: it sets itself up as asked, writes a line
// starting with "ready" to READYFILE, and then waits until it is ended or SECONDS have passed.
//
//   proc_target READYFILE SECONDS MODE [ARGS]
//     clean                 nothing of the virus
//     library CLEAN OUT     writes OUT, an infected-shaped copy of the library CLEAN, and loads it
//                           without running it (DONT_RESOLVE_DLL_REFERENCES)
//     library-wide CLEAN    the same, OUT being qm.dll in the folder "\u0416\u03A8lib" beside this
//                           program, whose name has no form in the usual ANSI code pages
//     loop                  its own module list made into a loop that never leads back to its head
//     threads N             N more threads, all waiting, so that the system's process list grows
//
// proc_signature is the one that holds the signature window.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SampleBuilder.h"

namespace {

bool LoadInfectedLibrary(const char* clean, const char* out) {
  sample::Bytes bytes, infected;
  if (!sample::ReadFileBytes(clean, bytes) || !sample::BuildInfected(bytes, {}, infected) ||
      !sample::WriteFileBytes(out, infected))
    return false;
  return LoadLibraryExA(out, nullptr, DONT_RESOLVE_DLL_REFERENCES) != nullptr;
}

bool LoadInfectedLibraryWide(const char* clean) {
  sample::Bytes bytes, infected;
  if (!sample::ReadFileBytes(clean, bytes) || !sample::BuildInfected(bytes, {}, infected)) return false;
  wchar_t folder[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring path(folder, n);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"\u0416\u03A8lib";
  CreateDirectoryW(path.c_str(), nullptr);
  path += L"\\qm.dll";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, infected.data(), static_cast<DWORD>(infected.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != infected.size()) return false;
  return LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES) != nullptr;
}

// The in-memory-order module list of this process: the last entry's forward link is turned from
// the list head to the first entry. Returns the link's address and old value for the repair.
bool LoopModuleList(std::uint32_t*& link, std::uint32_t& old) {
  // The TEB holds the environment block's address at 0x30.
  const auto peb = *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uintptr_t>(NtCurrentTeb()) + 0x30);
  const auto ldr = *reinterpret_cast<std::uint32_t*>(peb + 0x0C);
  const std::uint32_t head = ldr + 0x14;
  const std::uint32_t first = *reinterpret_cast<std::uint32_t*>(head);
  std::uint32_t at = first;
  for (int i = 0; i < 10000 && at != head; ++i) {
    auto* next = reinterpret_cast<std::uint32_t*>(at);
    if (*next == head) {
      link = next;
      old = *next;
      *next = first;
      return true;
    }
    at = *next;
  }
  return false;
}

DWORD WINAPI WaitForever(void* stop) {
  WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE);
  return 0;
}

// Starts COUNT threads with small stacks that wait on STOP.
bool StartWaitingThreads(int count, HANDLE stop) {
  for (int i = 0; i < count; ++i) {
    HANDLE t = CreateThread(nullptr, 64 * 1024, WaitForever, stop, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (t == nullptr) return false;
    CloseHandle(t);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int seconds = std::atoi(argv[2]);
  const std::string mode = argv[3];
  std::string ready = "ready";
  std::uint32_t* loopedLink = nullptr;
  std::uint32_t oldLink = 0;

  bool ok = true;
  if (mode == "clean") {
  } else if (mode == "library" && argc >= 6) {
    ok = LoadInfectedLibrary(argv[4], argv[5]);
  } else if (mode == "library-wide" && argc >= 5) {
    ok = LoadInfectedLibraryWide(argv[4]);
  } else if (mode == "loop") {
    ok = LoopModuleList(loopedLink, oldLink);
  } else if (mode == "threads" && argc >= 5) {
    // Never set: the threads end with the process.
    ok = StartWaitingThreads(std::atoi(argv[4]), CreateEventA(nullptr, TRUE, FALSE, nullptr));
  } else {
    return 2;
  }
  if (!ok) return 3;

  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 4;
  std::fprintf(f, "%s\n", ready.c_str());
  std::fclose(f);

  Sleep(static_cast<DWORD>(seconds > 0 ? seconds : 1) * 1000);
  // Leave as a normal process would, with the list as the system made it.
  if (loopedLink) *loopedLink = oldLink;
  return 0;
}
