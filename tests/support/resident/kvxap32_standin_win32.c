/* Stand-in for the resident scanner's control library KVXAP32.DLL.
 *
 * Appends one line per event to C:\kvxap32.journal, each with the library's own full path:
 *   load PATH      the library was loaded
 *   pause PATH     "_vormik4@0" was called
 *   resume PATH    "_vormik3@0" was called (not exported by the one-export variant)
 *   unload PATH    the library was freed with FreeLibrary
 *   exit PATH      the process ended with the library still loaded
 *
 * When C:\kvxap32.watch lists Windows paths (one a line), pause and resume add " present=N",
 * the number of those files that exist at that moment: a test plants files that the file walk
 * deletes and so sees whether a call came before the walk or after it.
 */
#include <windows.h>

static HMODULE g_self;

/* Appends " present=N" to LINE (of LINE_SIZE bytes) when the watch list exists. */
static void AddWatch(char* line, int line_size) {
  char list[4096];
  DWORD got = 0;
  DWORD i, start = 0;
  int present = 0;
  char number[16];
  HANDLE file = CreateFileA("C:\\kvxap32.watch", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  if (!ReadFile(file, list, sizeof(list) - 1, &got, NULL)) got = 0;
  CloseHandle(file);
  list[got] = 0;
  for (i = 0; i <= got; ++i) {
    if (list[i] == '\r' || list[i] == '\n' || list[i] == 0) {
      list[i] = 0;
      if (i > start && GetFileAttributesA(list + start) != INVALID_FILE_ATTRIBUTES) ++present;
      start = i + 1;
    }
  }
  wsprintfA(number, " present=%d", present);
  if (lstrlenA(line) + lstrlenA(number) < line_size) lstrcatA(line, number);
}

static void Journal(const char* word) {
  char line[MAX_PATH + 64];
  char path[MAX_PATH];
  DWORD written = 0;
  DWORD n = GetModuleFileNameA(g_self, path, MAX_PATH);
  HANDLE file;
  if (n == 0 || n >= MAX_PATH) lstrcpyA(path, "?");
  lstrcpyA(line, word);
  lstrcatA(line, " ");
  lstrcatA(line, path);
  if (word[0] == 'p' || word[0] == 'r') AddWatch(line, (int)sizeof(line) - 2);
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
