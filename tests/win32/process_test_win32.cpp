// Process cleanup against real processes under Wine: helper processes that hold the signature
// window, an infected-shaped library, a looping module list or the critical mark, walked and
// judged by the program's own code, on the NT road and (under the win98 setting) the 9x road.
// sandbox-versions: win98
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SampleBuilder.h"
#include "infection/InfectionFiles.h"
#include "proc_pattern.h"
#include "kit/Handles_win32.h"
#include "process/ProcessCheck.h"
#include "process/ProcessCleanup_win32.h"
#include "process/ProcessHost_win32.h"
#include "run/Log.h"
#include "run/Platform.h"
#include "run/RunState.h"
#include "run/Texts.h"

namespace {

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

bool IsRunning(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// The value the system gives the next handle it opens. It hands out the lowest free slot, so a
// handle left open by the code under test shows as a different value afterwards.
std::uintptr_t NextHandleValue() {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(h);
  return reinterpret_cast<std::uintptr_t>(h);
}

// The helper program that takes ARGS: proc_signature for the signature window, else proc_target.
std::string HelperFor(const std::string& args) {
  for (const char* mode : {"signature", "partial", "critical"})
    if (args == mode) return "proc_signature.exe";
  return "proc_target.exe";
}

// A helper process started from a copy of its program named NAME; ended when the object goes.
class CTarget {
 public:
  CTarget(const std::string& name, const std::string& args, const std::string& folder = ProgramFolder()) {
    exe = folder + name;
    CopyFileA((ProgramFolder() + HelperFor(args)).c_str(), exe.c_str(), FALSE);
    readyFile = ProgramFolder() + name + "." + std::to_string(GetTickCount()) + ".ready";
    DeleteFileA(readyFile.c_str());
    std::string line = "\"" + exe + "\" \"" + readyFile + "\" 120 " + args;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
    CloseHandle(info.hThread);
    for (int i = 0; i < 300 && ready.empty(); ++i) {
      ready = ReadText(readyFile);
      if (ready.empty()) {
        if (!IsRunning(info.hProcess)) break;
        Sleep(100);
      }
    }
  }
  ~CTarget() {
    if (info.hProcess) {
      if (IsRunning(info.hProcess)) TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, 10000);
      CloseHandle(info.hProcess);
    }
    DeleteFileA(readyFile.c_str());
  }
  bool Ready() const { return ready.rfind("ready", 0) == 0; }
  std::uint32_t Id() const { return info.dwProcessId; }
  bool Running() const { return info.hProcess && IsRunning(info.hProcess); }
  bool WaitGone(DWORD ms = 10000) const { return info.hProcess && WaitForSingleObject(info.hProcess, ms) == WAIT_OBJECT_0; }

  std::string exe, readyFile, ready;
  PROCESS_INFORMATION info = {};
};

// Runs PROGRAM from the program folder to its end; its exit code, or -1 when it did not run.
int RunToEnd(const std::string& program) {
  std::string line = "\"" + ProgramFolder() + program + "\"";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return -1;
  CloseHandle(info.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

// The infected-shaped library a "library" helper writes and loads.
std::string InfectedLibraryArgs(const std::string& out) {
  return "library \"" + ProgramFolder() + "proc_lib.dll\" \"" + out + "\"";
}

// The log lines of the code under test.
std::vector<std::string> g_logLines;
void CollectLine(const char* line, std::size_t length) { g_logLines.emplace_back(line, length); }

std::vector<std::pair<std::uint32_t, std::string>> g_walked;
void CollectProcess(std::uint32_t processId, const char* name) { g_walked.emplace_back(processId, name); }

std::vector<std::string> NamesOf(std::uint32_t processId) {
  std::vector<std::string> names;
  for (const auto& [id, name] : g_walked)
    if (id == processId) names.push_back(name);
  return names;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Terminated(const std::string& name) {
  char line[512];
  std::snprintf(line, sizeof line, texts::kProcessTerminated, name.c_str());
  return std::string(line) + "\r\n";
}

class ProcessCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DetectPlatform();
    ASSERT_TRUE(AllocateMessageBuffers());
    g_logLines.clear();
    g_walked.clear();
    g_pfnLogWriter = CollectLine;
    g_bLogEnabled = 1;
    g_counters = RunCounters{};
  }
  void TearDown() override {
    g_pfnLogWriter = nullptr;
    ReleaseMessageBuffers();
  }
};

using ProcessWalkTest = ProcessCleanupTest;

TEST_F(ProcessWalkTest, TheNtWalkListsEveryProcessByItsImageName) {
  ASSERT_TRUE(g_platform.bNT);
  CTarget a("proc_walk_a.exe", "clean"), b("proc_walk_b.exe", "clean");
  ASSERT_TRUE(a.Ready() && b.Ready());
  EnumerateProcesses(CollectProcess);
  EXPECT_EQ(NamesOf(GetCurrentProcessId()), std::vector<std::string>{"cleavix_win32_tests.exe"});
  EXPECT_EQ(NamesOf(a.Id()), std::vector<std::string>{"proc_walk_a.exe"});
  EXPECT_EQ(NamesOf(b.Id()), std::vector<std::string>{"proc_walk_b.exe"});
  EXPECT_GE(g_walked.size(), 4u) << "the prefix's own services run too";
}

TEST_F(ProcessWalkTest, AListLargerThanTheFirstBufferIsReadAgainIntoALargerOne) {
  ASSERT_TRUE(g_platform.bNT);
  // Each thread adds its own record to its process's entry in the list.
  CTarget t("proc_walk_threads.exe", "threads 700");
  ASSERT_TRUE(t.Ready());
  using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("NTDLL.DLL"), "NtQuerySystemInformation")));
  ASSERT_NE(query, nullptr);
  std::vector<std::uint8_t> first(32768);
  ASSERT_EQ(static_cast<std::uint32_t>(query(5, first.data(), 32768, nullptr)), 0xC0000004u)
      << "the list must not fit the first buffer";
  EnumerateProcesses(CollectProcess);
  EXPECT_EQ(NamesOf(t.Id()), std::vector<std::string>{"proc_walk_threads.exe"});
  EXPECT_EQ(NamesOf(GetCurrentProcessId()), std::vector<std::string>{"cleavix_win32_tests.exe"});
}

TEST_F(ProcessWalkTest, ModuleBasesAndPathsOfAnotherProcess) {
  const std::string lib = ProgramFolder() + "qm_walk.dll";
  CTarget t("proc_walk_lib.exe", InfectedLibraryArgs(lib));
  ASSERT_TRUE(t.Ready()) << t.ready;
  HANDLE process = OpenProcess(0x1F0FFF, FALSE, t.Id());
  ASSERT_NE(process, nullptr);

  std::uint32_t needed = 0;
  ASSERT_TRUE(GetModuleBases(process, nullptr, 0, &needed));
  ASSERT_GE(needed, 3 * 4u);  // the program, ntdll, kernel32 and more
  std::vector<std::uint32_t> bases(needed / 4);
  std::uint32_t filled = 0;
  ASSERT_TRUE(GetModuleBases(process, bases.data(), needed, &filled));
  EXPECT_EQ(filled, needed);
  // The program comes first; the library is at its own fixed base.
  EXPECT_EQ(bases.front(), 0x00400000u);
  EXPECT_NE(std::find(bases.begin(), bases.end(), 0x5A400000u), bases.end());

  // A smaller capacity stores the first bases and still tells the full size.
  std::vector<std::uint32_t> two(2, 0);
  ASSERT_TRUE(GetModuleBases(process, two.data(), 2 * 4 + 3, &filled));
  EXPECT_EQ(filled, needed);
  EXPECT_EQ(two, std::vector<std::uint32_t>(bases.begin(), bases.begin() + 2));

  char path[kPathBuffer];
  ReadModulePath(process, 0x00400000, path);
  EXPECT_EQ(Lower(path), Lower(t.exe));
  ReadModulePath(process, 0x5A400000, path);
  EXPECT_EQ(Lower(path), Lower(lib));
  char virus[kPathBuffer];
  EXPECT_TRUE(IsFileInfected(path, virus)) << "the loaded library's file is infected-shaped";
  ReadModulePath(process, 0x5A410000, path);
  EXPECT_STREQ(path, "") << "a base not in the list";
  CloseHandle(process);
}

// ReadModulePath needs nothing looked up before it: a fresh process that calls it first of all
// (before any walk or module list) gets its own path.
TEST_F(ProcessWalkTest, AModulePathReadFirstInAFreshProcessIsThere) {
  EXPECT_EQ(RunToEnd("module_path_first.exe"), 0) << "1: empty path, 2: another path";
}

// A library whose path has no narrow form is read by its short name, so it is still examined.
TEST_F(ProcessWalkTest, ALibraryPathWithoutANarrowFormIsReadByItsShortName) {
  CTarget t("proc_walk_wide.exe", "library-wide \"" + ProgramFolder() + "proc_lib.dll\"");
  ASSERT_TRUE(t.Ready()) << t.ready;
  HANDLE process = OpenProcess(0x1F0FFF, FALSE, t.Id());
  ASSERT_NE(process, nullptr);
  char path[kPathBuffer];
  ReadModulePath(process, 0x5A400000, path);
  CloseHandle(process);
  EXPECT_NE(std::string(path).find("qm.dll"), std::string::npos) << path;
  EXPECT_EQ(std::string(path).find('?'), std::string::npos) << path;
  char virus[kPathBuffer];
  EXPECT_TRUE(IsFileInfected(path, virus)) << path;
  EXPECT_TRUE(IsViralProcess(t.Id()));
}

TEST_F(ProcessCleanupTest, ViralAreExactlyTheSignatureAndTheInfectedLibrary) {
  struct Case {
    const char* name;
    std::string args;
    bool viral;
  };
  const Case cases[] = {
      {"proc_v_sig.exe", "signature", true},
      {"proc_v_partial.exe", "partial", false},
      {"proc_v_lib.exe", InfectedLibraryArgs(ProgramFolder() + "qm_viral.dll"), true},
      {"proc_v_clean.exe", "clean", false},
      {"proc_v_loop.exe", "loop", false},
  };
  for (const Case& c : cases) {
    CTarget t(c.name, c.args);
    ASSERT_TRUE(t.Ready()) << c.name;
    const DWORD start = GetTickCount();
    EXPECT_EQ(IsViralProcess(t.Id()), c.viral) << c.name;
    EXPECT_LT(GetTickCount() - start, 10000u) << c.name << " took too long";
    EXPECT_TRUE(t.Running()) << "the test only looks: " << c.name;
  }
  // This process, which just read the signature window of a viral one, is not viral itself.
  EXPECT_FALSE(IsViralProcess(GetCurrentProcessId()));
  EXPECT_FALSE(IsViralProcess(0xFFFFFFF0)) << "a process that can't be opened";
}

// Opens the process with identifier PROCESSID as the check does and ends it through that open.
bool OpenAndTerminate(std::uint32_t processId, const char* name) {
  CWin32ProcessHost host;
  const std::unique_ptr<CHeldProcess> process = host.OpenProcess(processId);
  return process && TerminateHeldProcess(host, *process, g_platform.bNT != 0, processId, name);
}

TEST_F(ProcessCleanupTest, TerminationEndsCountsPausesAndLogs) {
  CTarget t("proc_t_one.exe", "clean");
  ASSERT_TRUE(t.Ready());
  const DWORD start = GetTickCount();
  EXPECT_TRUE(OpenAndTerminate(t.Id(), "proc_t_one.exe"));
  const DWORD took = GetTickCount() - start;
  EXPECT_TRUE(t.WaitGone());
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(t.info.hProcess, &exitCode));
  EXPECT_EQ(exitCode, 0xFFFFFFFFu);
  EXPECT_GE(took, 950u);  // the tick count moves in steps
  EXPECT_LT(took, 3000u);
  EXPECT_EQ(g_counters.nProcessesTerminated, 1u);
  EXPECT_EQ(g_logLines, std::vector<std::string>{Terminated("proc_t_one.exe")});

  // Gone now: no second count or line.
  EXPECT_FALSE(OpenAndTerminate(t.Id(), "proc_t_one.exe"));
  EXPECT_EQ(g_counters.nProcessesTerminated, 1u);
  EXPECT_EQ(g_logLines.size(), 1u);
}

TEST_F(ProcessCleanupTest, TheToolsOwnProcessIsNeverEnded) {
  EXPECT_FALSE(OpenAndTerminate(GetCurrentProcessId(), "cleavix_win32_tests.exe"));
  EXPECT_EQ(g_counters.nProcessesTerminated, 0u);
  EXPECT_TRUE(g_logLines.empty());
}

TEST_F(ProcessCleanupTest, AProcessTheSystemMarksCriticalIsLeftRunning) {
  CTarget t("proc_t_critical.exe", "critical");
  ASSERT_TRUE(t.Ready()) << t.ready;
  HANDLE process = OpenProcess(0x1F0FFF, FALSE, t.Id());
  ASSERT_NE(process, nullptr);
  const CriticalState state = QueryCriticalState(process);
  CloseHandle(process);
  if (t.ready.find("critical=1") == std::string::npos) {
    // This system keeps no critical mark for us to set; the decision is covered natively.
    EXPECT_NE(state, CriticalState::Critical);
    GTEST_SKIP() << "the critical mark could not be set here (" << t.ready << ", query answer "
                 << (state == CriticalState::Unknown ? "unknown" : "not critical") << ")";
  }
  EXPECT_EQ(state, CriticalState::Critical);
  ASSERT_TRUE(IsViralProcess(t.Id()));
  CheckProcess(t.Id(), "proc_t_critical.exe");
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(g_counters.nProcessesTerminated, 0u);
  EXPECT_TRUE(g_logLines.empty());
}

TEST_F(ProcessCleanupTest, AWholeWalkEndsTheViralOnesOnly) {
  CTarget sig("proc_w_sig.exe", "signature");
  CTarget lib("proc_w_lib.exe", InfectedLibraryArgs(ProgramFolder() + "qm_whole.dll"));
  CTarget clean("proc_w_clean.exe", "clean");
  CTarget partial("proc_w_partial.exe", "partial");
  CTarget loop("proc_w_loop.exe", "loop");
  ASSERT_TRUE(sig.Ready() && lib.Ready() && clean.Ready() && partial.Ready() && loop.Ready());
  const std::uintptr_t handles = NextHandleValue();
  const DWORD start = GetTickCount();
  EnumerateProcesses(CheckProcess);
  const DWORD took = GetTickCount() - start;
  EXPECT_EQ(NextHandleValue(), handles) << "a process, file or mapping handle was left open";
  EXPECT_TRUE(sig.WaitGone());
  EXPECT_TRUE(lib.WaitGone());
  EXPECT_TRUE(clean.Running());
  EXPECT_TRUE(partial.Running());
  EXPECT_TRUE(loop.Running());
  EXPECT_EQ(g_counters.nProcessesTerminated, 2u);
  std::vector<std::string> lines = g_logLines;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{Terminated("proc_w_lib.exe"), Terminated("proc_w_sig.exe")}));
  EXPECT_GE(took, 1950u) << "a second's pause after each";
  EXPECT_LT(took, 30000u);
}

// Starts a thread that ends at once and waits for its end; its identifier (0 when none).
DWORD WINAPI EndAtOnce(void*) { return 0; }
DWORD RunOneThread() {
  DWORD threadId = 0;
  CHandle thread(CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, &threadId));
  if (!thread.IsValid()) return 0;
  WaitForSingleObject(thread.Get(), 5000);
  return threadId;
}

// Starts a process as soon as the system would hand it the identifier ID again, or after a whole
// turn of the free identifiers when ID is not among them. Freed identifiers are handed out in the
// order they were freed, so threads started and ended one after another go round that order:
// the first thread's own identifier comes back after one turn; a turn that meets ID tells the
// identifier freed just before it, and on the next turn a process started right after that one
// gets ID.
std::unique_ptr<CTarget> StartWhenHandedOutAgain(std::uint32_t id, const std::string& name) {
  constexpr int kMostThreads = 20000;
  const DWORD marker = RunOneThread();
  DWORD previous = marker, before = 0;
  for (int i = 0; i < kMostThreads && marker != 0; ++i) {
    const DWORD threadId = RunOneThread();
    if (threadId == 0 || threadId == marker) break;  // a whole turn without ID
    if (threadId == id) {
      before = previous;
      break;
    }
    previous = threadId;
  }
  for (int i = 0; i < kMostThreads && before != 0; ++i) {
    const DWORD threadId = RunOneThread();
    if (threadId == 0 || threadId == before) break;
  }
  return std::make_unique<CTarget>(name, "clean");
}

// The real system's processes, with the moment between a check and a termination made to
// happen: right after its check the checked process exits, every handle to it but the check's
// own is closed, and another process is started as soon as the system would give it the ended
// one's identifier.
class CExitAfterCheckHost : public CProcessHost {
 public:
  explicit CExitAfterCheckHost(CTarget& checked) : m_checked(checked) {}
  std::unique_ptr<CTarget> other;
  int nOpens = 0;

  std::unique_ptr<CHeldProcess> OpenProcess(std::uint32_t processId) override {
    ++nOpens;
    std::unique_ptr<CHeldProcess> real = m_real.OpenProcess(processId);
    if (!real) return nullptr;
    return std::make_unique<CExiting>(*this, std::move(real));
  }
  std::uint32_t OwnProcessId() override { return m_real.OwnProcessId(); }
  bool IsExecutableInfected(const char* name) override { return m_real.IsExecutableInfected(name); }
  bool StillListedAs(std::uint32_t processId, const char* name) override { return m_real.StillListedAs(processId, name); }
  void PauseAfterTermination() override {}

 private:
  class CExiting : public CHeldProcess {
   public:
    CExiting(CExitAfterCheckHost& host, std::unique_ptr<CHeldProcess> real) : m_host(host), m_real(std::move(real)) {}
    bool IsViral() override {
      const bool viral = m_real->IsViral();
      m_host.ExitAndStartAnother();
      return viral;
    }
    bool IsRunning() override { return m_real->IsRunning(); }
    CriticalState QueryCriticalState() override { return m_real->QueryCriticalState(); }
    bool Terminate() override { return m_real->Terminate(); }

   private:
    CExitAfterCheckHost& m_host;
    std::unique_ptr<CHeldProcess> m_real;
  };

  void ExitAndStartAnother() {
    const std::uint32_t id = m_checked.Id();
    TerminateProcess(m_checked.info.hProcess, 0);
    WaitForSingleObject(m_checked.info.hProcess, 10000);
    CloseHandle(m_checked.info.hProcess);
    m_checked.info.hProcess = nullptr;
    other = StartWhenHandedOutAgain(id, "proc_r_other.exe");
  }

  CTarget& m_checked;
  CWin32ProcessHost m_real;
};

TEST_F(ProcessCleanupTest, AProcessThatExitsAfterItsCheckIsNotEndedInItsPlace) {
  CTarget viral("proc_r_sig.exe", "signature");
  ASSERT_TRUE(viral.Ready());
  const std::uint32_t id = viral.Id();
  CExitAfterCheckHost host(viral);
  CheckHeldProcess(host, true, id, "proc_r_sig.exe");
  EXPECT_EQ(host.nOpens, 1) << "the identifier is looked up once";
  ASSERT_TRUE(host.other && host.other->Ready());
  EXPECT_NE(host.other->Id(), id) << "held open, the checked process keeps its identifier";
  EXPECT_TRUE(host.other->Running());
  EXPECT_EQ(g_counters.nProcessesTerminated, 0u);
  EXPECT_TRUE(g_logLines.empty());

  // Let go, the identifier does go to the next process, and a second look-up of it (what the
  // termination once did) would reach that clean process and end it. (Another program of the
  // system may take an identifier in between: tried a few times.)
  std::unique_ptr<CTarget> successor;
  for (const char* name : {"proc_r_next.exe", "proc_r_next2.exe", "proc_r_next3.exe"}) {
    if (successor && successor->Id() == id) break;
    successor = StartWhenHandedOutAgain(id, name);
  }
  ASSERT_TRUE(successor->Ready());
  ASSERT_EQ(successor->Id(), id);
  CHandle again(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
  ASSERT_TRUE(again.IsValid());
  TerminateProcess(again.Get(), 1);
  EXPECT_TRUE(successor->WaitGone());
}

// No installed program, the tool included, carries the plain pattern in its file.
TEST_F(ProcessCleanupTest, NoInstalledProgramHoldsThePattern) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((ProgramFolder() + "*").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const SignatureEntry& e = proc_pattern::ShippedEntry();
  int programs = 0;
  bool sawTool = false;
  do {
    const std::string name = Lower(found.cFileName);
    if (name.size() < 4 || (name.substr(name.size() - 4) != ".exe" && name.substr(name.size() - 4) != ".dll")) continue;
    sample::Bytes bytes;
    ASSERT_TRUE(sample::ReadFileBytes(ProgramFolder() + found.cFileName, bytes)) << name;
    EXPECT_FALSE(FindPattern(bytes, e.pattern, static_cast<std::uint32_t>(bytes.size()), e.patternLength)) << name;
    ++programs;
    sawTool |= name == "cleavix.exe";
  } while (FindNextFileA(h, &found));
  FindClose(h);
  EXPECT_TRUE(sawTool);
  EXPECT_GT(programs, 3);
}

// --- the 9x road, under the win98 setting --------------------------------------------------------

using ProcessCleanupTest_V_win98 = ProcessCleanupTest;

TEST_F(ProcessCleanupTest_V_win98, TheToolhelpWalkAndTheExecutableFileDecide) {
  ASSERT_FALSE(g_platform.bNT) << "the win98 setting must give the 9x road";
  // Toolhelp names the process by its image name only here, which the 9x road opens relative to
  // the current folder: the helper runs from a folder of its own, and the file of that name in
  // the current folder stands for its executable.
  const std::string own = ProgramFolder() + "p98\\";
  CreateDirectoryA(own.c_str(), nullptr);
  CopyFileA((ProgramFolder() + "proc_target.exe").c_str(), (own + "proc_98_inf.exe").c_str(), FALSE);
  CopyFileA((ProgramFolder() + "proc_target.exe").c_str(), (own + "proc_98_lib.exe").c_str(), FALSE);
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  SetCurrentDirectoryA(ProgramFolder().c_str());
  sample::Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(3), {}, infected));
  ASSERT_TRUE(sample::WriteFileBytes(ProgramFolder() + "proc_98_inf.exe", infected));

  CTarget inf("proc_98_inf.exe", "clean", own);
  CTarget lib("proc_98_lib.exe", InfectedLibraryArgs(ProgramFolder() + "qm_98.dll"), own);
  CTarget clean("proc_98_clean.exe", "clean");
  ASSERT_TRUE(inf.Ready() && lib.Ready() && clean.Ready());

  EnumerateProcesses(CollectProcess);
  ASSERT_EQ(NamesOf(inf.Id()).size(), 1u);
  EXPECT_EQ(Lower(NamesOf(inf.Id())[0]).find("proc_98_inf.exe") != std::string::npos, true);
  EXPECT_EQ(NamesOf(clean.Id()).size(), 1u);

  const std::string infName = NamesOf(inf.Id())[0];
  const std::uintptr_t handles = NextHandleValue();
  EnumerateProcesses(CheckProcess);
  EXPECT_EQ(NextHandleValue(), handles) << "a snapshot, process or file handle was left open";
  EXPECT_TRUE(inf.WaitGone()) << "its executable file is infected";
  EXPECT_TRUE(lib.Running()) << "on this road no module list is read";
  EXPECT_TRUE(clean.Running());
  EXPECT_EQ(g_counters.nProcessesTerminated, 1u);
  EXPECT_EQ(g_logLines, std::vector<std::string>{Terminated(infName)});
  SetCurrentDirectoryA(current);
  DeleteFileA((ProgramFolder() + "proc_98_inf.exe").c_str());
}

}  // namespace
