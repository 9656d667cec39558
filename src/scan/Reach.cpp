#include "scan/Reach.h"

#include <algorithm>

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (UpperAscii(text[i]) != upper[i]) return false;
  return true;
}

// The device names that the system finds in any folder, whatever extension follows them.
bool IsDeviceName(std::string_view name) {
  // Cut at the first dot, then trailing spaces: "nul.tar.gz" gives "nul" and "con .txt" gives
  // "con".
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"})
    if (EqualsUpper(base, device)) return true;
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
    return EqualsUpper(base.substr(0, 3), "COM") || EqualsUpper(base.substr(0, 3), "LPT");
  return false;
}

}  // namespace

std::uint32_t ListedReparseTag(std::uint32_t attributes, std::uint32_t reserved) {
  return (attributes & kAttrReparsePoint) ? reserved : 0;
}

bool EntersFolder(std::uint32_t attributes, std::uint32_t tag) {
  if (!(attributes & kAttrReparsePoint)) return true;
  return tag == kReparseTagMountPoint;
}

bool ExaminesFile(std::uint32_t attributes, std::uint32_t tag) {
  if (!(attributes & kAttrReparsePoint)) return true;
  return (tag & kReparseNameSurrogate) == 0;
}

EntryKind ListedKind(std::uint32_t attributes, std::uint32_t tag) {
  if (attributes & kAttrDirectory) return EntersFolder(attributes, tag) ? EntryKind::Folder : EntryKind::PassedBy;
  return ExaminesFile(attributes, tag) ? EntryKind::File : EntryKind::PassedBy;
}

bool CanOpenByName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    // Where char is signed, a byte from 0x80 up would be negative and fail the control test below.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    switch (ch) {
      case '?': case '*': case '<': case '>': case '|': case '"': case '\\': case '/': case ':':
        return false;
      default:
        break;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

std::string_view ChooseEntryName(std::string_view listed, bool exact, std::string_view shortName) {
  // An inexact name may be well formed and still open a different file.
  if (exact && CanOpenByName(listed)) return listed;
  if (CanOpenByName(shortName)) return shortName;
  return {};
}

bool WalksDriveType(unsigned type, bool mapped) {
  return type == kDriveFixed || (type == kDriveRemote && mapped);
}

bool EntersMountedVolume(unsigned type, bool volume, bool mapped) {
  if (!volume && type == kDriveNoRootDir) return true;
  return WalksDriveType(type, mapped);
}

bool ParseVolumeGuidPath(std::string_view name, FolderIdentity& identity) {
  constexpr std::string_view kHead = "\\\\?\\VOLUME{";
  // "\\?\Volume{" + 36 characters + "}\"
  if (name.size() != kHead.size() + 36 + 2) return false;
  for (std::size_t i = 0; i < kHead.size(); ++i)
    if (UpperAscii(name[i]) != kHead[i]) return false;
  if (name.substr(kHead.size() + 36) != "}\\") return false;
  std::uint64_t words[2] = {0, 0};
  std::size_t digits = 0;
  const std::string_view guid = name.substr(kHead.size(), 36);
  for (std::size_t i = 0; i < guid.size(); ++i) {
    const char c = UpperAscii(guid[i]);
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    unsigned value;
    if (c >= '0' && c <= '9') value = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') value = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    std::uint64_t& word = words[digits / 16];
    word = (word << 4) | value;
    ++digits;
  }
  identity.bVolumeGuid = true;
  identity.guidHigh = words[0];
  identity.guidLow = words[1];
  return true;
}

bool CVisitedFolders::Add(const FolderIdentity& identity) {
  if (Contains(identity) || m_items.size() >= kCapacity) return false;
  if (!identity.bVolumeGuid && identity.volume == 0 && identity.index == 0) return true;  // nothing to keep
  m_items.push_back(identity);
  return true;
}

bool CVisitedFolders::Contains(const FolderIdentity& identity) const {
  return std::any_of(m_items.begin(), m_items.end(),
                     [&](const FolderIdentity& item) { return SameFolder(item, identity); });
}
