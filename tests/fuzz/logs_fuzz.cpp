// Fuzz target for the log reader: any bytes, read whole and in pieces whose size the first byte
// picks. Both readings must agree on the outcome and the files left, and the kept files never
// pass their bound (AddressSanitizer watches every read of the pieces).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logs/LogReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  ++data;
  --size;
  LogSummary whole = ReadLogText(std::string_view(reinterpret_cast<const char*>(data), size));
  CLogReader reader;
  for (std::size_t at = 0; at < size; at += piece) {
    std::size_t n = size - at < piece ? size - at : piece;
    if (!reader.Feed(data + at, n)) break;
  }
  LogSummary pieces = reader.Finish();
  if (whole.outcome != pieces.outcome || whole.leftFiles != pieces.leftFiles || whole.strWhy != pieces.strWhy)
    std::abort();
  if (whole.leftFiles.size() > kMaxLeftFiles) std::abort();
  for (const auto& f : whole.leftFiles)
    if (f.size() > kMaxLogLine) std::abort();
  return 0;
}
