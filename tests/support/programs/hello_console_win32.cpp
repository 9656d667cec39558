// A clean console program for the infection round trip: prints a fixed greeting and, given the
// path of cleanlib.dll, loads it and prints what its export answers. The same output before an
// infection and after the repair shows that the repaired program still runs.
#include <windows.h>

#include <cstdio>

namespace {

// Table data that makes the program a realistic size and lets a broken repair show in the sum.
constexpr unsigned kTableSize = 24 * 1024;
struct Table {
  unsigned values[kTableSize];
  constexpr Table() : values() {
    for (unsigned i = 0; i < kTableSize; ++i) values[i] = i * 2654435761u;
  }
};
constexpr Table kTable;

}  // namespace

int main(int argc, char** argv) {
  unsigned sum = 0;
  for (unsigned v : kTable.values) sum += v >> 7;
  std::printf("hello from a clean program, table sum %08x\n", sum);
  if (argc > 1) {
    HMODULE lib = LoadLibraryA(argv[1]);
    if (lib == nullptr) {
      std::printf("cannot load %s\n", argv[1]);
      return 3;
    }
    using Greeting = const char* (*)();
    auto greet = reinterpret_cast<Greeting>(reinterpret_cast<void*>(GetProcAddress(lib, "CleanLibGreeting")));
    std::printf("%s\n", greet ? greet() : "no export");
    FreeLibrary(lib);
    if (greet == nullptr) return 4;
  }
  return 7;  // a distinctive exit status the round trip compares too
}
