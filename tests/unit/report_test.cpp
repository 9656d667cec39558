// The closing report: its lines and icon for every outcome of a run.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "run/Report.h"

namespace {

// All five arguments have the same type, so a swapped pair compiles without complaint; keep to the
// order scanned, deleted, repaired, not deleted, processes. Fields not named here keep the
// defaults of RunCounters.
RunCounters Counts(std::uint32_t scanned, std::uint32_t deleted, std::uint32_t repaired, std::uint32_t notDeleted,
                   std::uint32_t processes) {
  RunCounters c;
  c.nScanned = scanned;
  c.nDeleted = deleted;
  c.nRepaired = repaired;
  c.nNotDeleted = notDeleted;
  c.nProcessesTerminated = processes;
  return c;
}

// These numbers belong to kRemoved, kOneLeft and kTwoLeft below, which differ only in the files
// not deleted, a count that has no line here. Change one of them and this list must follow.
const std::vector<std::string> kCounts = {
    "", "Here is the report:", "",
    "The total number of the scanned files: 120",
    "The number of deleted files: 2",
    "The number of repaired files: 3",
    "The number of viral processes terminated: 1",
    "The number of registry entries fixed: 0",
};

// Takes the head by value and returns it longer, so calls can be nested and the shared constants
// stay as they are. Read from the inside out, the nesting gives the order of the report.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Expected whenever files were left undeleted, after the advice and before the counts. The last
// line must equal the kbAddress that the test passes in.
const std::vector<std::string> kManual = {
    "Files that could not be repaired or deleted by this tool must be removed",
    "manually. Check the log file for a list of files that could not be deleted.",
    "If you need more information to assist you in performing any of the above tasks,",
    "you may search our Knowledge Base at",
    "https://kb.example/search",
};

// Rows are filled by position, so the four flags in each one read as refused, cancelled,
// keptRestore, nt4.
struct Case {
  const char* name;
  bool refused, cancelled, keptRestore, nt4;
  RunCounters counters;
  std::vector<std::string> lines;
  unsigned shownIcon;  // after the cancel rule
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReportTest : public ::testing::TestWithParam<Case> {};

// Checks two steps in turn: ComposeReport makes the lines and a first icon, then ClosingIcon
// adjusts that icon for a cancelled run. Only the adjusted icon is compared, so Clean with 64 and
// CleanCancelled with 48 differ through the cancel flag alone.
TEST_P(ReportTest, LinesAndIcon) {
  const Case& c = GetParam();
  ReportInputs in;
  in.rightsRefused = c.refused;
  in.cancelled = c.cancelled;
  in.keptSystemRestore = c.keptRestore;
  in.nt4OrOlder = c.nt4;
  in.counters = c.counters;
  in.virusName = "Quillmoth";
  in.kbAddress = "https://kb.example/search";
  ReportPlan plan = ComposeReport(in);
  EXPECT_EQ(plan.lines, c.lines);
  EXPECT_EQ(ClosingIcon(plan.icon, c.cancelled), c.shownIcon);
}

// Works on its own copy, so kClean and kRemoved can be reused with a number of unreached entries
// and stay unchanged for the other rows.
RunCounters Unreached(RunCounters c, std::uint32_t n) {
  c.nUnreached = n;
  return c;
}

const RunCounters kClean = Counts(120, 0, 0, 0, 0);
const RunCounters kRemoved = Counts(120, 2, 3, 0, 1);
// One file left and two left are kept apart because the report words them differently: "one
// Quillmoth file" against "2 Quillmoth files".
const RunCounters kOneLeft = Counts(120, 2, 3, 1, 1);
const RunCounters kTwoLeft = Counts(120, 2, 3, 2, 1);
const std::vector<std::string> kFailTwo = {"The Quillmoth removal was unsuccessful.",
                                           "The tool could not delete 2 Quillmoth files from your PC."};

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReportTest,
    ::testing::Values(
        Case{"Clean", false, false, false, false, kClean, {"Quillmoth has not been found on your computer."}, 64},
        Case{"CleanCancelled", false, true, false, false, kClean,
             {"Quillmoth has not been found on your computer, but the scan",
              "was cancelled before it finished. The virus may still be present on the machine."},
             48},
        Case{"Removed", false, false, false, false, kRemoved,
             With({"Quillmoth has been successfully removed", "from your computer!"}, kCounts), 16},
        // Removed what it saw, but cancelled: the walk did not see everything.
        Case{"RemovedCancelled", false, true, false, false, kRemoved,
             With({"Quillmoth was found and removed from the files scanned, but the scan",
                   "was cancelled before it finished. The virus may still be present on the machine."},
                  kCounts),
             48},
        // A viral process alone counts as a finding.
        Case{"OnlyAProcess", false, false, false, false, Counts(7, 0, 0, 0, 1),
             {"Quillmoth has been successfully removed", "from your computer!", "", "Here is the report:", "",
              "The total number of the scanned files: 7", "The number of deleted files: 0",
              "The number of repaired files: 0", "The number of viral processes terminated: 1",
              "The number of registry entries fixed: 0"},
             16},
        Case{"OneUndeletedSafeMode", false, false, false, false, kOneLeft,
             With(With({"The Quillmoth removal was unsuccessful.",
                        "The tool could not delete one Quillmoth file from your PC.",
                        "Please boot into Safe mode and run this tool again."},
                       kManual),
                  kCounts),
             16},
        Case{"SeveralUndeletedNt4", false, false, false, true, kTwoLeft,
             With(With(With(kFailTwo, {"Please boot into VGA mode and run this tool again."}), kManual), kCounts), 16},
        Case{"SystemRestoreKept", false, false, true, false, kTwoLeft,
             With(With(With(kFailTwo,
                            {"In order to be able to delete all the infected files, you",
                             "are strongly advised to disable the System Restore option.",
                             "You can rerun the removal tool to see the instructions on how to do it.",
                             "If the problem persists, please contact Technical Support."}),
                       kManual),
                  kCounts),
             16},
        // Entries the walk could not reach were not scanned: a clean report says so, and takes
        // the exclamation icon; a report of findings adds the line after its counts.
        Case{"CleanButUnreached", false, false, false, false, Unreached(kClean, 3),
             {"Quillmoth has not been found on your computer.",
              "The number of files or folders the tool could not reach (not scanned; see the log): 3"},
             48},
        // Everything found is gone, but some entries went unscanned: never the success headline;
        // the words of a cancelled run's removal and its warning icon. Cancelled too: the cancel's
        // words. Something left as well: the failure report, with its stop icon.
        Case{"RemovedButUnreached", false, false, false, false, Unreached(kRemoved, 1),
             With(With({"Quillmoth was found and removed from the files scanned, but the tool",
                        "could not reach some files or folders (see the log). The virus may still be present on "
                        "the machine."},
                       kCounts),
                  {"The number of files or folders the tool could not reach (not scanned; see the log): 1"}),
             48},
        Case{"RemovedUnreachedCancelled", false, true, false, false, Unreached(kRemoved, 2),
             With(With({"Quillmoth was found and removed from the files scanned, but the scan",
                        "was cancelled before it finished. The virus may still be present on the machine."},
                       kCounts),
                  {"The number of files or folders the tool could not reach (not scanned; see the log): 2"}),
             48},
        Case{"LeftAndUnreached", false, false, false, false, Unreached(kOneLeft, 4),
             With(With(With({"The Quillmoth removal was unsuccessful.",
                             "The tool could not delete one Quillmoth file from your PC.",
                             "Please boot into Safe mode and run this tool again."},
                            kManual),
                       kCounts),
                  {"The number of files or folders the tool could not reach (not scanned; see the log): 4"}),
             16},
        Case{"RightsRefused", true, false, false, false, kClean,
             {"You do not have Administrator rights to run the tool.",
              "Please contact your Network Administrator for more information."},
             48}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

// A dry run that found the virus has a report of its own: it says nothing was changed and what a
// real run would do; one that found nothing reports as a real run does.
TEST(DryRunReport, SaysWhatARealRunWouldDo) {
  const std::vector<std::string> wouldDo = {
      "", "Here is what the tool would do:", "",
      "The total number of the scanned files: 120",
      "The number of files that would be deleted: 2",
      "The number of files that would be repaired: 3",
      "The number of files that would be neither repaired nor deleted: 1",
  };
  const std::string found = "Quillmoth has been found. This was a dry run: no file has been changed.";
  struct DryCase {
    bool cancelled;
    RunCounters counters;
    std::vector<std::string> lines;
  };
  const DryCase cases[] = {
      {false, kOneLeft, With({found}, wouldDo)},
      {true, kOneLeft, With({found, "The scanning procedure was cancelled."}, wouldDo)},
      {false, kClean, {"Quillmoth has not been found on your computer."}},
  };
  for (const DryCase& c : cases) {
    ReportInputs in;
    in.dryRun = true;
    in.cancelled = c.cancelled;
    in.counters = c.counters;
    in.virusName = "Quillmoth";
    in.kbAddress = "https://kb.example/search";
    EXPECT_EQ(ComposeReport(in).lines, c.lines) << "cancelled " << c.cancelled;
  }
}
