// The infection tests, the repair and the deletion on Linux, over one folder's descriptor and an
// entry name: the twin of InfectionFiles_win32.cpp. Every open refuses symbolic links
// (O_NOFOLLOW) and checks that it reached the regular file the listing gave (its device and
// inode), and every descriptor is owned by one object and released on every path. No file is
// mapped: the engine reads its few ranges with pread, so a file cut meanwhile is a read that
// fails, not a bus error.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "infection/FileIo.h"
#include "infection/InfectionImage.h"
#include "infection/PosixFile_posix.h"
#include "kit/Handles_posix.h"

// Told right before a repair or a deletion changes a file, through a descriptor of the very file
// the change works on, and after it: a keeper of copies (the offline cleaner's --backup) copies
// the bytes as they are and may stop the change.
class CChangeWitness {
 public:
  virtual ~CChangeWitness() = default;
  // FD is open on the file as it is now, ST its status. For a repair PLANNED reads the file as the
  // repair will leave it (PLANNEDSIZE bytes); for a deletion it is null. False: the change must
  // not begin, and the file is left as it is.
  virtual bool BeforeChange(int fd, const struct stat& st, CByteSource* planned, std::uint64_t plannedSize) = 0;
  // The change is over: CHANGED whether any byte or the name was changed; FD the repair's
  // descriptor (the file as it is now), -1 after a deletion.
  virtual void AfterChange(int fd, bool changed) = 0;
};

// A file opened for its examination as ExamineFileAt opens it (read only, no links, no blocking,
// its access time kept where the system lets us), checked to be the regular file FILE names: what
// the open found, and when it opened and can be examined (under 4 GB), its bytes through pread and
// its size, for ExamineImage. The twin of the Windows CFileToExamine.
class CFileToExamine {
 public:
  // FILE's name must outlive this.
  explicit CFileToExamine(const PosixFile& file);
  ~CFileToExamine();
  CFileToExamine(const CFileToExamine&) = delete;
  CFileToExamine& operator=(const CFileToExamine&) = delete;

  bool Opened() const { return m_fd.IsValid(); }
  int Fd() const { return m_fd.Get(); }
  // The errno of an open that failed while the file was there; 0 when it opened, or was gone or
  // replaced since it was listed (there is nothing left to examine).
  int OpenError() const { return m_nOpenError; }
  // The status of the file opened (st_nlink 0 when none was).
  const struct stat& Status() const { return m_st; }
  // The bytes to examine, null when the file did not open or can't be examined (it is neither).
  CByteSource* Bytes() { return m_pBytes.get(); }
  std::uint32_t Size() const { return m_nSize; }
  // The errno of the last read of Bytes() that failed (not one that found the file shorter), or 0.
  int ReadError() const;

 private:
  CFd m_fd;
  struct stat m_st = {};
  int m_nOpenError = 0;
  std::uint32_t m_nSize = 0;
  std::unique_ptr<CByteSource> m_pBytes;
};

// Opens the file as CFileToExamine does and runs both tests over one set of reads.
// A file that can't be opened or read, or of 4 GB or more, is neither. ERROR, when given, gets
// the errno of an open or read that failed while the file was there (0 otherwise: examined,
// too large to hold the virus, or gone or replaced since it was listed). SEEN, when given, gets
// the status of the file opened (st_nlink 0 when none was).
ImageVerdict ExamineFileAt(const PosixFile& file, int* error = nullptr, struct stat* seen = nullptr);
// ExamineFileAt, for a reader that has other work while the disk reads: when the first bytes of
// the file are not in memory yet, their reading is begun (no wait for it) and the file is not
// examined (false; nothing is set): examined later, it finds them read or on the way. Where the
// system cannot tell (a file system without non-blocking reads), the file is examined at once.
bool ExamineFileAtOnceRead(const PosixFile& file, ImageVerdict& verdict, int* error = nullptr,
                           struct stat* seen = nullptr);

// Repairs the file in place when it is still the one FILE names and its bytes still show the
// infection. The file is opened for writing with a blocking open (a lease holder is asked to
// let go, as it must be); only when that is refused for want of the owner's write permission,
// and we may give it, is the permission added for the open and taken back as soon as the file is
// open (the descriptor keeps its write access), or on every path where the open fails. A
// file that can't be opened for writing is OpenFailed. With PREDICT the file is opened for
// reading only, the same refusals are foreseen (a read-only volume, an immutable or append-only
// file, no write permission that can be had) and the repair's writes and cut stay in memory:
// the answer is what the repair would do, and the file is not changed. WITNESS, when given, is
// told before a byte is written (only when the repair will change the file) and may stop it.
RepairResult RepairFileAt(const PosixFile& file, bool predict, CChangeWitness* witness = nullptr);

// While a repair gives a file its owner's write permission for the open, it marks it with the
// sticky bit too (which means nothing on a regular file, and which the file did not have): a run
// killed before it took them back leaves a file with both, and the next run reads the file's own
// mode as KeptMode says and sets it back after its repair.
bool IsMarkedForRepair(mode_t mode);
mode_t KeptMode(mode_t mode);

// Deletes the file when it is still the one FILE names. The name is first moved into a private
// folder made beside it (mode 0700), checked there and only then removed, so that a file that
// another process swaps into the name meanwhile is put back, never deleted (in the folder the
// file keeps its name, for RecoverPrivateFolder); where no such folder
// can be made (a full volume) the check and the removal are as close as the system allows. With
// PREDICT nothing is deleted; the answer says whether the deletion would be allowed: write and
// search permission on the folder, the sticky-folder rule, neither the file nor its folder
// immutable or append-only. WITNESS, when given, is told before the deletion with a descriptor of
// the file (closed again before the name is removed) and may stop it.
bool DeleteFileAt(const PosixFile& file, bool predict, CChangeWitness* witness = nullptr);

// The name of a deletion's private folder: this prefix and eight lowercase hexadecimal digits.
inline constexpr const char kPrivateFolderPrefix[] = ".cleavix-";
bool IsPrivateFolderName(const char* name);

// Finishes what a deletion that was ended before it was done left behind: NAME in DIRFD, when it
// is one of the private folders DeleteFileAt makes (its name, a folder of mode 0700 owned by this
// user), gives back each file in it to DIRFD under the name it has there, which is the name it
// had in DIRFD, unless another file has that name now; RESTORED gets the names given back. The
// folder is then removed when it is empty (REMOVED). False when NAME is not such a folder.
bool RecoverPrivateFolder(int dirFd, const char* name, std::vector<std::string>& restored, bool& removed);

// Whether the process holds the capability CAP (a CAP_ value) in its effective set.
bool HasEffectiveCapability(int cap);

// Sets the permission bits of the file (still the one FILE names) to MODE; false on failure.
bool SetModeAt(const PosixFile& file, mode_t mode);

// The extended attribute in which a Linux driver of Windows volumes shows a file's Windows
// attributes (FILE_ATTRIBUTE_ values, 32 bits, big-endian): ntfs-3g's. Its native file systems
// have no such attribute.
inline constexpr const char kWindowsAttributesName[] = "system.ntfs_attrib_be";

// The Windows attributes of the entry NAME of the folder DIRFD (of DIRFD itself when NAME is
// empty), no link followed; false when the file system keeps none for it.
bool GetWindowsAttributesAt(int dirFd, const char* name, std::uint32_t& attributes);

// Sets the Windows attributes of the file (still the one FILE names) to ATTRIBUTES; nothing is
// written when they are that already. False on failure.
bool SetWindowsAttributesAt(const PosixFile& file, std::uint32_t attributes);
