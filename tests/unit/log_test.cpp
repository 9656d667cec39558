// The shared message buffer: messages are cut to fit, lines end in CR LF, the report gets LF.
#include <gtest/gtest.h>

#include <string>

#include "run/Log.h"

namespace {

std::string g_written;
void Capture(const char* line, std::size_t length) { g_written.append(line, length); }

class LogTest : public ::testing::Test {
 protected:
  // The buffer, the report and the writer hook are globals shared by the tests, so each one starts
  // from fresh values. A failed allocation is fatal here, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(AllocateMessageBuffers());
    g_written.clear();
    g_strReport.clear();
    g_bLogEnabled = 1;
    g_pfnLogWriter = &Capture;
  }
  void TearDown() override {
    ReleaseMessageBuffers();
    g_pfnLogWriter = nullptr;
  }
};

TEST_F(LogTest, LinesEndInCrLfAndReportLinesInLf) {
  CopyMessageText("Quillmoth has not been found on your computer.");
  AddReportLine();
  FormatMessageText("The file \"%s\" is infected with %s. The file is repaired.\r\n", "C:\\a.exe", "Quillmoth");
  WriteLog();
  EXPECT_EQ(g_written,
            "Quillmoth has not been found on your computer.\r\n"
            "The file \"C:\\a.exe\" is infected with Quillmoth. The file is repaired.\r\n\r\n");
  EXPECT_EQ(g_strReport, "Quillmoth has not been found on your computer.\n");
}

TEST_F(LogTest, OverlongMessagesAreCutTo2045Characters) {
  std::string path(5000, 'x');
  FormatMessageText("The tool has deleted the viral file \"%s\".\r\n", path.c_str());
  WriteLog();
  ASSERT_EQ(g_written.size(), kMessageMax + 2);
  EXPECT_EQ(g_written.substr(kMessageMax), "\r\n");
  CopyMessageText(path.c_str());
  EXPECT_EQ(std::string(g_szMessage).size(), kMessageMax);
}

TEST_F(LogTest, NothingIsWrittenWhenLoggingIsOff) {
  g_bLogEnabled = 0;
  CopyMessageText("line");
  AddReportLine();
  EXPECT_TRUE(g_written.empty());
  EXPECT_EQ(g_strReport, "line\n");
}

}  // namespace
