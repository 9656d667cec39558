// Placeholder until the rights and System Restore checks land: every user passes.
#include "run/Rights_win32.h"

DWORD IsUserAdmin(std::uint32_t* answer) {
  if (answer) *answer = 1;
  return 0;
}
bool EnableDebugPrivilege() { return true; }
int ReadRegistryValue(HKEY, const char*, const char*, char*) { return 0; }
RestoreCheck SystemRestoreStartCheck() { return RestoreCheck::GoOn; }
void SystemRestoreReminder() {}
