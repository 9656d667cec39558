// The progress line's text: short paths whole, over-long ones cut in the middle with the drive
// and the file name kept, never past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/StatusText.h"

namespace {

TEST(StatusText, ShortAndLimitPathsAreCopiedWhole) {
  char buffer[kStatusBuffer];
  CopyStatusText("C:\\WINDOWS\\notepad.exe", buffer);
  EXPECT_STREQ(buffer, "C:\\WINDOWS\\notepad.exe");
  std::string limit = "D:\\" + std::string(kStatusMax - 3, 'a');
  CopyStatusText(limit.c_str(), buffer);
  EXPECT_EQ(std::string(buffer), limit);
}

TEST(StatusText, OverlongPathsKeepTheDriveAndTheFileName) {
  for (std::size_t length : {kStatusMax + 1, std::size_t{519}, std::size_t{5000}}) {
    std::string path = "D:\\" + std::string(length - 3 - 12, 'd') + "\\name.exe.ok";
    char buffer[kStatusBuffer + 8];
    std::memset(buffer, 'X', sizeof buffer);
    CopyStatusText(path.c_str(), *reinterpret_cast<char(*)[kStatusBuffer]>(buffer));
    std::string shown(buffer);
    EXPECT_EQ(shown.size(), kStatusMax) << length;
    EXPECT_EQ(shown.substr(0, 6), "D:\\...");
    EXPECT_EQ(shown.substr(shown.size() - 12), "\\name.exe.ok");
    // Nothing written past the 260-character buffer.
    EXPECT_EQ(std::string(buffer + kStatusBuffer, 8), std::string(8, 'X'));
  }
}

}  // namespace
