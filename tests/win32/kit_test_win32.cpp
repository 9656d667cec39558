// The dialog kit's start-up against the real system: the program must load on the oldest systems
// it supports, so it may not import from the control library what early versions lack.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/Handles_win32.h"
#include "kit/Kit_win32.h"
#include "kit/Trace_win32.h"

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

// Whether H is still an open kernel handle.
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

TEST(KitTest, HandleOwnersCloseOnceKeepTheLastErrorAndGiveUpOnTake) {
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    CHandle owner(raw);
    EXPECT_TRUE(owner.IsValid());
    // A close after a failure hands the failure's reason on.
    SetLastError(ERROR_FILE_NOT_FOUND);
    owner.Close();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_FALSE(owner.IsValid());
  }
  // Take gives the handle up: the owner's end leaves it open.
  HANDLE taken = nullptr;
  {
    CHandle owner(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    taken = owner.Take();
    EXPECT_FALSE(owner.IsValid());
  }
  EXPECT_TRUE(IsOpen(taken));
  // Reset and Receive close what was owned before.
  {
    CHandle owner(taken);
    owner.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(IsOpen(taken));
    HANDLE second = owner.Get();
    *owner.Receive() = nullptr;
    EXPECT_FALSE(IsOpen(second));
  }
  // The two failure values own nothing, for kernel and find handles alike.
  EXPECT_FALSE(CHandle(INVALID_HANDLE_VALUE).IsValid());
  EXPECT_FALSE(CHandle(nullptr).IsValid());
  EXPECT_FALSE(CFindHandle().IsValid());
  WIN32_FIND_DATAA data;
  SetLastError(0);
  CFindHandle missing(FindFirstFileA("C:\\no such folder\\*.*", &data));
  EXPECT_FALSE(missing.IsValid());
}

TEST(KitTest, LibraryAndMappingOwnersReleaseTheirResources) {
  {
    CLibrary library(LoadLibraryA("version.dll"));
    ASSERT_TRUE(library.IsValid());
  }
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, path);
  lstrcatA(path, "cleavix-view.bin");
  {
    CHandle file(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file.IsValid());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Get(), "view", 4, &written, nullptr));
    CHandle mapping(CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    ASSERT_TRUE(mapping.IsValid());
  }
  // Every owner has gone, the mapping included: the file was deleted on its last close.
  EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
}

TEST(KitTest, TheTraceLeavesTheLastErrorAlone) {
  SetLastError(ERROR_ACCESS_DENIED);
  TraceFailure("CreateFileA", "C:\\x");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  TraceFailureCode("RegOpenKeyExA", nullptr, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
