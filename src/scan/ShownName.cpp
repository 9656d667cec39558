#include "scan/ShownName.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at TEXT[AT] and its code point; 0 when there is none.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // The smallest code point that needs this length; a lower result is an overlong form, such as E0
  // 80 80, which decodes to 0.
  std::uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the loop below would read past it.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// What is escaped besides the bytes that are not UTF-8.
enum class Escaped {
  kName,    // controls and layout characters, '?' and '\\'
  kText,    // controls and layout characters
  kLayout,  // layout characters only (C1 controls among them)
};

// Characters that are shown escaped although they are valid text.
bool IsSteering(std::uint32_t c, Escaped what) {
  if (c < 0x20 || c == 0x7F) return what != Escaped::kLayout;
  if (c == '?' || c == '\\') return what == Escaped::kName;
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Hands PUT the shown form of TEXT, byte by byte; false as soon as PUT refuses one.
template <typename Put>
bool Escape(std::string_view text, Escaped what, Put put) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = DecodeUtf8(text, at, code);
    const bool escaped = length == 0 || IsSteering(code, what);
    if (length == 0) length = 1;  // not text: this byte alone is escaped
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned char b = static_cast<unsigned char>(text[at + i]);
      if (!(escaped ? (put('?') && put(kHex[b >> 4]) && put(kHex[b & 15])) : put(static_cast<char>(b)))) return false;
    }
    at += length;
  }
  return true;
}

std::string EscapeToString(std::string_view text, Escaped what) {
  std::string shown;
  shown.reserve(text.size());
  Escape(text, what, [&](char c) {
    shown.push_back(c);
    return true;
  });
  return shown;
}

}  // namespace

bool EscapeShownName(std::string_view name, char* out, std::size_t size) {
  if (size == 0) return false;
  // Most names are printable ASCII with nothing to escape: shown as they are.
  if (name.size() < size && std::all_of(name.begin(), name.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '?' && c != '\\';
      })) {
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    return true;
  }
  std::size_t used = 0;
  const bool fits = Escape(name, Escaped::kName, [&](char c) {
    if (used + 1 >= size) return false;
    out[used++] = c;
    return true;
  });
  out[fits ? used : 0] = '\0';
  return fits;
}

std::string EscapeShownText(std::string_view text) { return EscapeToString(text, Escaped::kText); }

std::string EscapeLayoutText(std::string_view text) { return EscapeToString(text, Escaped::kLayout); }

std::string EscapeShownPath(std::string_view path, char separator) {
  std::string shown;
  char part[kShownNameMax + 1];
  while (true) {
    const std::size_t end = path.find(separator);
    const std::string_view name = path.substr(0, end);
    // A component longer than any name is shown in pieces; the escape is the same.
    for (std::size_t at = 0; at < name.size(); at += 255) {
      // At most 255 bytes of three characters each fit PART with the zero, so the result needs no
      // check.
      EscapeShownName(name.substr(at, 255), part, sizeof part);
      shown += part;
    }
    // A path that ends in a separator gets here with one more, empty component, so that separator
    // is kept.
    if (end == std::string_view::npos) break;
    shown += separator;
    path.remove_prefix(end + 1);
  }
  return shown;
}
