// The backup folder's pieces: SHA-256 against the published vectors, the manifest's fields
// through names no volume should be able to steer anything with, and the lines a restore refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "offline/Backup_posix.h"
#include "offline/Sha256.h"

namespace {

std::string Sha(const std::string& text) {
  CSha256 sha;
  sha.Update(text.data(), text.size());
  return sha.FinishHex();
}

TEST(Sha256Test, PublishedVectors) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha(c.text), c.digest) << c.text.size();
}

TEST(Sha256Test, PiecesOfAnySizeGiveTheSameDigest) {
  // Every split of texts around the block and padding edges (55, 56, 64 bytes).
  for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = Sha(text);
    for (std::size_t cut = 0; cut <= length; ++cut) {
      CSha256 sha;
      sha.Update(text.data(), cut);
      sha.Update(text.data() + cut, length - cut);
      ASSERT_EQ(sha.FinishHex(), whole) << length << " cut at " << cut;
    }
  }
}

BackupRecord Record(const std::string& below) {
  BackupRecord r;
  r.nSeq = 3;
  r.strFile = "00000003";
  r.strRoot = "/mnt/win dows";
  r.strAs = "C:\\Win dows";
  r.strBelow = below;
  r.strShown = "C:\\Win dows\\" + below;
  r.nSize = 81552;
  r.strSha256 = std::string(64, 'a');
  r.strResult = std::string(64, 'b');
  r.nMode = 04755;
  r.nUid = 1000;
  r.nGid = 100;
  r.atime = {1262304000, 5};
  r.mtime = {-10, 999999999};
  r.bAttributes = true;
  r.dwAttributes = 0x27;
  return r;
}

TEST(ManifestTest, EveryNameComesBackAsItWasInOneLine) {
  const std::string names[] = {
      "a.exe", "..exe..", "a\xE2\x88\x95..\xE2\x88\x95" "b.exe", std::string("c\x01\x1b[2J\n\r\t.exe"),
      "%2F..%2Fd.exe", " spaced = name .exe", "dir/" + std::string(251, 'L') + ".exe", "\xFF\xFE.exe",
      "x/y/z.exe",
  };
  for (const std::string& name : names) {
    const BackupRecord r = Record(name);
    const std::string line = CopyLine(r);
    // One line, no byte of the name able to end it or start a field of its own.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    for (char c : line.substr(0, line.size() - 1)) ASSERT_GE(static_cast<unsigned char>(c), 0x20) << line;
    BackupRecord done = r;
    done.bChanged = true;
    done.strDone = std::string(64, 'c');
    std::vector<BackupRecord> records;
    std::vector<std::size_t> bad;
    ASSERT_TRUE(ParseManifest(std::string(kManifestHeader) + "\n" + line + DoneLine(done), records, bad));
    ASSERT_EQ(records.size(), 1u) << line;
    EXPECT_TRUE(bad.empty()) << line;
    const BackupRecord& back = records[0];
    EXPECT_EQ(back.strBelow, name);
    EXPECT_EQ(back.strShown, r.strShown);
    EXPECT_EQ(back.strRoot, r.strRoot);
    EXPECT_EQ(back.strAs, r.strAs);
    EXPECT_EQ(back.strFile, "00000003");
    EXPECT_EQ((back.nMode), 04755u);
    EXPECT_EQ((back.atime.tv_sec), 1262304000);
    EXPECT_EQ((back.atime.tv_nsec), 5);
    EXPECT_EQ((back.mtime.tv_sec), -10);
    EXPECT_EQ((back.mtime.tv_nsec), 999999999);
    EXPECT_EQ(back.dwAttributes, 0x27u);
    EXPECT_TRUE(back.bDone && back.bChanged);
    EXPECT_EQ(back.strDone, done.strDone);
  }
}

TEST(ManifestTest, LinesNotOursAreRefused) {
  const std::string good = CopyLine(Record("App/app.exe"));
  const auto with = [&good](const std::string& from, const std::string& to) {
    std::string line = good;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  const std::string lines[] = {
      with("path=App/app.exe", "path=../app.exe"),
      with("path=App/app.exe", "path=/etc/passwd"),
      with("path=App/app.exe", "path=App//app.exe"),
      with("path=App/app.exe", "path=App/./app.exe"),
      with("path=App/app.exe", "path=App/%00.exe"),
      with("path=App/app.exe", "path=App/" + std::string(256, 'x')),
      with("file=00000003", "file=../00000003"),
      with("file=00000003", "file=manifest.txt"),
      with("sha256=", "sha256=x"),
      with("result=", "result=gone"),  // a result of 68 characters
      with("mode=4755", "mode=99999"),
      with("seq=3", "seq=0"),
      with("size=81552", "size=-1"),
      with("atime=1262304000.000000005", "atime=1262304000.5"),
      with(" path=App/app.exe", ""),
      with("path=App/app.exe", "path=App/a%2"),
      "done seq=3 changed=yes result=gone\n",  // before its copy line
      "move seq=4\n",
  };
  for (const std::string& line : lines) {
    std::vector<BackupRecord> records;
    std::vector<std::size_t> bad;
    ASSERT_TRUE(ParseManifest(std::string(kManifestHeader) + "\n" + line, records, bad));
    EXPECT_TRUE(records.empty()) << line;
    EXPECT_EQ(bad, std::vector<std::size_t>{2}) << line;
  }
  // A last line cut short by a kill names nothing and is not counted against the manifest.
  std::vector<BackupRecord> records;
  std::vector<std::size_t> bad;
  ASSERT_TRUE(ParseManifest(std::string(kManifestHeader) + "\n" + good + good.substr(0, 40), records, bad));
  EXPECT_EQ(records.size(), 1u);
  EXPECT_TRUE(bad.empty());
  EXPECT_FALSE(ParseManifest("not a manifest\n" + good, records, bad));
}

}  // namespace
