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

// A repair that could not get at the file (another program holds it, the read failed), or found
// other bytes than the infected ones it was called for (the file was replaced or cut since its
// test), says nothing about what can be repaired: the file is left for a run in Safe mode, never
// deleted for it.
bool CouldNotWorkOnFile(RepairReason reason) {
  return reason == RepairReason::OpenFailed || reason == RepairReason::ReadFailed ||
         reason == RepairReason::NotInfected;
}

}  // namespace

const ScanLogTexts& StandardScanLogTexts() {
  static const ScanLogTexts kTexts = {texts::kFileRepaired, texts::kFileDeletedUnrepairable, texts::kFileNeither,
                                      texts::kViralDeleted, texts::kViralNotDeleted};
  return kTexts;
}

FileVerdict CFileOperations::ExamineFile(const FileEntry& file) {
  const std::unique_ptr<CExaminedFile> opened = OpenToExamine(file);
  if (!opened) return {};
  ImageVerdict v;
  if (CByteSource* bytes = opened->Bytes()) v = ExamineImage(*bytes, opened->Size());
  return Judge(file, *opened, v);
}

void ScanFile(CFileOperations& ops, const FileEntry& file) {
  const char* path = file.pszPath;
  ops.ShowStatus(path);
  ++g_counters.nScanned;
  if (file.entry.nSize <= kLargestUntestedSize) return;

  const ScanLogTexts& words = ops.LogTexts();
  const std::uint32_t kept = Normalised(file.entry.dwAttributes);
  // Set once the file's attributes may differ from the kept value.
  bool changed = false;

  const FileVerdict verdict = ops.ExamineFile(file);
  bool viral = verdict.bViral;
  if (verdict.bInfected) {
    char name[kPathBuffer];
    FillVirusName(name, sizeof name, true);
    // The repair writes the file: where the system keeps a writer out for them, the host clears
    // a read-only, hidden or system file's attributes for its open and sets them back at once;
    // they are set again at the end (a file system that marks a written file, as ntfs-3g with
    // the archive bit, gets its mark taken away there).
    if (kept != kAttrNormal) changed = true;
    const RepairResult repair = ops.RepairInfectedFile(file);
    if (repair.Succeeded()) {
      LogLine(words.pszRepaired, path, name);
      ++g_counters.nRepaired;
      // A file that was just repaired is tested again, as it now is.
      viral = repair.bViralAfter;
    } else {
      const DeleteOutcome deletion = CouldNotWorkOnFile(repair.reason)
                                         ? DeleteOutcome::NotDeleted
                                         : ops.ForceDeleteFile(file, DeleteGround::Infected);
      if (deletion == DeleteOutcome::Deleted) {
        LogLine(words.pszDeletedUnrepairable, path, name);
        ++g_counters.nDeleted;
        return;
      }
      LogLine(words.pszNeither, path, name);
      ++g_counters.nNotDeleted;
      // A file found to be another one when it was to be deleted (replaced since its test) is
      // not the tool's to touch: the attributes listed for the one it replaced are not set on it.
      changed = deletion != DeleteOutcome::Changed;
      // What is there now is not what was judged viral, if it was.
      if (repair.reason == RepairReason::NotInfected || deletion == DeleteOutcome::Changed) viral = false;
    }
  }

  if (viral) {
    const DeleteOutcome deletion = ops.ForceDeleteFile(file, DeleteGround::Viral);
    if (deletion == DeleteOutcome::Deleted) {
      FormatMessageText(words.pszViralDeleted, path);
      WriteLog();
      ++g_counters.nDeleted;
      return;
    }
    // A file no longer viral when it was to be deleted (replaced since its test) is left as it
    // is, with the line of a viral file not deleted.
    FormatMessageText(words.pszViralNotDeleted, path);
    WriteLog();
    ++g_counters.nNotDeleted;
    changed = deletion == DeleteOutcome::NotDeleted;  // not the file repaired, when Changed
  }

  if (changed && kept != kAttrNormal) ops.SetAttributes(file, kept);
}
