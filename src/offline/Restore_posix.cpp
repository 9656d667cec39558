#include "offline/Restore.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "offline/Backup_posix.h"
#include "offline/CancelSignals_posix.h"
#include "offline/ExitStatus.h"
#include "infection/InfectionImage.h"
#include "offline/OfflineLog_posix.h"
#include "offline/Sha256.h"
#include "run/RunState.h"
#include "run/Texts.h"
#include "kit/Syscalls_posix.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kManifestLimit = std::size_t{256} << 20;

void Error(const std::string& line) { std::fprintf(stderr, "%s: %s\n", texts::kOfflineName, line.c_str()); }

// What is at a file's place now.
enum class Place { Gone, File, Other, Unreadable };

struct Now {
  Place place = Place::Gone;
  std::string strSha256;
  int nError = 0;
};

// Opens the folder that holds BELOW's last name, name by name from ROOTFD: no link followed, no
// other mount entered. NAME gets the last name; REASON why it cannot be had.
CFd OpenFolderOf(int rootFd, dev_t device, const std::string& below, std::string& name, std::string& reason) {
  CFd at(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = below.find('/', from);
    if (slash == std::string::npos) {
      name = below.substr(from);
      return at;
    }
    const std::string part = below.substr(from, slash - from);
    from = slash + 1;
    CFd next(sys::openat(at.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!next.IsValid()) {
      reason = errno == ENOENT ? texts::kRestoreFolderGone
               : errno == ENOTDIR || errno == ELOOP ? texts::kRestoreSomethingElse
                                                     : std::strerror(errno);
      return CFd();
    }
    if (sys::fstat(next.Get(), &st) != 0 || st.st_dev != device) {
      reason = texts::kRestoreOtherMount;
      return CFd();
    }
    at = std::move(next);
  }
}

bool HashFd(int fd, std::string& hex, std::uint64_t* size = nullptr) {
  CSha256 sha;
  std::vector<char> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    sha.Update(buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  hex = sha.FinishHex();
  if (size) *size = total;
  return true;
}

Now LookAtPlace(int folderFd, const std::string& name) {
  Now now;
  struct stat st;
  if (sys::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      now.place = Place::Unreadable;
      now.nError = errno;
    }
    return now;
  }
  if (!S_ISREG(st.st_mode)) {
    now.place = Place::Other;
    return now;
  }
  CFd fd(sys::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOATIME));
  if (!fd.IsValid() && errno == EPERM)
    fd = CFd(sys::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid() || !HashFd(fd.Get(), now.strSha256)) {
    now.place = Place::Unreadable;
    now.nError = errno;
    return now;
  }
  now.place = Place::File;
  return now;
}

// Gives the file LINK (a /proc/self/fd path) the Windows attributes ATTRIBUTES where they
// differ: as ntfs-3g's extended attribute, else through the kernel FAT driver's ioctl; a driver
// that keeps none refuses both, and that is all right. False when they cannot be set.
bool SettleAttributes(const char* link, std::uint32_t attributes) {
  std::uint8_t now[4] = {};
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(attributes >> 24),
                                 static_cast<std::uint8_t>(attributes >> 16),
                                 static_cast<std::uint8_t>(attributes >> 8),
                                 static_cast<std::uint8_t>(attributes)};
  const ssize_t had = sys::getxattr(link, kWindowsAttributesName, now, sizeof now);
  if (had == 4 && std::memcmp(now, bytes, 4) == 0) return true;
  if (had >= 0 || (errno != ENOTSUP && errno != ENODATA))
    return sys::setxattr(link, kWindowsAttributesName, bytes, sizeof bytes, 0) == 0;
  // No attributes as extended attributes: the kernel's FAT driver keeps them behind an ioctl
  // (where the cleaner read them), through a descriptor that only reads.
  CFd fd(open(link, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) return false;
  constexpr std::uint32_t kFatSettable = 0x01 | 0x02 | 0x04 | 0x20;  // read-only, hidden, system, archive
  std::uint32_t fat = attributes & kFatSettable;
  if (ioctl(fd.Get(), FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0) return true;
  return errno == ENOTTY || errno == ENOSYS || errno == ENOTSUP || errno == EINVAL;
}

// Gives the inode PATHFD holds (by path only) the owner, mode, Windows attributes and times R
// recorded, where they differ, the times last (setting attributes may touch them); false when the
// attributes or the times cannot be set.
bool SettleMetadata(int pathFd, const BackupRecord& r) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", pathFd);
  struct stat st;
  if (sys::fstat(pathFd, &st) != 0) return false;
  // The owner where we may give it (a driver that keeps none refuses, and that is all right),
  // then the mode, which a change of owner may clear of its set-id bits; a driver that keeps no
  // modes (ntfs-3g shows every file as 0777) refuses or ignores it.
  if (geteuid() == 0 && (st.st_uid != r.nUid || st.st_gid != r.nGid))
    (void)fchownat(pathFd, "", r.nUid, r.nGid, AT_EMPTY_PATH);
  if ((st.st_mode & 07777) != r.nMode) (void)chmod(link, r.nMode);
  if (r.bAttributes && !SettleAttributes(link, r.dwAttributes)) return false;
  if (sys::fstat(pathFd, &st) != 0) return false;
  if (st.st_atim.tv_sec != r.atime.tv_sec || st.st_atim.tv_nsec != r.atime.tv_nsec ||
      st.st_mtim.tv_sec != r.mtime.tv_sec || st.st_mtim.tv_nsec != r.mtime.tv_nsec) {
    const struct timespec times[2] = {r.atime, r.mtime};
    if (utimensat(AT_FDCWD, link, times, 0) != 0) return false;
  }
  return true;
}

// Writes the copy of R back at NAME in FOLDERFD: into a name of its own in the same folder first,
// flushed and given its owner, mode, Windows attributes and times, then renamed into place (over
// the file the cleaner left, or where nothing is), so that what appears at NAME is whole at once,
// a kill or no kill (a read-only mode or attribute does not keep a file from being renamed within
// its folder). REASON gets why not; nothing is left behind.
bool PutBack(int backupFd, int folderFd, const std::string& name, const BackupRecord& r, bool placeTaken,
             std::string& reason) {
  CFd copy(sys::openat(backupFd, r.strFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!copy.IsValid() || sys::fstat(copy.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != r.nSize) {
    reason = texts::kRestoreCopyDamaged;
    return false;
  }
  // The name of the file being written: ours, by the copy's number and the start of its
  // SHA-256, never the volume's.
  const std::string temp = ".cleavix-restore-" + std::to_string(r.nSeq) + "-" + r.strSha256.substr(0, 16);
  struct stat old;
  if (sys::fstatat(folderFd, temp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    // Left by a restore that was killed: a file of ours (owned by us, or already given the owner
    // it is to have; no larger than the copy), made again.
    if (!S_ISREG(old.st_mode) || (old.st_uid != geteuid() && old.st_uid != r.nUid) ||
        static_cast<std::uint64_t>(old.st_size) > r.nSize || sys::unlinkat(folderFd, temp.c_str(), 0) != 0) {
      reason = texts::kRestoreNameTaken;
      return false;
    }
  }
  CFd out(sys::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!out.IsValid()) {
    reason = Format(texts::kRestoreCannotWrite, std::strerror(errno));
    return false;
  }
  const auto fail = [&](const std::string& why) {
    reason = why;
    out.Reset();
    (void)sys::unlinkat(folderFd, temp.c_str(), 0);
    return false;
  };
  const auto failErrno = [&] { return fail(Format(texts::kRestoreCannotWrite, std::strerror(errno))); };
  CSha256 sha;
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = read(copy.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(texts::kRestoreCopyDamaged);
    if (n == 0) break;
    if (!offline_log::WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(n))) return failErrno();
    sha.Update(buffer.data(), static_cast<std::size_t>(n));
  }
  if (sha.FinishHex() != r.strSha256) return fail(texts::kRestoreCopyDamaged);
  if (sys::fdatasync(out.Get()) != 0) return failErrno();
  if (close(out.Release()) != 0) return failErrno();
  // The inode written, held by path only, gets everything else once the writing descriptor is
  // closed (a driver that sets the archive bit on a write may do so until then).
  CFd written(sys::openat(folderFd, temp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!written.IsValid() || !SettleMetadata(written.Get(), r)) return failErrno();
  if (fsync(folderFd) != 0 && errno != EINVAL) return failErrno();
  int renamed = -1;
  if (placeTaken) {
    renamed = renameat(folderFd, temp.c_str(), folderFd, name.c_str());
  } else {
    renamed = sys::renameat2(folderFd, temp.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No atomic rename here: the place is looked at once more, as close as can be.
      struct stat there;
      if (sys::fstatat(folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        renamed = renameat(folderFd, temp.c_str(), folderFd, name.c_str());
      }
    }
  }
  if (renamed != 0) return fail(errno == EEXIST ? std::string(texts::kRestoreChangedSince) :
                                Format(texts::kRestoreCannotWrite, std::strerror(errno)));
  (void)fsync(folderFd);
  // What the rename itself changed: ntfs-3g gives a file it renames the archive bit.
  if (!SettleMetadata(written.Get(), r)) {
    reason = Format(texts::kRestoreCannotWrite, std::strerror(errno));
    return false;
  }
  return true;
}

// Reads all of FD into BYTES (at most LIMIT bytes).
bool ReadBytes(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  std::string text;
  if (!ReadWholeFile(fd, limit, text)) return false;
  bytes.assign(text.begin(), text.end());
  return true;
}

// Whether the file NAME in FOLDERFD is what a repair of R that was killed halfway can have left:
// the original's length, every byte the original's or one the repair wrote. The repair is done
// again here, in memory, over the copy, and must come to the result R recorded.
bool IsRepairHalfDone(int backupFd, int folderFd, const std::string& name, const BackupRecord& r) {
  constexpr std::size_t kLimit = std::size_t{256} << 20;
  if (r.bDelete || r.nSize > kLimit) return false;
  CFd copy(sys::openat(backupFd, r.strFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  CFd now(sys::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  std::vector<std::uint8_t> original, repaired, current;
  if (!copy.IsValid() || !now.IsValid() || !ReadBytes(copy.Get(), kLimit, original) ||
      !ReadBytes(now.Get(), kLimit, current) || original.size() != r.nSize || original.size() > 0xFFFFFFFFu)
    return false;
  repaired = original;
  CSpanFile file{std::span<std::uint8_t>(repaired)};
  if (!RepairInfectedBytes(file, static_cast<std::uint32_t>(repaired.size())).Succeeded()) return false;
  // Every byte the repair wrote, the ones it then cut away included (its note in the virus's
  // body, written first): a kill can leave any of them.
  const std::vector<std::uint8_t> written = repaired;
  repaired.resize(static_cast<std::size_t>(file.Length()));
  CSha256 sha;
  sha.Update(repaired.data(), repaired.size());
  if (sha.FinishHex() != r.strResult) return false;
  // The repair flushes its writes before it cuts the file: a file that was cut is the repaired
  // one whole, so one halfway has the original's length.
  if (current.size() != original.size()) return false;
  for (std::size_t i = 0; i < current.size(); ++i)
    if (current[i] != original[i] && current[i] != written[i]) return false;
  return true;
}

std::string Line(const char* format, int n) {
  char text[160];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

}  // namespace

int RunRestore(const OfflineOptions& options) {
  InstallCancelSignals();

  const std::string& dir = options.strRestore;
  CFd backup(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!backup.IsValid()) {
    Error(Format(texts::kBackupNotUsable, dir, std::strerror(errno)));
    return kExitFailed;
  }
  CFd manifest(sys::openat(backup.Get(), kManifestName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!manifest.IsValid()) {
    Error(Format(texts::kBackupNotUsable, dir, std::strerror(errno)));
    return kExitFailed;
  }
  if (sys::fstat(manifest.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Error(Format(texts::kBackupNotUsable, dir, texts::kBackupNotManifest));
    return kExitFailed;
  }
  if (flock(manifest.Get(), LOCK_EX | LOCK_NB) != 0) {
    Error(Format(texts::kBackupNotUsable, dir, errno == EWOULDBLOCK ? texts::kBackupBusy : std::strerror(errno)));
    return kExitFailed;
  }
  std::string text;
  std::vector<BackupRecord> records;
  std::vector<std::size_t> badLines;
  if (!ReadWholeFile(manifest.Get(), kManifestLimit, text)) {
    Error(Format(texts::kBackupNotUsable, dir, std::strerror(errno)));
    return kExitFailed;
  }
  if (!ParseManifest(text, records, badLines)) {
    Error(Format(texts::kBackupNotUsable, dir, texts::kBackupNotManifest));
    return kExitFailed;
  }
  for (std::size_t line : badLines) Error(Format(texts::kRestoreBadLine, std::to_string(line), dir));

  // The ROOTs of the backup, in the order they first come; a ROOT given stands for the one at
  // its place in that order.
  std::vector<std::string> recordedRoots;
  for (const BackupRecord& r : records)
    if (std::find(recordedRoots.begin(), recordedRoots.end(), r.strRoot) == recordedRoots.end())
      recordedRoots.push_back(r.strRoot);
  if (options.roots.size() > recordedRoots.size()) {
    Error(Format(texts::kRestoreTooManyRoots, std::to_string(recordedRoots.size())));
    return kExitFailed;
  }
  struct RootAt {
    CFd fd;
    dev_t device = 0;
    std::string error;
  };
  std::vector<RootAt> roots(recordedRoots.size());
  std::vector<bool> used(recordedRoots.size(), options.roots.empty());
  for (std::size_t i = 0; i < recordedRoots.size(); ++i) {
    if (!options.roots.empty() && i >= options.roots.size()) continue;
    used[i] = true;
    const std::string& path = options.roots.empty() ? recordedRoots[i] : options.roots[i].strPath;
    roots[i].fd = CFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootSt;
    if (!roots[i].fd.IsValid() || sys::fstat(roots[i].fd.Get(), &rootSt) != 0)
      roots[i].error = Format(texts::kRestoreNoRoot, std::strerror(errno));
    else
      roots[i].device = rootSt.st_dev;
  }

  // The records of each place, newest first: each change is undone in turn, back to the first.
  std::map<std::pair<std::size_t, std::string>, std::vector<const BackupRecord*>> places;
  std::vector<std::pair<std::size_t, std::string>> order;
  for (const BackupRecord& r : records) {
    const std::size_t root = static_cast<std::size_t>(
        std::find(recordedRoots.begin(), recordedRoots.end(), r.strRoot) - recordedRoots.begin());
    if (!used[root]) continue;
    auto& list = places[{root, r.strBelow}];
    if (list.empty()) order.push_back({root, r.strBelow});
    list.push_back(&r);
  }

  const bool dry = options.bDryRun;
  int restored = 0, already = 0, left = static_cast<int>(badLines.size());
  const auto say = [&](const char* format, const std::string& shown, const std::string& why = std::string()) {
    if (options.bQuiet) return;
    std::printf("%s\n", Format(format, shown, why).c_str());
    std::fflush(stdout);
  };
  for (const auto& key : order) {
    if (g_bCancelled) break;
    std::vector<const BackupRecord*>& list = places[key];
    std::sort(list.begin(), list.end(), [](const BackupRecord* a, const BackupRecord* b) { return a->nSeq > b->nSeq; });
    const RootAt& root = roots[key.first];
    const std::string& shown = list.front()->strShown;
    std::string name, reason;
    CFd folder;
    if (root.error.empty()) folder = OpenFolderOf(root.fd.Get(), root.device, key.second, name, reason);
    else reason = root.error;
    if (!folder.IsValid()) {
      say(dry ? texts::kDryRestoreLeft : texts::kRestoreLeft, shown, reason);
      ++left;
      continue;
    }
    bool putBack = false, wasLeft = false;
    std::string justPut;  // what this restore has put at the place from a later change
    const BackupRecord* settled = nullptr;  // the change whose original is at the place now
    for (std::size_t at = 0; at < list.size(); ++at) {
      const BackupRecord* r = list[at];
      if (r->bDone && !r->bChanged) continue;  // the change was not made
      Now now = LookAtPlace(folder.Get(), name);
      if (dry && !justPut.empty()) now = Now{Place::File, justPut, 0};
      if (now.place == Place::Other || now.place == Place::Unreadable) {
        reason = now.place == Place::Other ? std::string(texts::kRestoreSomethingElse)
                                           : Format(texts::kRestoreCannotRead, std::strerror(now.nError));
        wasLeft = true;
        break;
      }
      if (now.place == Place::File && now.strSha256 == r->strSha256) {
        settled = r;  // as it was already
        continue;
      }
      if (now.place == Place::File && justPut.empty()) {
        // As it was before this change, or before an earlier one (an earlier restore got that
        // far): the restore goes on from there.
        std::size_t before = at;
        while (before < list.size() && list[before]->strSha256 != now.strSha256) ++before;
        if (before < list.size()) {
          settled = list[before];
          at = before;
          continue;
        }
      }
      // The file must be the one the change left: as its done line says, or, where a kill came
      // before that line, as the change was to leave it, or as this restore just put it back
      // from a later change of the same place (which began where the killed one stopped), or
      // as far as the killed repair had come.
      const bool isLeft = now.place == Place::Gone || (r->bDone && now.strSha256 == r->strDone) ||
                          (!r->bDone && (now.strSha256 == r->strResult || now.strSha256 == justPut ||
                                         (justPut.empty() && IsRepairHalfDone(backup.Get(), folder.Get(), name, *r))));
      if (!isLeft) {
        reason = texts::kRestoreChangedSince;
        wasLeft = true;
        break;
      }
      if (!dry && !PutBack(backup.Get(), folder.Get(), name, *r, now.place == Place::File, reason)) {
        wasLeft = true;
        break;
      }
      putBack = true;
      justPut = r->strSha256;
      settled = nullptr;
    }
    // Bytes that are the original's already may still lack what a kill kept from being put
    // back with them (what the rename changed, or all of it where a restore before this one
    // had none of it): they get it now.
    if (!wasLeft && settled && !dry) {
      CFd pathFd(sys::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (pathFd.IsValid() && sys::fstat(pathFd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
          !SettleMetadata(pathFd.Get(), *settled)) {
        reason = Format(texts::kRestoreCannotWrite, std::strerror(errno));
        wasLeft = true;
      }
    }
    if (wasLeft) {
      say(dry ? texts::kDryRestoreLeft : texts::kRestoreLeft, shown, reason);
      ++left;
    } else if (putBack) {
      say(dry ? texts::kDryRestored : texts::kRestored, shown);
      ++restored;
    } else {
      ++already;
    }
  }

  if (!options.bQuiet) {
    std::printf("\n%s\n", Line(dry ? texts::kDryRestoreCountRestored : texts::kRestoreCountRestored, restored).c_str());
    std::printf("%s\n", Line(texts::kRestoreCountAlready, already).c_str());
    std::printf("%s\n", Line(dry ? texts::kDryRestoreCountLeft : texts::kRestoreCountLeft, left).c_str());
    std::fflush(stdout);
  }
  if (g_bCancelled) {
    Error(texts::kCancelledBySignal);
    return kExitFailed;
  }
  if (left > 0) return kExitLeft;
  return restored > 0 ? kExitRemoved : kExitClean;
}
