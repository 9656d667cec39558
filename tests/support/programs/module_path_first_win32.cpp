// Reads the path of its own main module with ReadModulePath before any other process code has
// run in this process, and says through its exit code what came back: 0 its own path, 1 an empty
// path, 2 another path. Started by the Windows tests, since only a fresh process shows whether
// the module path depends on something looked up earlier.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "process/ProcessHost_win32.h"

int main() {
  char path[MAX_PATH] = {};
  const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)));
  ReadModulePath(GetCurrentProcess(), base, path);
  if (path[0] == '\0') return 1;
  char own[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, own, MAX_PATH);
  return n > 0 && n < MAX_PATH && lstrcmpiA(path, own) == 0 ? 0 : 2;
}
