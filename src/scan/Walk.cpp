#include "scan/Walk.h"

#include <array>
#include <cstring>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Each level of the walk adds at least "\x" to a path that must fit 260 characters with "\*.*",
// so no walk is deeper than this.
constexpr std::size_t kMaxDepth = kPatternBuffer / 2 + 1;

class CFolderWalk {
 public:
  CFolderWalk(CWalkHost& host, const WalkOptions& options) : m_host(host), m_options(options) {}

  void WalkRoot(const char* folder) {
    if (!Admit(folder)) return;
    std::unique_ptr<CFolder> root = m_host.OpenRoot(folder);
    if (root) WalkOpen(folder, *root);
  }

 private:
  // Whether the folder at PATH is walked at all: not after a cancel, not under an excluded
  // prefix, not when its search pattern (folder + "\*.*") would not fit, not deeper than any
  // path that fits can go.
  bool Admit(const char* path) const {
    if (m_host.IsCancelled()) return false;
    for (std::string_view excluded : m_options.excluded)
      if (IsExcludedFolder(path, excluded)) return false;
    char pattern[kPatternBuffer];
    if (!JoinPath(pattern, sizeof pattern, path, "*.*", m_options.cSeparator)) return false;  // too long: skipped whole
    return m_depth < kMaxDepth;
  }

  void WalkOpen(const char* path, CFolder& folder) {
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
    while (listing->Next(entry)) {
      entry.szName[sizeof entry.szName - 1] = '\0';
      Visit(path, folder, entry, child);
      m_host.PumpOneMessage();
      if (m_host.IsCancelled()) break;
    }

    --m_depth;
  }

  void Visit(const char* path, CFolder& folder, const DirEntry& entry, char (&child)[kEntryPathBuffer]) {
    const char* name = entry.szName;
    const bool directory = (entry.dwAttributes & kAttrDirectory) != 0;
    if (directory && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)) return;
    if (name[0] == '\0') return;
    if (!JoinPath(child, sizeof child, path, name, m_options.cSeparator)) return;  // too long: skipped
    if (directory) {
      // Junctions, mount points and folder links lead to folders that are walked where they
      // are, or back up the tree.
      if (entry.dwAttributes & kAttrReparsePoint) return;
      if (!Admit(child)) return;
      std::unique_ptr<CFolder> sub = m_host.OpenSubfolder(folder, entry, child);
      if (sub) WalkOpen(child, *sub);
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
