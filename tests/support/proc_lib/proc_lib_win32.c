/* A clean library with a little code and data of its own; nothing in it is ever run by the tests. */
#include <windows.h>

static const char kName[] = "proc_lib: a clean library for the process cleanup tests";
static volatile LONG g_calls;

__declspec(dllexport) LONG __stdcall ProcLibCount(void) { return ++g_calls + (LONG)sizeof kName; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
