// SHA-256 (FIPS 180-4), for the backup folder's manifest: what a copy holds and what a file must
// be before it is put back. Portable, no allocation.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CSha256 {
 public:
  CSha256() { Reset(); }
  void Reset();
  void Update(const void* data, std::size_t length);
  // The digest of everything given since the last Reset; the object is reset afterwards.
  std::array<std::uint8_t, 32> Finish();
  // The digest as 64 lower-case hexadecimal digits; the object is reset afterwards.
  std::string FinishHex();

 private:
  void Block(const std::uint8_t* block);

  std::uint32_t m_state[8];
  std::uint8_t m_buffer[64];
  std::size_t m_buffered;
  std::uint64_t m_length;  // bytes given
};
