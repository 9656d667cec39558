// Reads one log of Cleavix.exe (or of cleavix-offline --log) and tells what the run did: its
// outcome, the counts of its closing report, the files it left behind and the report's advice.
//
// Portable: bytes in, facts out. The log is fed in pieces of any size, so a log of gigabytes is
// read in bounded memory; a log that turns out not to be ours stops the reading early.
//
// A log is read strictly. It is clean or removed only when every one of its lines is a line the
// tool writes, in an order the tool writes them; anything else makes it unreadable (a foreign
// line, binary data, another encoding, a line longer than the tool ever writes, a closing report
// that contradicts the lines before it), and a log without its whole closing report is
// incomplete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/ReportGrammar.h"

// Worst first: the order of the summary.
enum class LogOutcome : int { kLeft, kCancelled, kRefused, kIncomplete, kUnreadable, kRemoved, kClean };
inline constexpr int kOutcomeCount = 7;

const char* OutcomeName(LogOutcome outcome);

inline constexpr std::size_t kMaxLeftFiles = 100;    // paths kept per machine; the rest are counted
inline constexpr std::size_t kMaxLogLine = 2045;     // the longest message the tool writes
inline constexpr std::size_t kMaxExcerpt = 60;       // characters of a foreign line quoted

// A count of the closing report; unknown when the log does not state it.
struct LogCount {
  bool bKnown = false;
  std::uint32_t n = 0;
};

struct LogSummary {
  LogOutcome outcome = LogOutcome::kIncomplete;
  std::string strWhy;               // for unreadable and incomplete: why, in one sentence
  std::vector<std::string> notes;   // what else is odd about the log, in the order found
  LogCount scanned, deleted, repaired, processes, notDeleted;
  std::vector<std::string> leftFiles;   // files neither repaired nor deleted, first kMaxLeftFiles
  std::uint64_t nMoreLeftFiles = 0;     // further such files beyond the kept ones
  std::vector<std::string> advice;      // the report's own advice lines, as written
  bool bDryRun = false;                 // a cleavix-offline --dry-run log
};

// The kinds of line a log holds: the walk's, the run's, and the closing report's (which of its
// lines is run/ReportGrammar.h's ReportLine).
enum class LogLineKind : std::uint8_t {
  kOther, kBlank, kProcess,
  kRepaired, kDeletedUnrepairable, kNeither, kViralDeleted, kViralNotDeleted,
  kDryRepaired, kDryDeletedUnrepairable, kDryNeither, kDryViralDeleted, kDryViralNotDeleted,
  kUnreached, kVolumeAlreadyScanned,
  kCancelled, kLogNotCreated, kSilent,
  kReport,
};

class CLogReader {
 public:
  CLogReader();

  // Takes the next bytes of the log. False once the outcome can no longer change (the log is
  // unreadable), so the caller may stop reading.
  bool Feed(const std::uint8_t* data, std::size_t size);

  // Called after the last byte; the reader is spent afterwards.
  LogSummary Finish();

 private:
  enum class Phase { kBody, kReport, kAfter };

  void Consume(const std::uint8_t* data, std::size_t size);
  void EndLine(bool atEnd);
  void OnLine(std::string_view line, bool atEnd);
  bool OnReportLine(ReportLine which, std::string_view line, std::int64_t number);
  void OnAfterLine(LogLineKind kind, ReportLine which, std::int64_t number);
  void AddLeftFile(std::string_view path);
  void SetForeign(const char* what, std::string_view line);
  void SetUnreadable(std::string why);
  void Note(std::string note);

  LogSummary m_summary;
  bool m_bDone = false;  // unreadable: nothing further is looked at

  std::uint8_t m_head[4] = {};
  std::size_t m_nHead = 0;
  bool m_bHeadChecked = false;

  std::uint64_t m_nOffset = 0;  // bytes taken so far
  std::uint64_t m_nLine = 0;    // lines seen so far
  std::string m_strLine;        // the line being gathered, at most kMaxLogLine + 2 bytes
  bool m_bNulTail = false;      // a NUL byte was seen: only NULs may follow
  std::uint64_t m_nNulOffset = 0;

  Phase m_phase = Phase::kBody;
  bool m_bReport = false;     // its headline was read
  ReportForm m_form = ReportForm::kNotFound;  // the form its headline begins
  std::size_t m_nRow = 0;     // the form's next row
  std::size_t m_nClosing = 0; // the closing lines behind the report: the next one that may come
  std::uint64_t m_nReportLine = 0;
  bool m_bCancelled = false;
  bool m_bSilentSeen = false;
  bool m_bCutLast = false;
  bool m_bCutMayCount = false;  // the cut last line may have been a count of what went unscanned

  // What the lines before the report say.
  std::uint64_t m_nProcessLines = 0, m_nRepairedLines = 0, m_nDeletedLines = 0, m_nLeftLines = 0;
  std::uint64_t m_nDryLines = 0;
  std::uint64_t m_nUnreached = 0;  // entries the walk could not reach, so did not scan
  bool m_bUnreachedCountSeen = false;
  std::uint64_t m_nUnexamined = 0;  // what cleavix-offline's closing line counts as not examined
  bool m_bUnexaminedSeen = false;
  std::uint64_t m_nFirstFinding = 0, m_nFirstLeft = 0, m_nFirstDry = 0, m_nFirstReal = 0;
  std::string m_strLastLeft;
  std::int64_t m_nDryCounts = 0;
};

// The whole log at once (tests, small files).
LogSummary ReadLogText(std::string_view bytes);
