// The folder walk: depth-first, pre-order, over a listing and a message pump given by the host.
// Which folders are skipped (the excluded prefixes, folders deeper than kMaxFolderDepth, paths the
// host's reach policy does not reach, links back to a folder being walked), which path each entry
// is shown and opened by, when Cancel is read and when a message is pumped is decided here; the
// Windows program and the offline cleaner only supply their folders, listings, reach policy and
// file operations. Each folder is opened from the one above it and each file handed over as an
// entry of its folder, so no path the walk forms is ever looked up again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "scan/FileSequence.h"

// The drive list a host reads its drives from.
inline constexpr std::size_t kDriveListBuffer = 1024;

// Folders deeper than this below the folder a walk starts in are not walked (and the host is
// told): a Windows path of 32,767 characters goes at most 16,383 levels deep, and no real volume
// comes near this.
inline constexpr std::size_t kMaxFolderDepth = 4096;

// What a host's file functions reach, as the walk forms paths: the longest path a folder can be
// listed by, the longest a file can be opened by, and whether a path too long by the listed
// names is tried through each component's other name (DirEntry::shortName). A folder past its
// limit is skipped whole, a file past its limit noted as not reached; neither is ever cut. The
// default reaches every path.
struct ReachPolicy {
  std::size_t nFolderPathMax = static_cast<std::size_t>(-1);
  std::size_t nFilePathMax = static_cast<std::size_t>(-1);
  bool bShortNames = false;
};

// An open listing of one folder; closed when destroyed.
class CListing {
 public:
  virtual ~CListing() = default;
  // The next entry (the first on the first call); false at the end.
  virtual bool Next(DirEntry& entry) = 0;
};

// What identifies a folder on its volume, whatever path leads to it: the volume's serial number
// and the folder's index on it, and where the system names the volume by a GUID (a drive root or
// a mount point on the NT family since 2000), that GUID: serials repeat (a cloned disk left
// attached) and every NTFS root has the same index.
struct FolderIdentity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  bool bVolumeGuid = false;
  std::uint64_t guidHigh = 0, guidLow = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// Whether A and B name the same folder: by the volume GUID and index when both have a GUID, by
// serial and index when neither has; one with a GUID and one without are not the same. An
// identity of zeros (a redirector that keeps none) names nothing, not even itself.
bool SameFolder(const FolderIdentity& a, const FolderIdentity& b);

// The host of a walk: its folders, listings and message pump, and the file operations.
class CWalkHost : public CFileOperations {
 public:
  virtual bool IsCancelled() = 0;
  // The folder the walk starts in, by its full path (a drive root is "D:"); null when it can't
  // be opened.
  virtual std::unique_ptr<CFolder> OpenRoot(const char* path) = 0;
  // The folder ENTRY that the listing of PARENT has just given, whose full path is PATH; null
  // when it can't be opened or is no longer the folder that was listed.
  virtual std::unique_ptr<CFolder> OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char* path) = 0;
  // Opens the listing of FOLDER, whose path as shown is PATH; null when the folder can't be listed.
  virtual std::unique_ptr<CListing> OpenListing(CFolder& folder, const char* path) = 0;
  // Handles at most one waiting window message.
  virtual void PumpOneMessage() = 0;
  // The identity of FOLDER; false when it can't be had or the host needs none (the folder is
  // then walked anyway, within kMaxFolderDepth and the reach policy).
  virtual bool GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) = 0;
  // The entry NAME of FOLDER (its shown path) could not be reached: it opens by no name, or its
  // path does not fit the reach policy by its name or its short names. The walk counts nothing;
  // the Windows host logs "The tool could not reach ..." (texts::kEntryUnreached) and counts the
  // entry as not reached.
  virtual void NoteUnreached(std::string_view folder, std::string_view name) {
    static_cast<void>(folder);
    static_cast<void>(name);
  }
  // The folder at PATH lies deeper than kMaxFolderDepth and is not walked.
  virtual void NoteTooDeep(const char* path) { static_cast<void>(path); }
};

// The walk's exclusion test. LONGPATH is the folder's path by the names its listings gave,
// SHORTPATH the same path through the short name of each component (component for component;
// the listed name where there is no short one). The folder is excluded when LONGPATH begins
// with EXCLUDED, letter case ignored, whatever form the walk opens it by; a component of EXCLUDED
// that holds a '~' is a short form the user wrote, and matches that component's short name too.
// Components are split at SEPARATOR. An empty excluded path matches every folder.
bool IsExcludedPath(std::string_view longPath, std::string_view shortPath, std::string_view excluded,
                    char separator = '\\');

// Writes FOLDER + SEPARATOR + NAME into BUFFER of SIZE characters. When the whole text does not
// fit, nothing usable is written (BUFFER becomes empty) and the result is false: a path is never
// cut.
bool JoinPath(char* buffer, std::size_t size, std::string_view folder, std::string_view name,
              char separator = '\\');

// The next entry of a drive list ("C:\", "D:\", ... each ended by a zero) from AT, which moves past
// it; an empty view at the end of the list: at an empty entry, at an entry whose second
// character is not a colon, or at the end of LIST, whichever comes first.
inline std::string_view NextDriveEntry(const char* list, std::size_t size, std::size_t& at) {
  std::size_t end = at;
  while (end < size && list[end] != '\0') ++end;
  if (at >= size || end == size) return {};  // no terminator inside the buffer: not an entry
  std::string_view entry(list + at, end - at);
  if (entry.size() < 2 || entry[1] != ':') return {};
  at = end + 1;
  return entry;
}

// A name read from an untrusted volume, made safe to show: control characters (which could
// start terminal escapes or fake further log lines) become '?'.
void SanitiseName(char* name);

// The drive root as the walk names it: the entry without its trailing backslash ("D:").
std::string_view DriveFolder(std::string_view entry);

struct WalkOptions {
  // Folder prefixes to skip, as the walk shows its paths (the Windows program has one, when the
  // switch is on; an empty one skips everything).
  std::span<const std::string_view> excluded;
  // Joins the walk's paths; the offline cleaner walks Linux paths with '/'.
  char cSeparator = '\\';
  // What the host's file functions reach (the Windows host's narrow functions: kNarrowReach); a
  // host that reaches every folder by descriptor reaches paths of any length.
  ReachPolicy reach;
};

// Walks FOLDER (no trailing backslash; a drive root is "D:") and everything below it, handing
// each file to ScanFile. Returns at once when the host is cancelled.
void WalkFolder(CWalkHost& host, const WalkOptions& options, const char* folder);
