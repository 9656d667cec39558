// The folder walk: depth-first, pre-order, over a listing and a message pump given by the host.
// Which folders are skipped (the excluded prefix, paths that do not fit, links back to a folder
// being walked), when Cancel is read and when a message is pumped is decided here; the Windows
// program and the offline cleaner only supply the listing and the file operations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "scan/FileSequence.h"

// Fixed buffers of the walk, per folder level, terminating zero included.
inline constexpr std::size_t kPatternBuffer = 260;   // folder + "\*.*"
inline constexpr std::size_t kEntryPathBuffer = 520;  // folder + "\" + entry name
inline constexpr std::size_t kDriveListBuffer = 1024;

// One entry of a listing. The name is cut by the host to 259 characters if it has to be.
struct DirEntry {
  char szName[260] = {};
  std::uint32_t dwAttributes = 0;
  std::uint64_t nSize = 0;
};

// An open listing of one folder; closed when destroyed.
class CListing {
 public:
  virtual ~CListing() = default;
  // The next entry (the first on the first call); false at the end.
  virtual bool Next(DirEntry& entry) = 0;
};

// What identifies a folder on its volume, whatever path leads to it.
struct FolderIdentity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FolderIdentity&) const = default;
};

class CWalkHost : public CFileOperations {
 public:
  virtual bool IsCancelled() = 0;
  // Opens the listing of PATTERN (folder + "\*.*"); null when the folder can't be listed.
  virtual std::unique_ptr<CListing> OpenListing(const char* pattern) = 0;
  // Handles at most one waiting window message.
  virtual void PumpOneMessage() = 0;
  // The identity of FOLDER; false when it can't be had (the folder is then walked anyway).
  virtual bool GetFolderIdentity(const char* folder, FolderIdentity& identity) = 0;
};

// The excluded-path test: true when FOLDER begins with EXCLUDED, letter case ignored. An empty
// excluded path matches every folder.
bool IsExcludedFolder(std::string_view folder, std::string_view excluded);

// Writes FOLDER + SEPARATOR + NAME into BUFFER of SIZE characters. When the whole text does not
// fit, nothing usable is written (BUFFER becomes empty) and the result is false: a path is never
// cut.
bool JoinPath(char* buffer, std::size_t size, std::string_view folder, std::string_view name,
              char separator = '\\');

// Calls VISIT(root) for each entry of a drive list ("C:\", "D:\", ... each ended by a zero),
// in order, ROOT being the entry as it is ("D:\"). The list ends at an empty entry, at an entry
// whose second character is not a colon, or at the end of LIST, whichever comes first.
template <typename Visit>
void ForEachDriveEntry(const char* list, std::size_t size, Visit visit) {
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && list[end] != '\0') ++end;
    if (end == size) return;  // no terminator inside the buffer: not an entry
    std::string_view entry(list + at, end - at);
    if (entry.size() < 2 || entry[1] != ':') return;
    visit(entry);
    at = end + 1;
  }
}

// The drive root as the walk names it: the entry without its trailing backslash ("D:").
std::string_view DriveFolder(std::string_view entry);

struct WalkOptions {
  bool bExclude = false;
  std::string_view excluded;
  // Joins the walk's paths and patterns; the offline cleaner walks Linux paths with '/'.
  char cSeparator = '\\';
};

// Walks FOLDER (no trailing backslash; a drive root is "D:") and everything below it, handing
// each file to ScanFile. Returns at once when the host is cancelled.
void WalkFolder(CWalkHost& host, const WalkOptions& options, const char* folder);
