#include "scan/Walk.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

class CFolderWalk {
 public:
  CFolderWalk(CWalkHost& host, const WalkOptions& options) : m_host(host), m_options(options) {}

  // Whether the folder at m_path is walked at all: not after a cancel, not under an excluded
  // prefix (by its listed names, or by a short form the user wrote), not when the host cannot
  // list it by its path, not deeper than kMaxFolderDepth (which the host is told).
  bool Admit() const {
    if (m_host.IsCancelled()) return false;
    for (std::string_view excluded : m_options.excluded)
      if (IsExcludedPath(m_longPath, m_shortPath, excluded, m_options.cSeparator)) return false;
    if (!Fits(m_path, true)) return false;  // too long: skipped whole
    if (m_stack.size() > kMaxFolderDepth) {
      m_host.NoteTooDeep(m_path.c_str());
      return false;
    }
    return true;
  }

  // Walks the folder whose path is m_path (m_longPath by its listed names, m_shortPath through
  // the shortest name of each component), each entry in turn, a folder by walking it in its
  // place; all three paths are the same again on return.
  void WalkOpen(CFolder& folder) {
    // A folder reached again through a link below itself would be walked without end.
    Level level;
    level.bKnown = m_host.GetFolderIdentity(folder, level.identity);
    if (level.bKnown) {
      for (const Level& above : m_stack)
        if (above.bKnown && SameFolder(above.identity, level.identity)) return;
    }

    std::unique_ptr<CListing> listing = m_host.OpenListing(folder, m_path.c_str());
    if (!listing) return;  // an unreadable folder is skipped silently (the host may say so)

    m_stack.push_back(level);
    const std::size_t length = m_path.size(), longLength = m_longPath.size(), shortLength = m_shortPath.size();
    DirEntry entry;
    std::string parentPath;  // the folder's own path, while an entry is reached by its short form
    while (listing->Next(entry)) {
      const std::string_view name = entry.name;
      if (!entry.bOpens) {
        m_host.NoteUnreached(m_path, name);
        continue;
      }
      const bool directory = entry.kind == EntryKind::Folder;
      // Mount points and junctions come as folders (the host walks each folder once, whichever
      // way it is reached first); folder links and file links are passed by.
      if (!name.empty() && entry.kind != EntryKind::PassedBy && !(directory && (name == "." || name == ".."))) {
        const std::string_view shortest =
            (!entry.shortName.empty() && entry.shortName.size() < name.size()) ? entry.shortName : name;
        m_path += m_options.cSeparator;
        m_path += name;
        m_longPath += m_options.cSeparator;
        m_longPath += name;
        m_shortPath += m_options.cSeparator;
        m_shortPath += shortest;

        bool reached = true;
        const bool viaShort = !Fits(m_path, directory);
        if (viaShort) {
          // Too long with the listed names: through the short names of the entry and of the
          // folders above it the path may fit (never longer than the long form), and that form
          // is then the one shown and logged.
          if (!m_options.reach.bShortNames || !Fits(m_shortPath, directory)) {
            m_path.resize(length);
            m_host.NoteUnreached(m_path, name);
            reached = false;
          } else {
            parentPath.assign(m_path, 0, length);
            m_path = m_shortPath;
          }
        }
        if (reached && directory) {
          if (Admit()) {
            std::unique_ptr<CFolder> sub = m_host.OpenSubfolder(folder, entry, m_path.c_str());
            if (sub) WalkOpen(*sub);
          }
        } else if (reached) {
          // A path through a short name may lead to another entry of that name (a short name
          // that is not unique): the host then checks that what opens is the entry listed.
          ScanFile(m_host, FileEntry{folder, entry, m_path.c_str(), m_path != m_longPath});
        }
        if (viaShort && reached) m_path = std::move(parentPath);
        m_path.resize(length);
        m_longPath.resize(longLength);
        m_shortPath.resize(shortLength);
      }
      m_host.PumpOneMessage();
      if (m_host.IsCancelled()) break;
    }
    m_stack.pop_back();
  }

  // The paths of the folder or file at hand, as shown and opened; the same by the listed name of
  // each component (what the exclusion is matched against, whichever form opens it); and through
  // the shortest name of each component. Each level appends to them and cuts them back.
  std::string m_path;
  std::string m_longPath;
  std::string m_shortPath;

 private:
  // Whether PATH can be the path of a folder (DIRECTORY) or file the host reaches.
  bool Fits(const std::string& path, bool directory) const {
    return path.size() <= (directory ? m_options.reach.nFolderPathMax : m_options.reach.nFilePathMax);
  }

  struct Level {
    FolderIdentity identity;
    bool bKnown = false;
  };

  CWalkHost& m_host;
  const WalkOptions& m_options;
  // The folders being walked, outermost first.
  std::vector<Level> m_stack;
};

}  // namespace

bool SameFolder(const FolderIdentity& a, const FolderIdentity& b) {
  if (a.bVolumeGuid && b.bVolumeGuid) return a.guidHigh == b.guidHigh && a.guidLow == b.guidLow && a.index == b.index;
  // One named by its volume and one not are never taken for each other: at worst a folder is
  // walked twice, never left out for another volume's.
  if (a.bVolumeGuid != b.bVolumeGuid) return false;
  if (a.volume == 0 && a.index == 0) return false;
  return a.volume == b.volume && a.index == b.index;
}

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// The next component of PATH from AT (up to SEPARATOR or the end); AT moves past it and its
// separator, to npos after the last.
std::string_view NextComponent(std::string_view path, std::size_t& at, char separator) {
  const std::size_t end = path.find(separator, at);
  const std::string_view component = path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? std::string_view::npos : end + 1;
  return component;
}

}  // namespace

bool IsExcludedPath(std::string_view longPath, std::string_view shortPath, std::string_view excluded, char separator) {
  if (excluded.empty()) return true;
  std::size_t e = 0, l = 0, s = 0;
  while (e != std::string_view::npos) {
    if (l == std::string_view::npos) return false;  // the excluded path is deeper than the folder
    const std::string_view want = NextComponent(excluded, e, separator);
    const std::string_view listed = NextComponent(longPath, l, separator);
    const std::string_view shortest = s == std::string_view::npos ? listed : NextComponent(shortPath, s, separator);
    // The user wrote a short form only where a component holds a tilde.
    const bool shortForm = want.find('~') != std::string_view::npos;
    const bool last = e == std::string_view::npos;
    const bool match = last ? StartsNoCase(listed, want) || (shortForm && StartsNoCase(shortest, want))
                            : SameNoCase(listed, want) || (shortForm && SameNoCase(shortest, want));
    if (!match) return false;
  }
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
  walk.m_path = folder;
  walk.m_longPath = folder;
  walk.m_shortPath = folder;
  if (!walk.Admit()) return;
  std::unique_ptr<CFolder> root = host.OpenRoot(folder);
  if (root) walk.WalkOpen(*root);
}
