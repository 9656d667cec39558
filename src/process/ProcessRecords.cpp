/*
 * Turns raw 32-bit system data into process names and module lists, checking each offset and
 * length before it is used. WalkProcessRecords works on a buffer already in this process, while
 * WalkModuleBases and FindModulePath both follow the loader's list through WalkLoaderList, which
 * fetches each entry with CProcessMemory::Read. CCachedProcessMemory can stand between them and
 * the real memory, so that repeated walks see the same entries. The module functions set their
 * count or length only after the walk has succeeded.
 */
#include "process/ProcessRecords.h"

#include <algorithm>
#include <array>

#include "infection/ByteView.h"

using infection::Fits;
using infection::ReadLe16;
using infection::ReadLe32;

void NarrowAscii(std::span<const std::uint16_t> text, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  std::size_t n = 0;
  for (; n < text.size() && n + 1 < size; ++n) out[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
  out[n] = '\0';
}

std::size_t WalkProcessRecords(std::span<const std::uint8_t> buffer, std::uint32_t bufferAddress, NarrowText narrow,
                               RecordHandler handler, void* context) {
  std::size_t handed = 0;
  // 64 bits wide, so that adding a 32-bit offset to it can't wrap back to an earlier record.
  std::uint64_t at = 0;
  // Each step moves forward by a non-zero offset inside the buffer, so the walk ends.
  while (Fits(buffer.size(), static_cast<std::int64_t>(at), kRecordMinSize)) {
    const auto record = buffer.subspan(static_cast<std::size_t>(at));
    std::uint32_t next = 0, nameBuffer = 0, processId = 0;
    std::uint16_t nameLength = 0;
    if (!ReadLe32(record, kRecordNextOffset, next) || !ReadLe16(record, kRecordNameLength, nameLength) ||
        !ReadLe32(record, kRecordNameBuffer, nameBuffer) || !ReadLe32(record, kRecordProcessId, processId))
      break;

    char name[kProcessNameBuffer] = {};
    if (nameLength != 0) {
      // The name must lie inside the buffer that the system filled.
      const std::int64_t offset = std::int64_t{nameBuffer} - std::int64_t{bufferAddress};
      // The signed 64-bit difference keeps a pointer below the buffer negative instead of wrapping
      // it to a large offset. With the buffer at 0x10000, a name at 0x10048 has offset 0x48.
      if (!Fits(buffer.size(), offset, nameLength)) break;
      std::array<std::uint16_t, kProcessNameBuffer> wide{};
      std::size_t chars = 0;
      // The length counts bytes, so half of it is the number of characters, and an odd last byte
      // is dropped.
      for (; chars < nameLength / 2u && chars < wide.size(); ++chars) {
        std::uint16_t c = 0;
        if (!ReadLe16(buffer, offset + 2 * static_cast<std::int64_t>(chars), c) || c == 0) break;
        wide[chars] = c;
      }
      narrow(std::span<const std::uint16_t>(wide.data(), chars), name, sizeof name);
    }
    handler(processId, name, context);
    ++handed;
    if (next == 0) break;
    at += next;
  }
  return handed;
}

namespace {

bool Read32(const CProcessMemory& memory, std::uint32_t address, std::uint32_t& value) {
  std::uint8_t b[4];
  if (memory.Read(address, b) != sizeof b) return false;
  return ReadLe32(b, 0, value);
}

// Walks the list from its head and calls VISIT(entry bytes) for each entry until VISIT returns
// true or the list leads back to its head. True when it ended at the head or where VISIT said.
template <class Visit>
bool WalkLoaderList(const CProcessMemory& memory, std::uint32_t peb, Visit visit) {
  std::uint32_t ldr = 0, link = 0;
  if (peb > UINT32_MAX - kPebLdr || !Read32(memory, peb + kPebLdr, ldr)) return false;
  if (ldr > UINT32_MAX - kLdrInMemoryOrder || !Read32(memory, ldr + kLdrInMemoryOrder, link)) return false;
  // The head is a link field inside the loader data, not an entry. An empty list points straight
  // back to it, so the walk succeeds without a visit.
  const std::uint32_t head = ldr + kLdrInMemoryOrder;
  for (std::uint32_t walked = 0; link != head; ++walked) {
    // The loop tests for the head first, so a list of exactly kMaxModuleEntries entries still
    // passes. A link below 8 would wrap in the subtraction that follows.
    if (walked == kMaxModuleEntries || link < kEntryLinksOffset) return false;
    std::array<std::uint8_t, kEntryBytes> entry;
    // Links point at the link field, 8 bytes into an entry: link 0x2008 reads the 72 bytes from
    // 0x2000.
    if (memory.Read(link - kEntryLinksOffset, entry) != entry.size()) return false;
    if (visit(std::span<const std::uint8_t>(entry))) return true;
    if (!ReadLe32(entry, kEntryForwardLink, link)) return false;
  }
  return true;
}

}  // namespace

bool WalkModuleBases(const CProcessMemory& memory, std::uint32_t peb, std::span<std::uint32_t> bases,
                     std::uint32_t& count) {
  std::uint32_t n = 0;
  const bool walked = WalkLoaderList(memory, peb, [&](std::span<const std::uint8_t> entry) {
    if (n < bases.size() && !ReadLe32(entry, kEntryDllBase, bases[n])) bases[n] = 0;
    // Counts entries beyond the span too, so a first call with an empty span tells how much room
    // is needed.
    ++n;
    return false;
  });
  if (!walked) return false;
  count = n;
  return true;
}

bool FindModulePath(const CProcessMemory& memory, std::uint32_t peb, std::uint32_t base,
                    std::span<std::uint16_t, kModulePathReadBytes / 2> text, std::size_t& length) {
  length = 0;
  bool found = false;
  std::uint16_t maximumLength = 0;
  std::uint32_t nameBuffer = 0;
  const bool walked = WalkLoaderList(memory, peb, [&](std::span<const std::uint8_t> entry) {
    std::uint32_t dllBase = 0;
    if (!ReadLe32(entry, kEntryDllBase, dllBase) || dllBase != base) return false;
    found = ReadLe16(entry, kEntryNameMaximumLength, maximumLength) && ReadLe32(entry, kEntryNameBuffer, nameBuffer);
    return true;
  });
  // A walk that reaches the head without a match also succeeds, hence the separate flag.
  if (!walked || !found) return false;

  std::array<std::uint8_t, kModulePathReadBytes> bytes{};
  // The cap of 520 bytes is 260 characters, one more than a path may have. If all 260 are
  // non-null, the check after the loop rejects the path instead of cutting it.
  const std::size_t want = maximumLength < bytes.size() ? maximumLength : bytes.size();
  if (memory.Read(nameBuffer, std::span<std::uint8_t>(bytes.data(), want)) != want) return false;
  std::size_t chars = 0;
  for (; chars < want / 2; ++chars) {
    std::uint16_t c = 0;
    if (!ReadLe16(bytes, 2 * static_cast<std::int64_t>(chars), c) || c == 0) break;
    text[chars] = c;
  }
  if (chars > kModulePathChars) return false;
  length = chars;
  return true;
}

std::size_t CCachedProcessMemory::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (out.size() > kEntryBytes) return m_memory.Read(address, out);
  const auto it = m_index.find(address);
  // A longer read remembered at the same start address also serves a shorter one; a shorter one is
  // read again and replaced below.
  if (it != m_index.end() && m_reads[it->second].nSize >= out.size()) {
    std::copy_n(m_reads[it->second].abBytes.begin(), out.size(), out.begin());
    return out.size();
  }
  const std::size_t got = m_memory.Read(address, out);
  // Only whole reads are remembered, and no more than a list may have entries.
  if (got != out.size() || out.empty() || m_reads.size() >= kMaxModuleEntries) return got;
  Remembered r{static_cast<std::uint32_t>(out.size()), {}};
  std::copy(out.begin(), out.end(), r.abBytes.begin());
  if (it != m_index.end()) {
    m_reads[it->second] = r;
  } else {
    // The size before the push is the index of the slot about to be added.
    m_index.emplace(address, m_reads.size());
    m_reads.push_back(r);
  }
  return got;
}
