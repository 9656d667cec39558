// Holds files open without delete sharing, so that the tool can neither delete nor rewrite
// them, until it is ended or its time runs out.
//
//   hold_file READYFILE SECONDS PATH...   writes "ready" to READYFILE once every PATH is open
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int seconds = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) {
    // Read sharing only: the tool's tests can still read the file, its repair and deletion fail.
    HANDLE h = CreateFileA(argv[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;  // the handles are let go when the process ends
  }
  FILE* ready = std::fopen(argv[1], "w");
  if (!ready) return 1;
  std::fputs("ready\n", ready);
  std::fclose(ready);
  Sleep(static_cast<DWORD>(seconds > 0 ? seconds : 1) * 1000);
  return 0;
}
