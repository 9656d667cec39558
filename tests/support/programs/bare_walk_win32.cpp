// The yardstick of the walk benchmark: lists every file of every fixed drive with FindFirstFile
// and FindNextFile, in the same order as the tool, and does nothing else.
//
//   bare_walk OUTFILE [--peek [--window]]
//       writes "files N" and "folders N" to OUTFILE; with --peek it also peeks at the message
//       queue after every entry, as the tool's pump does, to show what that costs; with --window
//       the thread first makes a hidden window, as the tool's thread has its dialog (under Wine a
//       thread with a window checks the display's events in every peek)
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

unsigned long g_files = 0;
unsigned long g_folders = 0;
bool g_bPeek = false;

void Walk(const char* folder) {
  char pattern[MAX_PATH];
  if (std::snprintf(pattern, sizeof pattern, "%s\\*.*", folder) >= static_cast<int>(sizeof pattern)) return;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  ++g_folders;
  do {
    char path[520];
    bool dots = std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0;
    bool fits = std::snprintf(path, sizeof path, "%s\\%s", folder, data.cFileName) < static_cast<int>(sizeof path);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (fits && !dots && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) Walk(path);
    } else if (fits) {
      ++g_files;
    }
    if (g_bPeek) {
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_bPeek = argc > 2 && std::strcmp(argv[2], "--peek") == 0;
  HWND window = nullptr;
  if (g_bPeek && argc > 3 && std::strcmp(argv[3], "--window") == 0)
    window = CreateWindowA("STATIC", "bare_walk", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  char drives[1024] = {};
  DWORD n = GetLogicalDriveStringsA(sizeof drives - 1, drives);
  if (n != 0 && n < sizeof drives) {
    for (const char* d = drives; *d && d[1] == ':'; d += std::strlen(d) + 1) {
      if (GetDriveTypeA(d) != DRIVE_FIXED) continue;
      char root[3] = {d[0], ':', '\0'};
      Walk(root);
    }
  }
  if (window) DestroyWindow(window);
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fprintf(out, "files %lu\nfolders %lu\n", g_files, g_folders);
  std::fclose(out);
  return 0;
}
