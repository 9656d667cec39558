// The summariser's output: CSV quoting, the page's escaping and self-containment, the order and
// the conversion of the log's ANSI bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/LogOutput.h"

namespace {

// Only the not-deleted count is ever stated, and only for kLeft. It is taken from m's own list
// because `files` has been moved from by then.
MachineLog Machine(std::string name, LogOutcome outcome, std::vector<std::string> files = {}) {
  MachineLog m;
  m.strMachine = std::move(name);
  m.summary.outcome = outcome;
  m.summary.leftFiles = std::move(files);
  if (outcome == LogOutcome::kLeft) m.summary.notDeleted = LogCount{true, static_cast<std::uint32_t>(m.summary.leftFiles.size())};
  return m;
}

TEST(LogOutput, CsvQuotesWhatNeedsItAndLeavesUnknownCountsEmpty) {
  // The first name holds a comma and quotes, so the field is quoted and its inner quotes doubled.
  // The files share one field, joined by a bar. Four commas stand before the 2 after the empty
  // counts.
  std::vector<MachineLog> machines = {
      Machine("PC,01 \"lab\"", LogOutcome::kLeft, {"C:\\a b.exe", "D:\\x,y.exe"}),
      Machine("PC-02", LogOutcome::kClean)};
  EXPECT_EQ(ComposeCsv(machines),
            "machine,outcome,scanned,deleted,repaired,processes,not_deleted,left_files\r\n"
            "\"PC,01 \"\"lab\"\"\",left,,,,,2,\"C:\\a b.exe|D:\\x,y.exe\"\r\n"
            "PC-02,clean,,,,,,\r\n");
}

// Cells a spreadsheet would run as a formula are shown as text: a quote inside the quotes.
TEST(LogOutput, CsvCellsThatLookLikeFormulasAreNeutralised) {
  const std::pair<std::string, std::string> cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+cmd|' /C calc'!A0", "\"'+1+cmd|' /C calc'!A0\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {"PC-=01", "PC-=01"},  // only the first character counts
  };
  for (const auto& [name, cell] : cases) {
    SCOPED_TRACE(name);
    const std::string csv = ComposeCsv({Machine(name, LogOutcome::kLeft, {name})});  // a machine and a path
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2), cell + ",left,,,,,1," + cell + "\r\n");
  }
}

TEST(LogOutput, PageEscapesTheLogsTextAndLoadsNothing) {
  std::vector<MachineLog> machines = {Machine("<script>alert(1)</script>", LogOutcome::kLeft, {"C:\\\"&<b>.exe"}),
                                      Machine("PC-02", LogOutcome::kRemoved)};
  machines[0].summary.advice = {"http://evil.example/<img onerror=x>"};
  const std::string page = ComposeHtml(machines);
  // The checks look for the start of a tag, not the whole tag, so an unescaped one is caught
  // whatever attributes follow it.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  for (const char* ref : {"src=", "href=", "url(", "@import"}) EXPECT_EQ(page.find(ref), std::string::npos) << ref;
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("C:\\&quot;&amp;&lt;b&gt;.exe"), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  std::size_t rows = 0;
  // Stepping `at` past the start of each match keeps find from returning the same row for ever.
  for (std::size_t at = 0; (at = page.find("<tr class=\"machine\"", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 2u);
}

TEST(LogOutput, WorstFirstThenByName) {
  // The two clean machines are given as B, A and must come out as A, B, so input order alone
  // cannot pass.
  std::vector<MachineLog> machines = {Machine("B", LogOutcome::kClean), Machine("Z", LogOutcome::kLeft),
                                      Machine("A", LogOutcome::kClean), Machine("M", LogOutcome::kUnreadable)};
  SortWorstFirst(machines);
  std::string order;
  for (const MachineLog& m : machines) order += m.strMachine;
  EXPECT_EQ(order, "ZMAB");
  EXPECT_EQ(ComposeTotalsLine(machines), "4 machines: 1 left, 1 unreadable, 2 clean");
}

TEST(LogOutput, AnsiBytesBecomeUtf8AndUtf8StaysAsItIs) {
  // The bytes are read as Windows-1252: 0xE9 is U+00E9, 0x80 is the euro sign U+20AC and 0x9F is
  // U+0178.
  EXPECT_EQ(ToUtf8("caf\xe9 \x80 \x9f"), "caf\xc3\xa9 \xe2\x82\xac \xc5\xb8");
  EXPECT_EQ(ToUtf8("\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0"), "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0");
  // ED A0 80 would decode to U+D800. As that is refused, each of the three bytes is converted on
  // its own.
  EXPECT_EQ(ToUtf8("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xe2\x82\xac");  // a surrogate is not UTF-8
}

TEST(LogOutput, MachineLineShowsOnlyStatedCountsAndNoControlBytes) {
  MachineLog m = Machine("PC\x1b[2J", LogOutcome::kLeft, {"C:\\held.exe"});
  m.summary.scanned = LogCount{true, 40};
  EXPECT_EQ(ComposeMachineLine(m), "left        PC?1B[2J  scanned 40, not deleted 1  left: C:\\held.exe");
}

// What would steer the terminal (C1 controls, bidirectional overrides, zero-width characters) is
// shown as the offline cleaner shows it in names; a path it already escaped is shown as it was.
TEST(LogOutput, TerminalGetsNoControlOrLayoutCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\a\xc2\x85" "b.exe", "C:\\a?C2?85b.exe"},               // NEL, in UTF-8
      {"C:\\x\x81y.exe", "C:\\x?C2?81y.exe"},                      // the ANSI byte 0x81 is U+0081
      {"C:\\\xe2\x80\xae" "exe.txt", "C:\\?E2?80?AEexe.txt"},      // right-to-left override
      {"C:\\a\xe2\x80\x8b" "b\xe2\x81\xa6.exe", "C:\\a?E2?80?8Bb?E2?81?A6.exe"},  // zero width, isolate
      {"C:\\a?3Fb \x1b]0;x\x07.exe", "C:\\a?3Fb ?1B]0;x?07.exe"},
      {"C:\\caf\xe9\\\x80.exe", "C:\\caf\xc3\xa9\\\xe2\x82\xac.exe"},  // ANSI text stays text
  };
  for (const auto& [path, shown] : cases) {
    SCOPED_TRACE(shown);
    MachineLog m = Machine("PC\xe2\x80\xae" "01", LogOutcome::kLeft, {path});
    EXPECT_EQ(ComposeMachineLine(m), "left        PC?E2?80?AE01  not deleted 1  left: " + shown);
  }
}

// A forged log cannot make a machine's name or a path read otherwise than it is: every character
// that reorders or hides text is shown as '?' and its bytes' digits, on the page, in the CSV and
// on the terminal alike; bytes that are not UTF-8 are still read as the ANSI text they are.
TEST(LogOutput, LayoutCharactersAreShownInEveryOutput) {
  const struct {
    const char* what;
    std::string raw, shown;
  } cases[] = {
      {"LRE", "\xe2\x80\xaa", "?E2?80?AA"},
      {"RLE", "\xe2\x80\xab", "?E2?80?AB"},
      {"PDF", "\xe2\x80\xac", "?E2?80?AC"},
      {"LRO", "\xe2\x80\xad", "?E2?80?AD"},
      {"RLO", "\xe2\x80\xae", "?E2?80?AE"},
      {"LRI", "\xe2\x81\xa6", "?E2?81?A6"},
      {"RLI", "\xe2\x81\xa7", "?E2?81?A7"},
      {"FSI", "\xe2\x81\xa8", "?E2?81?A8"},
      {"PDI", "\xe2\x81\xa9", "?E2?81?A9"},
      {"LRM", "\xe2\x80\x8e", "?E2?80?8E"},
      {"RLM", "\xe2\x80\x8f", "?E2?80?8F"},
      {"ALM", "\xd8\x9c", "?D8?9C"},
      {"zero-width space", "\xe2\x80\x8b", "?E2?80?8B"},
      {"line separator", "\xe2\x80\xa8", "?E2?80?A8"},
      {"the ANSI byte 0x9D, which is U+009D", "\x9d", "?C2?9D"},
      // Not UTF-8: the ANSI text the bytes are, with nothing to escape.
      {"RLO cut short", "\xe2\x80", "\xc3\xa2\xe2\x82\xac"},
      {"RLO in an overlong form", "\xf0\x82\x80\xae", "\xc3\xb0\xe2\x80\x9a\xe2\x82\xac\xc2\xae"},
      {"an ANSI letter", "\xe9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MachineLog m = Machine("PC" + c.raw + "01", LogOutcome::kLeft, {"C:\\Temp\\" + c.raw + "txt.exe"});
    const std::string page = ComposeHtml({m});
    EXPECT_NE(page.find("<td>PC" + c.shown + "01</td>"), std::string::npos);
    EXPECT_NE(page.find("<h3>PC" + c.shown + "01</h3>"), std::string::npos);
    EXPECT_NE(page.find("<li><code>C:\\Temp\\" + c.shown + "txt.exe</code></li>"), std::string::npos);
    if (c.raw != c.shown) EXPECT_EQ(page.find(c.raw), std::string::npos);
    const std::string csv = ComposeCsv({m});
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2), "PC" + c.shown + "01,left,,,,,1,C:\\Temp\\" + c.shown + "txt.exe\r\n");
    EXPECT_EQ(ComposeMachineLine(m),
              "left        PC" + c.shown + "01  not deleted 1  left: C:\\Temp\\" + c.shown + "txt.exe");
  }
  // C0 controls stay as each output had them: the page shows U+FFFD, the CSV keeps them (quoted
  // where RFC 4180 wants it), the terminal escapes them.
  const MachineLog m = Machine("PC\x1b" "01", LogOutcome::kLeft, {"C:\\a\tb.exe"});
  EXPECT_NE(ComposeHtml({m}).find("<td>PC&#xFFFD;01</td>"), std::string::npos);
  EXPECT_NE(ComposeCsv({m}).find("\r\nPC\x1b" "01,left,,,,,1,C:\\a\tb.exe\r\n"), std::string::npos);
  EXPECT_EQ(ComposeMachineLine(m), "left        PC?1B01  not deleted 1  left: C:\\a?09b.exe");
}

}  // namespace
