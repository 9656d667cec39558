// Sets and reads file attributes for the scenarios.
//
//   file_attrs OUTFILE ARG...   each ARG is PATH (read) or PATH=HEX (set, then read); writes one
//                               line "PATH<tab>HEX" per ARG, HEX "-" for a missing file
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string path = arg;
    std::size_t eq = arg.rfind('=');
    if (eq != std::string::npos && eq > 2) {
      path = arg.substr(0, eq);
      SetFileAttributesA(path.c_str(), static_cast<DWORD>(std::strtoul(arg.c_str() + eq + 1, nullptr, 16)));
    }
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
      std::fprintf(out, "%s\t-\n", path.c_str());
    else
      std::fprintf(out, "%s\t%lx\n", path.c_str(), static_cast<unsigned long>(a));
  }
  std::fclose(out);
  return 0;
}
