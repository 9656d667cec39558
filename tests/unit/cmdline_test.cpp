// The command-line grammar: one table of command lines and the options each yields, then the
// in-place work on the buffer and lines longer than 255 characters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/CommandLine.h"

// The cases name only the options that differ from the start values.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct Expected {
  std::uint32_t silent = 0;
  std::optional<std::string> log;  // nullopt: no "/LOG=" seen
  std::uint32_t fixRegistry = 1;
  std::uint32_t mapped = 0;
  std::uint32_t exclude = 0;
  std::string excluded;
  std::uint32_t help = 0;
  std::uint32_t start = 0;
};

struct Case {
  const char* line;
  Expected want;
};

std::vector<char> Buffer(const std::string& line) {
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  return buffer;
}

void ExpectOptions(const std::string& line, const Expected& want) {
  std::vector<char> buffer = Buffer(line);
  RunOptions got;
  ASSERT_TRUE(ParseCommandLineText(buffer, got));
  EXPECT_EQ(got.bSilent, want.silent);
  if (want.log) {
    ASSERT_NE(got.pszLogPath, nullptr);
    EXPECT_EQ(std::string(got.pszLogPath), *want.log);
  } else {
    EXPECT_EQ(got.pszLogPath, RunOptions{}.pszLogPath);  // the start value, "Torvane.log"
  }
  EXPECT_EQ(got.bFixRegistry, want.fixRegistry);
  EXPECT_EQ(got.bScanMapped, want.mapped);
  EXPECT_EQ(got.bExclude, want.exclude);
  EXPECT_EQ(got.strExclude, want.excluded);
  EXPECT_EQ(got.bShowHelp, want.help);
  EXPECT_EQ(got.bStartNow, want.start);
}

const Case kCases[] = {
    // No arguments.
    {"", {}},
    {"cleavix.exe", {}},
    {"cleavix.exe    ", {}},
    {"\"", {}},
    // Case-blind, whole-token matches for the silent switches.
    {"cleavix.exe /s", {.silent = 1}},
    {"cleavix.exe /Silent", {.silent = 1}},
    {"cleavix.exe /S", {.silent = 1}},
    {"cleavix.exe /SILENTLY /SX /S- S", {}},
    // Prefix matches.
    {"cleavix.exe /startnow /MappedDrives /hx", {.mapped = 1, .help = 1, .start = 1}},
    {"cleavix.exe /HELPME", {.help = 1}},
    {"cleavix.exe /?x", {.help = 1}},
    {"cleavix.exe /H", {.help = 1}},
    {"cleavix.exe /NOFIXREGISTRY", {.fixRegistry = 0}},
    {"cleavix.exe /nofixreg", {.fixRegistry = 0}},
    // Near misses are ignored without a message.
    {"cleavix.exe /LOG /EXCLUDE /NOFIX /MAP /STAR -S S /", {}},
    // The program name: quoted with spaces, a switch glued to the closing quote, an unclosed quote.
    {"\"C:\\Program Files\\Cleavix\\cleavix.exe\"/S /MAPPED", {.silent = 1, .mapped = 1}},
    {"\"C:\\Program Files\\Cleavix\\cleavix.exe\" /START", {.start = 1}},
    {"\"C:\\Program Files\\Cleavix\\cleavix.exe /S /START", {}},
    {"cleavix.exe/S /START", {.start = 1}},
    // Empty values.
    {"cleavix.exe /LOG=", {.log = ""}},
    {"cleavix.exe /EXCLUDE=", {.exclude = 1, .excluded = ""}},
    // Values come out upper-cased.
    {"cleavix.exe /log=%temp%\\run.log", {.log = "%TEMP%\\RUN.LOG"}},
    {"cleavix.exe /exclude=c:\\temp", {.exclude = 1, .excluded = "C:\\TEMP"}},
    // Quotes around an excluded path; a space cuts it, quoted or not.
    {"cleavix.exe /EXCLUDE=\"C:\\Temp\"", {.exclude = 1, .excluded = "C:\\TEMP"}},
    {"cleavix.exe /EXCLUDE=\"C:\\Temp", {.exclude = 1, .excluded = "C:\\TEMP"}},
    {"cleavix.exe /EXCLUDE=C:\\Temp\"", {.exclude = 1, .excluded = "C:\\TEMP\""}},
    {"cleavix.exe /EXCLUDE=\"C:\\My Files\"", {.exclude = 1, .excluded = "C:\\MY"}},
    {"cleavix.exe /EXCLUDE=\"C:\\x /S\"", {.exclude = 1, .excluded = "C:\\X"}},
    {"cleavix.exe /EXCLUDE=\"\"", {.exclude = 1, .excluded = ""}},
    // A lone quote is an empty path, not a read past the token.
    {"cleavix.exe /EXCLUDE=\" /MAPPED", {.mapped = 1, .exclude = 1, .excluded = ""}},
    {"cleavix.exe /EXCLUDE=\"", {.exclude = 1, .excluded = ""}},
    // Quotes do not group for the splitting: the log path is cut at the space too.
    {"cleavix.exe /LOG=\"C:\\My Logs\\x.log\"", {.log = "\"C:\\MY"}},
    // Repeated switches: the later value wins.
    {"cleavix.exe /LOG=a.log /LOG=b.log", {.log = "B.LOG"}},
    {"cleavix.exe /EXCLUDE=C:\\A /EXCLUDE=C:\\B", {.exclude = 1, .excluded = "C:\\B"}},
    {"cleavix.exe /LOG=a.log /LOG=", {.log = ""}},
    // Help and silent together, help and start together, everything at once.
    {"cleavix.exe /? /S", {.silent = 1, .help = 1}},
    {"cleavix.exe /HELP /START", {.help = 1, .start = 1}},
    {"  cleavix.exe   /S   /LOG=X.LOG   /NOFIXREG /MAPPED /EXCLUDE=D:\\ /START /H   ",
     {.silent = 1, .log = "X.LOG", .fixRegistry = 0, .mapped = 1, .exclude = 1, .excluded = "D:\\", .help = 1,
      .start = 1}},
};

TEST(CommandLineTest, EachLineYieldsItsOptions) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    ExpectOptions(c.line, c.want);
  }
}

// A second copy asks this of its own line before deciding to show the single-instance box.
TEST(CommandLineTest, SilentQuestionFollowsTheGrammarAndLeavesTheLineAlone) {
  const struct {
    const char* line;
    bool silent;
  } rows[] = {
      {"cleavix.exe /S", true},
      {"cleavix.exe /silent /LOG=x.log", true},
      {"\"C:\\Program Files\\cleavix.exe\" /START /s", true},
      {"cleavix.exe /START", false},  // "/S" is matched whole, not as a prefix of "/START"
      {"cleavix.exe /SILENTLY", false},
      {"cleavix.exe", false},
      {"/S", false},  // the program's own name is never a switch
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string before = row.line;
    EXPECT_EQ(CommandLineAsksSilent(row.line), row.silent);
    EXPECT_EQ(std::string(row.line), before);
  }
}

TEST(CommandLineTest, SwitchesAbsentLeaveTheStartValuesAlone) {
  std::vector<char> buffer = Buffer("cleavix.exe /MAPPED");
  RunOptions options;
  options.bSilent = 1;
  options.bFixRegistry = 0;
  options.strExclude = "kept";
  ASSERT_TRUE(ParseCommandLineText(buffer, options));
  EXPECT_EQ(options.bSilent, 1u);
  EXPECT_EQ(options.bFixRegistry, 0u);
  EXPECT_EQ(options.strExclude, "kept");
  EXPECT_EQ(options.bScanMapped, 1u);
}

TEST(CommandLineTest, BufferIsUpperCasedAndTokensTerminatedInPlace) {
  std::vector<char> buffer = Buffer("tool.exe /log=a.log  /s");
  RunOptions options;
  ASSERT_TRUE(ParseCommandLineText(buffer, options));
  // The name's own terminator stays; each token's ending space becomes a zero.
  const std::string want("TOOL.EXE /LOG=A.LOG\0 /S\0", 24);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), want);
  EXPECT_EQ(options.pszLogPath, buffer.data() + 14);  // the log path points into the buffer
}

TEST(CommandLineTest, UpperCasingTouchesOnlyLettersAToZ) {
  std::string text = "az AZ 09 {}`@ \xe9\xff";
  UpperCaseInPlace(text);
  EXPECT_EQ(text, "AZ AZ 09 {}`@ \xe9\xff");
}

TEST(CommandLineTest, BufferWithoutTerminatorIsRefusedUntouched) {
  std::vector<char> buffer = {'x', ' ', '/', 's'};
  RunOptions options;
  EXPECT_FALSE(ParseCommandLineText(buffer, options));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "x /s");
  EXPECT_EQ(options.bSilent, 0u);
  EXPECT_FALSE(ParseCommandLineText(std::span<char>(), options));
}

TEST(CommandLineTest, TextStopsAtTheFirstZero) {
  std::vector<char> buffer = Buffer(std::string("x /MAPPED\0/S", 12));
  RunOptions options;
  ASSERT_TRUE(ParseCommandLineText(buffer, options));
  EXPECT_EQ(options.bScanMapped, 1u);
  EXPECT_EQ(options.bSilent, 0u);
}

// Lines longer than 255 characters are parsed whole: switches behind position 255 count, long
// values are kept whole, and positions that would wrap at 256 would find "/S" inside the name.
TEST(CommandLineTest, LinesLongerThan255CharactersAreParsedWhole) {
  const std::string longFolder(300, 'd');
  const std::string longLog = "C:\\" + std::string(400, 'L') + ".LOG";
  struct LongCase {
    std::string line;
    Expected want;
  };
  const LongCase cases[] = {
      // A quoted program path of 300 characters; its closing quote lies behind position 255.
      {"\"C:\\" + longFolder + "\\cleavix.exe\" /START", {.start = 1}},
      // An unquoted name of 256 characters ends at the space behind it, not at a wrapped position.
      {std::string(256, 'n') + " /MAPPED", {.mapped = 1}},
      // Byte 256 would be read as byte 0: a wrapping parser would see the name's quote again.
      {"\"" + std::string(254, 'p') + "\" /S" + std::string(300, ' ') + "/NOFIXREG",
       {.silent = 1, .fixRegistry = 0}},
      {"cleavix.exe /LOG=" + longLog + " /EXCLUDE=\"C:\\" + longFolder + "\"",
       {.log = longLog, .exclude = 1, .excluded = "C:\\" + std::string(300, 'D')}},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.line.size());
    ExpectOptions(c.line, c.want);
  }

  // Many switches over some thousands of characters.
  std::string many = "cleavix.exe";
  for (int i = 0; i < 500; ++i) many += " /LOG=" + std::to_string(i);
  many += " /S";
  ExpectOptions(many, {.silent = 1, .log = "499"});
}

}  // namespace
