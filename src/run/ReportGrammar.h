// The closing report's grammar, as data: every line a report may hold (its text, how it is
// filled, the count it states) and, for each headline, the lines that follow it in their order
// with the condition each is written under. The report is composed from these tables
// (ComposeReport, for a real run and a dry run alike) and read back from them (cleavix-logs);
// neither spells a line or an order of its own, so a line reworded (in run/Texts.h) or moved
// (here) changes for all of them alike.
//
// Portable and pure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Every line of a closing report, and the lines a log holds behind it.
enum class ReportLine : std::uint8_t {
  kBlank,
  kNoAdmin, kContactAdmin,
  kNotFound, kNotFoundButCancelled, kCancelledBeforeEnd,
  kRemoved, kFromYourComputer, kRemovedButCancelled, kRemovedButUnreached, kUnreachedSomeEntries,
  kUnsuccessful, kCouldNotDeleteMany, kCouldNotDeleteOne,
  kRestore1, kRestore2, kRestore3, kRestore4, kBootVga, kBootSafe,
  kManual1, kManual2, kMoreInfo, kSearchKb, kKbAddress,
  kHere, kCountScanned, kCountDeleted, kCountRepaired, kCountProcesses, kCountRegistry, kCountUnreached,
  kDryFound, kScanCancelled, kDryWhat, kDryCountDeleted, kDryCountRepaired, kDryCountLeft,
  // cleavix-offline's own closing lines, behind the report and its silent-mode line, in this order.
  kReadOnlyTotal, kNotExaminedTotal,
};
inline constexpr std::size_t kReportLineCount = static_cast<std::size_t>(ReportLine::kNotExaminedTotal) + 1;

// How a line's text becomes the line.
enum class LineShape : std::uint8_t {
  kFormat,     // the text as a format: a %s is the virus name, a %d or %u the line's count
  kAfterName,  // the name the report begins with (the message buffer's), the text appended
  kFree,       // no text of ours: the knowledge-base address, whatever the program was given
};

// The run's count a line states.
enum class ReportCount : std::uint8_t {
  kNone, kScanned, kDeleted, kRepaired, kProcesses, kRegistry, kNotDeleted, kUnreached, kUnexamined,
};

struct ReportLineText {
  ReportLine line;
  LineShape shape;
  const char* text;  // nullptr for a free line
  ReportCount count;
  bool bAdvice;      // one of the report's advice lines, shown with a machine that needs attention
};

// The text of LINE.
const ReportLineText& TextOf(ReportLine line);

// The forms of report, one per headline.
enum class ReportForm : std::uint8_t {
  kRefused, kNotFound, kNotFoundButCancelled,
  kRemoved, kRemovedButCancelled, kRemovedButUnreached, kUnsuccessful, kDryFound,
};

// When a row of a form is written. A row under an option is there only when its fact holds.
// Rows under a choice of the same group are alternatives: exactly one of them is there, and
// consecutive rows under the same choice are one alternative of several lines.
enum class When : std::uint8_t {
  kAlways,
  kCancelled, kUnreached,                        // options
  kOneLeft, kManyLeft,                           // choice: how many files were left
  kRestoreKept, kOldWindows, kNewerWindows,      // choice: the advice
  kReadOnly, kUnexamined,                        // options of cleavix-offline's closing lines
};

bool IsOption(When when);
// The group of a choice (0 for kAlways and the options).
int ChoiceGroup(When when);

struct ReportRow {
  ReportLine line;
  When when;
};

struct ReportRows {
  const ReportRow* rows;
  std::size_t count;
  const ReportRow* begin() const { return rows; }
  const ReportRow* end() const { return rows + count; }
};

// The rows of FORM, its headline first.
ReportRows RowsOf(ReportForm form);
inline constexpr ReportForm kReportForms[] = {
    ReportForm::kRefused, ReportForm::kNotFound, ReportForm::kNotFoundButCancelled, ReportForm::kRemoved,
    ReportForm::kRemovedButCancelled, ReportForm::kRemovedButUnreached, ReportForm::kUnsuccessful,
    ReportForm::kDryFound,
};

// The lines cleavix-offline writes behind the report and its silent-mode line, in their order:
// options, each there at most once.
ReportRows ClosingRows();

// What decides which rows are written.
struct ReportFacts {
  bool bCancelled = false;
  bool bUnreached = false;
  std::uint32_t nLeft = 0;
  bool bRestoreKept = false;
  bool bOldWindows = false;  // NT 4 or older
  bool bReadOnly = false;    // a ROOT mounted read-only, and files left on it
  bool bUnexamined = false;  // cleavix-offline could not examine something
};
bool Holds(When when, const ReportFacts& facts);

// Whether LINE's text shows its count (a line that states a count without showing it states one).
bool ShowsCount(const ReportLineText& line);

// LINE as written: NAME begins a headline, N is its count (a %d shows it as a 32-bit int does),
// FREE is a free line.
std::string RenderLine(ReportLine line, const std::string& name, std::uint32_t n, const std::string& free = {});
