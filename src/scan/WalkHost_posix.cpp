#include "scan/WalkHost_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "infection/InfectionFiles_posix.h"
#include "run/RunState.h"
#include "run/Texts.h"

namespace {

// An open folder: its descriptor, owned by its DIR stream once it is listed.
class CPosixFolder : public CFolder {
 public:
  CPosixFolder(CFd fd, const struct stat& st) : m_fd(std::move(fd)), m_stat(st) {}
  ~CPosixFolder() override {
    if (m_dir) closedir(m_dir);  // closes the descriptor too
  }
  CPosixFolder(const CPosixFolder&) = delete;
  CPosixFolder& operator=(const CPosixFolder&) = delete;

  int Fd() const { return m_dir ? dirfd(m_dir) : m_fd.Get(); }
  const struct stat& Stat() const { return m_stat; }
  // The folder's stream of entries, opened on first use; null when it can't be.
  DIR* Stream() {
    if (!m_dir && m_fd.IsValid()) {
      m_dir = fdopendir(m_fd.Get());
      if (m_dir) (void)m_fd.Release();
    }
    return m_dir;
  }

 private:
  CFd m_fd;
  DIR* m_dir = nullptr;
  struct stat m_stat;
};

class CPosixListing : public CListing {
 public:
  CPosixListing(DIR* dir, dev_t device) : m_dir(dir), m_device(device) {}

  bool Next(DirEntry& entry) override {
    const int fd = dirfd(m_dir);
    for (;;) {
      dirent* d = readdir(m_dir);
      if (d == nullptr) return false;
      const char* name = d->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (d->d_type == DT_LNK) continue;  // links are never followed, nor listed
      const std::size_t length = strnlen(name, sizeof entry.szOpenName);
      if (length == 0 || length >= sizeof entry.szOpenName) continue;
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since it was listed
      // A mount point, or a file bound over from elsewhere: another file system.
      if (st.st_dev != m_device) continue;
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
      std::memcpy(entry.szOpenName, name, length + 1);
      // The walk shows and joins the name; control characters never reach the log or terminal.
      std::memcpy(entry.szName, name, length + 1);
      SanitiseName(entry.szName);
      entry.nIndex = static_cast<std::uint64_t>(st.st_ino);
      entry.nMode = static_cast<std::uint32_t>(st.st_mode & 07777);
      return true;
    }
  }

 private:
  DIR* m_dir;  // owned by its folder
  dev_t m_device;
};

// Opens the folder DIRFD/NAME (NAME "." for DIRFD itself): a real folder, reached through no
// link, on DEVICE and the very folder INODE names.
std::unique_ptr<CFolder> OpenFolderAt(int dirFd, const char* name, dev_t device, ino_t inode) {
  CFd fd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsValid()) return nullptr;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device || st.st_ino != inode)
    return nullptr;
  return std::make_unique<CPosixFolder>(std::move(fd), st);
}

const CPosixFolder& FolderOf(const FileEntry& file) { return static_cast<const CPosixFolder&>(file.folder); }

}  // namespace

const ScanLogTexts& DryRunScanLogTexts() {
  static const ScanLogTexts kTexts = {texts::kDryFileRepaired, texts::kDryFileDeletedUnrepairable,
                                      texts::kDryFileNeither, texts::kDryViralDeleted, texts::kDryViralNotDeleted};
  return kTexts;
}

CPosixWalkHost::CPosixWalkHost(int rootFd, const PosixWalkSettings& settings)
    : m_rootFd(rootFd), m_settings(settings) {
  m_bRootKnown = fstat(m_rootFd, &m_rootStat) == 0 && S_ISDIR(m_rootStat.st_mode);
  for (const std::string& excluded : m_settings.excludes) m_excluded.emplace_back(excluded);
}

CPosixWalkHost::~CPosixWalkHost() = default;

void CPosixWalkHost::Walk() {
  if (!m_bRootKnown) return;
  WalkOptions options;
  options.cSeparator = m_settings.cSeparator;
  options.excluded = m_excluded;
  WalkFolder(*this, options, m_settings.strFolder.c_str());
}

bool CPosixWalkHost::IsCancelled() { return g_bCancelled != 0; }

std::unique_ptr<CFolder> CPosixWalkHost::OpenRoot(const char* path) {
  if (!m_bRootKnown || m_settings.strFolder != path) return nullptr;
  return OpenFolderAt(m_rootFd, ".", m_rootStat.st_dev, m_rootStat.st_ino);
}

std::unique_ptr<CFolder> CPosixWalkHost::OpenSubfolder(const CFolder& parent, const DirEntry& entry, const char*) {
  const auto& folder = static_cast<const CPosixFolder&>(parent);
  return OpenFolderAt(folder.Fd(), entry.szOpenName, m_rootStat.st_dev, static_cast<ino_t>(entry.nIndex));
}

std::unique_ptr<CListing> CPosixWalkHost::OpenListing(CFolder& folder) {
  DIR* dir = static_cast<CPosixFolder&>(folder).Stream();
  if (dir == nullptr) return nullptr;
  return std::make_unique<CPosixListing>(dir, m_rootStat.st_dev);
}

bool CPosixWalkHost::GetFolderIdentity(const CFolder& folder, FolderIdentity& identity) {
  const struct stat& st = static_cast<const CPosixFolder&>(folder).Stat();
  // Every folder walked lies on the ROOT's file system; the inode tells them apart.
  identity.volume = static_cast<std::uint32_t>(st.st_dev ^ (static_cast<std::uint64_t>(st.st_dev) >> 32));
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

void CPosixWalkHost::ShowStatus(const char* path) {
  if (m_settings.showStatus) m_settings.showStatus(path);
}

namespace {

PosixFile Named(const FileEntry& file, dev_t device) {
  return {FolderOf(file).Fd(), file.entry.szOpenName, device, static_cast<ino_t>(file.entry.nIndex)};
}

}  // namespace

FileVerdict CPosixWalkHost::ExamineFile(const FileEntry& file) {
  const ImageVerdict v = ExamineFileAt(Named(file, m_rootStat.st_dev));
  return {v.bInfected, v.bViral};
}

RepairResult CPosixWalkHost::RepairInfectedFile(const FileEntry& file) {
  return RepairFileAt(Named(file, m_rootStat.st_dev), m_settings.bDryRun);
}

bool CPosixWalkHost::ForceDeleteFile(const FileEntry& file) {
  return DeleteFileAt(Named(file, m_rootStat.st_dev), m_settings.bDryRun);
}

void CPosixWalkHost::SetAttributes(const FileEntry& file, std::uint32_t attributes) {
  if (m_settings.bDryRun) return;
  // Only the read-only attribute has a counterpart: the file's write permission. Clearing it
  // gives the owner write permission for the repair; setting it puts back the mode the file had.
  const mode_t kept = static_cast<mode_t>(file.entry.nMode);
  const mode_t mode = (attributes & kAttrReadOnly) ? kept : (kept | S_IWUSR);
  SetModeAt(Named(file, m_rootStat.st_dev), mode);
}

const ScanLogTexts& CPosixWalkHost::LogTexts() const {
  return m_settings.bDryRun ? DryRunScanLogTexts() : StandardScanLogTexts();
}
