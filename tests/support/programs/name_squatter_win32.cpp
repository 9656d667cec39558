// Holds a kernel object name with an object of another type (a mutex), so that a program that
// wants a semaphore of that name cannot create or open one. Writes READYFILE once it holds the
// name and ends by itself after SECONDS.
//   name_squatter NAME READYFILE [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
  if (!mutex) return 1;
  if (FILE* f = std::fopen(argv[2], "wb")) std::fclose(f);
  Sleep(static_cast<DWORD>(argc > 3 ? std::atoi(argv[3]) : 120) * 1000);
  CloseHandle(mutex);
  return 0;
}
