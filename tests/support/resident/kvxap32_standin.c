/* Stand-in for the resident scanner's control library KVXAP32.DLL.
 *
 * Appends one line per event to C:\kvxap32.journal, each with the library's own full path:
 *   load PATH      the library was loaded
 *   pause PATH     "_vormik4@0" was called
 *   resume PATH    "_vormik3@0" was called (not exported by the one-export variant)
 *   unload PATH    the library was freed with FreeLibrary
 *   exit PATH      the process ended with the library still loaded
 */
#include <windows.h>

static HMODULE g_self;

static void Journal(const char* word) {
  char line[MAX_PATH + 32];
  char path[MAX_PATH];
  DWORD written = 0;
  DWORD n = GetModuleFileNameA(g_self, path, MAX_PATH);
  HANDLE file;
  if (n == 0 || n >= MAX_PATH) lstrcpyA(path, "?");
  lstrcpyA(line, word);
  lstrcatA(line, " ");
  lstrcatA(line, path);
  lstrcatA(line, "\r\n");
  file = CreateFileA("C:\\kvxap32.journal", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteFile(file, line, (DWORD)lstrlenA(line), &written, NULL);
  CloseHandle(file);
}

void WINAPI StandInPause(void) { Journal("pause"); }

#ifndef KVXAP32_PAUSE_ONLY
void WINAPI StandInResume(void) { Journal("resume"); }
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = instance;
    DisableThreadLibraryCalls(instance);
    Journal("load");
  } else if (reason == DLL_PROCESS_DETACH) {
    Journal(reserved == NULL ? "unload" : "exit");
  }
  return TRUE;
}
