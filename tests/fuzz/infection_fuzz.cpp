// Fuzz target: arbitrary bytes through the entry-code match, the infected and viral tests and the
// repair. The sanitizers catch any read or write outside the view; the checks below catch a
// refused repair that changed bytes and a cut that would grow the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "infection/InfectionImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  // An exact-size heap copy, so that ASan sees the end of the file as the end of the buffer.
  std::vector<std::uint8_t> file(data, data + length);
  const std::span<const std::uint8_t> view(file);
  const auto size = static_cast<std::uint32_t>(file.size());
  const bool loose = MatchEntryCode(view, size, false);
  // The strict setting only adds a condition.
  if (MatchEntryCode(view, size, true) && !loose) std::abort();
  // A size larger than the view: nothing past the view may be read either.
  MatchEntryCode(view, size + 4096, false);

  // The size gates keep small inputs away from the rest, so pad with zeros past them.
  std::vector<std::uint8_t> padded(file);
  if (padded.size() < 73000) padded.resize(73000, 0);
  const auto paddedSize = static_cast<std::uint32_t>(padded.size());
  IsInfectedImage(padded, paddedSize);
  IsViralImage(padded, paddedSize);

  std::vector<std::uint8_t> before(padded);
  std::uint32_t cut = 0xFFFFFFFF;
  if (RepairInfectedImage(padded, &cut)) {
    if (cut > padded.size()) std::abort();
  } else if (padded != before) {
    std::abort();
  }
  return 0;
}
