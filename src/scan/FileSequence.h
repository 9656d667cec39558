// What the walk does with one file: show it, count it, examine it, repair or delete it, log the
// outcome and put back the attributes it had to clear. The decisions live here, over the file
// operations of CFileOperations, so that the Windows walk and the offline cleaner share them.
//
// The walk hands each file over as an entry of the folder it listed (FileEntry): the host reaches
// that same file through its own folder object and the entry's name, never by looking a path up
// again, and the path in the entry is only what the progress line and the log show.
#pragma once
#include <cstdint>

#include "infection/InfectionImage.h"

// File attribute bits as the directory listing reports them (the Windows values).
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

// A file of this size or smaller can be neither infected nor viral (the least infected file has
// 73,000 bytes, the least viral one 65,001), so the walk does not open it at all.
inline constexpr std::uint64_t kLargestUntestedSize = 65000;

// One entry of a listing, as the host read it.
struct DirEntry {
  // The name as the walk shows it and joins it into the entry's path: at most 259 characters
  // from a Windows listing, up to 765 from the offline cleaner's (a 255-byte name escaped).
  char szName[768] = {};
  // The name the host opens the entry by in its folder (it may differ from the shown one: a
  // name with control characters is shown with '?' in their place).
  char szOpenName[260] = {};
  std::uint32_t dwAttributes = 0;
  std::uint64_t nSize = 0;
  // The last-write time the listing gave (100-nanosecond units since 1601), 0 where it gives none.
  std::uint64_t nWriteTime = 0;
  // What else the host read of the entry and checks when it opens it again: what identifies it
  // on its volume (an inode), and its permission bits; 0 where the listing does not say.
  std::uint64_t nIndex = 0;
  std::uint32_t nMode = 0;
  // Whether dwAttributes are the Windows attributes the volume keeps for the file (NTFS through
  // ntfs-3g) rather than what its mode stands for: the host then writes them as they are.
  bool bVolumeAttributes = false;
  // The reparse tag when the entry has the reparse attribute, else 0.
  std::uint32_t dwReparseTag = 0;
  // The entry's short (8.3) name where the volume has one that opens it, else empty: the walk
  // reaches the entry by it when its path would not fit with the listed name.
  char szShortName[14] = {};
  // Whether szOpenName is the entry's short name because its own name does not open it.
  bool bByShortName = false;
};

// A folder the host has open for the walk: what it needs to reach the folder's entries (a path, a
// descriptor). Only the host that made it looks inside.
class CFolder {
 public:
  virtual ~CFolder() = default;
};

// One file of a listing: its folder, the entry the listing gave and its full path as shown.
struct FileEntry {
  const CFolder& folder;
  const DirEntry& entry;
  // With WalkOptions::bPathLimits, shorter than WalkOptions::nFilePathLimit (at most 259
  // characters in the Windows program); of any length in a walk without them.
  const char* pszPath;
  // Whether PSZPATH reaches the file through the short name of the file or of a folder above it
  // rather than through the names the listings gave.
  bool bShortPath = false;
};

// The five log lines of the sequence, as printf formats: the first %s is the file's path, the
// second (in the three infected lines) the virus name. A host whose operations only predict what
// would happen (a dry run) words them its own way, with the same conversions in the same order.
struct ScanLogTexts {
  const char* pszRepaired;
  const char* pszDeletedUnrepairable;
  const char* pszNeither;
  const char* pszViralDeleted;
  const char* pszViralNotDeleted;
};
// The lines the Windows program writes.
const ScanLogTexts& StandardScanLogTexts();

// What a host's examination of one file found: both verdicts from one open and one set of reads.
struct FileVerdict {
  bool bInfected = false;
  bool bViral = false;
};

// What a file must still be, examined again right before it is deleted, to be deleted.
enum class DeleteGround : std::uint8_t { Infected, Viral };

// What a deletion did.
enum class DeleteOutcome : std::uint8_t {
  Deleted,     // gone, or marked to go when its last handle closes
  NotDeleted,  // still there; its attributes may have been cleared for the deletion
  Changed,     // examined again, the file is no longer what it was judged: left, nothing written
};

// The operations on one file that the sequence needs.
class CFileOperations {
 public:
  virtual ~CFileOperations() = default;
  // The progress line.
  virtual void ShowStatus(const char* path) = 0;
  // Opens the file once for reading and answers both tests. A file that can't be opened or read
  // is neither infected nor viral. A program whose repair an earlier run left unfinished counts
  // as infected here, so that the sequence finishes it (and logs it as repaired).
  virtual FileVerdict ExamineFile(const FileEntry& file) = 0;
  // Opens the file for writing and repairs it if its bytes still show the infection (or finishes
  // a repair an earlier run left unfinished); the result carries the viral test over the repaired
  // file. The listed attributes that keep a file from being written are the host's to clear,
  // right before its open, and to set back as soon as the file is open.
  virtual RepairResult RepairInfectedFile(const FileEntry& file) = 0;
  // Deletes the file whatever its attributes, when it is still the file that was judged: on
  // Windows it is opened once, shared with readers only, examined again through that open and
  // deleted only when it still is what GROUND says (the offline cleaner checks that it is the
  // very inode it examined). The attributes are set to normal for the deletion and that is not
  // undone when the deletion fails; a file found changed has nothing written.
  virtual DeleteOutcome ForceDeleteFile(const FileEntry& file, DeleteGround ground) = 0;
  // Failures are ignored by the sequence.
  virtual void SetAttributes(const FileEntry& file, std::uint32_t attributes) = 0;
  // The words of the log lines; the standard ones unless the host says otherwise.
  virtual const ScanLogTexts& LogTexts() const { return StandardScanLogTexts(); }
};

// Runs the sequence on FILE, whose attributes and size are what the listing reported. Counts go
// to g_counters, log lines through g_szMessage and WriteLog.
//
// Attributes are written only when the file needs it: they are cleared for a repair's open (by
// the host, which sets them back once the file is open) and by ForceDeleteFile, and the kept
// value is set again afterwards when the file is still there. A clean file's metadata is never
// written, and a deletion that finds the file changed adds no write of its own.
void ScanFile(CFileOperations& ops, const FileEntry& file);
