// Platform classification from the version numbers the system reports.
#include <gtest/gtest.h>

#include <ostream>

#include "run/Platform.h"

namespace {

struct Case {
  const char* name;
  std::uint32_t platform, major, minor;
  std::uint32_t nt, nt4OrOlder, winME;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlatformTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlatformTest, Flags) {
  const Case& c = GetParam();
  PlatformInfo info;
  ClassifyPlatform(c.platform, c.major, c.minor, info);
  EXPECT_EQ(info.bNT, c.nt);
  EXPECT_EQ(info.bNT4OrOlder, c.nt4OrOlder);
  EXPECT_EQ(info.bWinME, c.winME);
  // A second classification changes nothing.
  PlatformInfo again = info;
  ClassifyPlatform(c.platform, c.major, c.minor, again);
  EXPECT_EQ(again.bNT, info.bNT);
  EXPECT_EQ(again.bNT4OrOlder, info.bNT4OrOlder);
  EXPECT_EQ(again.bWinME, info.bWinME);
}

INSTANTIATE_TEST_SUITE_P(Versions, PlatformTest,
                         ::testing::Values(Case{"Nt351", 2, 3, 51, 1, 1, 0}, Case{"Nt4", 2, 4, 0, 1, 1, 0},
                                           Case{"Win2000", 2, 5, 0, 1, 0, 0}, Case{"WinXP", 2, 5, 1, 1, 0, 0},
                                           Case{"Win10", 2, 10, 0, 1, 0, 0}, Case{"Win95", 1, 4, 0, 0, 0, 0},
                                           Case{"Win98", 1, 4, 10, 0, 0, 0}, Case{"WinME", 1, 4, 90, 0, 0, 1},
                                           Case{"Win32s", 0, 3, 10, 0, 0, 0}, Case{"Unknown", 7, 4, 90, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Flags are only ever set: a later call for another system keeps the first answer's flags.
TEST(PlatformFlags, NeverCleared) {
  PlatformInfo info;
  ClassifyPlatform(2, 4, 0, info);
  ClassifyPlatform(1, 4, 90, info);
  EXPECT_EQ(info.bNT, 1u);
  EXPECT_EQ(info.bNT4OrOlder, 1u);
  EXPECT_EQ(info.bWinME, 1u);
}

}  // namespace
