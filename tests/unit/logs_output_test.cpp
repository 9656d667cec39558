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
  // The escape byte 0x1B would let a name send commands to the terminal; it is shown as a question
  // mark and the harmless rest stays.
  MachineLog m = Machine("PC\x1b[2J", LogOutcome::kLeft, {"C:\\held.exe"});
  m.summary.scanned = LogCount{true, 40};
  EXPECT_EQ(ComposeMachineLine(m), "left        PC?[2J  scanned 40, not deleted 1  left: C:\\held.exe");
}

}  // namespace
