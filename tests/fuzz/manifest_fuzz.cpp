// Fuzz target for the backup folder's manifest, which a restore reads from wherever the folder
// was kept: any bytes after the header. Every record read must come back the same from the line
// written for it, and name a copy and a path that stay inside the backup folder and the ROOT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "offline/Backup_posix.h"

namespace {

// Whether PATH names a place below a folder: names between slashes, none of them empty, "." or
// ".." (a name that only begins with dots, "..exe", is a name like any other).
bool StaysBelow(const std::string& path) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = path.find('/', begin);
    const std::string name = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string::npos) return true;
    begin = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = std::string(kManifestHeader) + "\n" + std::string(reinterpret_cast<const char*>(data), size);
  std::vector<BackupRecord> records, again;
  std::vector<std::size_t> bad, badAgain;
  if (!ParseManifest(text, records, bad)) std::abort();
  for (const BackupRecord& r : records) {
    if (r.strFile.find_first_not_of("0123456789") != std::string::npos || !StaysBelow(r.strBelow))
      std::abort();
    BackupRecord plain = r;
    plain.bDone = false;
    if (!ParseManifest(std::string(kManifestHeader) + "\n" + CopyLine(plain), again, badAgain) || again.size() != 1 ||
        !badAgain.empty())
      std::abort();
    const BackupRecord& b = again[0];
    if (b.nSeq != r.nSeq || b.strFile != r.strFile || b.bDelete != r.bDelete || b.strRoot != r.strRoot ||
        b.strAs != r.strAs || b.strBelow != r.strBelow || b.strShown != r.strShown || b.nSize != r.nSize ||
        b.strSha256 != r.strSha256 || b.strResult != r.strResult || b.nMode != r.nMode || b.nUid != r.nUid ||
        b.nGid != r.nGid || b.atime.tv_sec != r.atime.tv_sec || b.atime.tv_nsec != r.atime.tv_nsec ||
        b.mtime.tv_sec != r.mtime.tv_sec || b.mtime.tv_nsec != r.mtime.tv_nsec || b.bAttributes != r.bAttributes ||
        (r.bAttributes && b.dwAttributes != r.dwAttributes))
      std::abort();
  }
  return 0;
}
