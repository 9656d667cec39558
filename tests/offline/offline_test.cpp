// The offline cleaner's pieces: its command line, the progress line's shortening, the dry-run
// words, and its walk over real temporary trees when the tree changes under it (a file that
// vanishes, a file or folder replaced between two steps of the sequence).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "SampleBuilder.h"
#include "offline/OfflineOptions.h"
#include "infection/InfectionFiles_posix.h"
#include "scan/WalkHost_posix.h"
#include "offline/Progress.h"
#include "scan/ShownName.h"
#include "scan/Walk.h"
#include "run/Log.h"
#include "run/RunState.h"
#include "run/Texts.h"

namespace fs = std::filesystem;

namespace {

struct OptionCase {
  std::vector<const char*> args;
  std::vector<std::pair<std::string, std::string>> roots;  // path, Windows folder
  std::vector<std::string> excludes;
  std::string log;
};

bool Parse(std::vector<const char*> args, OfflineOptions& o, std::string& error) {
  args.insert(args.begin(), "cleavix-offline");
  return ParseOfflineOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(OfflineOptionsTest, RootsTakeTheDriveGivenBeforeThem) {
  const OptionCase cases[] = {
      {{"/mnt/a"}, {{"/mnt/a", ""}}, {}, ""},
      {{"--as", "c:", "/mnt/c", "/mnt/x"}, {{"/mnt/c", "C:"}, {"/mnt/x", ""}}, {}, ""},
      {{"--as=D:\\Data\\", "/mnt/d", "--as", "E:", "/mnt/e"}, {{"/mnt/d", "D:\\Data"}, {"/mnt/e", "E:"}}, {}, ""},
      {{"/mnt/a", "--log=/tmp/l", "--exclude", "C:\\Temp", "--exclude=x"}, {{"/mnt/a", ""}}, {"C:\\Temp", "x"},
       "/tmp/l"},
      {{"--", "--as", "-q"}, {{"--as", ""}, {"-q", ""}}, {}, ""},
  };
  for (const OptionCase& c : cases) {
    OfflineOptions o;
    std::string error;
    ASSERT_TRUE(Parse(c.args, o, error)) << error;
    std::vector<std::pair<std::string, std::string>> roots;
    for (const OfflineRoot& r : o.roots) roots.emplace_back(r.strPath, r.strWindows);
    EXPECT_EQ(roots, c.roots);
    EXPECT_EQ(o.excludes, c.excludes);
    EXPECT_EQ(o.strLogPath, c.log);
  }
}

TEST(OfflineOptionsTest, SwitchesAndBadCommandLines) {
  OfflineOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"-q", "--dry-run", "r"}, o, error));
  EXPECT_TRUE(o.bQuiet && o.bDryRun && !o.bHelp);
  ASSERT_TRUE(Parse({"--help"}, o, error));  // needs no ROOT
  EXPECT_TRUE(o.bHelp);
  ASSERT_TRUE(Parse({"-V"}, o, error));
  EXPECT_TRUE(o.bVersion);

  const std::pair<std::vector<const char*>, std::string> bad[] = {
      {{"--quiet=1", "r"}, "option '--quiet' takes no value"},
      {{"--verbose", "r"}, "unknown option '--verbose' (try --help)"},
      {{"--exclude"}, "option '--exclude' needs a value"},
      // An empty prefix would skip every folder and report a clean volume.
      {{"--exclude=", "r"}, "option '--exclude' needs a value"},
      {{"--exclude", "", "r"}, "option '--exclude' needs a value"},
      {{"--log=", "r"}, "option '--log' needs a value"},
      {{"--as", "1:", "r"}, "'1:' is not a Windows drive or folder (such as C: or C:\\Windows)"},
      {{"--as", "C:\\\\x", "r"}, "'C:\\\\x' is not a Windows drive or folder (such as C: or C:\\Windows)"},
      {{"--as", "C:", "--as", "D:", "r"}, "--as C: is not followed by a ROOT"},
      {{"r", "--as", "C:"}, "--as C: is not followed by a ROOT"},
      {{"-q"}, "no ROOT given (try --help)"},
  };
  for (const auto& [args, message] : bad) {
    EXPECT_FALSE(Parse(args, o, error)) << message;
    EXPECT_EQ(error, message);
  }
}

TEST(OfflineOptionsTest, LinuxWalkFolderDropsTrailingSlashes) {
  EXPECT_EQ(LinuxWalkFolder("/mnt/win//"), "/mnt/win");
  EXPECT_EQ(LinuxWalkFolder("vol"), "vol");
  EXPECT_EQ(LinuxWalkFolder("/"), "");  // joined paths then read "/name"
}

TEST(ProgressTest, ShortenMiddleKeepsBothEndsAndWholeCharacters) {
  const struct {
    std::string path;
    std::size_t width;
    std::string expected;
  } cases[] = {
      {"/mnt/win/a.exe", 14, "/mnt/win/a.exe"},
      {"/mnt/win/Windows/System32/kernel32.dll", 20, "/mnt/...kernel32.dll"},
      {"abcdef", 4, "cdef"},
      {"abcdef", 0, ""},
      // Two-byte characters count once and are never cut in two.
      {"/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 9, "/\xC3\xA9...\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenMiddle(c.path, c.width), c.expected) << c.path;
}

TEST(ProgressTest, SanitiseNameReplacesControlCharacters) {
  char name[] = "a\nb\rc\x1b[2Jd\x7f\xC3\xA9";
  SanitiseName(name);
  EXPECT_STREQ(name, "a?b?c?[2Jd?\xC3\xA9");
}

TEST(ShownNameTest, EveryMisleadingByteIsEscapedAndNoTwoNamesLookAlike) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.exe", "plain.exe"},
      {"a\x01" "b.exe", "a?01b.exe"},
      {"a?b.exe", "a?3Fb.exe"},  // a real '?' cannot pass for an escape
      {"Windows\\System32", "Windows?5CSystem32"},
      {"\x1b[2J\x7f", "?1B[2J?7F"},
      {"c\xC2\x9B" "2J", "c?C2?9B2J"},            // C1 control as UTF-8
      {"d\x9B\x80", "d?9B?80"},                   // raw bytes, no UTF-8
      {"e\xE2\x80\xAE" "exe.txt", "e?E2?80?AEexe.txt"},  // right-to-left override
      {"\xE2\x81\xA6x\xE2\x80\x8B", "?E2?81?A6x?E2?80?8B"},  // isolate, zero width space
      {"\xC0\xAF\xED\xA0\x80", "?C0?AF?ED?A0?80"},  // overlong '/', a surrogate
      {"\xC3\xA9t\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"cut\xE6\x96", "cut?E6?96"},  // a sequence that ends early
  };
  for (const auto& [name, shown] : cases) {
    char out[kShownNameMax + 1];
    ASSERT_TRUE(EscapeShownName(name, out, sizeof out)) << name;
    EXPECT_EQ(std::string(out), shown) << name;
  }
  // The longest name fits, and a buffer too small gives nothing rather than a cut name.
  const std::string worst(255, '\x01');
  char out[kShownNameMax + 1];
  ASSERT_TRUE(EscapeShownName(worst, out, sizeof out));
  EXPECT_EQ(std::strlen(out), kShownNameMax);
  char small[8];
  EXPECT_FALSE(EscapeShownName("a\x01" "bcdef", small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_EQ(EscapeShownPath("/mnt/a\x01/b?", '/'), "/mnt/a?01/b?3F");
  EXPECT_EQ(EscapeShownPath("C:\\Win\x02", '\\'), "C:\\Win?02");
}

// The conversions of a printf format, in order ("%s%s").
std::string Conversions(const char* format) {
  std::string out;
  for (const char* p = format; *p; ++p)
    if (*p == '%') {
      out.push_back('%');
      out.push_back(*++p);
      if (*p == '\0') break;
    }
  return out;
}

TEST(DryRunWordsTest, EachLineHasTheConversionsOfTheLineItStandsFor) {
  const ScanLogTexts& real = StandardScanLogTexts();
  const ScanLogTexts& dry = DryRunScanLogTexts();
  const std::pair<const char*, const char*> pairs[] = {
      {real.pszRepaired, dry.pszRepaired},
      {real.pszDeletedUnrepairable, dry.pszDeletedUnrepairable},
      {real.pszNeither, dry.pszNeither},
      {real.pszViralDeleted, dry.pszViralDeleted},
      {real.pszViralNotDeleted, dry.pszViralNotDeleted},
  };
  for (const auto& [r, d] : pairs) {
    EXPECT_EQ(Conversions(r), Conversions(d)) << d;
    EXPECT_STRNE(r, d);
  }
}

// ---- The walk over a real tree ------------------------------------------------------------

std::string g_log;
void Capture(const char* line, std::size_t length) { g_log.append(line, length); }

sample::Bytes CleanImage() { return sample::BuildCleanImage(3, 80000); }

sample::Bytes Infected() {
  sample::Bytes out;
  EXPECT_TRUE(sample::BuildInfected(CleanImage(), sample::InfectKnobs{}, out));
  return out;
}

sample::Bytes ReadAll(const fs::path& p) {
  sample::Bytes b;
  sample::ReadFileBytes(p.string(), b);
  return b;
}

// A host that lets a test change the tree at one step of the sequence.
class CRacingHost : public CPosixWalkHost {
 public:
  using CPosixWalkHost::CPosixWalkHost;
  std::function<void(const char*)> beforeStatus, beforeRepair;
  std::function<void(const char*)> beforeFolder;

  void ShowStatus(const char* path) override {
    if (beforeStatus) beforeStatus(path);
    CPosixWalkHost::ShowStatus(path);
  }
  RepairResult RepairInfectedFile(const FileEntry& file) override {
    if (beforeRepair) beforeRepair(file.pszPath);
    return CPosixWalkHost::RepairInfectedFile(file);
  }
  std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) override {
    if (beforeFolder) beforeFolder(path);
    return CPosixWalkHost::OpenSubfolder(parent, entry, path);
  }
};

class OfflineWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cleavix-offline-walk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_top = tmpl;
    m_vol = m_top / "vol";
    fs::create_directories(m_vol);
    fs::create_directories(m_top / "outside");
    ASSERT_TRUE(AllocateMessageBuffers());
    g_counters = RunCounters{};
    g_bCancelled = 0;
    g_log.clear();
    g_pfnLogWriter = &Capture;
  }
  void TearDown() override {
    g_pfnLogWriter = nullptr;
    ReleaseMessageBuffers();
    fs::remove_all(m_top);
  }

  void Put(const fs::path& p, const sample::Bytes& bytes) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(sample::WriteFileBytes(p.string(), bytes));
  }

  void Walk(const std::function<void(CRacingHost&)>& arrange, bool dryRun = false) {
    int fd = open(m_vol.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PosixWalkSettings settings;
    settings.strFolder = "C:";
    settings.cSeparator = '\\';
    settings.bDryRun = dryRun;
    CRacingHost host(fd, settings);
    arrange(host);
    host.Walk();
    close(fd);
  }

  fs::path m_top, m_vol;
};

TEST_F(OfflineWalkTest, FileThatVanishesAfterTheListingIsScannedAndLeftAlone) {
  Put(m_vol / "gone.exe", Infected());
  Walk([&](CRacingHost& host) { host.beforeStatus = [&](const char*) { fs::remove(m_vol / "gone.exe"); }; });
  EXPECT_EQ(g_counters.nScanned, 1u);
  EXPECT_FALSE(g_counters.VirusFound());
  EXPECT_EQ(g_log, "");
}

TEST_F(OfflineWalkTest, FileReplacedBeforeItsRepairIsNeitherChangedNorDeleted) {
  // Between the test and the repair another file takes the infected file's name: the repair and
  // the deletion both see that it is not the file that was tested.
  const sample::Bytes other = Infected();
  Put(m_vol / "app.exe", Infected());
  Put(m_top / "outside" / "other.exe", other);
  Walk([&](CRacingHost& host) {
    host.beforeRepair = [&](const char*) { fs::rename(m_top / "outside" / "other.exe", m_vol / "app.exe"); };
  });
  EXPECT_EQ(ReadAll(m_vol / "app.exe"), other);
  EXPECT_EQ(g_counters.nNotDeleted, 1u);
  EXPECT_EQ(g_log, "The file \"C:\\app.exe\" is infected with Quillmoth. The tool could neither repair nor delete "
                   "this file.\r\n\r\n");
}

TEST_F(OfflineWalkTest, FolderReplacedByALinkBeforeItIsListedIsNotEntered) {
  const sample::Bytes infected = Infected();
  Put(m_vol / "Dir" / "a.exe", infected);
  Put(m_top / "outside" / "b.exe", infected);
  Walk([&](CRacingHost& host) {
    host.beforeFolder = [&](const char* path) {
      if (std::string(path) != "C:\\Dir") return;
      fs::rename(m_vol / "Dir", m_top / "moved");
      fs::create_directory_symlink(m_top / "outside", m_vol / "Dir");
    };
  });
  EXPECT_EQ(ReadAll(m_top / "outside" / "b.exe"), infected);
  EXPECT_EQ(ReadAll(m_top / "moved" / "a.exe"), infected);
  EXPECT_EQ(g_counters.nScanned, 0u);
}

TEST_F(OfflineWalkTest, DryRunForeseesWhatTheRunDoesToAFileBothInfectedAndViral) {
  // From 73,000 bytes on, the viral stub makes a file both infected and viral: the run repairs it
  // and then tests the repaired file, which is clean again. The dry run repairs a private copy
  // and tests that copy, so it foresees the same single line and leaves the file as it was.
  sample::InfectKnobs knobs;
  knobs.code = sample::ViralCode();
  const sample::Bytes clean = CleanImage();
  sample::Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(clean, knobs, infected));
  const std::string line = "The file \"C:\\both.exe\" is infected with Quillmoth. The file %s repaired.\r\n\r\n";
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    g_counters = RunCounters{};
    g_log.clear();
    Put(m_vol / "both.exe", infected);
    Walk([](CRacingHost&) {}, dry);
    char expected[256];
    std::snprintf(expected, sizeof expected, line.c_str(), dry ? "would be" : "is");
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(g_counters.nRepaired, 1u);
    EXPECT_EQ(g_counters.nDeleted, 0u);
    EXPECT_EQ(ReadAll(m_vol / "both.exe"), dry ? infected : clean);
  }
}

TEST_F(OfflineWalkTest, FileCutWhileItIsExaminedDoesNotEndTheRun) {
  // Another process may cut a file while it is examined: a read behind the new end fails, the
  // file counts as not infected and the run goes on.
  const sample::Bytes infected = Infected();
  const fs::path path = m_vol / "cut.exe";
  Put(path, infected);
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (!stop.load()) {
      // Keep the size, drop the pages: each round the file is first cut, then whole again.
      (void)ftruncate(fd, 4096);
      (void)ftruncate(fd, static_cast<off_t>(infected.size()));
    }
    close(fd);
  });
  const int dir = open(m_vol.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  ASSERT_EQ(stat(m_vol.c_str(), &st), 0);
  int missed = 0;
  struct stat file;
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  for (int i = 0; i < 3000; ++i) {
    if (!ExamineFileAt(PosixFile{dir, "cut.exe", st.st_dev, file.st_ino}).bInfected) ++missed;
  }
  stop = true;
  cutter.join();
  close(dir);
  // Reaching this line is the test; the count shows how often a cut was seen.
  RecordProperty("cut_seen", missed);
  SUCCEED() << missed << " examinations saw the file cut";
}

TEST_F(OfflineWalkTest, FilePastFourGigabytesIsLeftAlone) {
  // Its first bytes look infected; judged by them, the repair would cut the file to a few
  // kilobytes. A sparse file costs no disk.
  const fs::path path = m_vol / "huge.exe";
  Put(path, Infected());
  const off_t size = static_cast<off_t>(0x100000000LL + 80000);
  if (truncate(path.c_str(), size) != 0) GTEST_SKIP() << "this file system holds no 4 GB file";
  const int dir = open(m_vol.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct stat st;
  ASSERT_EQ(stat(m_vol.c_str(), &st), 0);
  struct stat file;
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  const PosixFile huge{dir, "huge.exe", st.st_dev, file.st_ino};
  const ImageVerdict verdict = ExamineFileAt(huge);
  EXPECT_FALSE(verdict.bInfected);
  EXPECT_FALSE(verdict.bViral);
  // Even when asked to, the repair refuses it.
  EXPECT_FALSE(RepairFileAt(huge, false).Succeeded());
  close(dir);
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(size));
}

TEST_F(OfflineWalkTest, DeletionNeverRemovesAFileSwappedIntoTheName) {
  // Another process keeps exchanging the viral file's name with a clean file's (renameat2 with
  // RENAME_EXCHANGE) while it is deleted: whatever the timing, the clean file survives, under
  // one name or the other, and the viral one is gone or left, never both kept and the clean
  // one lost.
  const int dir = open(m_vol.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct stat folder;
  ASSERT_EQ(fstat(dir, &folder), 0);
  int lost = 0, deleted = 0;
  for (int trial = 0; trial < 400; ++trial) {
    Put(m_vol / "viral.exe", sample::Bytes(100, 1));
    Put(m_vol / "clean.exe", sample::Bytes(100, 2));
    struct stat viral, clean;
    ASSERT_EQ(stat((m_vol / "viral.exe").c_str(), &viral), 0);
    ASSERT_EQ(stat((m_vol / "clean.exe").c_str(), &clean), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) (void)renameat2(dir, "viral.exe", dir, "clean.exe", RENAME_EXCHANGE);
    });
    if (DeleteFileAt(PosixFile{dir, "viral.exe", folder.st_dev, viral.st_ino}, false)) ++deleted;
    stop = true;
    swapper.join();
    bool cleanThere = false;
    for (const auto& e : fs::directory_iterator(m_vol)) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) == 0 && st.st_ino == clean.st_ino) cleanThere = true;
      EXPECT_EQ(e.path().filename().string().rfind(".cleavix-", 0), std::string::npos) << "private folder left";
    }
    if (!cleanThere) ++lost;
    fs::remove(m_vol / "viral.exe");
    fs::remove(m_vol / "clean.exe");
  }
  close(dir);
  EXPECT_EQ(lost, 0) << "of 400 trials";
  EXPECT_GT(deleted, 0);
}

}  // namespace
