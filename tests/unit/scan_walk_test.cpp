// The folder walk over a fake tree: order, exclusion, paths that do not fit the reach policy, the
// walk's own depth bound, links that lead back up, Cancel and the message pump.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run/Log.h"
#include "run/RunState.h"
#include "scan/Reach.h"
#include "scan/Walk.h"

namespace {

struct Node {
  std::string name;
  std::uint32_t attributes;
  std::uint64_t size = 100;
  std::uint32_t tag = 0;
  std::string shortName = {};
};

class CFakeListing : public CListing {
 public:
  explicit CFakeListing(std::vector<Node> nodes) : m_nodes(std::move(nodes)) {}
  bool Next(DirEntry& e) override {
    if (m_at == m_nodes.size()) return false;
    const Node& n = m_nodes[m_at++];
    e.name = n.name;
    e.shortName = n.shortName;
    e.kind = ListedKind(n.attributes, n.tag);
    e.dwAttributes = n.attributes;
    e.nSize = n.size;
    return true;
  }

 private:
  std::vector<Node> m_nodes;
  std::size_t m_at = 0;
};

// A tree of folders by full path. A folder that is a link to another has an alias: its listing
// and identity are those of the target.
class CFakeTree : public CWalkHost {
 public:
  std::map<std::string, std::vector<Node>> folders;
  std::map<std::string, std::string> links;  // folder path -> the folder it leads to
  std::vector<std::string> events;          // "list PATTERN", "file PATH", "pump"
  std::vector<std::string> unreached;       // "FOLDER|NAME" of each entry noted as not reached
  bool cancelled = false;
  std::function<void()> onPump;
  std::size_t pumps = 0;
  std::size_t listingsOpen = 0, listingsMost = 0;

  std::string Resolve(std::string path) const {
    // Replace the longest linked prefix, repeatedly, as the file system would.
    for (int rounds = 0; rounds < 64; ++rounds) {
      bool changed = false;
      for (const auto& [from, to] : links) {
        if (path == from || path.rfind(from + "\\", 0) == 0) {
          path = to + path.substr(from.size());
          changed = true;
          break;
        }
      }
      if (!changed) break;
    }
    return path;
  }

  // A folder of the fake tree is the path the walk reached it by.
  struct CFakeFolder : CFolder {
    explicit CFakeFolder(std::string p) : path(std::move(p)) {}
    std::string path;
  };

  bool IsCancelled() override { return cancelled; }
  std::unique_ptr<CFolder> OpenRoot(const char* path) override { return std::make_unique<CFakeFolder>(path); }
  std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) override {
    // The walk hands over the entry of the folder it is listing, and the path it formed from them
    // (through the entry's short name when the listed one would not fit).
    const std::string p = path;
    const std::string tail = p.substr(p.rfind('\\') + 1);
    EXPECT_TRUE(tail == entry.name || tail == entry.shortName) << p;
    if (tail == entry.name) {
      EXPECT_EQ(static_cast<const CFakeFolder&>(parent).path + "\\" + std::string(entry.name), p);
    }
    return std::make_unique<CFakeFolder>(path);
  }
  std::unique_ptr<CListing> OpenListing(CFolder& opened, const char* path) override {
    const std::string p = static_cast<CFakeFolder&>(opened).path;
    EXPECT_EQ(p, path);
    events.push_back("list " + p + "\\*.*");
    std::string folder = Resolve(p);
    auto it = folders.find(folder);
    if (it == folders.end()) return nullptr;
    std::vector<Node> nodes = {{".", kAttrDirectory}, {"..", kAttrDirectory}};
    nodes.insert(nodes.end(), it->second.begin(), it->second.end());
    struct Counted : CFakeListing {
      Counted(std::vector<Node> n, CFakeTree& t) : CFakeListing(std::move(n)), tree(t) {
        if (++tree.listingsOpen > tree.listingsMost) tree.listingsMost = tree.listingsOpen;
      }
      ~Counted() override { --tree.listingsOpen; }
      CFakeTree& tree;
    };
    return std::make_unique<Counted>(std::move(nodes), *this);
  }
  void PumpOneMessage() override {
    ++pumps;
    if (onPump) onPump();
  }
  bool GetFolderIdentity(const CFolder& folder, FolderIdentity& id) override {
    std::string real = Resolve(static_cast<const CFakeFolder&>(folder).path);
    if (!folders.count(real)) return false;
    id.volume = 7;
    id.index = std::hash<std::string>{}(real);
    return true;
  }

  void NoteUnreached(std::string_view folder, std::string_view name) override {
    unreached.push_back(std::string(folder) + "|" + std::string(name));
  }
  std::vector<std::string> tooDeep;  // each folder said to be too deep
  void NoteTooDeep(const char* path) override { tooDeep.push_back(path); }

  void ShowStatus(const char* path) override { events.push_back(std::string("file ") + path); }
  FileVerdict ExamineFile(const FileEntry& file) override {
    events.push_back(std::string("examine ") + file.pszPath);
    if (file.bShortPath) throughShortNames.push_back(file.pszPath);
    return {};
  }
  std::vector<std::string> throughShortNames;  // files handed over with a path through short names
  RepairResult RepairInfectedFile(const FileEntry&) override { return {}; }
  DeleteOutcome ForceDeleteFile(const FileEntry&, DeleteGround) override { return DeleteOutcome::NotDeleted; }
  void SetAttributes(const FileEntry& file, std::uint32_t) override {
    events.push_back(std::string("attr ") + file.pszPath);
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind("file ", 0) == 0) out.push_back(e.substr(5));
    return out;
  }
};

// The Windows host's reach (kNarrowReach), but for the longest file path, which a test may set
// past what the narrow functions open (by default, that of a folder of 255 characters and a name
// of 263).
WalkOptions Limited(std::size_t filePathMax = 2 * kMaxPath - 1) {
  WalkOptions options;
  options.reach = kNarrowReach;
  options.reach.nFilePathMax = filePathMax;
  return options;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AllocateMessageBuffers());
    g_counters = RunCounters{};
    // D: with a file in the root, Temp, temp-like names and a deeper branch.
    tree.folders["D:"] = {{"root.txt", 0x20}, {"Temp", kAttrDirectory}, {"Temporary", kAttrDirectory},
                          {"Apps", kAttrDirectory | 0x02}, {"last.bin", 0x21, 90000}};
    tree.folders["D:\\Temp"] = {{"t.txt", 0x20}, {"Sub", kAttrDirectory}};
    tree.folders["D:\\Temp\\Sub"] = {{"s.txt", 0x20}};
    tree.folders["D:\\Temporary"] = {{"y.txt", 0x20}};
    tree.folders["D:\\Apps"] = {{"a.exe", 0x20, 70000}, {"Tools", kAttrDirectory}, {"b.exe", 0x20}};
    tree.folders["D:\\Apps\\Tools"] = {{"c.exe", 0x20}};
  }
  void TearDown() override { ReleaseMessageBuffers(); }
  void Walk(WalkOptions options = Limited()) { WalkFolder(tree, options, "D:"); }
  CFakeTree tree;
};

TEST_F(WalkTest, DepthFirstPreOrderWithEveryFileScannedAndNothingWritten) {
  Walk();
  // Only the two files over 65,000 bytes are examined, each once.
  std::vector<std::string> examined;
  for (const auto& e : tree.events)
    if (e.rfind("examine ", 0) == 0) examined.push_back(e.substr(8));
  EXPECT_EQ(examined, (std::vector<std::string>{"D:\\Apps\\a.exe", "D:\\last.bin"}));
  EXPECT_EQ(tree.Files(), (std::vector<std::string>{
                              "D:\\root.txt", "D:\\Temp\\t.txt", "D:\\Temp\\Sub\\s.txt", "D:\\Temporary\\y.txt",
                              "D:\\Apps\\a.exe", "D:\\Apps\\Tools\\c.exe", "D:\\Apps\\b.exe", "D:\\last.bin"}));
  EXPECT_EQ(g_counters.nScanned, 8u);
  for (const auto& e : tree.events) EXPECT_NE(e.rfind("attr ", 0), 0u) << e;
  EXPECT_EQ(tree.events.front(), "list D:\\*.*");
  // One message after every entry, "." and ".." and folders included: 6 folders with 2 dots
  // each, 8 files and 5 subfolders.
  EXPECT_EQ(tree.pumps, 6u * 2 + 8 + 5);
  EXPECT_EQ(tree.listingsOpen, 0u);
}

TEST_F(WalkTest, ExcludedPrefixSkipsFoldersWithEverythingBelow) {
  struct Row {
    const char* excluded;
    std::vector<std::string> files;
  };
  const std::vector<Row> rows = {
      {"D:\\Temp", {"D:\\root.txt", "D:\\Apps\\a.exe", "D:\\Apps\\Tools\\c.exe", "D:\\Apps\\b.exe", "D:\\last.bin"}},
      {"d:\\TEMP", {"D:\\root.txt", "D:\\Apps\\a.exe", "D:\\Apps\\Tools\\c.exe", "D:\\Apps\\b.exe", "D:\\last.bin"}},
      {"D:\\Temp\\Sub",
       {"D:\\root.txt", "D:\\Temp\\t.txt", "D:\\Temporary\\y.txt", "D:\\Apps\\a.exe", "D:\\Apps\\Tools\\c.exe",
        "D:\\Apps\\b.exe", "D:\\last.bin"}},
      {"D:\\", {"D:\\root.txt", "D:\\last.bin"}},  // the root itself is "D:" and does not match
      {"", {}},                                    // every folder matches
      {"D:", {}},
      {"E:\\Temp",
       {"D:\\root.txt", "D:\\Temp\\t.txt", "D:\\Temp\\Sub\\s.txt", "D:\\Temporary\\y.txt", "D:\\Apps\\a.exe",
        "D:\\Apps\\Tools\\c.exe", "D:\\Apps\\b.exe", "D:\\last.bin"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.excluded);
    tree.events.clear();
    const std::string_view excluded[1] = {r.excluded};
    WalkOptions options = Limited();
    options.excluded = excluded;
    Walk(options);
    EXPECT_EQ(tree.Files(), r.files);
  }
  // No prefix given: nothing is excluded. Several: each one excludes its folders.
  tree.events.clear();
  Walk();
  EXPECT_EQ(tree.Files().size(), 8u);
  tree.events.clear();
  const std::string_view two[2] = {"D:\\Temp", "D:\\Apps"};
  WalkOptions options = Limited();
  options.excluded = two;
  Walk(options);
  EXPECT_EQ(tree.Files(), (std::vector<std::string>{"D:\\root.txt", "D:\\last.bin"}));
}

TEST_F(WalkTest, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
  tree.folders.erase("D:\\Temp");
  Walk();
  EXPECT_EQ(tree.Files().size(), 6u);
}

TEST_F(WalkTest, CancelDuringTheWalkStopsAfterTheCurrentEntry) {
  // The Cancel handler runs inside the pump that follows c.exe.
  tree.onPump = [&] {
    if (!tree.events.empty() && tree.events.back() == "file D:\\Apps\\Tools\\c.exe") tree.cancelled = true;
  };
  Walk();
  EXPECT_EQ(tree.Files().back(), "D:\\Apps\\Tools\\c.exe");
  EXPECT_EQ(g_counters.nScanned, 6u);
  EXPECT_EQ(tree.listingsOpen, 0u);
  // No pump after the walk has seen the cancel.
  std::size_t pumps = tree.pumps;
  WalkFolder(tree, {}, "D:");
  EXPECT_EQ(tree.pumps, pumps);
  EXPECT_EQ(tree.events.back(), "file D:\\Apps\\Tools\\c.exe");  // not even a listing
}

TEST_F(WalkTest, PathsThatDoNotFitAreSkippedWholeNeverCut) {
  // A folder of 255 characters still has room for "\*.*"; one of 256 does not. A file name that
  // takes the entry path past 519 characters is skipped, its neighbours are not.
  std::string fits = "D:\\" + std::string(252, 'a');   // 255 characters
  std::string tooLong = "D:\\" + std::string(253, 'b');  // 256
  tree.folders = {};
  tree.folders["D:"] = {{fits.substr(3), kAttrDirectory}, {tooLong.substr(3), kAttrDirectory}, {"x", 0x20}};
  std::string longName(259, 'n');
  tree.folders[fits] = {{"f.txt", 0x20}, {longName, 0x20}, {"Deeper", kAttrDirectory}};
  tree.folders[tooLong] = {{"never.txt", 0x20}};
  tree.folders[fits + "\\Deeper"] = {{"never2.txt", 0x20}};
  Walk();
  // fits + "\" + 259 characters = 515, still inside 520.
  EXPECT_EQ(tree.Files(), (std::vector<std::string>{fits + "\\f.txt", fits + "\\" + longName, "D:\\x"}));
  for (const auto& e : tree.events) {
    if (e.rfind("list ", 0) == 0) {
      EXPECT_LE(e.size() - 5, 259u) << e;
    }
  }

  char buffer[8];
  EXPECT_TRUE(JoinPath(buffer, sizeof buffer, "D:", "abcd"));  // 7 characters and the zero
  EXPECT_STREQ(buffer, "D:\\abcd");
  EXPECT_FALSE(JoinPath(buffer, sizeof buffer, "D:", "abcde"));
  EXPECT_STREQ(buffer, "");
}

TEST_F(WalkTest, FolderLinksBackUpTheTreeEnd) {
  // Two links in Apps\Tools lead back to D:\Apps and one to the root: without a stop the walk
  // would never end.
  tree.folders["D:\\Apps\\Tools"] = {{"c.exe", 0x20}, {"up", kAttrDirectory}, {"up2", kAttrDirectory},
                                     {"root", kAttrDirectory}, {"Lib", kAttrDirectory}};
  tree.links["D:\\Apps\\Tools\\up"] = "D:\\Apps";
  tree.links["D:\\Apps\\Tools\\up2"] = "D:\\Apps";
  tree.links["D:\\Apps\\Tools\\root"] = "D:";
  // A link to a folder elsewhere that is not an ancestor is walked where it leads.
  tree.links["D:\\Apps\\Tools\\Lib"] = "D:\\Temporary";
  Walk();
  EXPECT_EQ(tree.Files(), (std::vector<std::string>{
                              "D:\\root.txt", "D:\\Temp\\t.txt", "D:\\Temp\\Sub\\s.txt", "D:\\Temporary\\y.txt",
                              "D:\\Apps\\a.exe", "D:\\Apps\\Tools\\c.exe", "D:\\Apps\\Tools\\Lib\\y.txt",
                              "D:\\Apps\\b.exe", "D:\\last.bin"}));
}

TEST_F(WalkTest, LinksWithoutIdentityEndAtThePathLimit) {
  // When the system gives no identity, a folder that lists itself still ends: every level makes
  // the path longer until it no longer fits.
  struct CNoIdentity : CFakeTree {
    bool GetFolderIdentity(const CFolder&, FolderIdentity&) override { return false; }
  } host;
  host.folders["D:"] = {{"loop", kAttrDirectory}};
  host.links["D:\\loop"] = "D:";
  WalkFolder(host, Limited(), "D:");
  EXPECT_LE(host.listingsMost, 130u);
  EXPECT_EQ(host.listingsOpen, 0u);
  EXPECT_TRUE(host.tooDeep.empty());
}

// A host that reaches every path (the offline cleaner's) hands over paths of any length; the
// walk's own depth bound ends a folder that lists itself, and the host is told of the folder it
// did not walk, once.
TEST_F(WalkTest, WithoutLimitsPathsHaveAnyLengthAndTheDepthIsTheWalksOwn) {
  // Every folder holds a file of a 300-character name and a folder that is the same again.
  struct CEndless : CFakeTree {
    std::string longName = std::string(300, 'n');
    std::size_t files = 0, depth = 0, deepest = 0;
    std::string first;
    bool GetFolderIdentity(const CFolder&, FolderIdentity&) override { return false; }
    std::unique_ptr<CListing> OpenListing(CFolder&, const char*) override {
      struct Counted : CFakeListing {
        Counted(std::vector<Node> n, CEndless& t) : CFakeListing(std::move(n)), tree(t) {
          if (++tree.depth > tree.deepest) tree.deepest = tree.depth;
        }
        ~Counted() override { --tree.depth; }
        CEndless& tree;
      };
      return std::make_unique<Counted>(std::vector<Node>{{longName, 0x20}, {"loop", kAttrDirectory}}, *this);
    }
    void ShowStatus(const char* path) override {
      if (files++ == 0) first = path;
    }
  } host;
  WalkFolder(host, {}, "D:");
  EXPECT_EQ(host.deepest, kMaxFolderDepth + 1);
  EXPECT_EQ(host.depth, 0u);
  EXPECT_EQ(host.files, kMaxFolderDepth + 1);
  EXPECT_EQ(host.first, "D:\\" + host.longName);
  ASSERT_EQ(host.tooDeep.size(), 1u);
  EXPECT_EQ(host.tooDeep.front().size(), 2 + 5 * (kMaxFolderDepth + 1));  // "D:" and "\\loop" a level
  EXPECT_TRUE(host.unreached.empty());
}

// Tags as a real NTFS volume lists them (Wine lists no tags: a Unix folder link comes as 0x410
// with whatever was in the reserved field).
TEST_F(WalkTest, MountPointsAreEnteredLinksAreNot) {
  tree.folders["D:\\Apps"] = {{"a.exe", 0x20},
                               {"Mounted", kAttrDirectory | kAttrReparsePoint, 0, kReparseTagMountPoint},
                               {"ToShare", kAttrDirectory | kAttrReparsePoint, 0, kReparseTagSymlink},
                               {"Other", kAttrDirectory | kAttrReparsePoint, 0, 0x9000701A},
                               {"link.exe", 0x20 | kAttrReparsePoint, 90000, kReparseTagSymlink},
                               {"dedup.exe", 0x20 | kAttrReparsePoint, 90000, 0x80000013}};
  for (const char* f : {"D:\\Apps\\Mounted", "D:\\Apps\\ToShare", "D:\\Apps\\Other"})
    tree.folders[f] = {{"inside.exe", 0x20, 90000}};
  Walk();
  std::vector<std::string> apps;
  for (const auto& f : tree.Files())
    if (f.rfind("D:\\Apps\\", 0) == 0) apps.push_back(f);
  EXPECT_EQ(apps, (std::vector<std::string>{"D:\\Apps\\a.exe", "D:\\Apps\\Mounted\\inside.exe",
                                            "D:\\Apps\\dedup.exe"}));
  for (const auto& e : tree.events) EXPECT_NE(e, "examine D:\\Apps\\link.exe");
}

// The Windows program opens files by paths of at most 259 characters. Entries past that, and
// folders whose pattern would not fit, are reached through the short names of the folders above
// them and their own; what still does not fit is noted, never cut.
TEST_F(WalkTest, DeepEntriesAreReachedThroughShortNames) {
  const std::string a(120, 'a'), b(120, 'b');
  tree.folders = {};
  tree.folders["D:"] = {{a, kAttrDirectory, 0, 0, "AAAAAA~1"}};
  tree.folders["D:\\" + a] = {{b, kAttrDirectory, 0, 0, "BBBBBB~1"}, {"Safe", kAttrDirectory}};
  // D:\a\b is 245 characters: listed by its long path, but its files' paths pass 259.
  const std::string longFile(20, 'f');
  const std::string noShort(40, 'n');
  tree.folders["D:\\" + a + "\\" + b] = {
      {"x.exe", 0x20},                                 // 251: fits as it is
      {longFile + ".exe", 0x20, 100, 0, "FFFFFF~1.EXE"},  // 270: through short names
      {noShort, 0x20},                                  // no short name of its own: short folders
      {std::string(250, 'z'), 0x20},                   // fits in no form
      {std::string(15, 'c'), kAttrDirectory, 0, 0, "CCCCCC~1"}};  // folder: pattern 261 long
  tree.links["D:\\AAAAAA~1"] = "D:\\" + a;
  tree.links["D:\\" + a + "\\BBBBBB~1"] = "D:\\" + a + "\\" + b;
  tree.links["D:\\" + a + "\\" + b + "\\CCCCCC~1"] = "D:\\" + a + "\\" + b + "\\" + std::string(15, 'c');
  tree.folders["D:\\" + a + "\\" + b + "\\" + std::string(15, 'c')] = {{"deep.exe", 0x20}};
  tree.folders["D:\\" + a + "\\Safe"] = {{"kept.exe", 0x20}};
  WalkOptions options = Limited(kMaxPath - 1);
  const std::string_view excluded[] = {"D:\\AAAAAA~1\\Safe"};  // excluded by its short form
  options.excluded = excluded;
  Walk(options);
  const std::string shortFolder = "D:\\AAAAAA~1\\BBBBBB~1";
  EXPECT_EQ(tree.Files(), (std::vector<std::string>{"D:\\" + a + "\\" + b + "\\x.exe",
                                                    shortFolder + "\\FFFFFF~1.EXE", shortFolder + "\\" + noShort,
                                                    shortFolder + "\\CCCCCC~1\\deep.exe"}));
  EXPECT_EQ(tree.unreached, (std::vector<std::string>{"D:\\" + a + "\\" + b + "|" + std::string(250, 'z')}));
  for (const auto& f : tree.Files()) EXPECT_LT(f.size(), 260u) << f;
}

// The exclusion is matched against the path by the listed names, whichever form the walk opens a
// folder by; a short form counts only where the user wrote one (a component with a tilde).
TEST_F(WalkTest, ExclusionMatchesListedNamesAndOnlyShortFormsWritten) {
  const std::string a(120, 'a'), b(120, 'b'), c(15, 'c');
  const std::string deep = "D:\\" + a + "\\" + b + "\\" + c;  // its pattern is 261 long: reached by short names
  tree.folders = {};
  tree.folders["D:"] = {{a, kAttrDirectory, 0, 0, "AAAAAA~1"}, {"My Documents", kAttrDirectory, 0, 0, "MYDOCU~1"}};
  tree.folders["D:\\" + a] = {{b, kAttrDirectory, 0, 0, "BBBBBB~1"}};
  tree.folders["D:\\" + a + "\\" + b] = {{c, kAttrDirectory, 0, 0, "CCCCCC~1"}, {"near.exe", 0x20, 90000}};
  tree.folders[deep] = {{"deep.exe", 0x20, 90000}};
  tree.folders["D:\\My Documents"] = {{"mine.exe", 0x20}};
  tree.links["D:\\AAAAAA~1"] = "D:\\" + a;
  tree.links["D:\\" + a + "\\BBBBBB~1"] = "D:\\" + a + "\\" + b;
  tree.links["D:\\" + a + "\\" + b + "\\CCCCCC~1"] = deep;
  const std::string deepFile = "D:\\AAAAAA~1\\BBBBBB~1\\CCCCCC~1\\deep.exe";
  const std::string nearFile = "D:\\" + a + "\\" + b + "\\near.exe", mine = "D:\\My Documents\\mine.exe";
  struct Row {
    std::string excluded;
    std::vector<std::string> files;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {"E:\\x", {deepFile, nearFile, mine}},
      // Past 260 characters the folder is opened by its short path; its listed path still counts.
      {deep, {nearFile, mine}},
      {"d:\\" + a + "\\" + b + "\\ccc", {nearFile, mine}},
      // Short forms the user wrote, whole or in part.
      {"D:\\AAAAAA~1\\BBBBBB~1\\CCCCCC~1", {nearFile, mine}},
      {"D:\\aaaaaa~1\\" + b, {mine}},
      {"D:\\MYDOCU~1", {deepFile, nearFile}},
      {"D:\\My Doc", {deepFile, nearFile}},
      // No tilde: the short name is not looked at, so "MYDOC" does not reach "My Documents".
      {"D:\\MYDOC", {deepFile, nearFile, mine}},
      {"D:\\MYDOCU", {deepFile, nearFile, mine}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.excluded);
    tree.events.clear();
    tree.throughShortNames.clear();
    const std::string_view excluded[1] = {r.excluded};
    WalkOptions options = Limited(kMaxPath - 1);
    options.excluded = excluded;
    Walk(options);
    EXPECT_EQ(tree.Files(), r.files);
    // The host is told which files it opens through short names.
    const bool deepWalked = !r.files.empty() && r.files.front() == deepFile;
    EXPECT_EQ(tree.throughShortNames, deepWalked ? std::vector<std::string>{deepFile} : std::vector<std::string>{});
  }
}

TEST(DriveListTest, EntriesEndAtAnEmptyEntryANonDriveOrTheBuffer) {
  struct Row {
    std::string list;
    std::vector<std::string> folders;
  };
  const std::vector<Row> rows = {
      {std::string("C:\\\0D:\\\0E:\\\0\0", 13), {"C:", "D:", "E:"}},
      {std::string("\0C:\\\0", 5), {}},
      {std::string("C:\\\0XY\0D:\\\0\0", 12), {"C:"}},
      {std::string("C:\\\0D:\\", 7), {"C:"}},  // the last entry has no terminator in the buffer
      {std::string("C\0D:\\\0\0", 7), {}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> got;
    std::size_t at = 0;
    for (std::string_view entry = NextDriveEntry(r.list.data(), r.list.size(), at); !entry.empty();
         entry = NextDriveEntry(r.list.data(), r.list.size(), at))
      got.emplace_back(DriveFolder(entry));
    EXPECT_EQ(got, r.folders);
  }
}

}  // namespace
