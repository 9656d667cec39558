// Real PE files that none of us wrote, Wine's 32-bit programs and libraries and the MinGW
// runtime libraries: the detection and the viral test flag none of them, and the entry-code
// match itself finds nothing in them whatever their size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "SampleBuilder.h"
#include "infection/InfectionImage.h"

namespace {

namespace fs = std::filesystem;

bool LooksLikePe(const sample::Bytes& b) {
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return false;
  const std::uint32_t at = b[60] | (b[61] << 8) | (b[62] << 16) | (static_cast<std::uint32_t>(b[63]) << 24);
  return at < b.size() && b.size() - at >= 4 && b[at] == 'P' && b[at + 1] == 'E' && b[at + 2] == 0 && b[at + 3] == 0;
}

TEST(RealFilesTest, NoSystemOrRuntimeFileIsFlagged) {
  const char* const roots[] = {"/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/gcc/i686-w64-mingw32",
                               "/usr/i686-w64-mingw32/lib"};
  std::size_t examined = 0;
  std::vector<std::string> flagged;
  for (const char* root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const std::string path = it->path().string();
      // Static libraries and headers are not PE files; skip them unread.
      if (path.ends_with(".a") || path.ends_with(".h") || path.ends_with(".o")) continue;
      sample::Bytes bytes;
      if (!sample::ReadFileBytes(path, bytes) || !LooksLikePe(bytes)) continue;
      ++examined;
      const auto size = static_cast<std::uint32_t>(bytes.size());
      if (IsInfectedImage(bytes, size) || IsViralImage(bytes, size) || MatchEntryCode(bytes, size, false))
        flagged.push_back(path);
    }
  }
  if (examined == 0) GTEST_SKIP() << "no Wine or MinGW PE files on this machine";
  EXPECT_TRUE(flagged.empty()) << flagged.size() << " flagged, the first: " << flagged.front();
  // Wine alone brings several hundred; far fewer means the walk went wrong.
  EXPECT_GT(examined, 300u);
  std::printf("examined %zu PE files\n", examined);
}

}  // namespace
