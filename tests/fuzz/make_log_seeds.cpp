// Writes the log reader fuzzer's seed files: logs as the tools write them, from their own texts
// and report composition, one per closing report (found or not, left, cancelled, refused, a dry
// run) with the walk lines its counts stand for and the offline cleaner's closing lines.
#include <cstdio>
#include <string>

#include "run/Report.h"
#include "run/Texts.h"

namespace {

std::string Line(const char* format, const char* path = "C:\\Data\\a.exe") {
  char text[512];
  std::snprintf(text, sizeof text, format, path, texts::kVirusName);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  int written = 0;
  for (int flags = 0; flags < 32; ++flags) {
    ReportInputs in;
    in.virusName = texts::kVirusName;
    in.kbAddress = texts::kKnowledgeBaseAddress;
    in.rightsRefused = flags == 31;
    in.cancelled = flags & 1;
    in.counters.nScanned = 40;
    std::string log;
    if (flags & 2) {
      log += Line(texts::kProcessTerminated, "v.exe") + Line(texts::kFileRepaired) + Line(texts::kViralDeleted);
      in.counters.nProcessesTerminated = 1, in.counters.nRepaired = 1, in.counters.nDeleted = 1;
    }
    if (flags & 4) {
      log += Line(texts::kFileNeither, "C:\\Data\\held.exe");
      in.counters.nNotDeleted = 1;
    }
    if (flags & 8) {
      char unreached[256];
      std::snprintf(unreached, sizeof unreached, texts::kEntryUnreached, "C:\\Data", "nul");
      log += std::string(unreached);
      in.counters.nUnreached = 1;
    }
    if (in.cancelled) log += std::string(texts::kScanCancelled) + "\r\n";
    for (const std::string& line : ComposeReport(in).lines) log += line + "\r\n";
    log += std::string(texts::kSilentMode) + "\r\n";
    if ((flags & 16) && (flags & 4)) log += std::string(texts::kReadOnlyTotal) + "\r\n";
    if (flags & 16) {
      char total[128];
      std::snprintf(total, sizeof total, texts::kNotExaminedTotal, 2u);
      log += std::string(total) + "\r\n";
    }
    // The fuzzer's first byte picks the size of the pieces.
    const std::string seed = std::string(1, static_cast<char>(flags)) + log;
    std::FILE* f = std::fopen((dir + "/log" + std::to_string(flags)).c_str(), "wb");
    if (f && std::fwrite(seed.data(), 1, seed.size(), f) == seed.size()) ++written;
    if (f) std::fclose(f);
  }
  std::printf("%d log seeds\n", written);
  return written == 32 ? 0 : 1;
}
