// The log summariser's reading of one log: every outcome and report variant, built from the
// tool's own texts and report composition, and logs that are cut, damaged or not ours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "logs/LogReader.h"
#include "logs/LogsRun.h"
#include "run/Report.h"
#include "run/Texts.h"

namespace {

// Writes a log the way the tool does: every message followed by CR LF.
class CLog {
 public:
  CLog& Line(const std::string& message) {
    text += message + "\r\n";
    return *this;
  }
  // Every format gets the path first and the virus name second; printf ignores an argument the
  // format has no use for. The texts bring their own line end and Line adds one more, so an event
  // fills two lines of the log.
  CLog& Event(const char* format, const std::string& path) {
    char line[4096];
    std::snprintf(line, sizeof line, format, path.c_str(), texts::kVirusName);
    return Line(line);
  }
  // The lines come from the tool's own ComposeReport, so a change in the report's wording or order
  // reaches these cases without editing them.
  CLog& Report(const ReportInputs& in) {
    for (const std::string& line : ComposeReport(in).lines) Line(line);
    return *this;
  }
  CLog& Silent() { return Line(texts::kSilentMode); }
  std::string text;
};

ReportInputs Inputs(std::uint32_t scanned, std::uint32_t deleted, std::uint32_t repaired, std::uint32_t processes,
                    std::uint32_t notDeleted) {
  ReportInputs in;
  in.counters.nScanned = scanned;
  in.counters.nDeleted = deleted;
  in.counters.nRepaired = repaired;
  in.counters.nProcessesTerminated = processes;
  in.counters.nNotDeleted = notDeleted;
  in.virusName = texts::kVirusName;
  in.kbAddress = texts::kKnowledgeBaseAddress;
  return in;
}

// Takes the inputs by value and returns the changed copy, so calls can be nested around Inputs()
// inside a case.
ReportInputs With(ReportInputs in, bool cancelled, bool keptRestore = false, bool nt4 = false) {
  in.cancelled = cancelled;
  in.keptSystemRestore = keptRestore;
  in.nt4OrOlder = nt4;
  return in;
}

ReportInputs Refused() {
  ReportInputs in = Inputs(0, 0, 0, 0, 0);
  in.rightsRefused = true;
  return in;
}

std::string Dry(const char* format, std::uint32_t n) {
  char line[256];
  // The count is cast to int to match the format's %d.
  std::snprintf(line, sizeof line, format, static_cast<int>(n));
  return line;
}

// A dry run's closing lines as cleavix-offline writes them when it found the virus.
CLog& DryFoundReport(CLog& log, bool cancelled, std::uint32_t scanned, std::uint32_t del, std::uint32_t rep,
                     std::uint32_t left) {
  // Here the cancel line comes after the finding's line and inside the report, while the real runs
  // below have it before or after the whole report.
  log.Line(std::string(texts::kVirusName) + texts::kDryFound);
  if (cancelled) log.Line(texts::kScanCancelled);
  log.Line("").Line(texts::kDryWhatWouldBeDone).Line("");
  log.Line(Dry(texts::kCountScanned, scanned)).Line(Dry(texts::kDryCountDeleted, del));
  log.Line(Dry(texts::kDryCountRepaired, rep)).Line(Dry(texts::kDryCountLeft, left));
  return log.Silent();
}

// Counts are unsigned 32-bit values widened to long long, so -1 can never be mistaken for a stated
// one.
constexpr long long kNone = -1;

// An empty `why` demands that there is no reason and no note at all, while an empty `advice`
// checks nothing; see ExpectSummary.
struct Case {
  const char* name;
  std::string log;
  LogOutcome outcome;
  std::vector<long long> counts;  // scanned, deleted, repaired, processes, not deleted; kNone: not stated
  std::vector<std::string> leftFiles;
  std::string why;     // a part of the reason (unreadable, incomplete), or of a note
  std::string advice;  // a part of the advice shown for the machine
};

// gtest finds this by argument-dependent lookup and uses it when it prints the parameter of a
// test.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<long long> kNoCounts = {kNone, kNone, kNone, kNone, kNone};

std::vector<Case> Cases() {
  const std::string a = "C:\\Data\\app.exe", b = "D:\\Tools\\viral.exe", held = "C:\\Shared\\held.exe";
  std::vector<Case> v;
  v.push_back({"clean_silent", CLog().Report(Inputs(500, 0, 0, 0, 0)).Silent().text, LogOutcome::kClean, kNoCounts, {}, "", ""});
  {
    // A file the walk could not reach was not scanned: the machine is not known clean.
    char unreached[512];
    std::snprintf(unreached, sizeof unreached, texts::kEntryUnreached, "D:\\Data", "nul.exe");
    ReportInputs clean = Inputs(500, 0, 0, 0, 0), removed = Inputs(500, 0, 1, 0, 0);
    clean.counters.nUnreached = removed.counters.nUnreached = 1;
    v.push_back({"clean_but_an_entry_unreached", CLog().Line(unreached).Report(clean).Silent().text,
                 LogOutcome::kLeft, kNoCounts, {"D:\\Data\\nul.exe"}, "could not be reached", ""});
    v.push_back({"removed_and_an_entry_unreached",
                 CLog().Event(texts::kFileRepaired, a).Line(unreached).Report(removed).Silent().text,
                 LogOutcome::kLeft, {500, 0, 1, 0, kNone}, {"D:\\Data\\nul.exe"}, "could not be reached", ""});
    // A drive skipped as a volume already walked left nothing out: the outcome stays.
    char again[512];
    std::snprintf(again, sizeof again, texts::kVolumeAlreadyScanned, "E:");
    removed.counters.nUnreached = 0;
    v.push_back({"clean_with_a_volume_under_two_letters", CLog().Line(again).Report(Inputs(500, 0, 0, 0, 0)).Silent().text,
                 LogOutcome::kClean, kNoCounts, {}, "", ""});
    v.push_back({"removed_with_a_volume_under_two_letters",
                 CLog().Event(texts::kFileRepaired, a).Line(again).Report(removed).Silent().text,
                 LogOutcome::kRemoved, {500, 0, 1, 0, kNone}, {}, "", ""});
  }
  v.push_back({"clean_with_dialog", CLog().Report(Inputs(500, 0, 0, 0, 0)).text, LogOutcome::kClean, kNoCounts, {}, "", ""});
  v.push_back({"removed",
               CLog().Event(texts::kProcessTerminated, "viral.exe").Event(texts::kFileRepaired, a)
                   .Event(texts::kFileDeletedUnrepairable, "C:\\x.exe").Event(texts::kViralDeleted, b)
                   .Report(Inputs(120, 2, 1, 1, 0)).Silent().text,
               LogOutcome::kRemoved, {120, 2, 1, 1, kNone}, {}, "", ""});
  v.push_back({"left_one_safe_mode",
               CLog().Event(texts::kFileNeither, held).Report(Inputs(40, 0, 0, 0, 1)).Silent().text,
               LogOutcome::kLeft, {40, 0, 0, 0, 1}, {held}, "", texts::kBootSafe});
  // An infected file that is also viral is named twice and counts twice, but is one file.
  v.push_back({"left_several_one_named_twice",
               CLog().Event(texts::kFileNeither, held).Event(texts::kViralNotDeleted, held)
                   .Event(texts::kViralNotDeleted, b).Report(Inputs(40, 0, 0, 0, 3)).Silent().text,
               LogOutcome::kLeft, {40, 0, 0, 0, 3}, {held, b}, "", texts::kManual2});
  v.push_back({"left_nt4_vga",
               CLog().Event(texts::kViralNotDeleted, b).Report(With(Inputs(9, 0, 0, 0, 1), false, false, true)).text,
               LogOutcome::kLeft, {9, 0, 0, 0, 1}, {b}, "", texts::kBootVga});
  v.push_back({"left_system_restore_kept",
               CLog().Event(texts::kFileNeither, a).Event(texts::kFileNeither, held)
                   .Report(With(Inputs(9, 0, 0, 0, 2), false, true)).text,
               LogOutcome::kLeft, {9, 0, 0, 0, 2}, {a, held}, "", texts::kRestoreAdvice2});
  v.push_back({"refused", CLog().Report(Refused()).Silent().text, LogOutcome::kRefused, kNoCounts, {}, "", ""});
  v.push_back({"cancelled_during_the_walk",
               CLog().Event(texts::kFileRepaired, a).Line(texts::kScanCancelled)
                   .Report(With(Inputs(30, 0, 1, 0, 0), true)).Silent().text,
               LogOutcome::kCancelled, {30, 0, 1, 0, kNone}, {}, "", ""});
  v.push_back({"cancelled_while_the_report_was_shown",
               CLog().Event(texts::kFileRepaired, a).Report(Inputs(30, 0, 1, 0, 0)).Line(texts::kScanCancelled).text,
               LogOutcome::kCancelled, {30, 0, 1, 0, kNone}, {}, "", ""});
  v.push_back({"cancelled_nothing_found",
               CLog().Line(texts::kScanCancelled).Report(With(Inputs(3, 0, 0, 0, 0), true)).Silent().text,
               LogOutcome::kCancelled, kNoCounts, {}, "", ""});
  v.push_back({"cancelled_and_left",
               CLog().Event(texts::kFileNeither, held).Line(texts::kScanCancelled)
                   .Report(With(Inputs(3, 0, 0, 0, 1), true)).Silent().text,
               LogOutcome::kCancelled, {3, 0, 0, 0, 1}, {held}, "", texts::kBootSafe});
  v.push_back({"cancel_line_then_nothing", CLog().Event(texts::kFileRepaired, a).Line(texts::kScanCancelled).text,
               LogOutcome::kCancelled, kNoCounts, {}, "no closing report", ""});

  v.push_back({"empty", "", LogOutcome::kIncomplete, kNoCounts, {}, "empty", ""});
  v.push_back({"walk_without_report", CLog().Event(texts::kFileNeither, held).Event(texts::kFileRepaired, a).text,
               LogOutcome::kIncomplete, kNoCounts, {held}, "no closing report", ""});
  {
    std::string removed = CLog().Event(texts::kFileRepaired, a).Report(Inputs(30, 0, 1, 0, 0)).text;
    std::string cut = removed.substr(0, removed.find(texts::kHereIsTheReport));
    v.push_back({"report_stops_early", cut, LogOutcome::kIncomplete, kNoCounts, {}, "closing report stops", ""});
  }
  {
    std::string walk = CLog().Event(texts::kFileRepaired, a).text;
    v.push_back({"last_line_cut_in_the_walk", walk + "The file \"C:\\Da", LogOutcome::kIncomplete, kNoCounts, {},
                 "last line is cut off", ""});
    std::string clean = CLog().Report(Inputs(5, 0, 0, 0, 0)).text;
    v.push_back({"last_line_cut_after_the_report", clean + "The tool was exec", LogOutcome::kClean, kNoCounts, {},
                 "last line is cut off", ""});
    std::string silent = CLog().Report(Inputs(5, 0, 0, 0, 0)).text + std::string(texts::kSilentMode, std::strlen(texts::kSilentMode) - 2);
    v.push_back({"line_end_missing_at_the_end", silent, LogOutcome::kClean, kNoCounts, {}, "", ""});
    v.push_back({"nul_bytes_after_the_walk", walk + std::string(4096, '\0'), LogOutcome::kIncomplete, kNoCounts, {},
                 "NUL bytes", ""});
    // Zeros where the end should be: the lines behind the report (a count of what went
    // unscanned) may be lost with them.
    v.push_back({"nul_bytes_after_the_report", clean + std::string(100, '\0'), LogOutcome::kIncomplete, kNoCounts,
                 {}, "NUL bytes", ""});
    v.push_back({"text_after_nul_bytes", clean + std::string(3, '\0') + "Hello", LogOutcome::kUnreadable, kNoCounts,
                 {}, "NUL byte at offset", ""});
    const std::string silentClean = CLog().Report(Inputs(5, 0, 0, 0, 0)).Silent().text;
    v.push_back({"last_line_cut_where_a_count_may_stand", silentClean + "2 files or fol", LogOutcome::kIncomplete,
                 kNoCounts, {}, "last line is cut off", ""});
  }
  {
    // cleavix-offline's closing line behind the report: what it could not examine was not scanned.
    char total[128];
    std::snprintf(total, sizeof total, texts::kNotExaminedTotal, 3u);
    v.push_back({"offline_clean_but_not_examined", CLog().Report(Inputs(50, 0, 0, 0, 0)).Silent().Line(total).text,
                 LogOutcome::kLeft, kNoCounts, {}, "3 files or folders could not be examined", ""});
    v.push_back({"offline_removed_but_not_examined",
                 CLog().Event(texts::kFileRepaired, a).Report(Inputs(50, 0, 1, 0, 0)).Silent().Line(total).text,
                 LogOutcome::kLeft, {50, 0, 1, 0, kNone}, {}, "3 files or folders could not be examined", ""});
    v.push_back({"offline_left_and_not_examined",
                 CLog().Event(texts::kFileNeither, held).Report(Inputs(50, 0, 0, 0, 1)).Silent().Line(total).text,
                 LogOutcome::kLeft, {50, 0, 0, 0, 1}, {held}, "could not be examined", texts::kBootSafe});
    // A volume mounted read-only: the cleaner's own word stands first in the advice.
    const std::string readOnly = CLog().Event(texts::kFileNeither, held).Report(Inputs(50, 0, 0, 0, 1)).Silent()
                                     .Line(texts::kReadOnlyTotal).text;
    v.push_back({"offline_read_only_volume", readOnly, LogOutcome::kLeft, {50, 0, 0, 0, 1}, {held}, "",
                 texts::kReadOnlyTotal});
    v.push_back({"offline_read_only_volume_not_examined", readOnly + total + "\r\n", LogOutcome::kLeft,
                 {50, 0, 0, 0, 1}, {held}, "3 files or folders could not be examined", texts::kReadOnlyTotal});
    v.push_back({"offline_total_before_the_silent_line", CLog().Report(Inputs(50, 0, 0, 0, 0)).Line(total).Silent().text,
                 LogOutcome::kUnreadable, kNoCounts, {}, "follows the closing report", ""});
    v.push_back({"offline_total_twice", CLog().Report(Inputs(50, 0, 0, 0, 0)).Silent().Line(total).Line(total).text,
                 LogOutcome::kUnreadable, kNoCounts, {}, "follows the closing report", ""});
  }

  v.push_back({"foreign_line_in_the_walk",
               CLog().Event(texts::kFileRepaired, a).Line("Hello from the logon script").Report(Inputs(9, 0, 1, 0, 0)).text,
               LogOutcome::kUnreadable, kNoCounts, {}, "line 3 is not a line of the tool's log: \"Hello", ""});
  v.push_back({"foreign_line_after_the_report", CLog().Report(Inputs(9, 0, 0, 0, 0)).Silent().Line("exit 0").text,
               LogOutcome::kUnreadable, kNoCounts, {}, "line 4 is not a line of the tool's log", ""});
  v.push_back({"walk_line_after_the_report",
               CLog().Report(Inputs(9, 0, 0, 0, 0)).Silent().Event(texts::kViralDeleted, b).text,
               LogOutcome::kUnreadable, kNoCounts, {}, "line 4 follows the closing report", ""});
  v.push_back({"report_line_out_of_place", CLog().Line(texts::kHereIsTheReport).text, LogOutcome::kUnreadable,
               kNoCounts, {}, "out of place", ""});
  v.push_back({"report_broken_off", CLog().Line(std::string(texts::kVirusName) + texts::kRemoved).Line(texts::kBootSafe).text,
               LogOutcome::kUnreadable, kNoCounts, {}, "breaks the closing report", ""});
  v.push_back({"not_found_yet_a_finding",
               CLog().Event(texts::kViralDeleted, b).Report(Inputs(9, 0, 0, 0, 0)).text, LogOutcome::kUnreadable,
               kNoCounts, {}, "nothing was found, yet line 1", ""});
  v.push_back({"removed_yet_a_file_left",
               CLog().Event(texts::kFileNeither, held).Report(Inputs(9, 1, 0, 0, 0)).text, LogOutcome::kUnreadable,
               kNoCounts, {}, "everything was removed, yet line 1", ""});
  v.push_back({"refused_yet_a_finding", CLog().Event(texts::kProcessTerminated, "x.exe").Report(Refused()).text,
               LogOutcome::kUnreadable, kNoCounts, {}, "rights were refused", ""});
  v.push_back({"more_lines_than_the_count",
               CLog().Event(texts::kFileRepaired, a).Event(texts::kFileRepaired, b).Report(Inputs(9, 0, 1, 0, 0)).text,
               LogOutcome::kUnreadable, kNoCounts, {}, "counts 1 repaired files, but the log names 2", ""});
  v.push_back({"fewer_lines_than_the_count",
               CLog().Event(texts::kFileRepaired, a).Report(Inputs(9, 0, 3, 0, 0)).text, LogOutcome::kRemoved,
               {9, 0, 3, 0, kNone}, {}, "names 1 of the 3 repaired files", ""});

  v.push_back({"binary", std::string("MZ\x90\0\x03\0\0\0\x04\0", 10) + "PE", LogOutcome::kUnreadable, kNoCounts, {},
               "NUL byte at offset 3", ""});
  v.push_back({"binary_without_nul", std::string("\x7f" "ELF\x01\x02\x01\xff\xfe", 9), LogOutcome::kUnreadable,
               kNoCounts, {}, "line 1 is not a line of the tool's log", ""});
  v.push_back({"utf16_with_bom", std::string("\xff\xfeQ\0u\0i\0", 8), LogOutcome::kUnreadable, kNoCounts, {},
               "UTF-16", ""});
  v.push_back({"utf16_without_bom", std::string("Q\0u\0i\0l\0", 8), LogOutcome::kUnreadable, kNoCounts, {},
               "UTF-16 text without a byte-order mark", ""});
  v.push_back({"utf8_bom", "\xef\xbb\xbf" + CLog().Report(Inputs(9, 0, 0, 0, 0)).text, LogOutcome::kClean,
               kNoCounts, {}, "UTF-8 byte-order mark", ""});
  v.push_back({"line_too_long", std::string(5000, 'A') + "\r\n", LogOutcome::kUnreadable, kNoCounts, {},
               "longer than any line", ""});

  {
    // The tool cuts a message at 2045 characters: a very long path loses the line's end.
    char line[4096];
    std::snprintf(line, sizeof line, texts::kFileRepaired, ("/mnt/" + std::string(3000, 'd')).c_str(), texts::kVirusName);
    std::string cut(line, kMaxLogLine);
    v.push_back({"path_cut_by_the_tool", CLog().Line(cut).Report(Inputs(9, 0, 1, 0, 0)).text, LogOutcome::kRemoved,
                 {9, 0, 1, 0, kNone}, {}, "cut at 2045 characters", ""});
  }
  {
    // The closing box's text of a run whose log could not be created, saved by whoever read it.
    std::string box = texts::kLogNotCreated;
    for (const std::string& l : ComposeReport(Inputs(9, 0, 0, 0, 0)).lines) box += l + "\n";
    v.push_back({"box_text_without_a_log", box, LogOutcome::kClean, kNoCounts, {}, "could not be created", ""});
  }

  {
    CLog dry;
    dry.Event(texts::kDryFileRepaired, a).Event(texts::kDryViralDeleted, b).Event(texts::kDryFileNeither, held);
    v.push_back({"dry_run_found", DryFoundReport(dry, false, 50, 1, 1, 1).text, LogOutcome::kLeft,
                 {50, kNone, kNone, kNone, 3}, {a, b, held}, "", "dry run"});
    CLog dryCancelled;
    dryCancelled.Event(texts::kDryViralDeleted, b);
    v.push_back({"dry_run_cancelled", DryFoundReport(dryCancelled, true, 5, 1, 0, 0).text, LogOutcome::kCancelled,
                 {5, kNone, kNone, kNone, 1}, {b}, "", ""});
    v.push_back({"dry_run_clean", CLog().Report(Inputs(50, 0, 0, 0, 0)).Silent().text, LogOutcome::kClean, kNoCounts,
                 {}, "", ""});
    v.push_back({"dry_lines_with_a_real_report", CLog().Event(texts::kDryViralDeleted, b).Report(Inputs(5, 1, 0, 0, 0)).text,
                 LogOutcome::kUnreadable, kNoCounts, {}, "dry run's", ""});
  }
  return v;
}

void ExpectSummary(const Case& c, const LogSummary& s) {
  EXPECT_EQ(OutcomeName(s.outcome), std::string(OutcomeName(c.outcome))) << s.strWhy;
  if (c.outcome != LogOutcome::kUnreadable) {
    const LogCount* counts[] = {&s.scanned, &s.deleted, &s.repaired, &s.processes, &s.notDeleted};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(counts[i]->bKnown, c.counts[i] != kNone) << "count " << i;
      if (counts[i]->bKnown) {
        EXPECT_EQ(counts[i]->n, c.counts[i]) << "count " << i;
      }
    }
    EXPECT_EQ(s.leftFiles, c.leftFiles);
  }
  std::string said = s.strWhy;
  for (const std::string& n : s.notes) said += "|" + n;
  EXPECT_EQ(said.find("(null)"), std::string::npos) << said;
  if (!c.why.empty()) {
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
  } else {
    EXPECT_EQ(said, "");
  }
  std::string advice;
  for (const std::string& l : s.advice) advice += l + "\n";
  if (!c.advice.empty()) {
    EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
  }
}

class LogReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(LogReaderTest, OutcomeCountsFilesAndReason) { ExpectSummary(GetParam(), ReadLogText(GetParam().log)); }

// The same log fed a byte at a time, as a slow reader would hand it over, says the same.
TEST_P(LogReaderTest, SameWhenFedOneByteAtATime) {
  CLogReader reader;
  for (char ch : GetParam().log) {
    auto byte = static_cast<std::uint8_t>(ch);
    // Feed returns false once the reader wants no more input. Finish must still be called, and
    // gives the summary with the reason.
    if (!reader.Feed(&byte, 1)) break;
  }
  ExpectSummary(GetParam(), reader.Finish());
}

// Copies of a log whose line ends were changed on the way (LF only, a mix, CR CR LF) read alike.
TEST_P(LogReaderTest, SameWithOtherLineEnds) {
  const Case& c = GetParam();
  // Logs with NUL bytes are not text copies, and an unreadable log's reason may quote a line
  // number or offset that new line ends would shift. GTEST_SKIP also returns from the test.
  if (c.log.find('\0') != std::string::npos || c.outcome == LogOutcome::kUnreadable) GTEST_SKIP() << "not text";
  // Mode 0 turns each CR LF into LF, mode 1 does so for every other one starting with the first,
  // and mode 2 makes it CR CR LF.
  auto convert = [&](int mode) {
    std::string out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < c.log.size(); ++i) {
      if (c.log.compare(i, 2, "\r\n") == 0) {
        ++n;
        out += mode == 0 ? "\n" : mode == 1 ? (n % 2 ? "\n" : "\r\n") : "\r\r\n";
        // Steps over the LF of the pair just replaced; the loop's own ++i passes the CR.
        ++i;
      } else {
        out.push_back(c.log[i]);
      }
    }
    return out;
  };
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    ExpectSummary(c, ReadLogText(convert(mode)));
  }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Logs, LogReaderTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LogReaderLimits, FilesLeftBeyondTheKeptOnesAreCounted) {
  CLog log;
  // Fifty more than the reader keeps. The first kMaxLeftFiles paths stay in order, the rest only
  // raise nMoreLeftFiles, and the report's count is still the full n.
  const std::uint32_t n = kMaxLeftFiles + 50;
  for (std::uint32_t i = 0; i < n; ++i) log.Event(texts::kFileNeither, "C:\\f" + std::to_string(i) + ".exe");
  LogSummary s = ReadLogText(log.Report(Inputs(n, 0, 0, 0, n)).text);
  EXPECT_EQ(s.outcome, LogOutcome::kLeft);
  EXPECT_EQ(s.notDeleted.n, n);
  ASSERT_EQ(s.leftFiles.size(), kMaxLeftFiles);
  EXPECT_EQ(s.leftFiles.back(), "C:\\f" + std::to_string(kMaxLeftFiles - 1) + ".exe");
  EXPECT_EQ(s.nMoreLeftFiles, 50u);
}

// A long log is read in pieces: a million walk lines, fed as a reader of a file would.
TEST(LogReaderLimits, AMillionLinesInPieces) {
  const std::string line = CLog().Event(texts::kFileRepaired, "C:\\Program Files\\App\\module.dll").text;
  std::string piece;
  // A thousand lines a piece, fed a thousand times, give exactly the 1000000 repaired files the
  // report below states; any other number would bring a note or a refusal.
  for (int i = 0; i < 1000; ++i) piece += line;
  CLogReader reader;
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(reader.Feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  std::string tail = CLog().Report(Inputs(1000000, 0, 1000000, 0, 0)).Silent().text;
  reader.Feed(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
  LogSummary s = reader.Finish();
  EXPECT_EQ(s.outcome, LogOutcome::kRemoved) << s.strWhy;
  EXPECT_EQ(s.repaired.n, 1000000u);
}

// A count past 2^31 is printed by %d as a negative number; it is read back as the same bits.
TEST(LogReaderLimits, CountsPastTwoToTheThirtyFirst) {
  // 3000000000 is printed as -1294967296, and adding 2^32 gives it back. A clean report states no
  // counts, so this log only shows that the run is read; the next one has a finding and so a
  // scanned count to compare.
  LogSummary s = ReadLogText(CLog().Report(Inputs(3000000000u, 0, 0, 0, 0)).text);
  EXPECT_EQ(s.outcome, LogOutcome::kClean);
  s = ReadLogText(CLog().Event(texts::kProcessTerminated, "v.exe").Report(Inputs(3000000000u, 0, 0, 1, 0)).text);
  EXPECT_EQ(s.scanned.n, 3000000000u);
}

// Every closing report the tool composes, behind the walk lines its counts stand for, with and
// without the lines that may follow it: each is read as the run it is, never as unreadable.
TEST(LogReaderKnowsEveryLine, EveryReportTheToolComposes) {
  char unreached[512], total[128];
  std::snprintf(unreached, sizeof unreached, texts::kEntryUnreached, "C:\\Data", "nul.exe");
  std::snprintf(total, sizeof total, texts::kNotExaminedTotal, 2u);
  for (int flags = 0; flags < (1 << 10); ++flags) {
    const bool refused = flags & 1, cancelled = flags & 2, restore = flags & 4, nt4 = flags & 8;
    const std::uint32_t left = (flags >> 4) & 3;  // 0, 1, 2 or 3 files left
    const bool found = flags & 64, unreachedEntry = flags & 128, offlineTotal = flags & 256;
    const bool readOnly = flags & 512;  // the offline cleaner's word on a volume mounted read-only
    if (refused && (found || left || unreachedEntry || cancelled)) continue;
    if (readOnly && !left) continue;
    ReportInputs in = refused ? Refused() : Inputs(90, found ? 2 : 0, found ? 1 : 0, found ? 1 : 0, left);
    in.counters.nUnreached = unreachedEntry ? 1 : 0;
    in = With(in, cancelled, restore, nt4);
    in.rightsRefused = refused;
    CLog log;
    if (found) {
      log.Event(texts::kProcessTerminated, "v.exe").Event(texts::kFileRepaired, "C:\\a.exe");
      log.Event(texts::kFileDeletedUnrepairable, "C:\\b.exe").Event(texts::kViralDeleted, "C:\\c.exe");
    }
    for (std::uint32_t i = 0; i < left; ++i) log.Event(texts::kFileNeither, "C:\\left" + std::to_string(i) + ".exe");
    if (unreachedEntry) log.Line(unreached);
    if (cancelled) log.Line(texts::kScanCancelled);
    log.Report(in).Silent();
    if (readOnly) log.Line(texts::kReadOnlyTotal);
    if (offlineTotal) log.Line(total);
    const LogSummary s = ReadLogText(log.text);
    const LogOutcome want = refused                   ? LogOutcome::kRefused
                            : cancelled               ? LogOutcome::kCancelled
                            : left || unreachedEntry || offlineTotal ? LogOutcome::kLeft
                            : found                   ? LogOutcome::kRemoved
                                                      : LogOutcome::kClean;
    EXPECT_EQ(OutcomeName(s.outcome), std::string(OutcomeName(want))) << "flags " << flags << ": " << s.strWhy;
  }
}

// Every report a dry run composes, behind the dry walk lines its counts stand for and with the
// cleaner's closing line: read as a dry run, everything it names still there.
TEST(LogReaderKnowsEveryLine, EveryDryRunReportTheCleanerComposes) {
  char total[128];
  std::snprintf(total, sizeof total, texts::kNotExaminedTotal, 2u);
  for (int flags = 0; flags < 16; ++flags) {
    const bool cancelled = flags & 1, found = flags & 2, twoLeft = flags & 4, unexamined = flags & 8;
    if (twoLeft && !found) continue;
    ReportInputs in = Inputs(90, found ? 1 : 0, found ? 1 : 0, 0, twoLeft ? 2 : 0);
    in = With(in, cancelled);
    in.dryRun = true;
    CLog log;
    if (found) log.Event(texts::kDryViralDeleted, "C:\\v.exe").Event(texts::kDryFileRepaired, "C:\\a.exe");
    if (twoLeft) log.Event(texts::kDryFileNeither, "C:\\b.exe").Event(texts::kDryViralNotDeleted, "C:\\c.exe");
    log.Report(in).Silent();
    if (unexamined) log.Line(total);
    const LogSummary s = ReadLogText(log.text);
    const LogOutcome want = cancelled                ? LogOutcome::kCancelled
                            : found || unexamined    ? LogOutcome::kLeft
                                                     : LogOutcome::kClean;
    EXPECT_EQ(OutcomeName(s.outcome), std::string(OutcomeName(want))) << "flags " << flags << ": " << s.strWhy;
    EXPECT_EQ(s.bDryRun, found) << "flags " << flags;
    if (found) {
      EXPECT_EQ(s.scanned.n, 90u) << "flags " << flags;
      EXPECT_EQ(s.notDeleted.n, twoLeft ? 4u : 2u) << "flags " << flags;  // a dry run changes nothing
      EXPECT_EQ(s.leftFiles.size(), twoLeft ? 4u : 2u) << "flags " << flags;
    }
  }
}

// A log swapped under its name while it is read (for a FIFO, or a link to /dev/zero): the reader
// neither waits on it nor reads it forever, whether the log is an entry of a folder or named
// itself. The runs are made in a child with an alarm, so that a reader that hangs fails.
TEST(LogFileDeathTest, ALogSwappedForAFifoOrALinkToADeviceNeverHangsTheReader) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("cleavix-logs-swap-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  const std::string log = (dir / "pc.log").string(), next = (dir / "next").string();
  const std::string text = CLog().Report(Inputs(5, 0, 0, 0, 0)).text;
  auto swapAndRead = [&] {
    alarm(20);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      for (unsigned i = 0; !stop; ++i) {
        unlink(next.c_str());
        if (i % 3 == 0) std::ofstream(next, std::ios::binary) << text;
        else if (i % 3 == 1) mkfifo(next.c_str(), 0600);
        else if (symlink("/dev/zero", next.c_str()) != 0) continue;
        rename(next.c_str(), log.c_str());
      }
    });
    const char* folder[] = {"cleavix-logs", "-q", dir.c_str()};
    const char* named[] = {"cleavix-logs", "-q", log.c_str()};
    for (int i = 0; i < 3000; ++i) RunLogs(3, i % 2 ? folder : named);
    stop = true;
    swapper.join();
    std::fflush(nullptr);
    _exit(0);
  };
  EXPECT_EXIT(swapAndRead(), ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

}  // namespace
