// Which entries of a listing the walk can reach, and how: the paths and names the system's
// narrow file functions can open (the reach policy the Windows host hands the walk), the links
// that are followed and those that are not, and the set of folders already walked in a run.
// Portable, so each decision is tested with the inputs that only a real Windows volume produces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kit/PathLimit.h"
#include "scan/Walk.h"

// The paths the Windows host forms and keeps: a folder's path and an entry's name, with room to
// spare.
inline constexpr std::size_t kWin32PathBuffer = 2 * kMaxPath;

// What the narrow file functions reach: a folder is listed by its path and "\*.*" within
// kMaxPath, a file is opened by a path shorter than kMaxPath, and a path that does not fit by the
// listed names is tried through the short names of its components.
inline constexpr ReachPolicy kNarrowReach = {kMaxPath - sizeof "\\*.*", kMaxPath - 1, true};

// Attribute bits as the Windows listing reports them (the system's values).
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

// Reparse tags (the system's values).
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;  // volume mount points, junctions
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
// Set in every tag whose entry stands for another named file or folder (a link of some kind).
inline constexpr std::uint32_t kReparseNameSurrogate = 0x20000000;

// The reparse tag of a listed entry, from the listing's reserved field. The field means something
// only when the entry has the reparse attribute; otherwise it may hold anything, and the entry has
// no tag (0).
std::uint32_t ListedReparseTag(std::uint32_t attributes, std::uint32_t reserved);

// Whether the walk enters a listed folder of ATTRIBUTES and reparse TAG: a plain folder, or a mount
// point (a volume mounted in a folder, or a junction: both local). Symbolic-link folders, which
// may lead to a network share or a drive the walk must not walk, and every other tag are not
// entered.
bool EntersFolder(std::uint32_t attributes, std::uint32_t tag);

// Whether the walk examines a listed file: not when it is a link to another file (a symbolic link
// or any other name-surrogate tag), whose target may lie in an excluded folder, on a network drive
// walked without the switch, or on a CD-ROM.
bool ExaminesFile(std::uint32_t attributes, std::uint32_t tag);

// What the walk does with a listed entry of ATTRIBUTES and reparse TAG (the two above).
EntryKind ListedKind(std::uint32_t attributes, std::uint32_t tag);

// Whether NAME, joined to its folder's path, opens that very entry through the narrow file
// functions. Not when it holds a character those functions read as something else ('?', '*',
// '<', '>', '|', '"', '\', '/', ':', control characters), ends in a dot or a space (which the
// system strips, so it opens the twin without them), or is a device name with or without an
// extension ("nul.exe", "con", "COM1.txt"), which opens the device.
bool CanOpenByName(std::string_view name);

// The name a component of the walk's paths takes. LISTED is the entry's name in the code page,
// EXACT whether that text converts back to the entry's real name (no '?' or best-fit letter in
// place of a character the code page lacks); SHORTNAME the entry's short name, empty when it has
// none. Returns the listed name when it names the entry, else the short name when that does, else
// an empty view: the entry cannot be reached by name.
std::string_view ChooseEntryName(std::string_view listed, bool exact, std::string_view shortName);

// Drive types (the system's values).
inline constexpr unsigned kDriveUnknown = 0;
inline constexpr unsigned kDriveNoRootDir = 1;  // the path is no volume's root
inline constexpr unsigned kDriveRemovable = 2;
inline constexpr unsigned kDriveFixed = 3;
inline constexpr unsigned kDriveRemote = 4;
inline constexpr unsigned kDriveCdRom = 5;
inline constexpr unsigned kDriveRamDisk = 6;

// Whether the walk walks a volume of drive type TYPE: fixed drives, and network drives with the
// switch that asks for them (MAPPED). Never removable media, CDs or RAM disks.
bool WalksDriveType(unsigned type, bool mapped);

// Whether the walk enters a mount point or junction whose target has drive type TYPE. VOLUME
// says whether the target is known to be a volume (the system named it by its volume GUID): then
// it must be a volume the walk walks. Otherwise it is a junction to a folder (the system's answer
// is "no root") and is entered like the folder, or the system could tell nothing of it, and it
// is entered only when its type is one the walk walks.
bool EntersMountedVolume(unsigned type, bool volume, bool mapped);

// The GUID of a volume GUID path ("\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\", letter
// case ignored) into IDENTITY; false, and IDENTITY unchanged, when NAME is not of that shape.
bool ParseVolumeGuidPath(std::string_view name, FolderIdentity& identity);

// The folders already walked in one run, by identity, so that a folder reached a second way (a
// drive also mounted in a folder, a junction) is walked once. Bounded: once full it admits no
// new folder, and the caller treats that folder as one it cannot enter.
class CVisitedFolders {
 public:
  static constexpr std::size_t kCapacity = 4096;
  // Records IDENTITY; false when it is already there (or the set is full). Folders are told
  // apart as SameFolder does: an identity of zeros is never "already there", and is not kept.
  bool Add(const FolderIdentity& identity);
  bool Contains(const FolderIdentity& identity) const;
  bool Empty() const { return m_items.empty(); }

 private:
  std::vector<FolderIdentity> m_items;
};
