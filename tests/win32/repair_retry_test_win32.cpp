// A repair that meets a file another program holds for a moment (an indexer, a backup agent,
// another scanner) waits for it, about a second in all, and leaves a file held longer alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "HeldFile_win32.h"
#include "SampleBuilder.h"
#include "infection/InfectionFiles.h"
#include "kit/Handles_win32.h"

namespace {

using sample::Bytes;

class RepairRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    path = std::string(temp) + "cleavix_repair_retry.exe";
    clean = sample::BuildCleanImage(3, 30000);
    ASSERT_TRUE(sample::BuildInfected(clean, {}, infected));
    ASSERT_TRUE(sample::WriteFileBytes(path, infected));
  }
  void TearDown() override { DeleteFileA(path.c_str()); }

  // Holds the file open for reading (as an indexer does: the examination can still read it)
  // and lets it go after MS milliseconds.
  CHandle HoldFor(DWORD ms) {
    return HoldFileFor(held, path, GENERIC_READ, FILE_SHARE_READ, ms);
  }

  std::string path;
  Bytes clean, infected;
  HeldFile held{};
};

TEST_F(RepairRetryTest, FileReleasedWithinTheRetriesIsRepaired) {
  CHandle thread = HoldFor(300);
  const RepairResult r = RepairFileAtPath(path.c_str());
  WaitForSingleObject(thread.Get(), 5000);
  EXPECT_TRUE(r.Succeeded());
  Bytes now;
  ASSERT_TRUE(sample::ReadFileBytes(path, now));
  EXPECT_EQ(now, clean);
}

TEST_F(RepairRetryTest, FileHeldLongerIsLeftUnchangedAfterAboutASecond) {
  CHandle thread = HoldFor(4000);
  const DWORD start = GetTickCount();
  const RepairResult r = RepairFileAtPath(path.c_str());
  const DWORD elapsed = GetTickCount() - start;
  WaitForSingleObject(thread.Get(), 10000);
  EXPECT_EQ(r.reason, RepairReason::OpenFailed);
  EXPECT_GE(elapsed, 700u);
  EXPECT_LE(elapsed, 2500u);
  Bytes now;
  ASSERT_TRUE(sample::ReadFileBytes(path, now));
  EXPECT_EQ(now, infected);
}

TEST_F(RepairRetryTest, MissingFileFailsAtOnce) {
  DeleteFileA(path.c_str());
  const DWORD start = GetTickCount();
  EXPECT_EQ(RepairFileAtPath(path.c_str()).reason, RepairReason::OpenFailed);
  EXPECT_LT(GetTickCount() - start, 300u);
}

}  // namespace
