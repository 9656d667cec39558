#include "run/ReportGrammar.h"

#include <array>
#include <cstring>
#include <iterator>

#include "run/Texts.h"

namespace {

using L = ReportLine;
using S = LineShape;
using C = ReportCount;

// In the order of ReportLine.
constexpr ReportLineText kLines[] = {
    {L::kBlank, S::kFormat, "", C::kNone, false},
    {L::kNoAdmin, S::kFormat, texts::kNoAdminRights, C::kNone, false},
    {L::kContactAdmin, S::kFormat, texts::kContactAdmin, C::kNone, false},
    {L::kNotFound, S::kAfterName, texts::kNotFound, C::kNone, false},
    {L::kNotFoundButCancelled, S::kAfterName, texts::kNotFoundButCancelled, C::kNone, false},
    {L::kCancelledBeforeEnd, S::kFormat, texts::kCancelledBeforeEnd, C::kNone, false},
    {L::kRemoved, S::kAfterName, texts::kRemoved, C::kNone, false},
    {L::kFromYourComputer, S::kFormat, texts::kFromYourComputer, C::kNone, false},
    {L::kRemovedButCancelled, S::kAfterName, texts::kRemovedButCancelled, C::kNone, false},
    {L::kRemovedButUnreached, S::kAfterName, texts::kRemovedButUnreached, C::kNone, false},
    {L::kUnreachedSomeEntries, S::kFormat, texts::kUnreachedSomeEntries, C::kNone, false},
    {L::kUnsuccessful, S::kFormat, texts::kRemovalUnsuccessful, C::kNone, false},
    {L::kCouldNotDeleteMany, S::kFormat, texts::kCouldNotDeleteMany, C::kNotDeleted, false},
    {L::kCouldNotDeleteOne, S::kFormat, texts::kCouldNotDeleteOne, C::kNotDeleted, false},
    {L::kRestore1, S::kFormat, texts::kRestoreAdvice1, C::kNone, true},
    {L::kRestore2, S::kFormat, texts::kRestoreAdvice2, C::kNone, true},
    {L::kRestore3, S::kFormat, texts::kRestoreAdvice3, C::kNone, true},
    {L::kRestore4, S::kFormat, texts::kRestoreAdvice4, C::kNone, true},
    {L::kBootVga, S::kFormat, texts::kBootVga, C::kNone, true},
    {L::kBootSafe, S::kFormat, texts::kBootSafe, C::kNone, true},
    {L::kManual1, S::kFormat, texts::kManual1, C::kNone, true},
    {L::kManual2, S::kFormat, texts::kManual2, C::kNone, true},
    {L::kMoreInfo, S::kFormat, texts::kMoreInfo, C::kNone, true},
    {L::kSearchKb, S::kFormat, texts::kSearchKb, C::kNone, true},
    {L::kKbAddress, S::kFree, nullptr, C::kNone, true},
    {L::kHere, S::kFormat, texts::kHereIsTheReport, C::kNone, false},
    {L::kCountScanned, S::kFormat, texts::kCountScanned, C::kScanned, false},
    {L::kCountDeleted, S::kFormat, texts::kCountDeleted, C::kDeleted, false},
    {L::kCountRepaired, S::kFormat, texts::kCountRepaired, C::kRepaired, false},
    {L::kCountProcesses, S::kFormat, texts::kCountProcesses, C::kProcesses, false},
    {L::kCountRegistry, S::kFormat, texts::kCountRegistry, C::kRegistry, false},
    {L::kCountUnreached, S::kFormat, texts::kCountUnreached, C::kUnreached, false},
    // A dry run changes nothing: its headline is its advice.
    {L::kDryFound, S::kAfterName, texts::kDryFound, C::kNone, true},
    {L::kScanCancelled, S::kFormat, texts::kScanCancelled, C::kNone, false},
    {L::kDryWhat, S::kFormat, texts::kDryWhatWouldBeDone, C::kNone, false},
    {L::kDryCountDeleted, S::kFormat, texts::kDryCountDeleted, C::kDeleted, false},
    {L::kDryCountRepaired, S::kFormat, texts::kDryCountRepaired, C::kRepaired, false},
    {L::kDryCountLeft, S::kFormat, texts::kDryCountLeft, C::kNotDeleted, false},
    // The read-only volume is the reason files were left: it stands above the report's advice.
    {L::kReadOnlyTotal, S::kFormat, texts::kReadOnlyTotal, C::kNone, true},
    {L::kNotExaminedTotal, S::kFormat, texts::kNotExaminedTotal, C::kUnexamined, false},
};

constexpr bool InOrder() {
  for (std::size_t i = 0; i < std::size(kLines); ++i)
    if (static_cast<std::size_t>(kLines[i].line) != i) return false;
  return true;
}
static_assert(InOrder(), "kLines follows the order of ReportLine");
static_assert(std::size(kLines) == kReportLineCount, "every line has its text");

constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// A line is told from the others by its text alone.
constexpr bool TextsDistinct() {
  for (std::size_t i = 0; i < std::size(kLines); ++i)
    for (std::size_t j = i + 1; j < std::size(kLines); ++j)
      if (kLines[i].shape != LineShape::kFree && kLines[i].shape == kLines[j].shape &&
          SameText(kLines[i].text, kLines[j].text))
        return false;
  return true;
}
static_assert(TextsDistinct(), "no two lines of the report read alike");

using W = When;

template <std::size_t A, std::size_t B>
constexpr std::array<ReportRow, A + B> Join(const std::array<ReportRow, A>& a, const std::array<ReportRow, B>& b) {
  std::array<ReportRow, A + B> rows{};
  for (std::size_t i = 0; i < A; ++i) rows[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) rows[A + i] = b[i];
  return rows;
}

constexpr auto kRefused = std::to_array<ReportRow>({{L::kNoAdmin, W::kAlways}, {L::kContactAdmin, W::kAlways}});

// Not found in what was scanned; what could not be reached was not.
constexpr auto kNotFound = std::to_array<ReportRow>({{L::kNotFound, W::kAlways}, {L::kCountUnreached, W::kUnreached}});
constexpr auto kNotFoundButCancelled = std::to_array<ReportRow>(
    {{L::kNotFoundButCancelled, W::kAlways}, {L::kCancelledBeforeEnd, W::kAlways}, {L::kCountUnreached, W::kUnreached}});

// The counts that end a report of findings.
constexpr auto kCounts = std::to_array<ReportRow>({
    {L::kBlank, W::kAlways},
    {L::kHere, W::kAlways},
    {L::kBlank, W::kAlways},
    {L::kCountScanned, W::kAlways},
    {L::kCountDeleted, W::kAlways},
    {L::kCountRepaired, W::kAlways},
    {L::kCountProcesses, W::kAlways},
    {L::kCountRegistry, W::kAlways},
    {L::kCountUnreached, W::kUnreached},
});

constexpr auto kRemoved =
    Join(std::to_array<ReportRow>({{L::kRemoved, W::kAlways}, {L::kFromYourComputer, W::kAlways}}), kCounts);
// Everything found is gone, but the walk stopped early, or could not reach everything: what it
// did not see may still be infected, so the report does not say the machine is clean.
constexpr auto kRemovedButCancelled = Join(
    std::to_array<ReportRow>({{L::kRemovedButCancelled, W::kAlways}, {L::kCancelledBeforeEnd, W::kAlways}}), kCounts);
constexpr auto kRemovedButUnreached = Join(
    std::to_array<ReportRow>({{L::kRemovedButUnreached, W::kAlways}, {L::kUnreachedSomeEntries, W::kAlways}}), kCounts);
constexpr auto kUnsuccessful = Join(std::to_array<ReportRow>({
                                        {L::kUnsuccessful, W::kAlways},
                                        {L::kCouldNotDeleteOne, W::kOneLeft},
                                        {L::kCouldNotDeleteMany, W::kManyLeft},
                                        {L::kRestore1, W::kRestoreKept},
                                        {L::kRestore2, W::kRestoreKept},
                                        {L::kRestore3, W::kRestoreKept},
                                        {L::kRestore4, W::kRestoreKept},
                                        {L::kBootVga, W::kOldWindows},
                                        {L::kBootSafe, W::kNewerWindows},
                                        {L::kManual1, W::kAlways},
                                        {L::kManual2, W::kAlways},
                                        {L::kMoreInfo, W::kAlways},
                                        {L::kSearchKb, W::kAlways},
                                        {L::kKbAddress, W::kAlways},
                                    }),
                                    kCounts);

// A dry run that found the virus says so in its own words: nothing has been removed.
constexpr auto kDryFound = std::to_array<ReportRow>({
    {L::kDryFound, W::kAlways},
    {L::kScanCancelled, W::kCancelled},
    {L::kBlank, W::kAlways},
    {L::kDryWhat, W::kAlways},
    {L::kBlank, W::kAlways},
    {L::kCountScanned, W::kAlways},
    {L::kDryCountDeleted, W::kAlways},
    {L::kDryCountRepaired, W::kAlways},
    {L::kDryCountLeft, W::kAlways},
});

constexpr auto kClosing = std::to_array<ReportRow>({{L::kReadOnlyTotal, W::kReadOnly}, {L::kNotExaminedTotal, W::kUnexamined}});

// The reader tells a form by its headline: no two forms begin alike.
constexpr ReportLine kHeadlines[] = {
    kRefused[0].line, kNotFound[0].line, kNotFoundButCancelled[0].line, kRemoved[0].line,
    kRemovedButCancelled[0].line, kRemovedButUnreached[0].line, kUnsuccessful[0].line, kDryFound[0].line,
};
constexpr bool HeadlinesDistinct() {
  for (std::size_t i = 0; i < std::size(kHeadlines); ++i)
    for (std::size_t j = i + 1; j < std::size(kHeadlines); ++j)
      if (kHeadlines[i] == kHeadlines[j]) return false;
  return true;
}
static_assert(HeadlinesDistinct(), "every form of report has a headline of its own");
static_assert(std::size(kHeadlines) == std::size(kReportForms), "every form has its rows");

template <std::size_t N>
ReportRows RowsFrom(const std::array<ReportRow, N>& rows) {
  return {rows.data(), N};
}

void Append(std::string& out, std::uint32_t n, bool asSigned) {
  out += asSigned ? std::to_string(static_cast<std::int32_t>(n)) : std::to_string(n);
}

}  // namespace

const ReportLineText& TextOf(ReportLine line) {
  const std::size_t i = static_cast<std::size_t>(line);
  return kLines[i < kReportLineCount ? i : 0];
}

bool IsOption(When when) {
  return when == When::kCancelled || when == When::kUnreached || when == When::kReadOnly || when == When::kUnexamined;
}

int ChoiceGroup(When when) {
  switch (when) {
    case When::kOneLeft:
    case When::kManyLeft:
      return 1;
    case When::kRestoreKept:
    case When::kOldWindows:
    case When::kNewerWindows:
      return 2;
    default:
      return 0;
  }
}

ReportRows RowsOf(ReportForm form) {
  switch (form) {
    case ReportForm::kRefused: return RowsFrom(kRefused);
    case ReportForm::kNotFound: return RowsFrom(kNotFound);
    case ReportForm::kNotFoundButCancelled: return RowsFrom(kNotFoundButCancelled);
    case ReportForm::kRemoved: return RowsFrom(kRemoved);
    case ReportForm::kRemovedButCancelled: return RowsFrom(kRemovedButCancelled);
    case ReportForm::kRemovedButUnreached: return RowsFrom(kRemovedButUnreached);
    case ReportForm::kUnsuccessful: return RowsFrom(kUnsuccessful);
    case ReportForm::kDryFound: return RowsFrom(kDryFound);
  }
  return RowsFrom(kNotFound);
}

ReportRows ClosingRows() { return RowsFrom(kClosing); }

bool Holds(When when, const ReportFacts& f) {
  switch (when) {
    case When::kAlways: return true;
    case When::kCancelled: return f.bCancelled;
    case When::kUnreached: return f.bUnreached;
    case When::kOneLeft: return f.nLeft < 2;
    case When::kManyLeft: return f.nLeft >= 2;
    case When::kRestoreKept: return f.bRestoreKept;
    case When::kOldWindows: return !f.bRestoreKept && f.bOldWindows;
    case When::kNewerWindows: return !f.bRestoreKept && !f.bOldWindows;
    case When::kReadOnly: return f.bReadOnly;
    case When::kUnexamined: return f.bUnexamined;
  }
  return false;
}

bool ShowsCount(const ReportLineText& line) {
  return line.text && (std::strstr(line.text, "%d") || std::strstr(line.text, "%u"));
}

std::string RenderLine(ReportLine line, const std::string& name, std::uint32_t n, const std::string& free) {
  const ReportLineText& t = TextOf(line);
  if (t.shape == LineShape::kFree) return free;
  if (!t.text) return {};
  if (t.shape == LineShape::kAfterName) return name + t.text;
  // The conversions as the reader takes them: %s the virus name, %d and %u the count, %% a %.
  std::string out;
  for (const char* p = t.text; *p; ++p) {
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    const char c = *++p;
    if (c == 's') out += texts::kVirusName;
    else if (c == 'd' || c == 'u') Append(out, n, c == 'd');
    else out += c;
  }
  return out;
}
