#include "run/Version_win32.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "kit/PathLimit.h"

void GetVersionTitle(CString& text) {
  char path[kMaxPath] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, kMaxPath);
  if (n == 0 || n >= kMaxPath) return;

  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoA(path, 0, size, block.data())) return;

  struct Translation { WORD language, codePage; };
  Translation* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(Translation))
    return;

  char query[64];
  char* product = nullptr;
  char* version = nullptr;
  UINT productLength = 0, versionLength = 0;
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\ProductName", translation->language, translation->codePage);
  if (!VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&product), &productLength)) return;
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\ProductVersion", translation->language, translation->codePage);
  if (!VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&version), &versionLength)) return;
  // The strings lie inside the block; take no more than the lengths the system gave.
  text.Format("%.*s %.*s", static_cast<int>(strnlen(product, productLength)), product,
              static_cast<int>(strnlen(version, versionLength)), version);
}
