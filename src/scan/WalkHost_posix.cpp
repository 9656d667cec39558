#include "scan/WalkHost_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include "infection/InfectionFiles_posix.h"
#include "run/RunState.h"
#include "run/Texts.h"
#include "scan/ShownName.h"
#include "scan/WalkAhead_posix.h"


// A folder of the walk: the folder itself (Folders_posix.h), its path as the walk shows it, and
// with workers the place that stands for it among what they read ahead, what they read of it (until
// its listing is made from that), and the entry of it the walk is at (while it is listed).
class CWalkFolder : public CFolder, public CPosixFolder {
 public:
  CWalkFolder(CPosixFolderPool& pool, const CWalkFolder* parent, std::string_view name, std::string_view shown,
              const InodeSeen& seen, CFd fd, CWalkAhead* ahead, std::shared_ptr<AheadNode> node,
              std::unique_ptr<FolderReading> reading)
      : CPosixFolder(pool, parent, name, seen, std::move(fd)), m_shown(shown), m_ahead(ahead),
        m_node(std::move(node)), m_reading(std::move(reading)) {}
  ~CWalkFolder() override {
    if (!m_ahead) return;
    // A folder opened and never listed (the walk found it above itself) leaves its reading.
    if (!m_bListed) m_ahead->StopReadingBelow(m_node);
    if (m_reading) m_ahead->Retire(std::move(m_reading));
    m_ahead->Retire(std::move(m_node));
  }

  // Its path as the walk shows it.
  const std::string& Shown() const { return m_shown; }
  CWalkAhead* Ahead() const { return m_ahead; }
  const std::shared_ptr<AheadNode>& Node() const { return m_node; }
  // Its listing begins: what the workers read of it, which the listing is made from (null when
  // they read none).
  std::unique_ptr<FolderReading> BeginListing() {
    m_bListed = true;
    return std::move(m_reading);
  }
  // What was examined ahead of the file NAME, the entry its listing gave last, or null.
  const ReadEntry* AheadEntryOf(const char* name) const {
    return m_pAheadEntry && std::strcmp(m_pAheadName, name) == 0 ? m_pAheadEntry : nullptr;
  }
  void SetAheadEntry(const ReadEntry* entry, const char* name = "") const {
    m_pAheadEntry = entry;
    m_pAheadName = name;
  }

 private:
  std::string m_shown;
  CWalkAhead* m_ahead;
  std::shared_ptr<AheadNode> m_node;
  std::unique_ptr<FolderReading> m_reading;
  bool m_bListed = false;
  mutable const ReadEntry* m_pAheadEntry = nullptr;
  mutable const char* m_pAheadName = "";
};

namespace {

const CWalkFolder& FolderOf(const FileEntry& file) { return static_cast<const CWalkFolder&>(file.folder); }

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

// A folder's listing: the folder read whole when it is opened (ReadFolder: its names and a look
// at each entry, so that no descriptor is held while the walk is below it), or what the workers
// read of it ahead. Its entries are handed out in listing order, each as its look found it, with
// the same errors; a large file examined ahead is looked at again as the walk meets it, and its
// verdict used only when it is the same file, unchanged since.
class CPosixListing : public CListing {
 public:
  CPosixListing(CPosixWalkHost& host, CWalkFolder& folder, const InodeSeen& root, char separator)
      : m_host(host), m_folder(folder), m_root(root), m_shownFolder(folder.Shown()), m_separator(separator) {}
  ~CPosixListing() override {
    m_folder.SetAheadEntry(nullptr);
    if (CWalkAhead* ahead = m_folder.Ahead()) {
      ahead->StopReadingBelow(m_folder.Node());
      if (m_reading) ahead->Retire(std::move(m_reading));
    }
  }
  CPosixListing(const CPosixListing&) = delete;
  CPosixListing& operator=(const CPosixListing&) = delete;

  // Reads the folder, unless the workers have; false when it cannot be listed at all (and says so).
  bool Read() {
    const int fd = m_folder.Fd();
    if (fd < 0) return Fail(m_folder.Error());
    m_reading = m_folder.BeginListing();
    if (!m_reading) {
      // With workers the walk reads it as they do, its large files examined with it, so that a
      // file is examined the same number of times whoever reads its folder.
      m_reading = std::make_unique<FolderReading>();
      m_reading->self = m_folder.Stat();
      const bool examine = m_folder.Ahead() != nullptr;
      const int error = ReadFolder(fd, m_root, *m_reading, [] { return g_bCancelled != 0; }, examine, true);
      if (error != 0) return Fail(error);
      // Not read ahead (or no longer as it was): the workers go on below it.
      if (CWalkAhead* ahead = m_folder.Ahead(); ahead && m_folder.Node()) ahead->Adopt(m_folder.Node(), *m_reading);
    }
    // Part of the folder could not be read: what was read is walked, the folder is told.
    if (m_reading->nReadError != 0) Fail(m_reading->nReadError);
    return true;
  }

  bool Next(DirEntry& entry) override {
    m_folder.SetAheadEntry(nullptr);
    const std::string& names = m_reading->names;
    while (!m_restored.empty() || m_index < m_reading->entries.size()) {
      // The files given back from a private folder left behind come first, as they are found.
      std::string restored;
      const char* name;
      const ReadEntry* read = nullptr;
      if (!m_restored.empty()) {
        restored = std::move(m_restored.back());
        m_restored.pop_back();
        name = restored.c_str();
      } else {
        read = &m_reading->entries[m_index++];
        name = names.c_str() + read->nName;
      }
      const std::size_t length = std::strlen(name);
      if (length == 0 || length >= sizeof m_entry.szOpenName) continue;
      const int fd = m_folder.Fd();
      if (fd < 0) return Stop(m_folder.Error());
      InodeSeen seen;
      bool looked;
      if (read && read->bLooked && !read->bExamined) {
        seen = read->seen;
        looked = read->nLookError == 0;
        errno = read->nLookError;
      } else {
        // Not looked at yet (the reading was stopped), given back, or a file examined ahead: that
        // is looked at again now, and what was found of it stands only while it is the same
        // file, unchanged.
        looked = StatAt(fd, name, seen);
        if (read && (!read->bExamined || !looked || !SameUnchanged(seen, read->seen))) read = nullptr;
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
      if (!IsOnRootMount(seen, m_root)) {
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
      m_folder.SetAheadEntry(read && read->bExamined ? read : nullptr, record.szOpenName);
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
    m_index = m_reading->entries.size();
    return Fail(error);
  }

  CPosixWalkHost& m_host;
  CWalkFolder& m_folder;
  const InodeSeen& m_root;
  const std::string& m_shownFolder;  // the folder's own, which outlives its listing
  char m_separator;
  std::unique_ptr<FolderReading> m_reading;  // m_index: the entry Next comes to
  std::size_t m_index = 0;
  PosixEntry m_entry;
  std::vector<std::string> m_restored;  // given back from a private folder, not yet handed out
};

PosixFile PosixFileOf(const FileEntry& file) {
  const CPosixFolder& folder = FolderOf(file);
  return {folder.Fd(), RecordOf(file.entry).szOpenName, static_cast<dev_t>(folder.Stat().device),
          static_cast<ino_t>(RecordOf(file.entry).nIndex)};
}

}  // namespace

const ScanLogTexts& DryRunScanLogTexts() {
  static const ScanLogTexts kTexts = {texts::kDryFileRepaired, texts::kDryFileDeletedUnrepairable,
                                      texts::kDryFileNeither, texts::kDryViralDeleted, texts::kDryViralNotDeleted};
  return kTexts;
}

CPosixWalkHost::CPosixWalkHost(int rootFd, const PosixWalkSettings& settings)
    : m_rootFd(rootFd), m_settings(settings) {
  InodeSeen root;
  m_bRootKnown = StatAt(m_rootFd, "", root) && S_ISDIR(root.mode);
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
                                           m_settings.bMoreWhenCold, m_excludes.empty() ? std::function<bool(std::string_view)>() : admit);
    if (m_ahead->Workers() == 0) m_ahead.reset();
    if (m_ahead) m_ahead->KeepDescriptors(m_settings.nAheadDescriptors);
    m_pool->SetSink(m_ahead.get());
  }
  WalkFolder(*this, options, m_shownRoot.c_str());
  m_pool->SetSink(nullptr);
  m_ahead.reset();
}

bool CPosixWalkHost::IsCancelled() { return g_bCancelled != 0; }

void CPosixWalkHost::NotExamined(const char* path, const char* reason) {
  if (m_settings.notExamined) m_settings.notExamined(path, reason);
}

void CPosixWalkHost::NoteTooDeep(const char* path) { NotExamined(path, texts::kOfflineTooDeep); }

std::unique_ptr<CFolder> CPosixWalkHost::OpenRoot(const char* path) {
  if (!m_bRootKnown || m_shownRoot != path) return nullptr;
  std::shared_ptr<AheadNode> node = m_ahead ? m_ahead->Root() : nullptr;
  std::unique_ptr<FolderReading> reading =
      node ? m_ahead->Claim(node, [] { return g_bCancelled != 0; }) : nullptr;
  return OpenFolder(nullptr, ".", m_pool->Root().inode, path, std::move(node), std::move(reading));
}

std::unique_ptr<CFolder> CPosixWalkHost::OpenSubfolder(const CFolder& parent, const DirEntry& listed, const char* path) {
  const auto& folder = static_cast<const CWalkFolder&>(parent);
  const PosixEntry& entry = RecordOf(listed);
  std::shared_ptr<AheadNode> node;
  std::unique_ptr<FolderReading> reading;
  if (m_ahead) reading = m_ahead->ClaimChild(folder.Node(), entry.szOpenName, node, [] { return g_bCancelled != 0; });
  return OpenFolder(&folder, entry.szOpenName, entry.nIndex, path, std::move(node), std::move(reading));
}

std::unique_ptr<CFolder> CPosixWalkHost::OpenFolder(const CWalkFolder* parent, const char* name, std::uint64_t inode,
                                                    const char* path, std::shared_ptr<AheadNode> node,
                                                    std::unique_ptr<FolderReading> reading) {
  InodeSeen seen;
  int error = 0;
  CFd fd;
  if (reading && reading->fd.IsValid()) {
    // The worker's descriptor of the folder, looked at now as the walk's own open would be: the
    // very folder the listing gave, unchanged since the worker read it (no entry added, removed
    // or renamed: each moves the folder's change time on).
    if (StatAt(reading->fd.Get(), "", seen) && S_ISDIR(seen.mode) && IsOnRootMount(seen, m_pool->Root()) &&
        seen.inode == inode && SameUnchanged(seen, reading->self))
      fd = std::move(reading->fd);
    else
      reading->fd.Reset();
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
    if (node) m_ahead->StopReadingBelow(node);
    // Gone since it was listed: nothing is left to examine (the ROOT is always told).
    if (error != ENOENT || !parent) NotExamined(path, std::strerror(error));
    return nullptr;
  }
  if (m_settings.pMemory && !m_settings.pMemory->walkedFolders.insert({seen.device, seen.inode}).second) {
    if (node) m_ahead->StopReadingBelow(node);
    return nullptr;  // walked already (from another ROOT)
  }
  if (reading && !SameUnchanged(seen, reading->self)) {
    // Not what the worker read, or changed since: the walk reads it itself.
    m_ahead->Reject(node);
    reading.reset();
  }
  // The folder carries what was read of it to its listing.
  return std::make_unique<CWalkFolder>(*m_pool, parent, parent ? name : ".", path, seen, std::move(fd), m_ahead.get(),
                                       std::move(node), std::move(reading));
}

std::unique_ptr<CListing> CPosixWalkHost::OpenListing(CFolder& folder, const char*) {
  auto listing = std::make_unique<CPosixListing>(*this, static_cast<CWalkFolder&>(folder), m_pool->Root(),
                                                 m_settings.cSeparator);
  if (!listing->Read()) return nullptr;
  return listing;
}

bool CPosixWalkHost::GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) {
  const InodeSeen& seen = static_cast<const CWalkFolder&>(folder).Stat();
  // Every folder walked lies on the ROOT's mount; the inode tells them apart.
  identity.volume = static_cast<std::uint32_t>(seen.device ^ (seen.device >> 32));
  identity.index = seen.inode;
  return true;
}

void CPosixWalkHost::ShowStatus(const char* path) {
  if (m_settings.showStatus) m_settings.showStatus(path);
}

namespace {

// A listed file opened for its examination by the walk, or one a worker examined ahead and found
// clean (or could not read), whose verdict stands without a read of its own.
class CPosixExaminedFile : public CExaminedFile {
 public:
  explicit CPosixExaminedFile(const PosixFile& file) : m_file(std::in_place, file) {}
  explicit CPosixExaminedFile(const ReadEntry& ahead) : m_pAheadEntry(&ahead) {}

  CByteSource* Bytes() override { return m_file ? m_file->Bytes() : nullptr; }
  std::uint32_t Size() const override { return m_file ? m_file->Size() : 0; }
  // The errno of the open that failed while the file was there, or 0.
  int OpenError() const { return m_file ? m_file->OpenError() : 0; }
  bool Opened() const { return !m_file || m_file->Opened(); }
  // What the worker found, when it examined the file ahead.
  const ReadEntry* AheadEntry() const { return m_pAheadEntry; }
  // The errno of the examination's failed open or read, or 0.
  int Error() const { return m_pAheadEntry ? m_pAheadEntry->nExamineError : m_file->ReadError(); }
  std::uint64_t Links() const {
    return m_pAheadEntry ? m_pAheadEntry->nLinks : static_cast<std::uint64_t>(m_file->Status().st_nlink);
  }

 private:
  std::optional<CFileToExamine> m_file;
  const ReadEntry* m_pAheadEntry = nullptr;
};

bool Clean(const ImageVerdict& v) { return !v.bInfected && !v.bViral && !v.bRepairUnfinished; }

}  // namespace

std::unique_ptr<CExaminedFile> CPosixWalkHost::OpenToExamine(const FileEntry& file) {
  if (!ExaminedBySize(file.entry.nSize)) return nullptr;  // judged by its size alone
  const std::pair<std::uint64_t, std::uint64_t> key{FolderOf(file).Stat().device, RecordOf(file.entry).nIndex};
  if (m_settings.pMemory && m_settings.pMemory->settledFiles.count(key)) return nullptr;  // another link to it
  const PosixFile located = PosixFileOf(file);
  if (located.dirFd < 0) {
    NotExamined(file.pszPath, std::strerror(FolderOf(file).Error()));
    return nullptr;
  }
  const ReadEntry* ahead = FolderOf(file).AheadEntryOf(RecordOf(file.entry).szOpenName);
  // Examined ahead and clean (or not to be read): as the walk would have found it. A file found
  // infected or viral is examined again, right before the walk acts on it.
  if (ahead && ahead->bExamined && (ahead->nExamineError != 0 || Clean(ahead->verdict)))
    return std::make_unique<CPosixExaminedFile>(*ahead);
  auto opened = std::make_unique<CPosixExaminedFile>(located);
  if (OutOfDescriptors(opened->OpenError())) {
    m_pool->GiveBackAllBut(&FolderOf(file));  // and once more, as a folder's open is
    opened = std::make_unique<CPosixExaminedFile>(PosixFileOf(file));
  }
  if (!opened->Opened()) {
    // Gone or replaced since it was listed is no failure: there is nothing left to examine.
    if (opened->OpenError() != 0) NotExamined(file.pszPath, std::strerror(opened->OpenError()));
    return nullptr;
  }
  return opened;
}

FileVerdict CPosixWalkHost::Judge(const FileEntry& file, CExaminedFile& opened, const ImageVerdict& read) {
  const auto& examined = static_cast<const CPosixExaminedFile&>(opened);
  if (const int error = examined.Error(); error != 0) {
    NotExamined(file.pszPath, std::strerror(error));
    return {};
  }
  const ImageVerdict& v = examined.AheadEntry() ? examined.AheadEntry()->verdict : read;
  if (Clean(v) && examined.Links() > 1 && m_settings.pMemory)
    m_settings.pMemory->settledFiles.insert({FolderOf(file).Stat().device, RecordOf(file.entry).nIndex});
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
  // The volume's own attributes stay on the file while it is repaired, so that a run ended
  // during the repair leaves them in place: neither ntfs-3g nor the kernel's FAT driver keeps a
  // writer out for them (FAT's read-only is the missing write bit, which the repair gives and
  // takes back itself at its open). ntfs-3g adds the archive bit to a file written; the sequence
  // sets the kept attributes back after the repair. Only where the open is refused are they
  // cleared, as on Windows, for a second try.
  // A repair that cannot open the file changes nothing, and leaves errno as its open set it.
  const auto outOfMeans = [](const RepairResult& r) {
    return r.reason == RepairReason::OpenFailed && (OutOfDescriptors(errno) || errno == ENOMEM);
  };
  errno = 0;
  RepairResult r = RepairFileAt(PosixFileOf(file), m_settings.bDryRun, Witness(file, false));
  if (outOfMeans(r)) {
    // Out of descriptors (a low ulimit -n): the walk's other folders give theirs back, and the
    // repair is tried once more.
    m_pool->GiveBackAllBut(&FolderOf(file));
    errno = 0;
    r = RepairFileAt(PosixFileOf(file), m_settings.bDryRun, Witness(file, false));
    if (outOfMeans(r) && m_settings.notRepaired) m_settings.notRepaired(file.pszPath, std::strerror(errno));
  }
  if (r.reason == RepairReason::OpenFailed && (errno == EACCES || errno == EPERM) &&
      RecordOf(file.entry).bVolumeAttributes && !m_settings.bDryRun && file.entry.dwAttributes != kAttrNormal &&
      file.entry.dwAttributes != 0 && SetWindowsAttributesAt(PosixFileOf(file), kAttrNormal)) {
    errno = 0;
    r = RepairFileAt(PosixFileOf(file), m_settings.bDryRun, Witness(file, false));
  }
  if (r.Succeeded()) Foresee(file, false);
  // Its other links now name a repaired file (or, in a dry run, one that would be).
  if (r.Succeeded() && !r.bViralAfter && m_settings.pMemory)
    m_settings.pMemory->settledFiles.insert({FolderOf(file).Stat().device, RecordOf(file.entry).nIndex});
  return r;
}

DeleteOutcome CPosixWalkHost::ForceDeleteFile(const FileEntry& file, DeleteGround) {
  // As on Windows, the attributes are cleared first (the sequence sets them back when the file
  // stays). What is deleted is the inode that was examined: DeleteFileAt checks it in a private
  // folder, where no other user can swap another file in.
  if (RecordOf(file.entry).bVolumeAttributes && !m_settings.bDryRun)
    (void)SetWindowsAttributesAt(PosixFileOf(file), kAttrNormal);
  const bool deleted = DeleteFileAt(PosixFileOf(file), m_settings.bDryRun, Witness(file, true));
  if (deleted) Foresee(file, true);
  return deleted ? DeleteOutcome::Deleted : DeleteOutcome::NotDeleted;
}

void CPosixWalkHost::SetAttributes(const FileEntry& file, std::uint32_t attributes) {
  if (m_settings.bDryRun) return;
  // The volume's own attributes are written as they are: the kept ones set back after the
  // repair (ntfs-3g enforces none of them, but adds the archive bit to a file written, as the
  // Windows program's setting back takes away again), or after a deletion that did not happen.
  if (RecordOf(file.entry).bVolumeAttributes) (void)SetWindowsAttributesAt(PosixFileOf(file), attributes);
  // The repair gives a file the write permission it needs itself and takes it back; what is
  // left here is to make sure a file gets its own mode back when the kept attributes are set
  // (nothing is written when it has).
  if (attributes == kAttrNormal || (RecordOf(file.entry).nMode & S_IWUSR) != 0) return;
  SetModeAt(PosixFileOf(file), static_cast<mode_t>(RecordOf(file.entry).nMode));
}

const ScanLogTexts& CPosixWalkHost::LogTexts() const {
  return m_settings.bDryRun ? DryRunScanLogTexts() : StandardScanLogTexts();
}
