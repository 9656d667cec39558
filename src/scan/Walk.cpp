#include "scan/Walk.h"

#include <array>
#include <cstring>

#include "scan/Reach.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Each level of the walk adds at least "\x" to a path that must fit 260 characters with "\*.*",
// so no walk is deeper than this.
constexpr std::size_t kMaxDepth = kPatternBuffer / 2 + 1;

class CFolderWalk {
 public:
  CFolderWalk(CWalkHost& host, const WalkOptions& options) : m_host(host), m_options(options) {}

  void WalkRoot(const char* folder) {
    if (!Admit(folder, folder)) return;
    std::unique_ptr<CFolder> root = m_host.OpenRoot(folder);
    if (root) WalkOpen(folder, folder, *root);
  }

 private:
  // Whether the folder at PATH (also reached as SHORTPATH, its short form) is walked at all: not
  // after a cancel, not under an excluded prefix by either name, not when its search pattern
  // (folder + "\*.*") would not fit, not deeper than any path that fits can go.
  bool Admit(const char* path, const char* shortPath) const {
    if (m_host.IsCancelled()) return false;
    for (std::string_view excluded : m_options.excluded)
      if (IsExcludedFolder(path, excluded) || IsExcludedFolder(shortPath, excluded)) return false;
    if (!Fits(path, true)) return false;  // too long: skipped whole
    return m_depth < kMaxDepth;
  }

  // Whether PATH can be the path of an entry: a folder's search pattern fits the walk's buffer, a
  // file's path is short enough for the host to open.
  bool Fits(const char* path, bool directory) const {
    if (directory) {
      char pattern[kPatternBuffer];
      return JoinPath(pattern, sizeof pattern, path, "*.*", m_options.cSeparator);
    }
    return std::strlen(path) < m_options.nFilePathLimit;
  }

  // PATH is the folder's path as shown; SHORTPATH the same folder through the shortest name of
  // each component (the short name where it is shorter), never longer than PATH.
  void WalkOpen(const char* path, const char* shortPath, CFolder& folder) {
    // A folder reached again through a link below itself would be walked without end.
    FolderIdentity identity;
    const bool known = m_host.GetFolderIdentity(folder, identity);
    if (known) {
      for (std::size_t i = 0; i < m_depth; ++i)
        if (m_known[i] && m_stack[i] == identity) return;
    }

    std::unique_ptr<CListing> listing = m_host.OpenListing(folder);
    if (!listing) return;  // an unreadable folder is skipped silently

    m_stack[m_depth] = identity;
    m_known[m_depth] = known;
    ++m_depth;

    DirEntry entry;
    char child[kEntryPathBuffer];
    char childShort[kEntryPathBuffer];
    while (listing->Next(entry)) {
      entry.szName[sizeof entry.szName - 1] = '\0';
      entry.szShortName[sizeof entry.szShortName - 1] = '\0';
      Visit(path, shortPath, folder, entry, child, childShort);
      m_host.PumpOneMessage();
      if (m_host.IsCancelled()) break;
    }

    --m_depth;
  }

  void Visit(const char* path, const char* shortPath, CFolder& folder, const DirEntry& entry,
             char (&child)[kEntryPathBuffer], char (&childShort)[kEntryPathBuffer]) {
    const char* name = entry.szName;
    const bool directory = (entry.dwAttributes & kAttrDirectory) != 0;
    if (directory && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)) return;
    if (name[0] == '\0') return;
    // Mount points and junctions are entered (the host walks each folder once, whichever way it
    // is reached first); folder links and file links are not followed.
    if (directory ? !EntersFolder(entry) : !ExaminesFile(entry)) return;

    const std::size_t nameLength = std::strlen(name);
    const std::size_t shortLength = std::strlen(entry.szShortName);
    const std::string_view shortest =
        (shortLength != 0 && shortLength < nameLength) ? std::string_view(entry.szShortName, shortLength)
                                                      : std::string_view(name, nameLength);
    // Never longer than the long form, so when this fails the long form fails too.
    const bool shortJoined = JoinPath(childShort, sizeof childShort, shortPath, shortest, m_options.cSeparator);
    if (!JoinPath(child, sizeof child, path, name, m_options.cSeparator) || !Fits(child, directory)) {
      // Too long with the listed names: through the short names of the entry and of the folders
      // above it the path may fit, and that form is then the one shown and logged.
      if (!shortJoined || !Fits(childShort, directory)) {
        m_host.NoteUnreached(path, name);
        return;
      }
      std::memcpy(child, childShort, std::strlen(childShort) + 1);
    }
    if (directory) {
      if (!Admit(child, childShort)) return;
      std::unique_ptr<CFolder> sub = m_host.OpenSubfolder(folder, entry, child);
      if (sub) WalkOpen(child, childShort, *sub);
      return;
    }
    ScanFile(m_host, FileEntry{folder, entry, child});
  }

  CWalkHost& m_host;
  const WalkOptions& m_options;
  std::array<FolderIdentity, kMaxDepth> m_stack{};
  std::array<bool, kMaxDepth> m_known{};
  std::size_t m_depth = 0;
};

}  // namespace

bool IsExcludedFolder(std::string_view folder, std::string_view excluded) {
  if (folder.size() < excluded.size()) return false;
  for (std::size_t i = 0; i < excluded.size(); ++i)
    if (LowerAscii(folder[i]) != LowerAscii(excluded[i])) return false;
  return true;
}

bool JoinPath(char* buffer, std::size_t size, std::string_view folder, std::string_view name, char separator) {
  if (size == 0) return false;
  buffer[0] = '\0';
  if (folder.size() + 1 + name.size() + 1 > size) return false;
  std::memcpy(buffer, folder.data(), folder.size());
  buffer[folder.size()] = separator;
  std::memcpy(buffer + folder.size() + 1, name.data(), name.size());
  buffer[folder.size() + 1 + name.size()] = '\0';
  return true;
}

void SanitiseName(char* name) {
  for (; *name; ++name) {
    const unsigned char c = static_cast<unsigned char>(*name);
    if (c < 0x20 || c == 0x7F) *name = '?';
  }
}

std::string_view DriveFolder(std::string_view entry) {
  if (!entry.empty() && entry.back() == '\\') entry.remove_suffix(1);
  return entry;
}

void WalkFolder(CWalkHost& host, const WalkOptions& options, const char* folder) {
  CFolderWalk walk(host, options);
  walk.WalkRoot(folder);
}
