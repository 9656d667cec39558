// Fuzz target: arbitrary bytes through the entry-code match, the infected and viral tests and the
// repair. The sanitizers catch any read or write outside the view; the checks below catch a
// refused repair that changed bytes, a cut that would grow the file, and a repair interrupted
// before its cut that the next run finishes otherwise than an uninterrupted one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "infection/InfectionImage.h"

namespace {

// A file whose cuts never happen: a repair killed between its header rewrite and its cut.
class CUncutFile : public CSpanFile {
 public:
  using CSpanFile::CSpanFile;
  bool Truncate(std::uint64_t) override { return false; }
};

}  // namespace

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
  const bool infected = IsInfectedImage(padded, paddedSize);
  const bool viral = IsViralImage(padded, paddedSize);
  bool unfinished = false;
  // The one examination gives both verdicts, the same as the two tests.
  {
    CSpanFile source{std::span<const std::uint8_t>(padded)};
    const ImageVerdict v = ExamineImage(source, paddedSize);
    if (v.bInfected != infected || v.bViral != viral) std::abort();
    unfinished = v.bRepairUnfinished;
    if (infected && unfinished) std::abort();
  }
  // The file-level repair reads again: it refuses what is not infected, and whatever it
  // refuses, it leaves as it was, and it never grows the file.
  {
    std::vector<std::uint8_t> copy(padded);
    CSpanFile io{std::span<std::uint8_t>(copy)};
    const RepairResult r = RepairInfectedBytes(io, paddedSize);
    if (!infected && !unfinished && r.Succeeded()) std::abort();
    if (!r.Succeeded() && r.reason != RepairReason::WriteFailed && copy != padded) std::abort();
    if (io.Length() > padded.size()) std::abort();
    // The same repair stopped before its cut, then the next run: the file it finds is never
    // taken for the unfinished one unless finishing it gives the uninterrupted repair's bytes.
    if (infected && r.reason == RepairReason::Repaired) {
      std::vector<std::uint8_t> stopped(padded);
      CUncutFile uncut{std::span<std::uint8_t>(stopped)};
      (void)RepairInfectedBytes(uncut, paddedSize);
      CSpanFile next{std::span<std::uint8_t>(stopped)};
      const ImageVerdict left = ExamineImage(next, paddedSize);
      if (left.bRepairUnfinished) {
        if (left.bInfected || !RepairInfectedBytes(next, paddedSize).Succeeded()) std::abort();
        if (next.Length() != io.Length() || !std::equal(stopped.begin(), stopped.begin() + next.Length(), copy.begin()))
          std::abort();
      }
    }
  }

  std::vector<std::uint8_t> before(padded);
  std::uint32_t cut = 0xFFFFFFFF;
  if (RepairInfectedImage(padded, &cut)) {
    if (cut > padded.size()) std::abort();
  } else if (padded != before) {
    std::abort();
  }
  return 0;
}
