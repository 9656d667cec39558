// The per-file sequence against a fake file system: which tests run, which line is logged, which
// count grows, and when the file's attributes are written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "run/Log.h"
#include "run/RunState.h"
#include "scan/FileSequence.h"

namespace {

std::string g_log;
void Capture(const char* line, std::size_t length) { g_log.append(line, length); }

// Records every call as a word; answers from the case's script.
class CFakeFile : public CFileOperations {
 public:
  bool infected = false;
  bool repairs = false;
  std::deque<bool> deletes;  // answer of each ForceDeleteFile call, in order
  bool viral = false;
  bool nameEmptyOnCall = true;
  std::vector<std::string> calls;

  void ShowStatus(const char* path) override { calls.push_back(std::string("status ") + path); }
  bool IsFileInfected(const char*, char* name) override {
    calls.push_back("infected?");
    nameEmptyOnCall = nameEmptyOnCall && name[0] == '\0';
    if (infected) std::snprintf(name, 260, "%s", "Quillmoth");
    return infected;
  }
  bool RepairInfectedFile(const char*) override {
    calls.push_back("repair");
    return repairs;
  }
  bool IsViralFile(const char*) override {
    calls.push_back("viral?");
    return viral;
  }
  bool ForceDeleteFile(const char*) override {
    calls.push_back("delete");
    bool ok = !deletes.empty() && deletes.front();
    if (!deletes.empty()) deletes.pop_front();
    return ok;
  }
  void SetAttributes(const char*, std::uint32_t a) override {
    char text[32];
    std::snprintf(text, sizeof text, "attr %02x", static_cast<unsigned>(a));
    calls.push_back(text);
  }
};

class ScanFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AllocateMessageBuffers());
    g_pfnLogWriter = &Capture;
    g_bLogEnabled = 1;
    g_log.clear();
    g_counters = RunCounters{};
  }
  void TearDown() override {
    ReleaseMessageBuffers();
    g_pfnLogWriter = nullptr;
  }
};

constexpr char kPath[] = "D:\\Apps\\tool.exe";
constexpr std::uint64_t kBig = 80000;

// The five log lines as the log shows them (each message already ends in CR LF, and the log
// adds its own).
const std::string kRepaired =
    "The file \"D:\\Apps\\tool.exe\" is infected with Quillmoth. The file is repaired.\r\n\r\n";
const std::string kDeletedUnrepairable =
    "The file \"D:\\Apps\\tool.exe\" is infected with Quillmoth. The file is deleted since the tool "
    "cannot repair this file.\r\n\r\n";
const std::string kNeither =
    "The file \"D:\\Apps\\tool.exe\" is infected with Quillmoth. The tool could neither repair nor "
    "delete this file.\r\n\r\n";
const std::string kViralDeleted = "The tool has deleted the viral file \"D:\\Apps\\tool.exe\".\r\n\r\n";
const std::string kViralNotDeleted = "The tool could not delete the viral file \"D:\\Apps\\tool.exe\".\r\n\r\n";

struct Case {
  const char* what;
  std::uint32_t attributes;
  std::uint64_t size;
  bool infected, repairs;
  std::vector<bool> deletes;
  bool viral;
  std::vector<std::string> calls;  // after "status PATH"
  std::string log;
  RunCounters counts;  // nScanned, nRepaired, nDeleted, nNotDeleted
};

TEST_F(ScanFileTest, OutcomesLinesCountsAndAttributeWrites) {
  const std::vector<Case> cases = {
      {"small file is never opened", 0x21, 65000, true, true, {true}, true, {}, "", {1, 0, 0, 0}},
      {"empty file", 0x20, 0, false, false, {}, false, {}, "", {1, 0, 0, 0}},
      {"clean, read-only: attributes untouched", 0x21, 65001, false, false, {}, false,
       {"infected?", "viral?"}, "", {1, 0, 0, 0}},
      {"clean, hidden and system", 0x26, kBig, false, false, {}, false, {"infected?", "viral?"}, "", {1, 0, 0, 0}},
      {"larger than 4 GiB is tested", 0x20, 0x100000000ull + 10, false, false, {}, false,
       {"infected?", "viral?"}, "", {1, 0, 0, 0}},
      {"infected, repaired, normal: no attribute write", 0x80, kBig, true, true, {}, false,
       {"infected?", "repair", "viral?"}, kRepaired, {1, 1, 0, 0}},
      {"infected, repaired, listed with no attributes", 0x00, kBig, true, true, {}, false,
       {"infected?", "repair", "viral?"}, kRepaired, {1, 1, 0, 0}},
      {"infected, read-only, repaired and read-only again", 0x21, kBig, true, true, {}, false,
       {"infected?", "attr 80", "repair", "viral?", "attr 21"}, kRepaired, {1, 1, 0, 0}},
      {"infected, unrepairable, deleted", 0x21, kBig, true, false, {true}, false,
       {"infected?", "attr 80", "repair", "delete"}, kDeletedUnrepairable, {1, 0, 1, 0}},
      {"infected, neither repaired nor deleted", 0x22, kBig, true, false, {false}, false,
       {"infected?", "attr 80", "repair", "delete", "viral?", "attr 22"}, kNeither, {1, 0, 0, 1}},
      {"infected and viral, undeletable: two lines", 0x20, kBig, true, false, {false, false}, true,
       {"infected?", "attr 80", "repair", "delete", "viral?", "delete", "attr 20"},
       kNeither + kViralNotDeleted, {1, 0, 0, 2}},
      {"infected and viral, normal, undeletable", 0x80, kBig, true, false, {false, false}, true,
       {"infected?", "repair", "delete", "viral?", "delete"}, kNeither + kViralNotDeleted, {1, 0, 0, 2}},
      {"infected undeletable, then viral deleted", 0x20, kBig, true, false, {false, true}, true,
       {"infected?", "attr 80", "repair", "delete", "viral?", "delete"}, kNeither + kViralDeleted,
       {1, 0, 1, 1}},
      {"repaired and still viral: deleted", 0x21, kBig, true, true, {true}, true,
       {"infected?", "attr 80", "repair", "viral?", "delete"}, kRepaired + kViralDeleted, {1, 1, 1, 0}},
      {"viral, read-only, deleted", 0x21, kBig, false, false, {true}, true,
       {"infected?", "viral?", "delete"}, kViralDeleted, {1, 0, 1, 0}},
      {"viral, system, undeletable: attributes set back", 0x24, kBig, false, false, {false}, true,
       {"infected?", "viral?", "delete", "attr 24"}, kViralNotDeleted, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    g_counters = RunCounters{};
    CFakeFile file;
    file.infected = c.infected;
    file.repairs = c.repairs;
    file.deletes.assign(c.deletes.begin(), c.deletes.end());
    file.viral = c.viral;

    ScanFile(file, kPath, c.attributes, c.size);

    std::vector<std::string> expected = {std::string("status ") + kPath};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(file.calls, expected);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(g_counters.nScanned, c.counts.nScanned);
    EXPECT_EQ(g_counters.nRepaired, c.counts.nRepaired);
    EXPECT_EQ(g_counters.nDeleted, c.counts.nDeleted);
    EXPECT_EQ(g_counters.nNotDeleted, c.counts.nNotDeleted);
    EXPECT_TRUE(file.nameEmptyOnCall);
  }
}

// The name the test reports is used as it is, but never read past its buffer.
class CUnterminatedName : public CFakeFile {
 public:
  bool IsFileInfected(const char*, char* name) override {
    std::memset(name, 'Q', 260);
    return true;
  }
};

TEST_F(ScanFileTest, VirusNameIsReadOnlyInsideItsBuffer) {
  CUnterminatedName file;
  file.repairs = true;
  ScanFile(file, kPath, 0x20, kBig);
  EXPECT_EQ(g_counters.nRepaired, 1u);
  EXPECT_NE(g_log.find(std::string(259, 'Q') + ". The file is repaired."), std::string::npos);
  EXPECT_EQ(g_log.find(std::string(260, 'Q')), std::string::npos);
}

}  // namespace
