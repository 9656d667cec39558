#include "kit/Imports_win32.h"

FARPROC LookUpImport(const char* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  HMODULE handle = GetModuleHandleA(module);
  if (handle == nullptr) handle = LoadLibraryA(module);  // never freed: the program keeps using it
  return handle != nullptr ? GetProcAddress(handle, name) : nullptr;
}
