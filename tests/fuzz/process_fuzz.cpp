// libFuzzer target for what process cleanup reads from the system and from other processes: the
// input is at once a process-information buffer and the memory of another process, mapped at a
// fixed address, whose environment block, loader data and module list it may lay out any way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "process/ProcessRecords.h"
#include "process/ProcessSignature.h"

namespace {

constexpr std::uint32_t kBase = 0x00420000;

// The input as the memory of another process at kBase; reads outside it come back short.
class CInputMemory : public CProcessMemory {
 public:
  explicit CInputMemory(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  std::size_t Read(std::uint32_t address, std::span<std::uint8_t> out) const override {
    if (address < kBase) return 0;
    const std::uint64_t at = address - kBase;
    if (at >= m_bytes.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_bytes.size() - at));
    std::memcpy(out.data(), m_bytes.data() + at, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
};

void Ignore(std::uint32_t, const char* name, void*) {
  volatile std::size_t n = std::strlen(name);
  (void)n;
}

bool NoModules(void*) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  WalkProcessRecords(bytes, kBase, NarrowAscii, Ignore, nullptr);

  const CInputMemory memory(bytes);
  std::uint32_t peb = kBase;
  if (size >= 4) std::memcpy(&peb, data, 4);
  std::uint32_t bases[8];
  std::uint32_t count = 0;
  if (WalkModuleBases(memory, peb, bases, count)) {
    std::uint16_t text[kModulePathReadBytes / 2];
    std::size_t length = 0;
    for (std::uint32_t i = 0; i < count && i < 8; ++i) {
      FindModulePath(memory, peb, bases[i], std::span<std::uint16_t, kModulePathReadBytes / 2>(text), length);
      char narrow[260];
      NarrowAscii(std::span<const std::uint16_t>(text, length), narrow, sizeof narrow);
    }
  }

  static std::uint8_t window[kWindowBytes];
  IsViralMemory(memory, ProcessSignatureTable, window, NoModules, nullptr);
  if (size > 1) {
    const std::uint32_t split = data[0] % size;
    FindPattern(bytes.subspan(split), bytes.first(split), static_cast<std::uint32_t>(size - split), split);
    MatchPattern(bytes.subspan(split), bytes.first(split), split);
  }
  return 0;
}
