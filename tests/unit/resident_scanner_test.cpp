// The control library's path composed from the product's install folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resident/ScannerControl.h"

namespace {

bool ShiftJisLead(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The buffer as RegQueryValueExA leaves it: VALUE's bytes (CB of them reported), then a guard
// pattern in the rest of the buffer, then a guard area behind it that must stay untouched.
struct Buffer {
  char bytes[kScannerValueSize + 16];
  char (&path())[kScannerValueSize] { return *reinterpret_cast<char(*)[kScannerValueSize]>(bytes); }
  bool GuardIntact() const {
    for (std::size_t i = kScannerValueSize; i < sizeof(bytes); ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
};

std::string Compose(const std::string& value, std::size_t cb, bool& ok, bool& guard,
                    LeadBytePredicate lead = nullptr, char fill = '\0') {
  Buffer b;
  std::memset(b.bytes, '#', sizeof(b.bytes));
  std::memset(b.bytes, fill, kScannerValueSize);
  std::memcpy(b.bytes, value.data(), value.size() < kScannerValueSize ? value.size() : kScannerValueSize);
  ok = ComposeScannerLibraryPath(b.path(), cb, lead);
  guard = b.GuardIntact();
  return std::string(b.bytes, ::strnlen(b.bytes, kScannerValueSize));
}

TEST(ResidentLibraryPath, ComposesFolderBackslashAndName) {
  struct Case {
    const char* what;
    std::string value;  // the bytes the registry reported (with their zero when it gave one)
    bool ok;
    std::string path;
    LeadBytePredicate lead = nullptr;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"folder without backslash", "C:\\Product" + nul, true, "C:\\Product\\KVXAP32.DLL"},
      {"folder with backslash", "C:\\Product\\" + nul, true, "C:\\Product\\KVXAP32.DLL"},
      {"drive root", "C:\\" + nul, true, "C:\\KVXAP32.DLL"},
      {"not zero-terminated", "C:\\Product", true, "C:\\Product\\KVXAP32.DLL"},
      {"zero inside ends the folder", "C:\\A" + nul + "junk" + nul, true, "C:\\A\\KVXAP32.DLL"},
      {"empty with its zero", nul, false, ""},
      {"empty, no bytes", "", false, ""},
      // 0x95 0x5C ends in a two-byte character, not in a backslash: one is added.
      {"two-byte last character", "C:\\\x95\x5C" + nul, true, "C:\\\x95\x5C\\KVXAP32.DLL", ShiftJisLead},
      {"two-byte character then backslash", "C:\\\x95\x5C\\" + nul, true, "C:\\\x95\x5C\\KVXAP32.DLL", ShiftJisLead},
  };
  for (const Case& c : cases) {
    bool ok = false, guard = false;
    const std::string path = Compose(c.value, c.value.size(), ok, guard, c.lead);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(path, c.path) << c.what;
    EXPECT_TRUE(guard) << c.what;
  }
}

TEST(ResidentLibraryPath, LongFoldersFitOrCountAsAbsent) {
  // "\KVXAP32.DLL" and the zero take 13 characters: a folder of 247 fits, 248 does not; with its
  // own backslash a folder may be one longer.
  struct Case {
    std::size_t length;
    bool trailingSlash;
    bool ok;
  };
  const Case cases[] = {{247, false, true}, {248, false, false}, {248, true, true},
                        {249, true, false}, {259, false, false}, {260, false, false}};
  for (const Case& c : cases) {
    std::string folder = "C:\\" + std::string(c.length - 3 - (c.trailingSlash ? 1 : 0), 'a');
    if (c.trailingSlash) folder += '\\';
    ASSERT_EQ(folder.size(), c.length);
    // The registry hands back the zero when it fits; the rest of the buffer holds no zero.
    if (c.length < kScannerValueSize) folder += '\0';
    bool ok = false, guard = false;
    const std::string path = Compose(folder, folder.size(), ok, guard, nullptr, 'x');
    EXPECT_EQ(ok, c.ok) << c.length;
    EXPECT_TRUE(guard) << c.length;
    if (c.ok) {
      EXPECT_EQ(path.size(), kScannerValueSize - 1);  // exactly full, with its zero
      EXPECT_EQ(path.substr(path.size() - 12), "\\KVXAP32.DLL");
    } else {
      EXPECT_EQ(path, "");
    }
  }
}

TEST(ResidentLibraryPath, ReportedSizeLimitsTheRead) {
  // Bytes behind the reported size are not part of the value, even without a zero in it.
  bool ok = false, guard = false;
  EXPECT_EQ(Compose("C:\\ProductXYZ", 10, ok, guard, nullptr, 'x'), "C:\\Product\\KVXAP32.DLL");
  EXPECT_TRUE(ok);
  // A size beyond the buffer reads no further than the buffer.
  const std::string full(kScannerValueSize, 'a');
  EXPECT_EQ(Compose(full, 100000, ok, guard, nullptr, 'a'), "");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(guard);
}

}  // namespace
