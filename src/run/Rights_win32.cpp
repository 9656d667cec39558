// Rights and System Restore checks: the system calls that gather what the decisions in
// Rights.cpp need. The security functions are looked up by name, since the 9x family lacks them.
#include "run/Rights_win32.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "kit/Kit_win32.h"
#include "run/RunState.h"
#include "run/Names.h"
#include "run/Texts.h"
#include "kit/Handles_win32.h"
#include "kit/Imports_win32.h"

namespace {

constexpr DWORD kNameBuffer = kMaxPath;
constexpr DWORD kRegistryBuffer = 1024;

using PFN_AllocateAndInitializeSid = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD,
                                                    DWORD, DWORD, DWORD, DWORD, PSID*);
using PFN_OpenProcessToken = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using PFN_GetTokenInformation = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using PFN_FreeSid = PVOID(WINAPI*)(PSID);
using PFN_EqualSid = BOOL(WINAPI*)(PSID, PSID);
using PFN_LookupAccountSidA = BOOL(WINAPI*)(LPCSTR, PSID, LPSTR, LPDWORD, LPSTR, LPDWORD, PSID_NAME_USE);
using PFN_LookupPrivilegeValueA = BOOL(WINAPI*)(LPCSTR, LPCSTR, PLUID);
using PFN_AdjustTokenPrivileges = BOOL(WINAPI*)(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD);

constexpr const char kAdvapi[] = "advapi32.dll";
CImport<PFN_AllocateAndInitializeSid> g_pfnAllocateAndInitializeSid(kAdvapi, "AllocateAndInitializeSid");
CImport<PFN_OpenProcessToken> g_pfnOpenProcessToken(kAdvapi, "OpenProcessToken");
CImport<PFN_GetTokenInformation> g_pfnGetTokenInformation(kAdvapi, "GetTokenInformation");
CImport<PFN_FreeSid> g_pfnFreeSid(kAdvapi, "FreeSid");
CImport<PFN_EqualSid> g_pfnEqualSid(kAdvapi, "EqualSid");
CImport<PFN_LookupAccountSidA> g_pfnLookupAccountSidA(kAdvapi, "LookupAccountSidA");
CImport<PFN_LookupPrivilegeValueA> g_pfnLookupPrivilegeValueA(kAdvapi, "LookupPrivilegeValueA");
CImport<PFN_AdjustTokenPrivileges> g_pfnAdjustTokenPrivileges(kAdvapi, "AdjustTokenPrivileges");
// Only asked for: their presence is taken as the sign of a full security API.
CImport<FARPROC> g_pfnSetEntriesInAclA(kAdvapi, "SetEntriesInAclA");
CImport<FARPROC> g_pfnInitializeSecurityDescriptor(kAdvapi, "InitializeSecurityDescriptor");
CImport<FARPROC> g_pfnSetSecurityDescriptorDacl(kAdvapi, "SetSecurityDescriptorDacl");

// A zero-filled global block; Release reports a failed release as an error code.
class CGlobalBlock {
 public:
  explicit CGlobalBlock(DWORD size) : m_h(size ? GlobalAlloc(GPTR, size) : nullptr), m_size(m_h ? size : 0) {}
  CGlobalBlock(const CGlobalBlock&) = delete;
  CGlobalBlock& operator=(const CGlobalBlock&) = delete;
  ~CGlobalBlock() { Release(); }
  void* get() const { return m_h; }
  DWORD size() const { return m_size; }
  DWORD Release() {
    if (!m_h) return 0;
    HGLOBAL h = m_h;
    m_h = nullptr;
    m_size = 0;
    return GlobalFree(h) ? GetLastError() : 0;
  }

 private:
  HGLOBAL m_h;
  DWORD m_size;
};

// A security identifier from AllocateAndInitializeSid, freed with the looked-up FreeSid.
class CSid {
 public:
  explicit CSid(PFN_FreeSid freeSid) : m_freeSid(freeSid) {}
  CSid(const CSid&) = delete;
  CSid& operator=(const CSid&) = delete;
  ~CSid() {
    if (m_sid) m_freeSid(m_sid);
  }
  PSID get() const { return m_sid; }
  PSID* receive() { return &m_sid; }

 private:
  PFN_FreeSid m_freeSid;
  PSID m_sid = nullptr;
};

// The System Restore value, read at the start check and again for the closing reminder.
char g_szRestoreValue[kRegistryBuffer];

RestoreState ReadSystemRestoreState() {
  std::memset(g_szRestoreValue, 0, sizeof(g_szRestoreValue));
  const int read = ReadRegistryValue(HKEY_LOCAL_MACHINE, names::kSystemRestoreKey, names::kSystemRestoreValue,
                                     g_szRestoreValue);
  return SystemRestoreState(read != 0, std::span<const char>(g_szRestoreValue, sizeof(g_szRestoreValue)));
}

}  // namespace

DWORD IsUserAdmin(std::uint32_t* answer) {
  if (!answer) return 0;
  auto allocateSid = g_pfnAllocateAndInitializeSid.Get();
  auto openProcessToken = g_pfnOpenProcessToken.Get();
  auto getTokenInformation = g_pfnGetTokenInformation.Get();
  auto freeSid = g_pfnFreeSid.Get();
  auto equalSid = g_pfnEqualSid.Get();
  auto lookupAccountSid = g_pfnLookupAccountSidA.Get();
  if (!allocateSid || !openProcessToken || !getTokenInformation || !freeSid || !equalSid || !lookupAccountSid)
    return 0;
  // The check also insists on the access-control functions, as a sign of a full security API.
  if (!g_pfnSetEntriesInAclA.Get() || !g_pfnInitializeSecurityDescriptor.Get() || !g_pfnSetSecurityDescriptorDacl.Get())
    return 0;

  CHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId()));
  if (!process.IsValid()) return GetLastError();

  CHandle token;
  if (!openProcessToken(process.Get(), TOKEN_QUERY, token.Receive())) return GetLastError();

  DWORD needed = 0;
  getTokenInformation(token.Get(), TokenGroups, nullptr, 0, &needed);
  if (needed < offsetof(TOKEN_GROUPS, Groups)) return GetLastError();
  CGlobalBlock block(needed);
  if (!block.get()) return GetLastError();
  DWORD got = 0;
  if (!getTokenInformation(token.Get(), TokenGroups, block.get(), block.size(), &got)) return GetLastError();

  SID_IDENTIFIER_AUTHORITY ntAuthority = {{0, 0, 0, 0, 0, 5}};
  CSid administrators(freeSid);
  if (!allocateSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                   administrators.receive()))
    return GetLastError();

  *answer = 0;
  // The system fills the list, but only as many entries as its block holds are looked at.
  const auto* groups = static_cast<const TOKEN_GROUPS*>(block.get());
  const std::size_t room = (block.size() - offsetof(TOKEN_GROUPS, Groups)) / sizeof(SID_AND_ATTRIBUTES);
  const std::size_t count = groups->GroupCount < room ? groups->GroupCount : room;
  std::vector<TokenGroup> seen(count);
  for (std::size_t i = 0; i < count; ++i) {
    const SID_AND_ATTRIBUTES& entry = groups->Groups[i];
    char name[kNameBuffer];
    char domain[kNameBuffer];
    DWORD nameLength = kNameBuffer;
    DWORD domainLength = kNameBuffer;
    SID_NAME_USE use;
    seen[i].bNameFound = lookupAccountSid(nullptr, entry.Sid, name, &nameLength, domain, &domainLength, &use) != 0;
    if (!seen[i].bNameFound) continue;
    seen[i].bAdministrators = equalSid(entry.Sid, administrators.get()) != 0;
    seen[i].dwAttributes = entry.Attributes;
  }
  *answer = AdminAnswerFromGroups(seen);

  // The token, the process handle and the identifier go with their owners; a failed release of
  // the group list is the result.
  return block.Release();
}

bool EnableDebugPrivilege() {
  auto openProcessToken = g_pfnOpenProcessToken.Get();
  auto lookupPrivilegeValue = g_pfnLookupPrivilegeValueA.Get();
  auto adjustTokenPrivileges = g_pfnAdjustTokenPrivileges.Get();
  if (!openProcessToken || !lookupPrivilegeValue || !adjustTokenPrivileges) return false;

  CHandle token;
  if (!openProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Receive())) return false;
  TOKEN_PRIVILEGES privileges = {};
  if (!lookupPrivilegeValue("", "SeDebugPrivilege", &privileges.Privileges[0].Luid)) return false;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // A success report is taken as it is; a partial assignment is not looked at.
  return adjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) != 0;
}

int ReadRegistryValue(HKEY root, const char* subKey, const char* valueName, char* buffer) {
  CRegKey key;
  if (RegOpenKeyA(root, subKey, key.Receive()) != ERROR_SUCCESS) return 0;
  DWORD size = kRegistryBuffer;
  return RegQueryValueExA(key.Get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) ==
                 ERROR_SUCCESS
             ? 1
             : 0;
}

RestoreCheck SystemRestoreStartCheck(std::uint32_t bSilent) {
  if (bSilent || !g_platform.bWinME) return RestoreCheck::GoOn;
  if (ReadSystemRestoreState() != RestoreState::Enabled) return RestoreCheck::GoOn;
  return StartPromptOutcome(AfxMessageBox(texts::kSystemRestoreEnabled, MB_OKCANCEL));
}

void SystemRestoreReminder(std::uint32_t bSilent) {
  if (bSilent || !g_platform.bWinME) return;
  if (ReadSystemRestoreState() == RestoreState::Disabled) AfxMessageBox(texts::kSystemRestoreDisabled, MB_ICONINFORMATION | MB_OK);
}
