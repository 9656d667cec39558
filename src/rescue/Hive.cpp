#include "rescue/Hive.h"

#include <optional>
#include <string_view>

namespace {

constexpr std::size_t kBinsStart = 4096;   // cells' offsets count from the first hive bin
constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegDword = 4;
constexpr std::uint16_t kKeyCompressedName = 0x20;   // an nk record's name is in Latin-1
constexpr std::uint16_t kValueCompressedName = 0x01;  // a vk record's likewise
constexpr std::size_t kMaxNameBytes = 512;

using Bytes = std::span<const std::uint8_t>;

std::uint16_t Get16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class CHive {
 public:
  explicit CHive(Bytes data) : m_data(data) {}

  // The data of the allocated cell at OFFSET (its size field not included).
  std::optional<Bytes> Cell(std::uint32_t offset) const {
    if (m_data.size() < kBinsStart || offset > m_data.size() - kBinsStart) return std::nullopt;
    const std::size_t at = kBinsStart + offset;
    if (m_data.size() - at < 4) return std::nullopt;
    const auto size = static_cast<std::int32_t>(Get32(m_data, at));
    if (size >= 0 || size == INT32_MIN) return std::nullopt;  // a free cell, or none
    const std::size_t length = static_cast<std::size_t>(-static_cast<std::int64_t>(size));
    if (length < 4 || length > m_data.size() - at) return std::nullopt;
    return m_data.subspan(at + 4, length - 4);
  }

  // The key record at OFFSET.
  std::optional<Bytes> Key(std::uint32_t offset) const {
    auto cell = Cell(offset);
    if (!cell || cell->size() < 0x4C || (*cell)[0] != 'n' || (*cell)[1] != 'k') return std::nullopt;
    const std::size_t nameLength = Get16(*cell, 0x48);
    if (nameLength > kMaxNameBytes || nameLength > cell->size() - 0x4C) return std::nullopt;
    return cell;
  }

  std::optional<Bytes> Root() const {
    if (m_data.size() < kBinsStart || m_data[0] != 'r' || m_data[1] != 'e' || m_data[2] != 'g' || m_data[3] != 'f')
      return std::nullopt;
    return Key(Get32(m_data, 0x24));
  }

  // The subkey of KEY named NAME (ASCII, case ignored).
  std::optional<Bytes> Subkey(Bytes key, std::string_view name) const {
    if (Get32(key, 0x14) == 0) return std::nullopt;
    return FindInList(Get32(key, 0x1C), name, true);
  }

  // The value of KEY named NAME: its type and its data.
  bool Value(Bytes key, std::string_view name, std::uint32_t& type, Bytes& data) const {
    const std::uint32_t count = Get32(key, 0x24);
    if (count == 0) return false;
    auto list = Cell(Get32(key, 0x28));
    if (!list || count > list->size() / 4) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto value = Cell(Get32(*list, i * 4));
      if (!value || value->size() < 0x14 || (*value)[0] != 'v' || (*value)[1] != 'k') continue;
      const std::size_t nameLength = Get16(*value, 2);
      if (nameLength > kMaxNameBytes || nameLength > value->size() - 0x14) continue;
      const bool compressed = (Get16(*value, 0x10) & kValueCompressedName) != 0;
      if (!SameName(value->subspan(0x14, nameLength), compressed, name)) continue;
      type = Get32(*value, 0x0C);
      const std::uint32_t size = Get32(*value, 4);
      if ((size & 0x80000000u) != 0) {  // four bytes or fewer, kept in the offset field
        const std::uint32_t inlineSize = size & 0x7FFFFFFFu;
        if (inlineSize > 4) return false;
        data = value->subspan(8, inlineSize);
        return true;
      }
      auto cell = Cell(Get32(*value, 8));
      if (!cell || size > cell->size()) return false;
      data = cell->subspan(0, size);
      return true;
    }
    return false;
  }

 private:
  // NAME's entry of the subkey list at OFFSET: lf/lh (offset and hash), li (offsets) or, one
  // level deep only, ri (offsets of such lists).
  std::optional<Bytes> FindInList(std::uint32_t offset, std::string_view name, bool mayIndex) const {
    auto list = Cell(offset);
    if (!list || list->size() < 4) return std::nullopt;
    const char a = static_cast<char>((*list)[0]), b = static_cast<char>((*list)[1]);
    const std::size_t count = Get16(*list, 2);
    std::size_t stride = 0;
    if (a == 'l' && (b == 'f' || b == 'h')) stride = 8;
    else if ((a == 'l' || a == 'r') && b == 'i') stride = 4;
    else return std::nullopt;
    if (a == 'r' && !mayIndex) return std::nullopt;
    if (count > (list->size() - 4) / stride) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t entry = Get32(*list, 4 + i * stride);
      if (a == 'r') {
        if (auto found = FindInList(entry, name, false)) return found;
        continue;
      }
      auto key = Key(entry);
      if (!key) continue;
      const bool compressed = (Get16(*key, 2) & kKeyCompressedName) != 0;
      if (SameName(key->subspan(0x4C, Get16(*key, 0x48)), compressed, name)) return key;
    }
    return std::nullopt;
  }

  static bool SameName(Bytes stored, bool compressed, std::string_view name) {
    const std::size_t unit = compressed ? 1 : 2;
    if (stored.size() != name.size() * unit) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      std::uint32_t c = stored[i * unit];
      if (!compressed) c |= static_cast<std::uint32_t>(stored[i * 2 + 1]) << 8;
      auto lower = [](std::uint32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
      if (lower(c) != lower(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
  }

  Bytes m_data;
};

}  // namespace

bool ReadComputerName(std::span<const std::uint8_t> hive, std::string& name) {
  const CHive h(hive);
  auto root = h.Root();
  if (!root) return false;
  // The current control set, as Select says; 001 otherwise.
  std::uint32_t current = 1;
  if (auto select = h.Subkey(*root, "Select")) {
    std::uint32_t type = 0;
    Bytes data;
    if (h.Value(*select, "Current", type, data) && type == kRegDword && data.size() == 4) {
      const std::uint32_t n = Get32(data, 0);
      if (n >= 1 && n <= 999) current = n;
    }
  }
  char setName[] = "ControlSet000";
  setName[10] = static_cast<char>('0' + current / 100);
  setName[11] = static_cast<char>('0' + current / 10 % 10);
  setName[12] = static_cast<char>('0' + current % 10);
  std::optional<Bytes> key = h.Subkey(*root, setName);
  for (std::string_view part : {"Control", "ComputerName", "ComputerName"}) {
    if (!key) return false;
    key = h.Subkey(*key, part);
  }
  if (!key) return false;
  std::uint32_t type = 0;
  Bytes data;
  if (!h.Value(*key, "ComputerName", type, data) || (type != kRegSz && type != kRegExpandSz)) return false;
  std::string out;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const std::uint32_t c = Get16(data, i);
    if (c == 0) break;
    if (out.size() == kMaxComputerName) break;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(plain ? static_cast<char>(c) : '_');
  }
  if (out.empty()) return false;
  name = out;
  return true;
}
