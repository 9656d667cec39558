// The system's process records and another process's module list, read in their 32-bit layouts.
// Both are untrusted: a record, name or link that does not lie where it may ends the walk, and
// the module walk stops after kMaxModuleEntries entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "kit/PathLimit.h"

// The memory of another process, as the cross-process read gives it.
class CProcessMemory {
 public:
  virtual ~CProcessMemory() = default;
  // Copies the bytes at ADDRESS into OUT and returns how many were copied; a read counts as
  // done only when that is all of them.
  virtual std::size_t Read(std::uint32_t address, std::span<std::uint8_t> out) const = 0;
};

// Converts UTF-16 TEXT to narrow characters into OUT (SIZE bytes), always ending it with a null
// byte and cutting it to fit.
using NarrowText = void (*)(std::span<const std::uint16_t> text, char* out, std::size_t size);

// A stand-in conversion without a code page: characters below 0x80 as they are, any other as
// '?' (the system's default character).
void NarrowAscii(std::span<const std::uint16_t> text, char* out, std::size_t size);

// System process information record (information class 5).
inline constexpr std::uint32_t kRecordNextOffset = 0x00;
inline constexpr std::uint32_t kRecordNameLength = 0x38;
inline constexpr std::uint32_t kRecordNameBuffer = 0x3C;
inline constexpr std::uint32_t kRecordProcessId = 0x44;
inline constexpr std::uint32_t kRecordMinSize = 0x48;

inline constexpr std::size_t kProcessNameBuffer = kMaxPath;

using RecordHandler = void (*)(std::uint32_t processId, const char* name, void* context);

// Hands every record of BUFFER, which lies at BUFFERADDRESS in this process's memory (the records'
// name pointers point into it), to HANDLER with its identifier and narrow name (empty when the
// record has none). The walk ends at the record whose NextEntryOffset is 0, and before a record
// that does not lie whole in the buffer or whose name does not. Returns the count handed on.
std::size_t WalkProcessRecords(std::span<const std::uint8_t> buffer, std::uint32_t bufferAddress, NarrowText narrow,
                               RecordHandler handler, void* context);

// Loader structures.
inline constexpr std::uint32_t kPebLdr = 0x0C;
inline constexpr std::uint32_t kLdrInMemoryOrder = 0x14;
inline constexpr std::uint32_t kEntryLinksOffset = 8;  // InMemoryOrderLinks inside an entry
inline constexpr std::uint32_t kEntryBytes = 72;
inline constexpr std::uint32_t kEntryForwardLink = 0x08;
inline constexpr std::uint32_t kEntryDllBase = 0x18;
inline constexpr std::uint32_t kEntryNameMaximumLength = 0x26;
inline constexpr std::uint32_t kEntryNameBuffer = 0x28;

// A list longer than this never leads back to its head as far as the tool is concerned. A process
// loads some dozens to a few hundred modules; 4096 would take at least 256 MB of its address
// space at the 64 KB granularity of images.
inline constexpr std::uint32_t kMaxModuleEntries = 4096;

// Most UTF-16 characters read of a module path: the narrow path buffer's 260 less its null.
inline constexpr std::uint32_t kModulePathChars = kMaxPath - 1;
inline constexpr std::uint32_t kModulePathReadBytes = 520;

// Walks the in-memory-order module list of the process whose environment block is at PEB and
// stores the first BASES.size() module bases into BASES, in list order; COUNT receives the number
// of modules in the list. False when a read fails or the list does not lead back to its head
// within kMaxModuleEntries entries; COUNT is then untouched.
bool WalkModuleBases(const CProcessMemory& memory, std::uint32_t peb, std::span<std::uint32_t> bases,
                     std::uint32_t& count);

// The full path of the module at BASE as UTF-16 in TEXT, up to its null or to the end of what was
// read (at most kModulePathReadBytes bytes); LENGTH receives its count of characters. False (and
// LENGTH 0) when no entry has that base, a read fails, the list does not lead back to its head,
// or the path is longer than kModulePathChars characters, so that no cut path ever names a file.
bool FindModulePath(const CProcessMemory& memory, std::uint32_t peb, std::uint32_t base,
                    std::span<std::uint16_t, kModulePathReadBytes / 2> text, std::size_t& length);

// Another process's memory with its small reads remembered: the loader's list head and entries.
// Finding the path of each of a process's modules walks its list from the head again, one read
// per entry each time; through this memory each entry costs one read of the other process in all.
// The list is then read as one snapshot. At most kMaxModuleEntries reads are remembered.
class CCachedProcessMemory : public CProcessMemory {
 public:
  explicit CCachedProcessMemory(const CProcessMemory& memory) : m_memory(memory) {}
  std::size_t Read(std::uint32_t address, std::span<std::uint8_t> out) const override;

 private:
  struct Remembered {
    std::uint32_t nSize;
    std::array<std::uint8_t, kEntryBytes> abBytes;
  };
  const CProcessMemory& m_memory;
  mutable std::unordered_map<std::uint32_t, std::size_t> m_index;  // address -> m_reads slot
  mutable std::vector<Remembered> m_reads;
};
