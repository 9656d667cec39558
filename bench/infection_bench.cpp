// MatchEntryCode over in-memory images, as the detection runs on every file of a disk: clean
// programs, infected and viral samples, malformed headers. Sizes run from 73,000 bytes to 64 MB
// to show that the time per file does not grow with the file behind its section table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "SampleBuilder.h"
#include "infection/ByteView.h"
#include "infection/InfectionImage.h"

namespace {

using sample::Bytes;

void Run(benchmark::State& state, const Bytes& image, bool strict, bool expected) {
  const auto size = static_cast<std::uint32_t>(image.size());
  if (MatchEntryCode(image, size, strict) != expected) {
    state.SkipWithError("unexpected verdict");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(MatchEntryCode(image, size, strict));
  state.counters["file_bytes"] = static_cast<double>(size);
}

Bytes Infected(std::uint32_t size, bool far) {
  sample::InfectKnobs k;
  k.fileSize = size;
  if (far) {
    k.code.movDistance = 8;
    k.code.xorDistance = 16;
    k.code.rolDistance = 8;
  }
  Bytes out;
  sample::BuildInfected(sample::BuildCleanImage(9), k, out);
  return out;
}

void BM_CleanProgram(benchmark::State& state) {
  Run(state, sample::BuildCleanImage(9, static_cast<std::uint32_t>(state.range(0))), false, false);
}
void BM_Infected(benchmark::State& state) { Run(state, Infected(static_cast<std::uint32_t>(state.range(0)), false), false, true); }
// Every target instruction at its farthest distance: the most positions tried on a match.
void BM_InfectedFarthest(benchmark::State& state) {
  Run(state, Infected(static_cast<std::uint32_t>(state.range(0)), true), false, true);
}
void BM_Viral(benchmark::State& state) {
  Bytes out;
  sample::BuildViral(static_cast<std::uint32_t>(state.range(0)), sample::ViralCode(), out);
  Run(state, out, true, true);
}
void BM_MalformedLfanewPastEnd(benchmark::State& state) {
  Bytes image = Infected(static_cast<std::uint32_t>(state.range(0)), false);
  infection::WriteLe32(image, 60, static_cast<std::uint32_t>(image.size()) + 1);
  Run(state, image, false, false);
}
// The largest section table there can be: 65,535 headers, all walked. The one cost that
// depends on the file's content rather than its size.
void BM_MalformedHugeSectionTable(benchmark::State& state) {
  Bytes image = Infected(static_cast<std::uint32_t>(state.range(0)), false);
  image[0x80 + 6] = image[0x80 + 7] = 0xFF;
  Run(state, image, false, false);
}
// The largest real program of Wine's, when the machine has them.
void BM_LargestWineLibrary(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path best;
  std::uintmax_t bestSize = 0;
  for (const auto& e : fs::directory_iterator("/usr/lib/i386-linux-gnu/wine/i386-windows", ec)) {
    const auto n = e.file_size(ec);
    if (!ec && n > bestSize) bestSize = n, best = e.path();
  }
  Bytes image;
  if (best.empty() || !sample::ReadFileBytes(best.string(), image)) {
    state.SkipWithError("no Wine libraries here");
    return;
  }
  state.SetLabel(best.filename().string());
  Run(state, image, false, false);
}

constexpr std::int64_t kSizes[] = {73000, 1 << 20, 16 << 20, 64 << 20};
void Sizes(benchmark::internal::Benchmark* b) {
  for (auto s : kSizes) b->Arg(s);
}

BENCHMARK(BM_CleanProgram)->Apply(Sizes);
BENCHMARK(BM_Infected)->Apply(Sizes);
BENCHMARK(BM_InfectedFarthest)->Apply(Sizes);
BENCHMARK(BM_Viral)->Arg(65001)->Arg(72999);
BENCHMARK(BM_MalformedLfanewPastEnd)->Apply(Sizes);
BENCHMARK(BM_MalformedHugeSectionTable)->Arg(73000)->Arg(16 << 20);
BENCHMARK(BM_LargestWineLibrary);

}  // namespace
