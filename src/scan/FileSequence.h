// What the walk does with one file: show it, count it, test it, repair or delete it, log the
// outcome and put back the attributes it had to clear. The decisions live here, over the file
// operations of CFileOperations, so that the Windows walk and the offline cleaner share them.
#pragma once
#include <cstdint>

// File attribute bits as the directory listing reports them (the Windows values).
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

// A file of this size or smaller can be neither infected nor viral (the least infected file has
// 73,000 bytes, the least viral one 65,001), so the walk does not open it at all.
inline constexpr std::uint64_t kLargestUntestedSize = 65000;

// The five log lines of the sequence, as printf formats: the first %s is the file's path, the
// second (in the three infected lines) the virus name. A host whose operations only predict what
// would happen (a dry run) words them its own way, with the same conversions in the same order.
struct ScanLogTexts {
  const char* pszRepaired;
  const char* pszDeletedUnrepairable;
  const char* pszNeither;
  const char* pszViralDeleted;
  const char* pszViralNotDeleted;
};
// The lines the Windows program writes.
const ScanLogTexts& StandardScanLogTexts();

// The operations on one file that the sequence needs. Paths are full paths of at most 519
// characters; the name buffer has 260.
class CFileOperations {
 public:
  virtual ~CFileOperations() = default;
  // The progress line.
  virtual void ShowStatus(const char* path) = 0;
  virtual bool IsFileInfected(const char* path, char* nameBuffer) = 0;
  virtual bool RepairInfectedFile(const char* path) = 0;
  virtual bool IsViralFile(const char* path) = 0;
  // Sets the attributes to normal, then deletes; true when the file is gone. The attribute
  // change is not undone when the deletion fails.
  virtual bool ForceDeleteFile(const char* path) = 0;
  // Failures are ignored by the sequence.
  virtual void SetAttributes(const char* path, std::uint32_t attributes) = 0;
  // The words of the log lines; the standard ones unless the host says otherwise.
  virtual const ScanLogTexts& LogTexts() const { return StandardScanLogTexts(); }
};

// Runs the sequence on the file at PATH, whose attributes and size are what the listing
// reported. Counts go to g_counters, log lines through g_szMessage and WriteLog.
//
// Attributes are written only when the file needs it: they are cleared right before a repair
// (which must write the file) and by ForceDeleteFile, and the kept value is set back afterwards
// when the file is still there. A clean file's metadata is never written.
void ScanFile(CFileOperations& ops, const char* path, std::uint32_t attributes, std::uint64_t size);
