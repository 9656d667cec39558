// Runs a program with a token in which the Administrators group is deny-only, or reports what the
// rights checks say about the calling process.
//
//   rights_restricted run PROGRAM [ARGS...]   starts PROGRAM with the restricted token, waits for
//                                             it and exits with its exit code (255 when the token
//                                             or the process could not be made)
//   rights_restricted probe OUTFILE           writes "answer=N result=N debug=N" to OUTFILE
//   rights_restricted groups OUTFILE          writes one line "S-... attributes" per token group
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/Handles_win32.h"
#include "run/Rights_win32.h"

namespace {

// The rest of this program's command line behind its first WORDS arguments, as it was given.
const char* CommandLineAfter(int words) {
  const char* p = GetCommandLineA();
  for (int i = 0; i < words; ++i) {
    while (*p == ' ') ++p;
    bool quoted = false;
    while (*p && (quoted || *p != ' ')) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
  }
  while (*p == ' ') ++p;
  return p;
}

int Run() {
  CHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, token.Receive()))
    return 255;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return 255;
  SID_AND_ATTRIBUTES disable = {administrators, 0};
  CHandle restricted;
  BOOL made = CreateRestrictedToken(token.Get(), 0, 1, &disable, 0, nullptr, 0, nullptr, restricted.Receive());
  FreeSid(administrators);
  if (!made) return 255;

  std::string command = CommandLineAfter(2);
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessAsUserA(restricted.Get(), nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
    return 255;
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 255;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

int Probe(const char* path) {
  std::uint32_t answer = 7;  // shows whether the check set it at all
  DWORD result = IsUserAdmin(&answer);
  bool debug = EnableDebugPrivilege();
  FILE* out = std::fopen(path, "wb");
  if (!out) return 1;
  std::fprintf(out, "answer=%u result=%lu debug=%d\n", answer, static_cast<unsigned long>(result), debug ? 1 : 0);
  std::fclose(out);
  return 0;
}

int Groups(const char* path) {
  CHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return 1;
  DWORD needed = 0;
  GetTokenInformation(token.Get(), TokenGroups, nullptr, 0, &needed);
  std::vector<std::uint8_t> block(needed + sizeof(TOKEN_GROUPS));
  if (!GetTokenInformation(token.Get(), TokenGroups, block.data(), static_cast<DWORD>(block.size()), &needed))
    return 1;
  FILE* out = std::fopen(path, "wb");
  if (!out) return 1;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(block.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID* sid = static_cast<const SID*>(groups->Groups[i].Sid);
    std::fprintf(out, "S-%u", sid->Revision);
    std::uint64_t authority = 0;
    for (int b = 0; b < 6; ++b) authority = (authority << 8) | sid->IdentifierAuthority.Value[b];
    std::fprintf(out, "-%llu", static_cast<unsigned long long>(authority));
    for (BYTE s = 0; s < sid->SubAuthorityCount; ++s) std::fprintf(out, "-%lu", sid->SubAuthority[s]);
    std::fprintf(out, " %lx\n", groups->Groups[i].Attributes);
  }
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return Run();
  if (argc == 3 && std::strcmp(argv[1], "probe") == 0) return Probe(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "groups") == 0) return Groups(argv[2]);
  std::fprintf(stderr, "usage: rights_restricted run PROGRAM [ARGS...] | probe OUTFILE | groups OUTFILE\n");
  return 2;
}
