// --backup DIR: a copy of every file the cleaner repairs or deletes, made and flushed before the
// change begins, and one manifest a person can read. --restore DIR reads the same manifest.
//
// The folder holds manifest.txt and the copies, each named by its sequence number alone
// (00000001, 00000002, ...), so no name on the volume has a say in where a copy is written. The
// manifest has a line per event, its fields separated by spaces, each value with its spaces,
// controls, '%' and (in a real path) its bytes above 0x7E written as %HH:
//
//   copy seq=1 file=00000001 action=repair root=/mnt/win as=C: path=Program%20Files/app.exe
//        shown=C:\Program%20Files\app.exe size=80000 sha256=<the original> result=<the repair's>
//        mode=0755 uid=0 gid=0 atime=1262304000.000000000 mtime=1262304000.000000000
//        attributes=0x00000021
//   done seq=1 changed=yes result=<the file as the repair left it>
//
// A copy line is written (and flushed) only once its copy is written and flushed, and the
// change begins only after it: the manifest names complete copies only. Its result is the file
// as the repair will leave it, worked out before the change ("gone" for a deletion); the done
// line, after the change, says what it did leave. A run killed between the two leaves the copy
// line alone, which --restore reads with its foreseen result.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "infection/InfectionFiles_posix.h"
#include "kit/Handles_posix.h"
#include "scan/WalkHost_posix.h"

inline constexpr char kManifestName[] = "manifest.txt";
inline constexpr char kManifestHeader[] = "# cleavix-offline backup manifest, version 1";
inline constexpr char kResultGone[] = "gone";

// %HH for the bytes of VALUE a field cannot hold as they are: space and below, DEL, '%' and,
// unless KEEPHIGH, every byte above 0x7E.
std::string EncodeField(std::string_view value, bool keepHigh);
// The inverse; false for a '%' not followed by two hexadecimal digits.
bool DecodeField(std::string_view text, std::string& value);

// One file of the manifest: its copy line and, when written, its done line.
struct BackupRecord {
  std::uint64_t nSeq = 0;
  std::string strFile;    // the copy's name in the folder
  bool bDelete = false;   // action=delete (else repair)
  std::string strRoot;    // the ROOT as the backup run was given it
  std::string strAs;      // its --as, or empty
  std::string strBelow;   // the real path below the ROOT
  std::string strShown;   // the path as the log showed it
  std::uint64_t nSize = 0;
  std::string strSha256;  // the original's
  std::string strResult;  // foreseen: the repair's result, or "gone"
  std::uint32_t nMode = 0, nUid = 0, nGid = 0;
  struct timespec atime = {}, mtime = {};
  bool bAttributes = false;
  std::uint32_t dwAttributes = 0;
  bool bDone = false;     // the done line was written:
  bool bChanged = false;  // whether the change was made,
  std::string strDone;    // and what it left ("gone", or the SHA-256)
};

// Reads the manifest TEXT: the records in their order, the numbers of the lines that are not
// ones this tool writes (a last line without its line feed, cut by a kill, is not counted).
// False when TEXT is not a manifest at all (its first line is not the header).
bool ParseManifest(std::string_view text, std::vector<BackupRecord>& records, std::vector<std::size_t>& badLines);

// The copy line and the done line of RECORD (each with its line feed).
std::string CopyLine(const BackupRecord& record);
std::string DoneLine(const BackupRecord& record);

// FORMAT with its two %s conversions filled, of any length.
std::string Format(const char* format, const std::string& a, const std::string& b = std::string());

// Reads all of the file FD (at most LIMIT bytes) into TEXT; false on an error or a longer file.
bool ReadWholeFile(int fd, std::size_t limit, std::string& text);

// The keeper of copies for one run with --backup.
class CBackupKeeper : public CChangeKeeper {
 public:
  // ERROR gets each line for standard error (without the program's name).
  explicit CBackupKeeper(std::function<void(const std::string&)> error) : m_error(std::move(error)) {}

  // Opens the folder PATH (made, mode 0700, when missing; in a DRYRUN it is only looked at),
  // refuses one that is or lies inside one of ROOTS, and takes its manifest's lock. REASON gets
  // why not.
  bool Open(const std::string& path, const std::vector<struct stat>& roots, bool dryRun, std::string& reason);
  // The ROOT the changes that follow lie under.
  void SetRoot(const std::string& root, const std::string& as) {
    m_root = root;
    m_as = as;
  }

  void Begin(const PosixChange& change) override;
  void Foresee(const PosixChange& change) override;
  bool BeforeChange(int fd, const struct stat& st, CByteSource* planned, std::uint64_t plannedSize) override;
  void AfterChange(int fd, bool changed) override;

  unsigned Copies() const { return m_nCopies; }
  std::uint64_t Bytes() const { return m_nBytes; }
  // The bytes free in the folder (or where it would be made).
  std::uint64_t FreeBytes() const;
  // Whether a manifest line could not be written after a change (the copy is there).
  bool WriteFailed() const { return m_bWriteFailed; }
  const std::string& Path() const { return m_path; }

 private:
  bool Append(const std::string& line);
  bool Copy(int fd, const struct stat& st, BackupRecord& record, std::string& reason);

  std::function<void(const std::string&)> m_error;
  std::string m_path, m_root, m_as;
  CFd m_dir;       // the folder (or, in a dry run where it is missing, its parent)
  CFd m_manifest;  // locked for the length of the run
  bool m_bDryRun = false;
  std::uint64_t m_nNextSeq = 1;
  PosixChange m_change;
  std::string m_shown;
  BackupRecord m_pending;
  bool m_bPending = false;
  unsigned m_nCopies = 0;
  std::uint64_t m_nBytes = 0;
  bool m_bWriteFailed = false;
};
