// The rights and System Restore checks against the real system: the administrator check of this
// process and of a child with a restricted token, the debug privilege, the registry reader, and
// the two System Restore boxes under the Windows versions that show them (or must not).
// sandbox-versions: winme win98
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "run/Platform.h"
#include "run/Rights_win32.h"
#include "run/RunState.h"
#include "run/Names.h"
#include "run/Texts.h"

namespace {

constexpr char kTestKey[] = "Software\\CleavixRightsTest";

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Runs COMMAND (a program of this folder and its arguments) and returns its exit code.
DWORD RunProgram(const std::string& command) {
  std::string line = "\"" + ProgramFolder() + command;
  line.insert(line.find(".exe") + 4, "\"");
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return 0xFFFFFFFF;
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, 60000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return code;
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

bool DebugPrivilegeEnabled() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  LUID debug = {};
  LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &debug);
  DWORD needed = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed);
  std::vector<BYTE> block(needed);
  bool enabled = false;
  if (GetTokenInformation(token, TokenPrivileges, block.data(), needed, &needed)) {
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
      if (p.Luid.LowPart == debug.LowPart && p.Luid.HighPart == debug.HighPart)
        enabled = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  CloseHandle(token);
  return enabled;
}

// The value a new handle gets. The system hands out the lowest free slot first, so a handle left
// open in between shows as a higher value next time.
std::uintptr_t NextHandleValue() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const auto value = reinterpret_cast<std::uintptr_t>(event);
  CloseHandle(event);
  return value;
}

TEST(RightsTest, AdministratorUnderWinePassesAndDebugPrivilegeIsEnabled) {
  std::uint32_t answer = 7;
  EXPECT_EQ(IsUserAdmin(&answer), 0u);
  EXPECT_EQ(answer, 1u);
  EXPECT_TRUE(EnableDebugPrivilege());
  EXPECT_TRUE(DebugPrivilegeEnabled());
  EXPECT_FALSE(AreRightsRefused(1, true, answer));
}

TEST(RightsTest, ChecksLeaveNoHandleOpen) {
  std::uint32_t answer = 0;
  IsUserAdmin(&answer);  // the first calls load what they need
  EnableDebugPrivilege();
  const std::uintptr_t before = NextHandleValue();
  for (int i = 0; i < 20; ++i) {
    IsUserAdmin(&answer);
    EnableDebugPrivilege();
  }
  EXPECT_EQ(NextHandleValue(), before);
}

// A process whose token has the Administrators group deny-only, as a restricted token or an
// administrator's filtered token gives it: the check answers 0 and the run refuses the rights,
// although the debug privilege can still be enabled.
TEST(RightsTest, RestrictedTokenIsRefused) {
  const std::string out = ProgramFolder() + "rights_probe_restricted.txt";
  DeleteFileA(out.c_str());
  ASSERT_EQ(RunProgram("rights_restricted.exe run rights_restricted.exe probe " + out), 0u);
  const std::string text = ReadText(out);
  DeleteFileA(out.c_str());
  EXPECT_EQ(text, "answer=0 result=0 debug=1\n");
  EXPECT_TRUE(AreRightsRefused(1, true, 0));

  // The same helper without the restriction passes, so the token made the difference.
  ASSERT_EQ(RunProgram("rights_restricted.exe probe " + out), 0u);
  EXPECT_EQ(ReadText(out), "answer=1 result=0 debug=1\n");
  DeleteFileA(out.c_str());
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(m_key);
    RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey);
  }
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(m_key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  HKEY m_key = nullptr;
};

TEST_F(RegistryTest, ReadsValuesOfAnyTypeUpTo1024Bytes) {
  Set("text", REG_SZ, "Y", 2);
  std::vector<BYTE> full(1024, 'b');
  Set("full", REG_BINARY, full.data(), 1024);
  std::vector<BYTE> over(1025, 'o');
  Set("over", REG_BINARY, over.data(), 1025);

  // Guard bytes behind the 1024 show that nothing is written past the buffer.
  std::vector<char> buffer(1024 + 16, '#');
  EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kTestKey, "text", buffer.data()), 1);
  EXPECT_STREQ(buffer.data(), "Y");
  EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kTestKey, "full", buffer.data()), 1);
  EXPECT_EQ(std::string(buffer.data(), 1024), std::string(1024, 'b'));
  EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kTestKey, "over", buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.data() + 1024, 16), std::string(16, '#'));

  EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kTestKey, "missing", buffer.data()), 0);
  EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, "Software\\CleavixNoSuchKey", "text", buffer.data()), 0);
}

// --- System Restore ---------------------------------------------------------------------------

// Sets the System Restore value for one test and restores the run state afterwards.
class SystemRestore {
 public:
  explicit SystemRestore(const char* value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, names::kSystemRestoreKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
      if (value) {
        m_ok = RegSetValueExA(key, names::kSystemRestoreValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
      } else {
        RegDeleteValueA(key, names::kSystemRestoreValue);
        m_ok = true;
      }
      RegCloseKey(key);
    }
    DetectPlatform();
    m_platform = g_platform;
  }
  ~SystemRestore() {
    if (HKEY key = nullptr; RegOpenKeyA(HKEY_LOCAL_MACHINE, names::kSystemRestoreKey, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, names::kSystemRestoreValue);
      RegCloseKey(key);
    }
    g_platform = m_platform;
  }
  bool ok() const { return m_ok; }

 private:
  bool m_ok = false;
  PlatformInfo m_platform;
};

// What a message box of this thread looked like, answered with a button.
struct SeenBox {
  bool shown = false;
  std::string text;
  bool hasIcon = false;
  bool hasCancel = false;
};

struct BoxSearch {
  DWORD thread;
  HWND found;
};

// A message box shows its icon in an icon static; a box without an icon leaves it empty.
bool HasVisibleIcon(HWND box) {
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[32] = {};
    GetClassNameA(c, cls, sizeof cls);
    const LONG style = GetWindowLongA(c, GWL_STYLE);
    if (_stricmp(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && SendMessageA(c, STM_GETICON, 0, 0) != 0)
      return true;
  }
  return false;
}

BOOL CALLBACK FindBox(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<BoxSearch*>(lp);
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w) && GetDlgItem(w, 0xFFFF)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// Watches the calling thread for a message box while it shows one, reads it and answers it.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(int answer) : m_thread(GetCurrentThreadId()), m_answer(answer) {
    m_watcher = std::thread([this] { Watch(); });
  }
  ~BoxAnswerer() { Stop(); }
  SeenBox Stop() {
    m_stop = true;
    if (m_watcher.joinable()) m_watcher.join();
    return m_seen;
  }

 private:
  void Watch() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
      BoxSearch search{m_thread, nullptr};
      EnumThreadWindows(m_thread, FindBox, reinterpret_cast<LPARAM>(&search));
      if (search.found) {
        char text[4096] = {};
        GetDlgItemTextA(search.found, 0xFFFF, text, sizeof text);
        m_seen.shown = true;
        m_seen.text = text;
        m_seen.hasIcon = HasVisibleIcon(search.found);
        m_seen.hasCancel = GetDlgItem(search.found, IDCANCEL) != nullptr;
        PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(m_answer, BN_CLICKED), 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  DWORD m_thread;
  int m_answer;
  std::atomic<bool> m_stop{false};
  SeenBox m_seen;
  std::thread m_watcher;
};

// Under Windows NT and Windows 98 neither box comes, whatever the value says.
void ExpectNoBoxes() {
  for (const char* value : {"Y", "N"}) {
    SCOPED_TRACE(value);
    SystemRestore state(value);
    ASSERT_TRUE(state.ok());
    ASSERT_EQ(g_platform.bWinME, 0u);
    BoxAnswerer answerer(IDCANCEL);
    EXPECT_EQ(SystemRestoreStartCheck(0), RestoreCheck::GoOn);
    SystemRestoreReminder(0);
    EXPECT_FALSE(answerer.Stop().shown);
  }
}

TEST(RightsTest, NoSystemRestoreBoxesOnTheNtFamily) { ExpectNoBoxes(); }
TEST(RightsTest_V_win98, NoSystemRestoreBoxesOnWindows98) {
  ExpectNoBoxes();
  // On the 9x family the run never refuses the rights, whatever the check answered.
  EXPECT_FALSE(AreRightsRefused(g_platform.bNT, false, 0));
}

TEST(RightsTest_V_winme, EnabledSystemRestoreAsksAtStart) {
  SystemRestore state("Y");
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(g_platform.bWinME, 1u);
  struct Case {
    int answer;
    RestoreCheck outcome;
  };
  for (const Case& c : {Case{IDCANCEL, RestoreCheck::Stop}, Case{IDOK, RestoreCheck::GoOnKeptRestore}}) {
    SCOPED_TRACE(c.answer);
    BoxAnswerer answerer(c.answer);
    EXPECT_EQ(SystemRestoreStartCheck(0), c.outcome);
    SeenBox box = answerer.Stop();
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, texts::kSystemRestoreEnabled);
    EXPECT_FALSE(box.hasIcon);  // OK and Cancel, no icon
    EXPECT_TRUE(box.hasCancel);
  }
  // Enabled: no reminder at the end.
  BoxAnswerer answerer(IDOK);
  SystemRestoreReminder(0);
  EXPECT_FALSE(answerer.Stop().shown);
}

TEST(RightsTest_V_winme, DisabledSystemRestoreRemindsAtTheEnd) {
  SystemRestore state("N");
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(g_platform.bWinME, 1u);
  {
    BoxAnswerer answerer(IDCANCEL);
    EXPECT_EQ(SystemRestoreStartCheck(0), RestoreCheck::GoOn);
    EXPECT_FALSE(answerer.Stop().shown);
  }
  BoxAnswerer answerer(IDOK);
  SystemRestoreReminder(0);
  SeenBox box = answerer.Stop();
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.text, texts::kSystemRestoreDisabled);
  EXPECT_TRUE(box.hasIcon);  // information icon, OK only
  EXPECT_FALSE(box.hasCancel);
}

TEST(RightsTest_V_winme, NoBoxesWhenSilentOrWithoutTheValue) {
  struct Case {
    const char* value;
    std::uint32_t silent;
  };
  for (const Case& c : {Case{"Y", 1}, Case{"N", 1}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.value ? c.value : "(no value)");
    SystemRestore state(c.value);
    ASSERT_TRUE(state.ok());
    ASSERT_EQ(g_platform.bWinME, 1u);
    BoxAnswerer answerer(IDCANCEL);
    EXPECT_EQ(SystemRestoreStartCheck(c.silent), RestoreCheck::GoOn);
    SystemRestoreReminder(c.silent);
    EXPECT_FALSE(answerer.Stop().shown);
  }
}

}  // namespace
