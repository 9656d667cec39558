// The dialog kit's start-up against the real system: the program must load on the oldest systems
// it supports, so it may not import from the control library what early versions lack.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/Kit.h"

namespace {

// The names of the DLLs this program's image imports from, upper-cased.
std::vector<std::string> ImportedDlls() {
  std::vector<std::string> names;
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return names;
  for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    std::string name = reinterpret_cast<const char*>(base + d->Name);
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    names.push_back(name);
  }
  return names;
}

TEST(KitTest, ControlLibraryIsLookedUpAtRunTime) {
  for (const std::string& dll : ImportedDlls()) EXPECT_NE(dll, "COMCTL32.DLL");
  Enable3dControlsStatic();
  EXPECT_NE(GetModuleHandleA("comctl32.dll"), nullptr);
}

}  // namespace
