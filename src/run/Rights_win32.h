// Rights and System Restore checks of the removal run.
#pragma once
#include <windows.h>

#include <cstdint>

#include "run/Rights.h"

// Sets *ANSWER to 1 for a member of the Administrators group (enabled), 0 otherwise; leaves it
// alone when the check cannot run. The result is a system error code, 0 when the check ran.
DWORD IsUserAdmin(std::uint32_t* answer);
// True when the debug privilege was enabled in the process's token.
bool EnableDebugPrivilege();
// Reads a value into a 1024-byte buffer; 1 when it was read.
int ReadRegistryValue(HKEY root, const char* subKey, const char* valueName, char* buffer);

// RestoreCheck (run/Rights.h): GoOn, GoOnKeptRestore, Stop.
// Windows ME, not silent: warns when System Restore is enabled and lets the user leave.
RestoreCheck SystemRestoreStartCheck(std::uint32_t bSilent);
// Windows ME, not silent, after the closing report: reminds how to switch System Restore on.
void SystemRestoreReminder(std::uint32_t bSilent);
