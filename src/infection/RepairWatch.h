// The repair of a file that its host has opened for writing, with its writes watched: whether a
// write that failed left the file's bytes as they were. The Windows host opens and sizes the
// file and hands it here (the offline cleaner's descriptor tells the same by its own writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "infection/FileIo.h"
#include "infection/InfectionImage.h"

// FILE as the repair sees it, with a record of whether its bytes have changed. Before the first
// write the range it covers is read; when that write fails, the range is read again and compared,
// so a write the system refused (a write-protected medium, a share that takes no writes, a disk
// error) is told apart from one that stopped half-way. Once a write went through, or a cut was
// asked for, the file counts as changed.
class CWriteWatch : public CFileIo {
 public:
  explicit CWriteWatch(CFileIo& file) : m_file(file) {}

  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return m_file.ReadAt(offset, out);
  }
  [[nodiscard]] bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] bool Flush() override { return m_file.Flush(); }
  [[nodiscard]] bool Truncate(std::uint64_t length) override {
    // A cut that fails may still have moved the end: counted as a change either way.
    m_bChanged = true;
    return m_file.Truncate(length);
  }

  // Whether a write went through, stopped half-way, or a cut was asked for.
  bool MayHaveChanged() const { return m_bChanged; }

 private:
  // The repair's writes are a header and a few section headers; a longer one that fails is taken
  // as unchanged, as one whose range can't be read.
  static constexpr std::size_t kCheckedBytes = 1024;

  CFileIo& m_file;
  bool m_bChanged = false;
};

// RepairInfectedBytes over FILE (SIZE bytes), opened for writing by its host. A repair whose
// writes were refused before any byte changed has left the program exactly as it was: it is
// told as OpenFailed, a file the tool could not work on, which is left for another run and never
// deleted for a failure of the tool's own writes.
RepairResult RepairOpenedFile(CFileIo& file, std::uint32_t size);
