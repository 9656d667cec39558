// The log file against the real file system: created anew, CR LF lines, a read-only log replaced,
// and a log that cannot be created.
// sandbox-versions: winme win98 nt40 win2k winxp
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "run/Log.h"
#include "run/Log_win32.h"
#include "run/Platform.h"
#include "run/RunState.h"

namespace {

// Checks the log functions on a real file in a temporary folder, and the flags DetectPlatform
// sets. The fixture gives each test a log path with no file on it, logging switched on and an
// empty report. A test then opens the log, sets a message, sends it to the report or the log,
// closes the log and compares the exact text. The log tests share g_bLogEnabled and g_strReport
// with the code under test, so SetUp resets both. The platform tests need no fixture.
std::string ReadAll(const std::string& path) {
  // Binary mode, because text mode would turn CR LF into LF and hide the line endings under test.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "cleavix-log-test";
    CreateDirectoryA(folder_.c_str(), nullptr);
    path_ = folder_ + "\\run.log";
    // DeleteFileA refuses a read-only file, so one left by an interrupted run has to lose that
    // attribute first.
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path_.c_str());
    g_bLogEnabled = 1;
    g_strReport.clear();
  }
  void TearDown() override {
    // Tests that closed the log themselves come here too, so CloseLogFile has to bear a second
    // call.
    CloseLogFile();
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path_.c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  void Open(const std::string& path) { OpenLogFile(path.c_str()); }
  std::string folder_, path_;
};

TEST_F(LogFileTest, LinesEndInCrLfAndTheFileIsCreatedAnew) {
  WriteAll(path_, "an older run\r\n");
  Open(path_);
  ASSERT_TRUE(g_bLogEnabled);
  CopyMessageText("Quillmoth has not been found on your computer.");
  AddReportLine();
  // This text brings its own CR LF and WriteLog adds another, so the expected file ends in a blank
  // line.
  FormatMessageText("The tool has deleted the viral file \"%s\".\r\n", "D:\\x.exe");
  WriteLog();
  // Another program may read the log while it is open, but not write it.
  HANDLE reader = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  HANDLE writer = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  CloseLogFile();
  EXPECT_EQ(ReadAll(path_),
            "Quillmoth has not been found on your computer.\r\n"
            "The tool has deleted the viral file \"D:\\x.exe\".\r\n\r\n");
  // The report ends its lines in a bare LF and gets only the AddReportLine text, not the WriteLog
  // one.
  EXPECT_EQ(g_strReport, "Quillmoth has not been found on your computer.\n");
  EXPECT_EQ(g_szMessage, nullptr);
}

TEST_F(LogFileTest, AReadOnlyHiddenLogIsReplaced) {
  WriteAll(path_, "old");
  // Windows refuses to open a read-only file for writing, so OpenLogFile has to deal with the
  // attributes first.
  SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  Open(path_);
  EXPECT_TRUE(g_bLogEnabled);
  CopyMessageText("new");
  WriteLog();
  CloseLogFile();
  EXPECT_EQ(ReadAll(path_), "new\r\n");
}

TEST_F(LogFileTest, AMissingFolderOrEmptyPathTurnsLoggingOff) {
  for (const std::string& bad : {folder_ + "\\no such folder\\run.log", std::string()}) {
    g_bLogEnabled = 1;
    // Must be gone after the failed open: the failure line replaces the report instead of being
    // appended.
    g_strReport = "earlier text";
    Open(bad);
    EXPECT_EQ(g_bLogEnabled, 0u) << bad;
    EXPECT_EQ(g_strReport, "The log file could not be created.\n") << bad;
    CopyMessageText("Quillmoth has not been found on your computer.");
    AddReportLine();
    EXPECT_EQ(g_strReport, "The log file could not be created.\nQuillmoth has not been found on your computer.\n");
    // No log is open here, so this also checks closing without one.
    CloseLogFile();
  }
  EXPECT_EQ(GetFileAttributesA((folder_ + "\\no such folder").c_str()), INVALID_FILE_ATTRIBUTES);
}

// DetectPlatform under the per-program Windows version settings.
struct Expected {
  std::uint32_t nt, nt4, me;
};

void ExpectPlatform(Expected e) {
  DetectPlatform();
  EXPECT_EQ(g_platform.bNT, e.nt);
  EXPECT_EQ(g_platform.bNT4OrOlder, e.nt4);
  EXPECT_EQ(g_platform.bWinME, e.me);
  DetectPlatform();  // a second call changes nothing
  EXPECT_EQ(g_platform.bNT, e.nt);
  EXPECT_EQ(g_platform.bNT4OrOlder, e.nt4);
  EXPECT_EQ(g_platform.bWinME, e.me);
}

TEST(Platform_V_winme, OnlyWinME) { ExpectPlatform({0, 0, 1}); }
// Windows 98 leaves all three at 0: bWinME marks Windows Me alone, not the whole 9x family.
TEST(Platform_V_win98, NoFlag) { ExpectPlatform({0, 0, 0}); }
TEST(Platform_V_nt40, NtAndNt4) { ExpectPlatform({1, 1, 0}); }
TEST(Platform_V_win2k, NtOnly) { ExpectPlatform({1, 0, 0}); }
TEST(Platform_V_winxp, NtOnly) { ExpectPlatform({1, 0, 0}); }

}  // namespace
