// Checked little-endian reads and writes over byte views of untrusted files. Every access names
// its offset as a 64-bit value, so offsets computed from file fields cannot wrap; an access that
// would reach past the view fails and touches nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace infection {

// True when the WIDTH bytes at OFFSET lie inside VIEW (OFFSET may be any value, even negative).
constexpr bool Fits(std::size_t viewSize, std::int64_t offset, std::int64_t width) {
  return offset >= 0 && width >= 0 && static_cast<std::uint64_t>(offset) <= viewSize &&
         static_cast<std::uint64_t>(width) <= viewSize - static_cast<std::uint64_t>(offset);
}

[[nodiscard]] inline bool ReadLe16(std::span<const std::uint8_t> view, std::int64_t offset, std::uint16_t& value) {
  if (!Fits(view.size(), offset, 2)) return false;
  const auto b = view.subspan(static_cast<std::size_t>(offset), 2);
  value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

[[nodiscard]] inline bool ReadLe32(std::span<const std::uint8_t> view, std::int64_t offset, std::uint32_t& value) {
  if (!Fits(view.size(), offset, 4)) return false;
  const auto b = view.subspan(static_cast<std::size_t>(offset), 4);
  value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
          (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

inline bool WriteLe16(std::span<std::uint8_t> view, std::int64_t offset, std::uint16_t value) {
  if (!Fits(view.size(), offset, 2)) return false;
  auto b = view.subspan(static_cast<std::size_t>(offset), 2);
  b[0] = static_cast<std::uint8_t>(value);
  b[1] = static_cast<std::uint8_t>(value >> 8);
  return true;
}

inline bool WriteLe32(std::span<std::uint8_t> view, std::int64_t offset, std::uint32_t value) {
  if (!Fits(view.size(), offset, 4)) return false;
  auto b = view.subspan(static_cast<std::size_t>(offset), 4);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

}  // namespace infection
