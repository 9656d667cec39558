// Opening a file a listing gave, for the infection tests, the repair and the deletion on Linux:
// every open refuses symbolic links and is checked to have reached the regular file the listing
// gave (its device and inode). Shared by the files that examine, repair, delete and set
// attributes (InfectionFiles_posix.h is their interface).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

#include "infection/PosixFile_posix.h"
#include "kit/Handles_posix.h"

namespace infection_files {

inline constexpr int kOpenBase = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// openat that keeps the file's access time where the system lets us (our own files, or with
// CAP_FOWNER) and falls back to a plain open where it does not.
int OpenKeepingAccessTime(int dirFd, const char* name, int flags);

// Whether ST is the regular file FILE names.
bool IsSame(const struct stat& st, const PosixFile& file);

// Opens FILE with FLAGS (no links followed, never blocking on a device or a pipe) and checks
// that it is still the regular file the listing gave. ERROR gets the errno of a failed open.
CFd OpenSame(const PosixFile& file, int flags, struct stat& st, int* error = nullptr);

// The size of a file the engine may look at: below 4 GB, as the virus's raw offsets are 32 bits.
bool ExaminedSize(const struct stat& st, std::uint32_t& size);

// Whether the inode NAME in DIRFD ("" for DIRFD itself) is immutable or append-only: then
// neither its content nor (for a folder) its entries may change, whoever asks.
bool IsLockedInode(int dirFd, const char* name);

// The file's magic link in /proc: opening it reaches the very inode a descriptor holds.
void ProcFdPath(char (&path)[32], int fd);

// Opens FILE for reading and writing without O_NONBLOCK, so that a lease on it is broken, not
// a reason to fail. The name is first opened as a path only (which neither blocks nor breaks a
// lease), checked to be the regular file FILE names, and then that inode is opened through its
// magic link, so nothing swapped into the name (a pipe, a device) is ever opened. Without /proc
// the name is opened non-blocking; a lease then refuses the open, and the file is left.
CFd OpenForWriting(const PosixFile& file, struct stat& st, int& error);

}  // namespace infection_files
