#include "scan/WalkHost_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
    if (statx(dirFd, empty ? "" : name, at, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MNT_ID, &sx) ==
        0) {
      seen.mode = sx.stx_mode;
      seen.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      seen.inode = sx.stx_ino;
      seen.size = sx.stx_size;
      seen.bMountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
      seen.mount = seen.bMountKnown ? sx.stx_mnt_id : 0;
      return true;
    }
    if (errno != ENOSYS) return false;
    s_bNoStatx.store(true, std::memory_order_relaxed);
  }
  struct stat st;
  if (fstatat(dirFd, empty ? "" : name, &st, at & ~AT_NO_AUTOMOUNT) != 0) return false;
  seen = Seen{st.st_mode, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::uint64_t>(st.st_size), 0, false};
  return true;
}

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
  std::size_t Held() const { return m_held; }

  void Enter(class CPosixFolder* folder) { m_chain.push_back(folder); }
  void Leave(class CPosixFolder* folder) {
    auto at = std::find(m_chain.rbegin(), m_chain.rend(), folder);
    if (at != m_chain.rend()) m_chain.erase(std::next(at).base());
  }
  void Closed() { --m_held; }
  // FOLDER has just opened its descriptor: the outermost others give theirs back until the
  // bound holds.
  void Opened(const class CPosixFolder* folder);

 private:
  int m_rootFd;
  Seen m_root;
  std::size_t m_limit;
  std::size_t m_held = 0;
  std::vector<class CPosixFolder*> m_chain;
};

// An open folder of the walk: where it is (its parent and its name there), what it is, and its
// descriptor while it holds one.
class CPosixFolder : public CFolder {
 public:
  CPosixFolder(CPosixFolderPool& pool, const CPosixFolder* parent, std::string_view name, const Seen& seen, CFd fd)
      : m_pool(pool), m_parent(parent), m_name(name), m_seen(seen), m_fd(std::move(fd)),
        m_depth(parent ? parent->m_depth + 1 : 0) {
    m_pool.Enter(this);
    if (m_fd.IsValid()) m_pool.Opened(this);
  }
  ~CPosixFolder() override {
    if (m_fd.IsValid()) m_pool.Closed();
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
  Seen m_seen;
  mutable CFd m_fd;
  mutable int m_error = 0;
  std::size_t m_depth;
};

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
// read of the folder ahead (NODE) stands in for the reading and the looks, and is replayed in the
// same order, with the same errors.
class CPosixListing : public CListing {
 public:
  CPosixListing(CPosixWalkHost& host, const CPosixFolder& folder, const Seen& root, std::string shownFolder,
                char separator, CWalkAhead* ahead, std::shared_ptr<CAheadNode> node, CListing*& innermost)
      : m_host(host), m_folder(folder), m_root(root), m_shownFolder(std::move(shownFolder)), m_separator(separator),
        m_ahead(ahead), m_node(std::move(node)), m_innermost(innermost), m_pOuter(innermost) {
    m_innermost = this;
  }
  ~CPosixListing() override {
    if (m_ahead) m_ahead->Finish(m_node);
    m_innermost = m_pOuter;
  }
  CPosixListing(const CPosixListing&) = delete;
  CPosixListing& operator=(const CPosixListing&) = delete;

  // Reads the names; false when the folder cannot be listed at all (and says so).
  bool Read() {
    const int fd = m_folder.Fd();
    if (fd < 0) return Fail(m_folder.Error());
    if (m_ahead && m_node) {
      int error = 0;
      m_scan = m_ahead->Take(m_node, fd, m_folder.What(), error, [] { return g_bCancelled != 0; });
      if (!m_scan) return Fail(error);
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
    while (m_at < m_names.size()) {
      const char* name = m_names.c_str() + m_at;
      const std::size_t length = std::strlen(name);
      m_at += length + 1;
      const AheadEntry* ahead =
          m_scan && m_index < m_scan->entries.size() ? &m_scan->entries[m_index] : nullptr;
      ++m_index;
      if (length == 0 || length >= sizeof m_entry.szOpenName) continue;
      const int fd = m_folder.Fd();
      if (fd < 0) return Stop(m_folder.Error());
      Seen seen;
      bool looked;
      if (ahead && ahead->bLooked) {
        seen = ahead->seen;
        looked = ahead->nLookError == 0;
        errno = ahead->nLookError;
      } else {
        looked = LookAt(fd, name, false, seen);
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
      // A mount point, or a file or folder bound over from elsewhere: another mount.
      if (!OnMount(seen, m_root)) continue;
      PosixEntry& record = m_entry;
      record.bVolumeAttributes = false;
      if (S_ISDIR(seen.mode)) {
        entry.kind = EntryKind::Folder;
        entry.dwAttributes = kAttrNormal;
        entry.nSize = 0;
      } else if (S_ISREG(seen.mode)) {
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
  std::string m_shownFolder;
  char m_separator;
  std::string m_names;  // each name followed by a zero
  std::size_t m_at = 0;
  CWalkAhead* m_ahead;
  std::shared_ptr<CAheadNode> m_node;
  CListing*& m_innermost;
  CListing* m_pOuter;
  std::unique_ptr<CAheadScan> m_scan;  // what was read ahead, m_index its entry at m_at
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
  CFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.IsValid()) return errno;
  DIR* dir = fdopendir(copy.Get());
  if (dir == nullptr) return errno;
  (void)copy.Release();  // the stream owns it now
  rewinddir(dir);
  for (;;) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) {
      readError = errno;
      break;
    }
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (d->d_type == DT_LNK) continue;  // links are never followed, nor listed
    names.append(name, std::strlen(name) + 1);
  }
  closedir(dir);
  return 0;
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
    m_ahead = std::make_unique<CWalkAhead>(m_rootFd, m_pool->Root(), m_settings.nWorkers, admit);
    if (m_ahead->Workers() == 0) m_ahead.reset();
  }
  WalkFolder(*this, options, m_shownRoot.c_str());
  m_opening.reset();
  m_ahead.reset();
}

bool CPosixWalkHost::IsCancelled() { return g_bCancelled != 0; }

void CPosixWalkHost::NotExamined(const char* path, const char* reason) {
  if (m_settings.notExamined) m_settings.notExamined(path, reason);
}

void CPosixWalkHost::NoteTooDeep(const char* path) { NotExamined(path, texts::kOfflineTooDeep); }

std::unique_ptr<CFolder> CPosixWalkHost::OpenRoot(const char* path) {
  if (!m_bRootKnown || m_shownRoot != path) return nullptr;
  Seen seen;
  int error = 0;
  CFd fd = OpenFolderAt(m_rootFd, ".", m_pool->Root(), m_pool->Root().inode, seen, error);
  if (!fd.IsValid()) {
    NotExamined(path, std::strerror(error));
    return nullptr;
  }
  if (m_settings.pMemory && !m_settings.pMemory->walkedFolders.insert({seen.device, seen.inode}).second)
    return nullptr;  // walked already, from another ROOT
  if (m_ahead) m_opening = m_ahead->Root();
  return std::make_unique<CPosixFolder>(*m_pool, nullptr, ".", seen, std::move(fd));
}

std::unique_ptr<CFolder> CPosixWalkHost::OpenSubfolder(const CFolder& parent, const DirEntry& listed, const char* path) {
  const auto& folder = static_cast<const CPosixFolder&>(parent);
  const PosixEntry& entry = RecordOf(listed);
  const int parentFd = folder.Fd();
  Seen seen;
  int error = folder.Error();
  CFd fd;
  if (parentFd >= 0) fd = OpenFolderAt(parentFd, entry.szOpenName, m_pool->Root(), entry.nIndex, seen, error);
  if (!fd.IsValid()) {
    // Gone since it was listed: nothing is left to examine.
    if (error != ENOENT) NotExamined(path, std::strerror(error));
    return nullptr;
  }
  if (m_settings.pMemory && !m_settings.pMemory->walkedFolders.insert({seen.device, seen.inode}).second)
    return nullptr;
  if (m_ahead && m_pInnermost)
    m_opening = m_ahead->Child(static_cast<CPosixListing*>(m_pInnermost)->Node(), entry.szOpenName);
  return std::make_unique<CPosixFolder>(*m_pool, &folder, entry.szOpenName, seen, std::move(fd));
}

std::unique_ptr<CListing> CPosixWalkHost::OpenListing(CFolder& folder, const char* path) {
  const auto& f = static_cast<const CPosixFolder&>(folder);
  // The folder just opened is the one read ahead for it, when it is that very folder.
  std::shared_ptr<CAheadNode> node = std::move(m_opening);
  if (node && !m_ahead->Matches(node, f.What().inode)) {
    m_ahead->Finish(node);
    node.reset();
  }
  auto listing = std::make_unique<CPosixListing>(*this, f, m_pool->Root(),
                                                 path,
                                                 m_settings.cSeparator, m_ahead.get(), std::move(node), m_pInnermost);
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
  if (ahead && ahead->bExamined && (ahead->nExamineError != 0 || (!ahead->verdict.bInfected && !ahead->verdict.bViral))) {
    // Examined ahead and clean (or not to be read): as the walk would have found it. A file found
    // infected or viral is examined again below, right before the walk acts on it.
    error = ahead->nExamineError;
    v = ahead->verdict;
    seen.st_nlink = static_cast<nlink_t>(ahead->nLinks);
  } else {
    v = ExamineFileAt(named, &error, &seen);
  }
  if (error != 0) {
    NotExamined(file.pszPath, std::strerror(error));
    return {};
  }
  if (!v.bInfected && !v.bViral && seen.st_nlink > 1 && m_settings.pMemory)
    m_settings.pMemory->settledFiles.insert(key);
  return {v.bInfected, v.bViral};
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
  const RepairResult r = RepairFileAt(Named(file), m_settings.bDryRun, Witness(file, false));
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
