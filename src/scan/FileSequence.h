// What the walk does with one file: show it, count it, examine it, repair or delete it, log the
// outcome and put back the attributes it had to clear. The decisions live here, over the file
// operations of CFileOperations, so that the Windows walk and the offline cleaner share them.
//
// The walk hands each file over as an entry of the folder it listed (FileEntry): the host reaches
// that same file through its own folder object and the entry's name, never by looking a path up
// again, and the path in the entry is only what the progress line and the log show.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "infection/FileIo.h"
#include "infection/InfectionImage.h"

// The attributes the sequence clears before it writes a file and sets back afterwards, by the
// Windows values: normal (nothing to clear), or any other value, which the host writes back as
// it gave it.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrNormal = 0x80;

// A file of this size or smaller can be neither infected nor viral (the least infected file has
// 73,000 bytes, the least viral one 65,001), so the walk does not open it at all.
inline constexpr std::uint64_t kLargestUntestedSize = 65000;

// What the walk does with a listed entry: walks it as a folder, hands it to the sequence as a
// file, or passes it by (a link it does not follow, or what is neither).
enum class EntryKind : std::uint8_t { File, Folder, PassedBy };

// What a host keeps of a listed entry beyond what the walk decides on (the names it opens it by,
// what identifies it, what it checks when it opens it again). Only the host that listed it looks
// inside.
struct HostEntry {
 protected:
  HostEntry() = default;
  ~HostEntry() = default;
};

// One entry of a listing, as the walk decides on it. The views and the host's record are the
// listing's, good until its next entry.
struct DirEntry {
  // The name as the walk shows it and joins it into the entry's path.
  std::string_view name;
  // Another name that opens the entry where the host's reach policy lets the walk use one in
  // place of a name that makes the path too long (a short 8.3 name), else empty.
  std::string_view shortName;
  EntryKind kind = EntryKind::File;
  std::uint64_t nSize = 0;
  // The attributes the sequence must clear before a write and set back (see kAttrNormal).
  std::uint32_t dwAttributes = kAttrNormal;
  // Whether the entry can be opened by any name: one that cannot is said not reached.
  bool bOpens = true;
  // The host's own record of the entry.
  const HostEntry* pHost = nullptr;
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
  const char* pszPath;  // as long as the host's reach policy lets it be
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

// A file a host has opened to examine it: its bytes and its size for ExamineImage, null bytes when
// it is judged without being read (it can't be sized, or is too large to hold the virus).
class CExaminedFile {
 public:
  virtual ~CExaminedFile() = default;
  virtual CByteSource* Bytes() = 0;
  virtual std::uint32_t Size() const = 0;
};

// The operations on one file that the sequence needs.
class CFileOperations {
 public:
  virtual ~CFileOperations() = default;
  // The progress line.
  virtual void ShowStatus(const char* path) = 0;
  // Opens the file once for reading and answers both tests. A file that can't be opened or read
  // is neither infected nor viral. A program whose repair an earlier run left unfinished counts
  // as infected here, so that the sequence finishes it (and logs it as repaired). Unless the host
  // does it its own way, the file is opened by
  // OpenToExamine, its bytes examined here and the verdict handed to Judge: the examination runs
  // in the walk's own frames, the host's calls each return before it.
  virtual FileVerdict ExamineFile(const FileEntry& file);
  // Opens FILE for ExamineFile; null when it can't be (the host says so where it must), and it is
  // then neither infected nor viral.
  virtual std::unique_ptr<CExaminedFile> OpenToExamine(const FileEntry& file) {
    static_cast<void>(file);
    return nullptr;
  }
  // The verdict on FILE, OPENED by OpenToExamine, of which ExamineImage found V (the default when
  // its bytes were not read); the host may refuse it (a read that failed, another file opened).
  virtual FileVerdict Judge(const FileEntry& file, CExaminedFile& opened, const ImageVerdict& v) {
    static_cast<void>(file);
    static_cast<void>(opened);
    return {v.bInfected || v.bRepairUnfinished, v.bViral};
  }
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
