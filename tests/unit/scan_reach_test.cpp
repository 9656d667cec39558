// What the walk can reach and how: reparse tags as real NTFS volumes list them, the names the
// narrow file functions open as listed, and the run's set of folders already walked.
#include <gtest/gtest.h>

#include <string>

#include "scan/Reach.h"

namespace {


TEST(ReachTest, ReparseTagsDecideWhatIsEnteredAndExamined) {
  const struct {
    const char* what;
    std::uint32_t attributes, reserved;
    bool entered;   // as a folder
    bool examined;  // as a file
  } rows[] = {
      {"plain", 0x10, 0, true, true},
      // Wine leaves the reserved field unset on every entry (0xB40000 seen), also on plain files.
      {"plain with a stale reserved field", 0x20, 0xB40000, true, true},
      {"plain with a link's tag but no reparse attribute", 0x10, kReparseTagSymlink, true, true},
      {"volume mount point or junction", 0x410, kReparseTagMountPoint, true, false},
      {"symbolic link", 0x410, kReparseTagSymlink, false, false},
      {"file symbolic link", 0x420, kReparseTagSymlink, false, false},
      {"Linux-style link", 0x420, 0xA000001D, false, false},
      // Wine's Unix folder link: the attribute, and no tag it means.
      {"reparse attribute with a stale field", 0x410, 0xB40000, false, true},
      {"deduplicated file", 0x420, 0x80000013, false, true},
      {"cloud placeholder folder", 0x410, 0x9000701A, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::uint32_t tag = ListedReparseTag(row.attributes, row.reserved);
    EXPECT_EQ(EntersFolder(row.attributes, tag), row.entered);
    EXPECT_EQ(ExaminesFile(row.attributes, tag), row.examined);
    // A folder the walk does not enter, and a file it does not examine, are passed by.
    const EntryKind kind = ListedKind(row.attributes, tag);
    if (row.attributes & kAttrDirectory)
      EXPECT_EQ(kind, row.entered ? EntryKind::Folder : EntryKind::PassedBy);
    else
      EXPECT_EQ(kind, row.examined ? EntryKind::File : EntryKind::PassedBy);
  }
  EXPECT_EQ(ListedReparseTag(0x20, 0xB40000), 0u);
  EXPECT_EQ(ListedReparseTag(0x420, kReparseTagSymlink), kReparseTagSymlink);
}

TEST(ReachTest, NamesTheNarrowFunctionsOpenAsListed) {
  const struct {
    const char* name;
    bool opens;
  } rows[] = {
      {"plain.exe", true}, {"Program Files", true}, {"a.b.c", true}, {"nul.exe.txt", false},
      {"nullify.exe", true}, {"CONSOLE", true}, {"com10", true}, {"com0", true}, {"lpt", true},
      {"?????.txt", false}, {"O?.exe", false}, {"a*b.exe", false}, {"l<t>.exe", false}, {"p|.exe", false},
      {"d\"q.exe", false}, {"b\\s.exe", false}, {"s/l.exe", false}, {"c:o.exe", false},
      {"twin.exe.", false}, {"trail ", false}, {"tab\t.exe", false},
      {"nul.exe", false}, {"NUL", false}, {"con", false}, {"Aux.txt", false}, {"prn", false},
      {"COM1", false}, {"lpt9.log", false}, {"nul .txt", false}, {"clock$", false}, {"CONOUT$", false},
      {"", false}, {".", false}, {"..", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CanOpenByName(row.name), row.opens);
  }
}

TEST(ReachTest, ShortNameStandsInWhereTheListedNameCannotOpen) {
  const struct {
    const char* listed;
    bool exact;
    const char* shortName;
    const char* chosen;
  } rows[] = {
      {"plain.exe", true, "", "plain.exe"},
      {"A rather long name.exe", true, "ARATHE~1.EXE", "A rather long name.exe"},
      // Cyrillic under code page 1252: "?" in the narrow name.
      {"?????.txt", false, "____~IEI.TXT", "____~IEI.TXT"},
      // "Ω.exe" best-fit to "O.exe": the text opens, but another file.
      {"O.exe", false, "_~~~~YRA.EXE", "_~~~~YRA.EXE"},
      {"twin.exe.", true, "TWIN~5W5.EXE", "TWIN~5W5.EXE"},
      // A short name that itself cannot open (Wine keeps ':' and '\' in them).
      {"c:o.exe", true, "C:O~~4ZC.EXE", ""},
      {"nul.exe", true, "", ""},
      {"??.exe", false, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.listed);
    EXPECT_EQ(ChooseEntryName(row.listed, row.exact, row.shortName), std::string(row.chosen));
  }
}

TEST(ReachTest, VisitedSetAdmitsEachFolderOnceAndIsBounded) {
  CVisitedFolders set;
  EXPECT_TRUE(set.Empty());
  EXPECT_TRUE(set.Add({1, 5}));
  EXPECT_FALSE(set.Add({1, 5}));  // the same folder a second way
  EXPECT_TRUE(set.Add({2, 5}));   // the same index on another volume is another folder
  EXPECT_TRUE(set.Contains({2, 5}));
  EXPECT_FALSE(set.Contains({2, 6}));
  for (std::uint64_t i = 0; set.Add({9, i}); ++i) ASSERT_LT(i, CVisitedFolders::kCapacity);
  EXPECT_FALSE(set.Add({10, 1}));  // full: nothing more is admitted
  EXPECT_FALSE(set.Contains({10, 1}));
}

// Drive roots and mount points as a machine presents them: every NTFS root has index 5, a cloned
// disk left attached has its original's serial, a network redirector may give zeros for both.
TEST(ReachTest, VolumesAreToldApartByTheirGuidAndZerosMatchNothing) {
  auto volume = [](const char* guidPath, std::uint32_t serial, std::uint64_t index) {
    FolderIdentity id{serial, index};
    EXPECT_TRUE(ParseVolumeGuidPath(guidPath, id)) << guidPath;
    return id;
  };
  const FolderIdentity c = volume("\\\\?\\Volume{0a1b2c3d-0000-11e0-8000-806e6f6e6963}\\", 0x5A17C0DE, 5);
  const FolderIdentity clone = volume("\\\\?\\Volume{0a1b2c3d-0000-11e0-8000-806e6f6e6964}\\", 0x5A17C0DE, 5);
  const FolderIdentity cAgain = volume("\\\\?\\volume{0A1B2C3D-0000-11E0-8000-806E6F6E6963}\\", 0x5A17C0DE, 5);
  CVisitedFolders run;
  EXPECT_TRUE(run.Add(c));
  EXPECT_TRUE(run.Add(clone));    // one serial, one index, two volumes: both walked
  EXPECT_FALSE(run.Add(cAgain));  // the same volume under another letter or in a folder
  // A redirector's zeros: each share is walked, none is taken for another.
  EXPECT_TRUE(run.Add({0, 0}));
  EXPECT_TRUE(run.Add({0, 0}));
  EXPECT_FALSE(run.Contains({0, 0}));
  EXPECT_FALSE(SameFolder({0, 0}, {0, 0}));
  // Without volume names (NT 4, the 9x family) the serial and index still tell folders apart.
  EXPECT_TRUE(run.Add({0x77, 5}));
  EXPECT_FALSE(run.Add({0x77, 5}));
  EXPECT_TRUE(SameFolder({0, 7}, {0, 7}));
  // One named by its volume, one not (a junction where the system names no target volume):
  // walked twice rather than one taken for the other.
  EXPECT_FALSE(SameFolder(c, {0x5A17C0DE, 5}));
  EXPECT_FALSE(run.Contains({0x5A17C0DE, 5}));

  // Only a volume GUID path gives a GUID.
  for (const char* bad : {"", "\\\\?\\Volume{0a1b2c3d-0000-11e0-8000-806e6f6e6963}",  // no backslash
                          "\\\\?\\Volume{0a1b2c3d-0000-11e0-8000-806e6f6e696}\\",      // a digit short
                          "\\\\?\\Volume{0a1b2c3d-0000-11e0-8000-806e6f6e696g}\\",     // not hexadecimal
                          "\\\\?\\Volume{0a1b2c3d+0000-11e0-8000-806e6f6e6963}\\",     // not a dash
                          "\\\\.\\Volume{0a1b2c3d-0000-11e0-8000-806e6f6e6963}\\", "C:\\"}) {
    FolderIdentity id{1, 5};
    EXPECT_FALSE(ParseVolumeGuidPath(bad, id)) << bad;
    EXPECT_FALSE(id.bVolumeGuid) << bad;
  }
}

// What the system says of a drive or of the volume a mount point leads to.
TEST(ReachTest, MountPointsLeadOnlyToVolumesTheWalkWalks) {
  struct Row {
    unsigned type;
    bool volume, mapped, drive, mount;  // walked as a drive letter; entered as a mount point
  };
  const Row rows[] = {
      {kDriveFixed, true, false, true, true},
      {kDriveFixed, false, false, true, true},
      {kDriveCdRom, true, false, false, false},  // a DVD mounted in a folder of C:
      {kDriveCdRom, true, true, false, false},
      {kDriveRemovable, true, false, false, false},
      {kDriveRamDisk, true, false, false, false},
      {kDriveRemote, false, false, false, false},
      {kDriveRemote, false, true, true, true},
      {kDriveUnknown, true, false, false, false},
      {kDriveUnknown, false, false, false, false},
      // A junction to a folder is no volume's root: entered as the folder it leads to.
      {kDriveNoRootDir, false, false, false, true},
      {kDriveNoRootDir, true, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " volume " << r.volume << " mapped " << r.mapped);
    EXPECT_EQ(WalksDriveType(r.type, r.mapped), r.drive);
    EXPECT_EQ(EntersMountedVolume(r.type, r.volume, r.mapped), r.mount);
  }
}

}  // namespace
