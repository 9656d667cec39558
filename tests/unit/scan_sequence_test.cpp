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

// The log writer is a plain function pointer and can carry no object, so the captured text lives
// at namespace scope. Lines are appended back to back, which is why a case with two log lines
// expects two constants joined with +.
std::string g_log;
void Capture(const char* line, std::size_t length) { g_log.append(line, length); }

// Records every call as a word; answers from the case's script.
class CFakeFile : public CFileOperations {
 public:
  bool infected = false;
  bool viral = false;
  RepairReason repair = RepairReason::Repaired;
  bool viralAfter = false;
  std::deque<DeleteOutcome> deletes;  // answer of each ForceDeleteFile call, in order
  std::vector<std::string> calls;

  void ShowStatus(const char* path) override { calls.push_back(std::string("status ") + path); }
  FileVerdict ExamineFile(const FileEntry&) override {
    calls.push_back("examine");
    return {infected, viral};
  }
  RepairResult RepairInfectedFile(const FileEntry&) override {
    calls.push_back("repair");
    RepairResult r;
    r.reason = repair;
    r.bViralAfter = viralAfter;
    return r;
  }
  DeleteOutcome ForceDeleteFile(const FileEntry&, DeleteGround ground) override {
    calls.push_back(ground == DeleteGround::Infected ? "delete infected" : "delete viral");
    const DeleteOutcome outcome = deletes.empty() ? DeleteOutcome::NotDeleted : deletes.front();
    if (!deletes.empty()) deletes.pop_front();
    return outcome;
  }
  void SetAttributes(const FileEntry&, std::uint32_t a) override {
    char text[32];
    std::snprintf(text, sizeof text, "attr %02x", static_cast<unsigned>(a));
    calls.push_back(text);
  }
};

// FileEntry needs a folder, but the fake's operations ignore the entry, so one with no content
// will do.
class CNoFolder : public CFolder {};

class ScanFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no case runs without the
    // buffers; TearDown still runs.
    ASSERT_TRUE(AllocateMessageBuffers());
    g_pfnLogWriter = &Capture;
    g_bLogEnabled = 1;
    g_log.clear();
    g_counters = RunCounters{};
  }
  void TearDown() override {
    ReleaseMessageBuffers();
    // Unhooks Capture so that lines logged by later tests do not land in g_log.
    g_pfnLogWriter = nullptr;
  }
};

constexpr char kPath[] = "D:\\Apps\\tool.exe";
// Above the 65,000 bytes up to which the table expects no examination, so rows with this size get
// past the size test.
constexpr std::uint64_t kBig = 80000;

// The five log lines as the log shows them (each message already ends in CR LF, and the log
// adds its own).
const std::string kRepaired =
    "The file \"D:\\Apps\\tool.exe\" is infected with Quillmoth. The file is repaired.\r\n\r\n";
// Belongs to a failed repair only. A file that is repaired and then deleted as viral logs
// kRepaired followed by kViralDeleted instead.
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
  bool infected, viral;
  RepairReason repair;
  bool viralAfter;
  std::vector<DeleteOutcome> deletes;
  std::vector<std::string> calls;  // after "status PATH"
  std::string log;
  // Counts outcomes, not files: an infected and viral file that resists both deletions is scanned
  // once but adds 2 to nNotDeleted.
  RunCounters counts;  // nScanned, nRepaired, nDeleted, nNotDeleted
};

TEST_F(ScanFileTest, OutcomesLinesCountsAndAttributeWrites) {
  using R = RepairReason;
  constexpr DeleteOutcome D = DeleteOutcome::Deleted, N = DeleteOutcome::NotDeleted, X = DeleteOutcome::Changed;
  const std::vector<Case> cases = {
      {"small file is never opened", 0x21, 65000, true, true, R::Repaired, false, {D}, {}, "", {1, 0, 0, 0}},
      {"empty file", 0x20, 0, false, false, R::Repaired, false, {}, {}, "", {1, 0, 0, 0}},
      {"clean, read-only: attributes untouched", 0x21, 65001, false, false, R::Repaired, false, {}, {"examine"}, "",
       {1, 0, 0, 0}},
      {"clean, hidden and system", 0x26, kBig, false, false, R::Repaired, false, {}, {"examine"}, "", {1, 0, 0, 0}},
      {"larger than 4 GiB is handed to the examination", 0x20, 0x100000000ull + 10, false, false, R::Repaired, false,
       {}, {"examine"}, "", {1, 0, 0, 0}},
      {"infected, repaired, normal: no attribute write", 0x80, kBig, true, false, R::Repaired, false, {},
       {"examine", "repair"}, kRepaired, {1, 1, 0, 0}},
      {"infected, repaired, listed with no attributes", 0x00, kBig, true, false, R::Repaired, false, {},
       {"examine", "repair"}, kRepaired, {1, 1, 0, 0}},
      {"infected, read-only, repaired and read-only again", 0x21, kBig, true, false, R::Repaired, false, {},
       {"examine", "repair", "attr 21"}, kRepaired, {1, 1, 0, 0}},
      {"header rewritten, the cut past the end: repaired", 0x20, kBig, true, false, R::RepairedCutPastEnd, false, {},
       {"examine", "repair", "attr 20"}, kRepaired, {1, 1, 0, 0}},
      {"infected, unrepairable, deleted", 0x21, kBig, true, false, R::CutInsideProgram, false, {D},
       {"examine", "repair", "delete infected"}, kDeletedUnrepairable, {1, 0, 1, 0}},
      {"infected, neither repaired nor deleted", 0x22, kBig, true, false, R::TooFewSections, false, {N},
       {"examine", "repair", "delete infected", "attr 22"}, kNeither, {1, 0, 0, 1}},
      {"repair can't open the file: left for Safe mode, not deleted", 0x21, kBig, true, false, R::OpenFailed, false,
       {D}, {"examine", "repair", "attr 21"}, kNeither, {1, 0, 0, 1}},
      {"repair can't read the file: not deleted", 0x20, kBig, true, false, R::ReadFailed, false, {D},
       {"examine", "repair", "attr 20"}, kNeither, {1, 0, 0, 1}},
      {"another file in its place at repair time: left for Safe mode, not deleted", 0x21, kBig, true, true,
       R::NotInfected, false, {D}, {"examine", "repair", "attr 21"}, kNeither, {1, 0, 0, 1}},
      {"infected and viral, undeletable: two lines", 0x20, kBig, true, true, R::BadAlignment, false, {N, N},
       {"examine", "repair", "delete infected", "delete viral", "attr 20"}, kNeither + kViralNotDeleted,
       {1, 0, 0, 2}},
      {"infected and viral, normal, undeletable", 0x80, kBig, true, true, R::OutsideFile, false, {N, N},
       {"examine", "repair", "delete infected", "delete viral"}, kNeither + kViralNotDeleted, {1, 0, 0, 2}},
      {"infected undeletable, then viral deleted", 0x20, kBig, true, true, R::EntryOutsideImage, false,
       {N, D}, {"examine", "repair", "delete infected", "delete viral"}, kNeither + kViralDeleted,
       {1, 0, 1, 1}},
      {"repaired and viral as repaired: deleted", 0x21, kBig, true, false, R::Repaired, true, {D},
       {"examine", "repair", "delete viral"}, kRepaired + kViralDeleted, {1, 1, 1, 0}},
      {"viral before the repair, clean after it: kept", 0x21, kBig, true, true, R::Repaired, false, {D},
       {"examine", "repair", "attr 21"}, kRepaired, {1, 1, 0, 0}},
      {"viral, read-only, deleted", 0x21, kBig, false, true, R::Repaired, false, {D}, {"examine", "delete viral"},
       kViralDeleted, {1, 0, 1, 0}},
      {"viral, system, undeletable: attributes set back", 0x24, kBig, false, true, R::Repaired, false, {N},
       {"examine", "delete viral", "attr 24"}, kViralNotDeleted, {1, 0, 0, 1}},
      {"viral, replaced by a clean file before its deletion: left as it is", 0x21, kBig, false, true, R::Repaired,
       false, {X}, {"examine", "delete viral"}, kViralNotDeleted, {1, 0, 0, 1}},
      {"unrepairable, replaced before its deletion: not taken as viral either", 0x21, kBig, true, true,
       R::TooFewSections, false, {X}, {"examine", "repair", "delete infected"}, kNeither,
       {1, 0, 0, 1}},
      {"viral as repaired, replaced before its deletion", 0x21, kBig, true, false, R::Repaired, true, {X},
       {"examine", "repair", "delete viral"}, kRepaired + kViralNotDeleted, {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    g_counters = RunCounters{};
    CFakeFile file;
    file.infected = c.infected;
    file.viral = c.viral;
    file.repair = c.repair;
    file.viralAfter = c.viralAfter;
    file.deletes.assign(c.deletes.begin(), c.deletes.end());

    CNoFolder folder;
    DirEntry entry;
    entry.dwAttributes = c.attributes;
    entry.nSize = c.size;
    ScanFile(file, FileEntry{folder, entry, kPath});

    std::vector<std::string> expected = {std::string("status ") + kPath};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(file.calls, expected);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(g_counters.nScanned, c.counts.nScanned);
    EXPECT_EQ(g_counters.nRepaired, c.counts.nRepaired);
    EXPECT_EQ(g_counters.nDeleted, c.counts.nDeleted);
    EXPECT_EQ(g_counters.nNotDeleted, c.counts.nNotDeleted);
  }
}

}  // namespace
