#include "offline/OfflineWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "infection/InfectionImage.h"
#include "offline/Progress.h"
#include "run/RunState.h"
#include "run/Texts.h"

// An open folder: its descriptor (owned by its DIR stream) and the last entry it returned.
class COfflineListing : public CListing {
 public:
  COfflineListing(COfflineHost& host, DIR* dir, std::string folder)
      : m_host(host), m_dir(dir), m_strFolder(std::move(folder)) {
    m_host.m_listings.push_back(this);
  }
  ~COfflineListing() override {
    m_host.m_listings.pop_back();
    closedir(m_dir);
  }
  COfflineListing(const COfflineListing&) = delete;
  COfflineListing& operator=(const COfflineListing&) = delete;

  bool Next(DirEntry& entry) override {
    m_host.ForgetCurrentFile();
    m_bHaveCurrent = false;
    const int fd = dirfd(m_dir);
    for (;;) {
      dirent* d = readdir(m_dir);
      if (d == nullptr) return false;
      const char* name = d->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (d->d_type == DT_LNK) continue;  // links are never followed, nor listed
      std::size_t length = strnlen(name, sizeof m_szName);
      if (length == 0 || length >= sizeof m_szName) continue;
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since it was listed
      // A mount point, or a file bound over from elsewhere: another file system.
      if (st.st_dev != m_host.m_rootStat.st_dev) continue;
      if (S_ISDIR(st.st_mode)) {
        entry.dwAttributes = kAttrDirectory;
        entry.nSize = 0;
      } else if (S_ISREG(st.st_mode)) {
        // Nobody may write the file: the counterpart of the read-only attribute.
        entry.dwAttributes = (st.st_mode & 0222) == 0 ? kAttrReadOnly : kAttrNormal;
        entry.nSize = static_cast<std::uint64_t>(st.st_size);
      } else {
        continue;  // links, devices, pipes and sockets are not files of a Windows volume
      }
      std::memcpy(m_szName, name, length + 1);
      // The walk shows and joins the name; control characters never reach the log or terminal.
      std::memcpy(entry.szName, name, length + 1);
      SanitiseName(entry.szName);
      std::memcpy(m_szShownName, entry.szName, length + 1);
      m_stat = st;
      m_bHaveCurrent = true;
      return true;
    }
  }

  int Fd() const { return dirfd(m_dir); }
  const std::string& Folder() const { return m_strFolder; }
  bool HaveCurrent() const { return m_bHaveCurrent; }
  const char* Name() const { return m_szName; }
  const char* ShownName() const { return m_szShownName; }
  const struct stat& Stat() const { return m_stat; }

  // True when PATH is this folder + separator + the current entry's shown name.
  bool NamesCurrent(std::string_view path, char separator) const {
    if (!m_bHaveCurrent) return false;
    const std::size_t folder = m_strFolder.size();
    const std::size_t name = std::strlen(m_szShownName);
    return path.size() == folder + 1 + name && path.compare(0, folder, m_strFolder) == 0 &&
           path[folder] == separator && path.compare(folder + 1, name, m_szShownName) == 0;
  }

 private:
  COfflineHost& m_host;
  DIR* m_dir;
  std::string m_strFolder;
  char m_szName[256] = {};       // the name on the volume
  char m_szShownName[256] = {};  // the name as the walk shows it
  struct stat m_stat = {};
  bool m_bHaveCurrent = false;
};

namespace {

bool EndsWithPattern(std::string_view pattern, char separator, std::string_view& folder) {
  constexpr std::string_view kAll = "*.*";
  if (pattern.size() < kAll.size() + 1) return false;
  if (pattern.substr(pattern.size() - kAll.size()) != kAll) return false;
  if (pattern[pattern.size() - kAll.size() - 1] != separator) return false;
  folder = pattern.substr(0, pattern.size() - kAll.size() - 1);
  return true;
}

// Opens a listing of the folder DIRFD/NAME (NAME "." for DIRFD itself): a real folder, reached
// through no link, on DEVICE and, when INODE is given, the very folder the parent listed.
DIR* OpenFolderAt(int dirFd, const char* name, dev_t device, const ino_t* inode) {
  CFd fd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsValid()) return nullptr;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device) return nullptr;
  if (inode && st.st_ino != *inode) return nullptr;
  DIR* dir = fdopendir(fd.Get());
  if (dir) fd.Release();
  return dir;
}

}  // namespace

const ScanLogTexts& DryRunScanLogTexts() {
  static const ScanLogTexts kTexts = {texts::kDryFileRepaired, texts::kDryFileDeletedUnrepairable,
                                      texts::kDryFileNeither, texts::kDryViralDeleted, texts::kDryViralNotDeleted};
  return kTexts;
}

COfflineHost::COfflineHost(int rootFd, const OfflineWalkSettings& settings)
    : m_rootFd(rootFd), m_settings(settings) {
  m_bRootKnown = fstat(m_rootFd, &m_rootStat) == 0 && S_ISDIR(m_rootStat.st_mode);
}

COfflineHost::~COfflineHost() = default;

void COfflineHost::Walk() {
  if (!m_bRootKnown) return;
  WalkOptions options;
  options.cSeparator = m_settings.cSeparator;
  // The excluded prefixes are tested in OpenListing, so that any number of them can be given.
  WalkFolder(*this, options, m_settings.strFolder.c_str());
}

bool COfflineHost::IsCancelled() { return g_bCancelled != 0; }

std::unique_ptr<CListing> COfflineHost::OpenListing(const char* pattern) {
  std::string_view folder;
  if (!m_bRootKnown || !EndsWithPattern(pattern, m_settings.cSeparator, folder)) return nullptr;
  for (const std::string& excluded : m_settings.excludes)
    if (IsExcludedFolder(folder, excluded)) return nullptr;

  DIR* dir = nullptr;
  if (m_listings.empty()) {
    // The ROOT itself.
    if (folder != m_settings.strFolder) return nullptr;
    dir = OpenFolderAt(m_rootFd, ".", m_rootStat.st_dev, &m_rootStat.st_ino);
  } else {
    // A subfolder: the walk descends into the entry the innermost listing has just returned.
    const COfflineListing* parent = m_listings.back();
    if (!parent->NamesCurrent(folder, m_settings.cSeparator) || !S_ISDIR(parent->Stat().st_mode)) return nullptr;
    dir = OpenFolderAt(parent->Fd(), parent->Name(), m_rootStat.st_dev, &parent->Stat().st_ino);
  }
  if (dir == nullptr) return nullptr;
  return std::make_unique<COfflineListing>(*this, dir, std::string(folder));
}

bool COfflineHost::GetFolderIdentity(const char* folder, FolderIdentity& identity) {
  const struct stat* st = nullptr;
  if (m_listings.empty()) {
    if (m_bRootKnown && m_settings.strFolder == folder) st = &m_rootStat;
  } else if (m_listings.back()->NamesCurrent(folder, m_settings.cSeparator)) {
    st = &m_listings.back()->Stat();
  }
  if (st == nullptr) return false;
  // Every folder walked lies on the ROOT's file system; the inode tells them apart.
  identity.volume = static_cast<std::uint32_t>(st->st_dev ^ (static_cast<std::uint64_t>(st->st_dev) >> 32));
  identity.index = static_cast<std::uint64_t>(st->st_ino);
  return true;
}

const COfflineListing* COfflineHost::CurrentFile(const char* path) const {
  if (m_listings.empty() || path == nullptr) return nullptr;
  const COfflineListing* listing = m_listings.back();
  if (!listing->NamesCurrent(path, m_settings.cSeparator) || !S_ISREG(listing->Stat().st_mode)) return nullptr;
  return listing;
}

const FileVerdict* COfflineHost::Verdict(const char* path) {
  const COfflineListing* file = CurrentFile(path);
  if (file == nullptr) return nullptr;
  if (!m_bVerdictValid) {
    ExamineFileAt(file->Fd(), file->Name(), m_rootStat.st_dev, m_verdict);
    m_bVerdictValid = true;
    m_modeKept = m_verdict.mode & 07777;
  }
  return &m_verdict;
}

void COfflineHost::ForgetCurrentFile() {
  m_bVerdictValid = false;
  m_bLookAgain = false;
  m_bPredictedRepair = false;
  m_bPredictedViralAfter = false;
}

void COfflineHost::ShowStatus(const char* path) {
  if (m_settings.pProgress) m_settings.pProgress->Show(path, g_counters.nScanned + 1);
}

bool COfflineHost::IsFileInfected(const char* path, char* nameBuffer) {
  const FileVerdict* verdict = Verdict(path);
  const bool infected = verdict && verdict->bInfected;
  FillVirusName(nameBuffer, kPathBuffer, infected);
  return infected;
}

bool COfflineHost::RepairInfectedFile(const char* path) {
  const COfflineListing* file = CurrentFile(path);
  const FileVerdict* verdict = Verdict(path);
  if (file == nullptr || verdict == nullptr) return false;
  bool viralAfter = false;
  const bool repaired = RepairFileAt(file->Fd(), file->Name(), *verdict, m_settings.bDryRun, &viralAfter);
  if (m_settings.bDryRun) {
    // The file is unchanged; the viral test that follows answers for the file as repaired.
    m_bPredictedRepair = repaired;
    m_bPredictedViralAfter = viralAfter;
  } else {
    // Whatever happened, the viral test that follows looks at the file as it now is.
    m_bLookAgain = true;
  }
  return repaired;
}

bool COfflineHost::IsViralFile(const char* path) {
  const COfflineListing* file = CurrentFile(path);
  const FileVerdict* verdict = Verdict(path);
  if (file == nullptr || verdict == nullptr) return false;
  if (m_bPredictedRepair) return m_bPredictedViralAfter;
  if (!m_bLookAgain) return verdict->bViral;

  // After a repair: a fresh look at the file (one more open, for infected files only).
  m_bLookAgain = false;
  FileVerdict now;
  ExamineFileAt(file->Fd(), file->Name(), m_rootStat.st_dev, now);
  // Unreadable now, or another file took its name: nothing more is done to it.
  if (!now.bExamined || now.device != m_verdict.device || now.inode != m_verdict.inode) {
    m_verdict.bViral = false;
    return false;
  }
  m_verdict = now;
  return m_verdict.bViral;
}

bool COfflineHost::ForceDeleteFile(const char* path) {
  const COfflineListing* file = CurrentFile(path);
  if (file == nullptr || !m_bVerdictValid) return false;
  return DeleteFileAt(file->Fd(), file->Name(), m_verdict, m_settings.bDryRun);
}

void COfflineHost::SetAttributes(const char* path, std::uint32_t attributes) {
  if (m_settings.bDryRun) return;
  const COfflineListing* file = CurrentFile(path);
  if (file == nullptr || !m_bVerdictValid || !m_verdict.bExamined) return;
  // Only the read-only attribute has a counterpart: the file's write permission. Clearing it
  // gives the owner write permission for the repair; setting it puts back the mode the file had.
  const mode_t mode = (attributes & kAttrReadOnly) ? m_modeKept : (m_modeKept | S_IWUSR);
  SetModeAt(file->Fd(), file->Name(), m_verdict, mode);
}

const ScanLogTexts& COfflineHost::LogTexts() const {
  return m_settings.bDryRun ? DryRunScanLogTexts() : StandardScanLogTexts();
}
