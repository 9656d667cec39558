#include "infection/RepairWatch.h"

#include <cstring>

bool CWriteWatch::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (m_bChanged || bytes.empty()) return m_file.WriteAt(offset, bytes);
  std::uint8_t before[kCheckedBytes];
  const bool known = bytes.size() <= sizeof before && m_file.ReadAt(offset, std::span(before, bytes.size()));
  if (m_file.WriteAt(offset, bytes)) {
    m_bChanged = true;
    return true;
  }
  // Refused. The range reads otherwise than it did: the write stopped half-way. A range that
  // can't be read, before or now, shows no change either: the file is left rather than deleted
  // on a guess.
  std::uint8_t after[kCheckedBytes];
  if (known && m_file.ReadAt(offset, std::span(after, bytes.size())) && std::memcmp(before, after, bytes.size()) != 0)
    m_bChanged = true;
  return false;
}

RepairResult RepairOpenedFile(CFileIo& file, std::uint32_t size) {
  CWriteWatch watched(file);
  RepairResult r = RepairInfectedBytes(watched, size);
  if (r.reason == RepairReason::WriteFailed && !watched.MayHaveChanged()) r.reason = RepairReason::OpenFailed;
  return r;
}
