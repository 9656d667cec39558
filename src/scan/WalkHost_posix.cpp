#include "scan/WalkHost_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "infection/InfectionFiles_posix.h"
#include "run/RunState.h"
#include "run/Texts.h"
#include "scan/ShownName.h"
#include "scan/WalkAhead_posix.h"

namespace {

// What the walk knows of an inode (WalkAhead_posix.h).
using Seen = InodeSeen;

// statx where the kernel has it (it also tells the mount), fstatat where it does not. EMPTY
// looks at DIRFD itself.
bool LookAt(int dirFd, const char* name, bool empty, Seen& seen) {
  static std::atomic<bool> s_bNoStatx{false};  // the workers look too
  const int at = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (empty ? AT_EMPTY_PATH : 0);
  if (!s_bNoStatx.load(std::memory_order_relaxed)) {
    struct statx sx;
    if (statx(dirFd, empty ? "" : name, at, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_CTIME | STATX_MNT_ID,
              &sx) == 0) {
      seen.mode = sx.stx_mode;
      seen.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      seen.inode = sx.stx_ino;
      seen.size = sx.stx_size;
      seen.bMountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
      seen.mount = seen.bMountKnown ? sx.stx_mnt_id : 0;
      seen.ctimeSec = sx.stx_ctime.tv_sec;
      seen.ctimeNsec = sx.stx_ctime.tv_nsec;
      return true;
    }
    if (errno != ENOSYS) return false;
    s_bNoStatx.store(true, std::memory_order_relaxed);
  }
  struct stat st;
  if (fstatat(dirFd, empty ? "" : name, &st, at & ~AT_NO_AUTOMOUNT) != 0) return false;
  seen = Seen{st.st_mode, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::uint64_t>(st.st_size), 0, false, st.st_ctim.tv_sec,
              static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
  return true;
}

// Whether ERROR says that the process (or the system) has no descriptor left to open with.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Whether SEEN lies on the mount the walk started on.
bool OnMount(const Seen& seen, const Seen& root) {
  if (seen.device != root.device) return false;
  return !(seen.bMountKnown && root.bMountKnown) || seen.mount == root.mount;
}

// Opens the folder DIRFD/NAME ("." for DIRFD itself): a real folder, reached through no link,
// on the ROOT's mount and the very folder INODE names. ERROR gets why not.
CFd OpenFolderAt(int dirFd, const char* name, const Seen& root, std::uint64_t inode, Seen& seen, int& error) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  CFd fd(openat(dirFd, name, kFlags | O_NOATIME));
  if (!fd.IsValid() && errno == EPERM) fd = CFd(openat(dirFd, name, kFlags));
  if (!fd.IsValid()) {
    error = errno;
    return fd;
  }
  if (!LookAt(fd.Get(), "", true, seen)) {
    error = errno;
    fd.Reset();
  } else if (!S_ISDIR(seen.mode) || !OnMount(seen, root) || seen.inode != inode) {
    error = ESTALE;  // another folder took the name since it was listed
    fd.Reset();
  }
  return fd;
}

}  // namespace

// The folders of the walk that are open now, outermost first (the walk's own chain of folders),
// and the bound on the descriptors they hold.
class CPosixFolderPool {
 public:
  CPosixFolderPool(int rootFd, const Seen& root, std::size_t limit)
      : m_rootFd(rootFd), m_root(root), m_limit(std::max<std::size_t>(limit, 2)) {}

  int RootFd() const { return m_rootFd; }
  const Seen& Root() const { return m_root; }
  // With workers, the descriptors the walk closes are closed by them.
  void SetAhead(CWalkAhead* ahead) { m_ahead = ahead; }
  void Retire(CFd& fd) {
    if (m_ahead) m_ahead->Retire(std::move(fd));
    fd.Reset();
  }
  std::size_t Held() const { return m_held; }

  void Enter(class CPosixFolder* folder) { m_chain.push_back(folder); }
  void Leave(class CPosixFolder* folder) {
    auto at = std::find(m_chain.rbegin(), m_chain.rend(), folder);
    if (at != m_chain.rend()) m_chain.erase(std::next(at).base());
  }
  void Closed() { --m_held; }
  // Every open folder but KEEP gives its descriptor back (they are opened again when needed).
  void GiveBackAllBut(const class CPosixFolder* keep);
  // FOLDER has just opened its descriptor: the outermost others give theirs back until the
  // bound holds.
  void Opened(const class CPosixFolder* folder);

 private:
  int m_rootFd;
  Seen m_root;
  std::size_t m_limit;
  std::size_t m_held = 0;
  std::vector<class CPosixFolder*> m_chain;
  CWalkAhead* m_ahead = nullptr;
};

// An open folder of the walk: where it is (its parent and its name there), what it is, and its
// descriptor while it holds one.
class CPosixFolder : public CFolder {
 public:
  CPosixFolder(CPosixFolderPool& pool, const CPosixFolder* parent, std::string_view name, std::string_view shown,
               const Seen& seen, CFd fd)
      : m_pool(pool), m_parent(parent), m_name(name), m_shown(shown), m_seen(seen), m_fd(std::move(fd)),
        m_depth(parent ? parent->m_depth + 1 : 0) {
    m_pool.Enter(this);
    if (m_fd.IsValid()) m_pool.Opened(this);
  }
  ~CPosixFolder() override {
    if (m_fd.IsValid()) {
      m_pool.Closed();
      m_pool.Retire(m_fd);
    }
    m_pool.Leave(this);
  }
  CPosixFolder(const CPosixFolder&) = delete;
  CPosixFolder& operator=(const CPosixFolder&) = delete;

  // The descriptor, opened again from the parent when it was given back; -1 when the folder
  // can no longer be had (Error() says why).
  int Fd() const {
    if (!m_fd.IsValid() && m_error == 0) Reopen();
    return m_fd.Get();
  }
  int Error() const { return m_error; }
  bool HoldsDescriptor() const { return m_fd.IsValid(); }
  void GiveBack() const {
    if (!m_fd.IsValid()) return;
    m_fd.Reset();
    m_pool.Closed();
  }
  const Seen& What() const { return m_seen; }
  const CPosixFolder* Parent() const { return m_parent; }
  const std::string& Name() const { return m_name; }
  // Its path as the walk shows it.
  const std::string& Shown() const { return m_shown; }
  std::size_t Depth() const { return m_depth; }

 private:
  void Reopen() const {
    const int parentFd = m_parent ? m_parent->Fd() : m_pool.RootFd();
    if (parentFd < 0) {
      m_error = m_parent->Error();
      return;
    }
    Seen seen;
    CFd fd = OpenFolderAt(parentFd, m_parent ? m_name.c_str() : ".", m_pool.Root(), m_seen.inode, seen, m_error);
    if (!fd.IsValid()) return;
    m_fd = std::move(fd);
    m_pool.Opened(this);
  }

  CPosixFolderPool& m_pool;
  const CPosixFolder* m_parent;
  std::string m_name;
  std::string m_shown;
  Seen m_seen;
  mutable CFd m_fd;
  mutable int m_error = 0;
  std::size_t m_depth;
};

void CPosixFolderPool::GiveBackAllBut(const CPosixFolder* keep) {
  for (CPosixFolder* other : m_chain)
    if (other != keep) other->GiveBack();
}

void CPosixFolderPool::Opened(const CPosixFolder* folder) {
  ++m_held;
  for (CPosixFolder* other : m_chain) {
    if (m_held <= m_limit) break;
    if (other != folder && other->HoldsDescriptor()) other->GiveBack();
  }
}

namespace {

const CPosixFolder& FolderOf(const FileEntry& file) { return static_cast<const CPosixFolder&>(file.folder); }

// What the offline listing keeps of an entry behind what the walk sees of it.
struct PosixEntry : HostEntry {
  char szOpenName[256] = {};  // the name it is opened by in its folder
  char szShown[kShownNameMax + 1] = {};  // the name as shown (escaped)
  // What identifies it on its volume (its inode), and its permission bits as listed.
  std::uint64_t nIndex = 0;
  std::uint32_t nMode = 0;
  // Whether the entry's attributes are the Windows attributes the volume keeps for the file (NTFS
  // through ntfs-3g) rather than what its mode stands for: the host then writes them as they are.
  bool bVolumeAttributes = false;
};

const PosixEntry& RecordOf(const DirEntry& entry) { return *static_cast<const PosixEntry*>(entry.pHost); }

// A folder's listing: its names, read whole when it is opened (so that no descriptor is held
// while the walk is below it), each looked at when the walk comes to it. With workers, what they
// read of the folder ahead (SCAN, for the folder NODE stands for) stands in for the reading and
// the looks, and is replayed in the same order, with the same errors; a large file examined
// ahead is looked at again as the walk meets it, and its verdict used only when it is the same
// file, unchanged since.
class CPosixListing : public CListing {
 public:
  CPosixListing(CPosixWalkHost& host, const CPosixFolder& folder, const Seen& root, char separator,
                CWalkAhead* ahead, std::shared_ptr<CAheadNode> node, std::unique_ptr<CAheadScan> scan,
                CListing*& innermost)
      : m_host(host), m_folder(folder), m_root(root), m_shownFolder(folder.Shown()), m_separator(separator),
        m_ahead(ahead), m_node(std::move(node)), m_innermost(innermost), m_pOuter(innermost),
        m_scan(std::move(scan)) {
    m_innermost = this;
  }
  ~CPosixListing() override {
    if (m_ahead) {
      m_ahead->Finish(m_node);
      if (m_scan) {
        m_scan->names = std::move(m_names);
        m_ahead->Retire(std::move(m_scan));
      }
      m_ahead->Retire(std::move(m_node));
    }
    m_innermost = m_pOuter;
  }
  CPosixListing(const CPosixListing&) = delete;
  CPosixListing& operator=(const CPosixListing&) = delete;

  // Reads the names; false when the folder cannot be listed at all (and says so).
  bool Read() {
    const int fd = m_folder.Fd();
    if (fd < 0) return Fail(m_folder.Error());
    if (!m_scan && m_ahead && m_node) {
      // Not read ahead (or no longer as it was): the walk reads it as a worker would, and the
      // workers go on below it.
      auto scan = std::make_unique<CAheadScan>();
      const int error = CWalkAhead::ReadFolder(fd, m_root, *scan, [] { return g_bCancelled != 0; });
      if (error != 0) return Fail(error);
      m_ahead->Adopt(m_node, *scan);
      m_scan = std::move(scan);
    }
    if (m_scan) {
      m_names = std::move(m_scan->names);
      // Part of the folder could not be read: what was read is walked, the folder is told.
      if (m_scan->nReadError != 0) Fail(m_scan->nReadError);
      return true;
    }
    int readError = 0;
    const int error = ReadFolderNames(fd, m_names, readError);
    if (error != 0) return Fail(error);
    if (readError != 0) Fail(readError);
    return true;
  }

  // What the workers found of ENTRY, the one Next has just given, or null.
  const AheadEntry* Ahead(const DirEntry& entry) const {
    if (!m_pCurrent || std::strcmp(m_names.c_str() + m_pCurrent->nName, RecordOf(entry).szOpenName) != 0) return nullptr;
    return m_pCurrent;
  }
  const std::shared_ptr<CAheadNode>& Node() const { return m_node; }

  bool Next(DirEntry& entry) override {
    m_pCurrent = nullptr;
    while (!m_restored.empty() || m_at < m_names.size()) {
      // The files given back from a private folder left behind come first, as they are found.
      std::string restored;
      const char* name;
      const AheadEntry* ahead = nullptr;
      if (!m_restored.empty()) {
        restored = std::move(m_restored.back());
        m_restored.pop_back();
        name = restored.c_str();
      } else {
        name = m_names.c_str() + m_at;
        m_at += std::strlen(name) + 1;
        ahead = m_scan && m_index < m_scan->entries.size() ? &m_scan->entries[m_index] : nullptr;
        ++m_index;
      }
      const std::size_t length = std::strlen(name);
      if (length == 0 || length >= sizeof m_entry.szOpenName) continue;
      const int fd = m_folder.Fd();
      if (fd < 0) return Stop(m_folder.Error());
      Seen seen;
      bool looked;
      if (ahead && ahead->bLooked && !ahead->bExamined) {
        seen = ahead->seen;
        looked = ahead->nLookError == 0;
        errno = ahead->nLookError;
      } else {
        // A file examined ahead is looked at again now: what was found of it stands only while
        // it is the same file, unchanged.
        looked = LookAt(fd, name, false, seen);
        if (ahead && (!ahead->bLooked || !looked || !SameUnchanged(seen, ahead->seen))) ahead = nullptr;
      }
      if (!looked) {
        if (errno == ENOENT) continue;  // gone since it was listed
        // Without search permission nothing in the folder can be looked at.
        if (errno == EACCES || errno == EPERM) return Stop(errno);
        char shown[kShownNameMax + 1];
        EscapeShownName(name, shown, sizeof shown);
        const std::string path = m_shownFolder + m_separator + shown;
        m_host.NotExamined(path.c_str(), std::strerror(errno));
        continue;
      }
      // A mount point, or a file or folder bound over from elsewhere: another mount. A folder is
      // another volume, not walked; a file mounted over a name hides what the volume holds there.
      if (!OnMount(seen, m_root)) {
        if (!S_ISDIR(seen.mode)) {
          char shown[kShownNameMax + 1];
          EscapeShownName(name, shown, sizeof shown);
          const std::string path = m_shownFolder + m_separator + shown;
          m_host.NotExamined(path.c_str(), texts::kOfflineOtherMount);
        }
        continue;
      }
      // A private folder that a deletion of an earlier run left behind (it was ended before it
      // was done): its file goes back under its name, and is dealt with there, and the folder
      // is removed. A dry run changes nothing and walks it as it is.
      if (S_ISDIR(seen.mode) && !m_host.IsDryRun() && IsPrivateFolderName(name)) {
        bool removed = false;
        if (RecoverPrivateFolder(fd, name, m_restored, removed) && removed) continue;
      }
      PosixEntry& record = m_entry;
      record.bVolumeAttributes = false;
      if (S_ISDIR(seen.mode)) {
        entry.kind = EntryKind::Folder;
        entry.dwAttributes = kAttrNormal;
        entry.nSize = 0;
      } else if (S_ISREG(seen.mode)) {
        // A run killed while it held the file open for a repair may have left it writable, and
        // marked (IsMarkedForRepair): its own mode is the one before.
        seen.mode = KeptMode(static_cast<mode_t>(seen.mode));
        // The owner may not write the file: the counterpart of the read-only attribute. A volume
        // that keeps the Windows attributes has them instead (only a file the sequence may
        // change needs them: a small one is never opened).
        entry.kind = EntryKind::File;
        entry.dwAttributes = (seen.mode & S_IWUSR) == 0 ? kAttrReadOnly : kAttrNormal;
        record.bVolumeAttributes = m_host.KeepsWindowsAttributes() && seen.size > kLargestUntestedSize &&
                                   GetWindowsAttributesAt(fd, name, entry.dwAttributes);
        entry.nSize = seen.size;
      } else {
        continue;  // links, devices, pipes and sockets are not files of a Windows volume
      }
      std::memcpy(record.szOpenName, name, length + 1);
      // The walk shows and joins the name; what could mislead a terminal or a reader of the log
      // is escaped.
      EscapeShownName(name, record.szShown, sizeof record.szShown);
      record.nIndex = seen.inode;
      record.nMode = static_cast<std::uint32_t>(seen.mode & 07777);
      entry.name = record.szShown;
      entry.shortName = {};
      entry.bOpens = true;
      entry.pHost = &record;
      m_pCurrent = ahead;
      return true;
    }
    return false;
  }

 private:
  bool Fail(int error) {
    m_host.NotExamined(m_shownFolder.c_str(), std::strerror(error));
    return false;
  }
  // The rest of the folder cannot be reached: it is told once.
  bool Stop(int error) {
    m_at = m_names.size();
    return Fail(error);
  }

  CPosixWalkHost& m_host;
  const CPosixFolder& m_folder;
  const Seen& m_root;
  const std::string& m_shownFolder;  // the folder's own, which outlives its listing
  char m_separator;
  std::string m_names;  // each name followed by a zero
  std::size_t m_at = 0;
  CWalkAhead* m_ahead;
  std::shared_ptr<CAheadNode> m_node;
  CListing*& m_innermost;
  CListing* m_pOuter;
  std::unique_ptr<CAheadScan> m_scan;  // what was read of it as a worker reads, m_index its entry at m_at
  std::vector<std::string> m_restored;  // given back from a private folder, not yet handed out
  std::size_t m_index = 0;
  const AheadEntry* m_pCurrent = nullptr;
  PosixEntry m_entry;
};

PosixFile Named(const FileEntry& file) {
  const CPosixFolder& folder = FolderOf(file);
  return {folder.Fd(), RecordOf(file.entry).szOpenName, static_cast<dev_t>(folder.What().device),
          static_cast<ino_t>(RecordOf(file.entry).nIndex)};
}

}  // namespace

bool LookAtEntry(int dirFd, const char* name, InodeSeen& seen) { return LookAt(dirFd, name, name[0] == '\0', seen); }

bool OnSameMount(const InodeSeen& seen, const InodeSeen& root) { return OnMount(seen, root); }

int ReadFolderNames(int fd, std::string& names, int& readError) {
  readError = 0;
  // The listing straight from the kernel, a buffer at a time: no stream, no copy of the
  // descriptor, no look at the folder that the walk has made already.
  alignas(8) char buffer[32768];
  bool first = true;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (first) return errno;
      readError = errno;
      return 0;
    }
    if (n == 0) return 0;
    first = false;
    for (long at = 0; at < n;) {
      struct Record {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
      } head;
      if (n - at < static_cast<long>(sizeof head)) break;  // every record is at least this long
      std::memcpy(&head, buffer + at, sizeof head);
      if (head.reclen == 0 || head.reclen > n - at) break;
      const char* name = buffer + at + 19;  // d_name follows d_type
      const std::size_t room = head.reclen - 19;
      const std::size_t length = strnlen(name, room);
      at += head.reclen;
      if (length == room || length == 0) continue;  // not ended inside its record
      if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) continue;
      if (head.type == DT_LNK) continue;  // links are never followed, nor listed
      names.append(name, length + 1);
    }
  }
}

const ScanLogTexts& DryRunScanLogTexts() {
  static const ScanLogTexts kTexts = {texts::kDryFileRepaired, texts::kDryFileDeletedUnrepairable,
                                      texts::kDryFileNeither, texts::kDryViralDeleted, texts::kDryViralNotDeleted};
  return kTexts;
}

CPosixWalkHost::CPosixWalkHost(int rootFd, const PosixWalkSettings& settings)
    : m_rootFd(rootFd), m_settings(settings) {
  Seen root;
  m_bRootKnown = LookAt(m_rootFd, "", true, root) && S_ISDIR(root.mode);
  // The walk stays on the ROOT's file system: its folder tells whether it keeps them.
  std::uint32_t attributes = 0;
  m_bWindowsAttributes = m_bRootKnown && GetWindowsAttributesAt(m_rootFd, "", attributes);
  m_pool = std::make_unique<CPosixFolderPool>(m_rootFd, root, m_settings.nOpenFolders);
  m_shownRoot = EscapeShownPath(m_settings.strFolder, m_settings.cSeparator);
  // The walk matches the exclusions against the shown path, so they are escaped alike: name for
  // name, each real name is matched as before.
  for (const std::string& excluded : m_settings.excludes)
    m_shownExcludes.push_back(EscapeShownPath(excluded, m_settings.cSeparator));
  m_excludes.assign(m_shownExcludes.begin(), m_shownExcludes.end());
}

CPosixWalkHost::~CPosixWalkHost() = default;

void CPosixWalkHost::Walk() {
  if (!m_bRootKnown) return;
  WalkOptions options;
  options.cSeparator = m_settings.cSeparator;
  options.excluded = m_excludes;
  if (m_settings.nWorkers > 0) {
    // The workers read no folder the walk would skip: PATH (the real names below the ROOT, joined
    // by '/') is shown as the walk would show it and matched as the walk matches it.
    const auto admit = [this](std::string_view path) {
      std::string shown = m_shownRoot;
      char name[kShownNameMax + 1];
      for (;;) {
        const std::size_t slash = path.find('/');
        EscapeShownName(path.substr(0, slash), name, sizeof name);
        shown += m_settings.cSeparator;
        shown += name;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
      }
      for (std::string_view excluded : m_excludes)
        if (IsExcludedPath(shown, shown, excluded, m_settings.cSeparator)) return false;
      return true;
    };
    m_ahead = std::make_unique<CWalkAhead>(m_rootFd, m_pool->Root(), m_settings.nWorkers,
                                           m_excludes.empty() ? std::function<bool(std::string_view)>() : admit);
    if (m_ahead->Workers() == 0) m_ahead.reset();
    if (m_ahead) m_ahead->KeepDescriptors(m_settings.nAheadDescriptors);
    m_pool->SetAhead(m_ahead.get());
  }
  WalkFolder(*this, options, m_shownRoot.c_str());
  m_opening.reset();
  m_openingScan.reset();
  m_pool->SetAhead(nullptr);
  m_ahead.reset();
}

bool CPosixWalkHost::IsCancelled() { return g_bCancelled != 0; }

void CPosixWalkHost::NotExamined(const char* path, const char* reason) {
  if (m_settings.notExamined) m_settings.notExamined(path, reason);
}

void CPosixWalkHost::NoteTooDeep(const char* path) { NotExamined(path, texts::kOfflineTooDeep); }

std::unique_ptr<CFolder> CPosixWalkHost::OpenRoot(const char* path) {
  if (!m_bRootKnown || m_shownRoot != path) return nullptr;
  std::shared_ptr<CAheadNode> node = m_ahead ? m_ahead->Root() : nullptr;
  std::unique_ptr<CAheadScan> scan = node ? m_ahead->Claim(node, [] { return g_bCancelled != 0; }) : nullptr;
  return OpenFolder(nullptr, ".", m_pool->Root().inode, path, std::move(node), std::move(scan));
}

std::unique_ptr<CFolder> CPosixWalkHost::OpenSubfolder(const CFolder& parent, const DirEntry& listed, const char* path) {
  const auto& folder = static_cast<const CPosixFolder&>(parent);
  const PosixEntry& entry = RecordOf(listed);
  std::shared_ptr<CAheadNode> node;
  std::unique_ptr<CAheadScan> scan;
  if (m_ahead && m_pInnermost)
    scan = m_ahead->ClaimChild(static_cast<CPosixListing*>(m_pInnermost)->Node(), entry.szOpenName, node,
                               [] { return g_bCancelled != 0; });
  return OpenFolder(&folder, entry.szOpenName, entry.nIndex, path, std::move(node), std::move(scan));
}

std::unique_ptr<CFolder> CPosixWalkHost::OpenFolder(const CPosixFolder* parent, const char* name, std::uint64_t inode,
                                                    const char* path, std::shared_ptr<CAheadNode> node,
                                                    std::unique_ptr<CAheadScan> scan) {
  // A folder opened and then not listed (the walk found it above itself) has left its reading.
  if (m_opening) m_ahead->Finish(m_opening);
  m_opening.reset();
  m_openingScan.reset();

  Seen seen;
  int error = 0;
  CFd fd;
  if (scan && scan->fd.IsValid()) {
    // The worker's descriptor of the folder, looked at now as the walk's own open would be: the
    // very folder the listing gave, unchanged since the worker read it (no entry added, removed
    // or renamed: each moves the folder's change time on).
    if (LookAt(scan->fd.Get(), "", true, seen) && S_ISDIR(seen.mode) && OnMount(seen, m_pool->Root()) &&
        seen.inode == inode && SameUnchanged(seen, scan->self))
      fd = std::move(scan->fd);
    else
      scan->fd.Reset();
  }
  for (int attempt = 0; attempt < 2 && !fd.IsValid(); ++attempt) {
    if (attempt > 0) {
      // Out of descriptors (a low ulimit -n): the walk's other folders give theirs back, and the
      // folder is opened once more.
      if (!OutOfDescriptors(error)) break;
      m_pool->GiveBackAllBut(parent);
    }
    const int parentFd = parent ? parent->Fd() : m_rootFd;
    error = parent ? parent->Error() : 0;
    if (parentFd >= 0) fd = OpenFolderAt(parentFd, name, m_pool->Root(), inode, seen, error);
  }
  if (!fd.IsValid()) {
    if (node) m_ahead->Finish(node);
    // Gone since it was listed: nothing is left to examine (the ROOT is always told).
    if (error != ENOENT || !parent) NotExamined(path, std::strerror(error));
    return nullptr;
  }
  if (m_settings.pMemory && !m_settings.pMemory->walkedFolders.insert({seen.device, seen.inode}).second) {
    if (node) m_ahead->Finish(node);
    return nullptr;  // walked already (from another ROOT)
  }
  if (scan && !SameUnchanged(seen, scan->self)) {
    // Not what the worker read, or changed since: the walk reads it itself.
    m_ahead->Reject(node);
    scan.reset();
  }
  m_opening = std::move(node);
  m_openingScan = std::move(scan);
  return std::make_unique<CPosixFolder>(*m_pool, parent, parent ? name : ".", path, seen, std::move(fd));
}

std::unique_ptr<CListing> CPosixWalkHost::OpenListing(CFolder& folder, const char* path) {
  const auto& f = static_cast<const CPosixFolder&>(folder);
  auto listing = std::make_unique<CPosixListing>(*this, f, m_pool->Root(), m_settings.cSeparator, m_ahead.get(),
                                                 std::move(m_opening), std::move(m_openingScan), m_pInnermost);
  m_opening.reset();
  m_openingScan.reset();
  if (!listing->Read()) return nullptr;
  return listing;
}

bool CPosixWalkHost::GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) {
  const Seen& seen = static_cast<const CPosixFolder&>(folder).What();
  // Every folder walked lies on the ROOT's mount; the inode tells them apart.
  identity.volume = static_cast<std::uint32_t>(seen.device ^ (seen.device >> 32));
  identity.index = seen.inode;
  return true;
}

void CPosixWalkHost::ShowStatus(const char* path) {
  if (m_settings.showStatus) m_settings.showStatus(path);
}

FileVerdict CPosixWalkHost::ExamineFile(const FileEntry& file) {
  // A file of 4 GB or more cannot hold the virus's sections (their raw offsets are 32 bits): it
  // is judged by its size alone.
  if (file.entry.nSize > 0xFFFFFFFFull) return {};
  const std::pair<std::uint64_t, std::uint64_t> key{FolderOf(file).What().device, RecordOf(file.entry).nIndex};
  if (m_settings.pMemory && m_settings.pMemory->settledFiles.count(key)) return {};  // another link to it
  const PosixFile named = Named(file);
  if (named.dirFd < 0) {
    NotExamined(file.pszPath, std::strerror(FolderOf(file).Error()));
    return {};
  }
  int error = 0;
  struct stat seen;
  ImageVerdict v;
  const AheadEntry* ahead = m_pInnermost ? static_cast<CPosixListing*>(m_pInnermost)->Ahead(file.entry) : nullptr;
  if (ahead && ahead->bExamined &&
      (ahead->nExamineError != 0 ||
       (!ahead->verdict.bInfected && !ahead->verdict.bViral && !ahead->verdict.bRepairUnfinished))) {
    // Examined ahead and clean (or not to be read): as the walk would have found it. A file found
    // infected or viral is examined again below, right before the walk acts on it.
    error = ahead->nExamineError;
    v = ahead->verdict;
    seen.st_nlink = static_cast<nlink_t>(ahead->nLinks);
  } else {
    v = ExamineFileAt(named, &error, &seen);
    if (OutOfDescriptors(error)) {
      m_pool->GiveBackAllBut(&FolderOf(file));  // and once more, as a folder's open is
      v = ExamineFileAt(Named(file), &error, &seen);
    }
  }
  if (error != 0) {
    NotExamined(file.pszPath, std::strerror(error));
    return {};
  }
  if (!v.bInfected && !v.bViral && !v.bRepairUnfinished && seen.st_nlink > 1 && m_settings.pMemory)
    m_settings.pMemory->settledFiles.insert(key);
  // A repair an earlier run left unfinished is finished, and logged, as the repair of an
  // infected file.
  return {v.bInfected || v.bRepairUnfinished, v.bViral};
}

namespace {

PosixChange ChangeOf(const FileEntry& file, bool deletion) {
  PosixChange change;
  change.pszShown = file.pszPath;
  std::vector<const CPosixFolder*> chain;
  for (const CPosixFolder* f = &FolderOf(file); f && f->Parent(); f = f->Parent()) chain.push_back(f);
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) change.strBelow += (*at)->Name() + '/';
  change.strBelow += RecordOf(file.entry).szOpenName;
  change.bDelete = deletion;
  change.nMode = RecordOf(file.entry).nMode;
  change.bAttributes = RecordOf(file.entry).bVolumeAttributes;
  change.dwAttributes = file.entry.dwAttributes;
  change.nSize = file.entry.nSize;
  return change;
}

}  // namespace

CChangeWitness* CPosixWalkHost::Witness(const FileEntry& file, bool deletion) {
  if (!m_settings.pKeeper || m_settings.bDryRun) return nullptr;
  m_settings.pKeeper->Begin(ChangeOf(file, deletion));
  return m_settings.pKeeper;
}

void CPosixWalkHost::Foresee(const FileEntry& file, bool deletion) {
  if (m_settings.pKeeper && m_settings.bDryRun) m_settings.pKeeper->Foresee(ChangeOf(file, deletion));
}

RepairResult CPosixWalkHost::RepairInfectedFile(const FileEntry& file) {
  // As on Windows, the volume's own attributes are cleared for the repair (the sequence sets the
  // kept ones back after it); the owner's write bit is the repair's own to give and take back.
  if (RecordOf(file.entry).bVolumeAttributes && !m_settings.bDryRun && file.entry.dwAttributes != kAttrNormal &&
      file.entry.dwAttributes != 0)
    (void)SetWindowsAttributesAt(Named(file), kAttrNormal);
  // A repair that cannot open the file changes nothing, and leaves errno as its open set it.
  const auto outOfMeans = [](const RepairResult& r) {
    return r.reason == RepairReason::OpenFailed && (OutOfDescriptors(errno) || errno == ENOMEM);
  };
  errno = 0;
  RepairResult r = RepairFileAt(Named(file), m_settings.bDryRun, Witness(file, false));
  if (outOfMeans(r)) {
    // Out of descriptors (a low ulimit -n): the walk's other folders give theirs back, and the
    // repair is tried once more.
    m_pool->GiveBackAllBut(&FolderOf(file));
    errno = 0;
    r = RepairFileAt(Named(file), m_settings.bDryRun, Witness(file, false));
    if (outOfMeans(r) && m_settings.notRepaired) m_settings.notRepaired(file.pszPath, std::strerror(errno));
  }
  if (r.Succeeded()) Foresee(file, false);
  // Its other links now name a repaired file (or, in a dry run, one that would be).
  if (r.Succeeded() && !r.bViralAfter && m_settings.pMemory)
    m_settings.pMemory->settledFiles.insert({FolderOf(file).What().device, RecordOf(file.entry).nIndex});
  return r;
}

DeleteOutcome CPosixWalkHost::ForceDeleteFile(const FileEntry& file, DeleteGround) {
  // As on Windows, the attributes are cleared first (the sequence sets them back when the file
  // stays). What is deleted is the inode that was examined: DeleteFileAt checks it in a private
  // folder, where no other user can swap another file in.
  if (RecordOf(file.entry).bVolumeAttributes && !m_settings.bDryRun) (void)SetWindowsAttributesAt(Named(file), kAttrNormal);
  const bool deleted = DeleteFileAt(Named(file), m_settings.bDryRun, Witness(file, true));
  if (deleted) Foresee(file, true);
  return deleted ? DeleteOutcome::Deleted : DeleteOutcome::NotDeleted;
}

void CPosixWalkHost::SetAttributes(const FileEntry& file, std::uint32_t attributes) {
  if (m_settings.bDryRun) return;
  // The volume's own attributes are written as they are: cleared for the repair, the kept ones
  // set back after it (ntfs-3g enforces none of them, but adds the archive bit to a file
  // written, as the Windows program's setting back takes away again).
  if (RecordOf(file.entry).bVolumeAttributes) (void)SetWindowsAttributesAt(Named(file), attributes);
  // The repair gives a file the write permission it needs itself and takes it back; what is
  // left here is to make sure a file gets its own mode back when the kept attributes are set
  // (nothing is written when it has).
  if (attributes == kAttrNormal || (RecordOf(file.entry).nMode & S_IWUSR) != 0) return;
  SetModeAt(Named(file), static_cast<mode_t>(RecordOf(file.entry).nMode));
}

const ScanLogTexts& CPosixWalkHost::LogTexts() const {
  return m_settings.bDryRun ? DryRunScanLogTexts() : StandardScanLogTexts();
}
