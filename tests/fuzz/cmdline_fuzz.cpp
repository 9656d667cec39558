// Fuzz target for the command-line parser: any bytes, parsed in place. The log path must point
// into the buffer at a zero-terminated value, no letter a to z may survive before the first zero,
// and nothing outside the buffer is touched (AddressSanitizer watches the copy's ends).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> buffer(data, data + size);
  const bool terminated = size > 0 && std::memchr(buffer.data(), 0, buffer.size()) != nullptr;
  RunOptions options;
  const bool parsed = ParseCommandLineText(buffer, options);
  if (parsed != terminated) std::abort();
  if (!parsed) {
    if (size > 0 && std::memcmp(buffer.data(), data, size) != 0) std::abort();  // refused buffers stay as given
    return 0;
  }
  const std::size_t length = std::strlen(buffer.data());
  for (std::size_t i = 0; i < length; ++i)
    if (buffer[i] >= 'a' && buffer[i] <= 'z') std::abort();
  if (options.pszLogPath != RunOptions{}.pszLogPath) {
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();
    if (options.pszLogPath < begin || options.pszLogPath >= end) std::abort();
    if (!std::memchr(options.pszLogPath, 0, static_cast<std::size_t>(end - options.pszLogPath))) std::abort();
  }
  if (options.strExclude.size() > size) std::abort();
  return 0;
}
