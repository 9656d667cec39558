// The check and the termination of one process against a fake system that hands a process's
// identifier to another process the moment it exits: what is ended is always the process that
// was checked, through the one open of it, and never the one that has its identifier since.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process/ProcessCheck.h"
#include "run/Log.h"
#include "run/RunState.h"

namespace {

std::string g_log;
void Capture(const char* line, std::size_t length) { g_log.append(line, length); }

// One process object of the fake system.
struct FakeProcess {
  std::string name;
  bool viralMemory = false;
  bool infectedExecutable = false;
  CriticalState critical = CriticalState::NotCritical;
  bool running = true;
  bool ended = false;  // by a termination
};

// When the checked process exits: not at all, right after its memory was examined, right after
// its executable file was, or after the list named it and before its open.
enum class Exit { Never, AfterMemory, AfterExecutable, BeforeOpen };

class CFakeSystem : public CProcessHost {
 public:
  static constexpr std::uint32_t kId = 1234;
  static constexpr std::uint32_t kOwnId = 4;
  FakeProcess checked{"viral.exe"};
  FakeProcess successor{"csrss.exe"};  // gets the identifier when the checked one exits
  Exit exit = Exit::Never;
  bool openFails = false;
  bool terminationRefused = false;
  int opens = 0;
  int pauses = 0;
  std::uint32_t ownId = kOwnId;

  // The process that has ID now.
  FakeProcess* Holder(std::uint32_t id) {
    if (id != kId) return nullptr;
    return checked.running ? &checked : &successor;
  }
  void ExitIf(Exit when) {
    if (exit == when) checked.running = false;
  }

  std::unique_ptr<CHeldProcess> OpenProcess(std::uint32_t id) override {
    ++opens;
    ExitIf(Exit::BeforeOpen);
    FakeProcess* p = Holder(id);
    if (!p || openFails) return nullptr;
    return std::make_unique<CHeld>(*this, *p);
  }
  std::uint32_t OwnProcessId() override { return ownId; }
  // The file NAME, whichever process has the identifier now.
  bool IsExecutableInfected(const char* name) override {
    const bool infected = (name == checked.name && checked.infectedExecutable) ||
                          (name == successor.name && successor.infectedExecutable);
    ExitIf(Exit::AfterExecutable);
    return infected;
  }
  bool StillListedAs(std::uint32_t id, const char* name) override {
    FakeProcess* p = Holder(id);
    return p && name == p->name;
  }
  void PauseAfterTermination() override { ++pauses; }

 private:
  // The open of one process object: it stays that object whoever has the identifier later.
  class CHeld : public CHeldProcess {
   public:
    CHeld(CFakeSystem& system, FakeProcess& process) : m_system(system), m_process(process) {}
    bool IsViral() override {
      const bool viral = m_process.viralMemory;
      m_system.ExitIf(Exit::AfterMemory);
      return viral;
    }
    bool IsRunning() override { return m_process.running; }
    CriticalState QueryCriticalState() override { return m_process.critical; }
    bool Terminate() override {
      if (m_system.terminationRefused || !m_process.running) return false;
      m_process.running = false;
      m_process.ended = true;
      return true;
    }

   private:
    CFakeSystem& m_system;
    FakeProcess& m_process;
  };
};

TEST(ProcessCheckTest, OnlyTheCheckedProcessIsEndedThroughItsOneOpen) {
  constexpr CriticalState N = CriticalState::NotCritical, C = CriticalState::Critical;
  struct Case {
    const char* what;
    bool nt, viralMemory, infectedExecutable;
    Exit exit;
    CriticalState critical;
    bool own, openFails, refused;
    bool ended;  // the checked process was ended, counted and logged
  } cases[] = {
      {"viral memory, still running", true, true, false, Exit::Never, N, false, false, false, true},
      {"viral memory, exits right after the check", true, true, false, Exit::AfterMemory, N, false, false, false,
       false},
      {"9x: infected executable, still running", false, false, true, Exit::Never, N, false, false, false, true},
      {"9x: infected executable, exits right after its test", false, false, true, Exit::AfterExecutable, N, false,
       false, false, false},
      {"9x: exits after the list named it, its identifier handed on before the open", false, false, true,
       Exit::BeforeOpen, N, false, false, false, false},
      {"9x: viral memory, exits right after the check", false, true, false, Exit::AfterMemory, N, false, false, false,
       false},
      {"NT: the executable alone is not asked", true, false, true, Exit::Never, N, false, false, false, false},
      {"clean", true, false, false, Exit::Never, N, false, false, false, false},
      {"NT: marked critical", true, true, false, Exit::Never, C, false, false, false, false},
      {"9x: no critical mark to honour", false, true, false, Exit::Never, C, false, false, false, true},
      {"the tool's own process", true, true, false, Exit::Never, N, true, false, false, false},
      {"cannot be opened", true, true, false, Exit::Never, N, false, true, false, false},
      {"the system refuses the termination", true, true, false, Exit::Never, N, false, false, true, false},
  };
  ASSERT_TRUE(AllocateMessageBuffers());
  g_pfnLogWriter = &Capture;
  g_bLogEnabled = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    g_counters = RunCounters{};
    CFakeSystem system;
    system.checked.viralMemory = c.viralMemory;
    system.checked.infectedExecutable = c.infectedExecutable;
    system.checked.critical = c.critical;
    // The process that gets the identifier next is one the tool would also judge viral: only the
    // identifier, never a verdict, could lead to it.
    system.successor.viralMemory = system.successor.infectedExecutable = true;
    // Except where it is the one opened: then it is a clean program, judged by its own memory.
    if (c.exit == Exit::BeforeOpen) system.successor.viralMemory = false;
    system.exit = c.exit;
    system.openFails = c.openFails;
    system.terminationRefused = c.refused;
    if (c.own) system.ownId = CFakeSystem::kId;

    CheckHeldProcess(system, c.nt, CFakeSystem::kId, "viral.exe");

    EXPECT_EQ(system.opens, 1) << "the identifier is looked up once";
    EXPECT_FALSE(system.successor.ended) << "a process that took the identifier since is never ended";
    EXPECT_TRUE(system.successor.running);
    EXPECT_EQ(system.checked.ended, c.ended);
    EXPECT_EQ(g_counters.nProcessesTerminated, c.ended ? 1u : 0u);
    EXPECT_EQ(system.pauses, c.ended ? 1 : 0);
    EXPECT_EQ(g_log, c.ended ? "The process \"viral.exe\" is viral. It is terminated.\r\n\r\n" : "");
  }
  ReleaseMessageBuffers();
  g_pfnLogWriter = nullptr;
}

}  // namespace
