// Ranged reads and writes of one open file, the only way the infection engine reaches a file's
// bytes. The hosts implement them over a Windows handle (InfectionFiles_win32.cpp) and a POSIX
// descriptor (InfectionFiles_posix.cpp); the portable engine asks only for the few short ranges
// it needs, into buffers of its own, so a file of any size up to 4 GB - 1 costs a few reads and a
// read that fails (a network drive gone, a disk removed, a file cut meanwhile) is only an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CByteSource {
 public:
  virtual ~CByteSource() = default;
  // Reads exactly OUT.size() bytes from OFFSET; false when the bytes are not all there or the
  // read fails. OUT may hold anything afterwards on failure.
  [[nodiscard]] virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// A file opened for writing as well.
class CFileIo : public CByteSource {
 public:
  // Writes all of BYTES at OFFSET; false when not all were written.
  [[nodiscard]] virtual bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Sends what was written to the disk before anything else is done to the file.
  [[nodiscard]] virtual bool Flush() = 0;
  // Ends the file at LENGTH.
  [[nodiscard]] virtual bool Truncate(std::uint64_t length) = 0;
};

// The bytes of a buffer as a file: reads and writes inside it, a truncation remembered (the
// buffer keeps its size). For the tests, the fuzzers and the whole-buffer entry points.
class CSpanFile : public CFileIo {
 public:
  explicit CSpanFile(std::span<std::uint8_t> bytes) : m_bytes(bytes), m_pWritable(bytes.data()) {}
  explicit CSpanFile(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
  [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] bool Flush() override { return m_pWritable != nullptr; }
  [[nodiscard]] bool Truncate(std::uint64_t length) override;

  // The length the file was cut to, or its size when it was not cut.
  std::uint64_t Length() const { return m_length; }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::uint8_t* m_pWritable = nullptr;  // the same bytes, when they may be written
  std::uint64_t m_length = m_bytes.size();
};
