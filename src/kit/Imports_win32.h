// Functions that some Windows versions lack are not imported at load time (a program that
// imports one does not even start there): they are looked up by name when first used, and what
// was found is kept for the rest of the program.
//
//   CImport<PFN_NtQueryInformationProcess> g_pfnNtQueryInformationProcess("NTDLL.DLL", "NtQueryInformationProcess");
//   if (auto query = g_pfnNtQueryInformationProcess.Get()) query(...);
//
// Every caller gets the function through Get(), so no caller depends on another having looked
// it up first.
#pragma once
#include <windows.h>

// The address of NAME in MODULE, or null when either is missing. A module already in the process
// is used as it is; any other is loaded and stays loaded for the rest of the program.
FARPROC LookUpImport(const char* module, const char* name);

template <class Fn>
class CImport {
 public:
  constexpr CImport(const char* module, const char* name) : m_pszModule(module), m_pszName(name) {}
  CImport(const CImport&) = delete;
  CImport& operator=(const CImport&) = delete;

  // The function, looked up on the first call; null when the system lacks it (asked only once:
  // a system does not grow functions while the program runs).
  Fn Get() {
    if (!m_bLookedUp) {
      m_pfn = reinterpret_cast<Fn>(reinterpret_cast<void*>(LookUpImport(m_pszModule, m_pszName)));
      m_bLookedUp = true;
    }
    return m_pfn;
  }

 private:
  const char* m_pszModule;
  const char* m_pszName;
  Fn m_pfn = nullptr;
  bool m_bLookedUp = false;
};
