#include "scan/FileSequence.h"

#include "run/Log.h"
#include "run/RunState.h"
#include "run/Texts.h"

namespace {

// The listing reports a file without attributes as "normal"; zero means the same.
std::uint32_t Normalised(std::uint32_t attributes) { return attributes == 0 ? kAttrNormal : attributes; }

void LogLine(const char* format, const char* path, const char* name) {
  FormatMessageText(format, path, name);
  WriteLog();
}

}  // namespace

const ScanLogTexts& StandardScanLogTexts() {
  static const ScanLogTexts kTexts = {texts::kFileRepaired, texts::kFileDeletedUnrepairable, texts::kFileNeither,
                                      texts::kViralDeleted, texts::kViralNotDeleted};
  return kTexts;
}

void ScanFile(CFileOperations& ops, const char* path, std::uint32_t attributes, std::uint64_t size) {
  ops.ShowStatus(path);
  ++g_counters.nScanned;
  if (size <= kLargestUntestedSize) return;

  const ScanLogTexts& words = ops.LogTexts();
  const std::uint32_t kept = Normalised(attributes);
  // Set once the file's attributes may differ from the kept value.
  bool changed = false;

  char name[kPathBuffer];
  name[0] = '\0';
  if (ops.IsFileInfected(path, name)) {
    name[kPathBuffer - 1] = '\0';
    // The repair writes the file: a read-only, hidden or system file must be cleared first.
    if (kept != kAttrNormal) {
      ops.SetAttributes(path, kAttrNormal);
      changed = true;
    }
    if (ops.RepairInfectedFile(path)) {
      LogLine(words.pszRepaired, path, name);
      ++g_counters.nRepaired;
    } else if (ops.ForceDeleteFile(path)) {
      LogLine(words.pszDeletedUnrepairable, path, name);
      ++g_counters.nDeleted;
      return;
    } else {
      LogLine(words.pszNeither, path, name);
      ++g_counters.nNotDeleted;
      changed = true;
    }
  }

  // A file that was just repaired is tested too.
  if (ops.IsViralFile(path)) {
    if (ops.ForceDeleteFile(path)) {
      FormatMessageText(words.pszViralDeleted, path);
      WriteLog();
      ++g_counters.nDeleted;
      return;
    }
    FormatMessageText(words.pszViralNotDeleted, path);
    WriteLog();
    ++g_counters.nNotDeleted;
    changed = true;
  }

  if (changed && kept != kAttrNormal) ops.SetAttributes(path, kept);
}
