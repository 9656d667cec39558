#include "offline/Backup_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "offline/OfflineLog_posix.h"
#include "offline/Sha256.h"
#include "run/Texts.h"
#include "kit/Syscalls_posix.h"

std::string Format(const char* format, const std::string& a, const std::string& b) {
  const int length = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  if (length < 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, a.c_str(), b.c_str());
  text.pop_back();
  return text;
}

namespace {

constexpr std::size_t kChunk = 1 << 20;
// A manifest holds a line per file changed; no run changes anything near this many.
constexpr std::size_t kManifestLimit = std::size_t{256} << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseUnsigned(std::string_view text, std::uint64_t& value, int base = 10) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  value = n;
  return true;
}

// SECONDS.NANOSECONDS, the seconds perhaps negative.
bool ParseTime(std::string_view text, struct timespec& time) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  std::uint64_t seconds = 0, nanoseconds = 0;
  if (dot == std::string_view::npos || text.size() - dot - 1 != 9 || !ParseUnsigned(text.substr(0, dot), seconds) ||
      !ParseUnsigned(text.substr(dot + 1), nanoseconds) || seconds > (std::uint64_t{1} << 62))
    return false;
  time.tv_sec = negative ? -static_cast<time_t>(seconds) : static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(nanoseconds);
  return true;
}

std::string FormatTime(const struct timespec& time) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(time.tv_sec), time.tv_nsec);
  return text;
}

bool IsSha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (HexDigit(c) < 0 || (c >= 'A' && c <= 'F')) return false;
  return true;
}

bool IsResult(std::string_view text) { return text == kResultGone || IsSha256(text); }

// A copy's name: digits only.
bool IsCopyName(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether BELOW is a path below a ROOT as the walk gives it: names of 1 to 255 bytes joined by
// '/', none of them "." or "..", no zero byte.
bool IsBelowPath(std::string_view below) {
  if (below.empty()) return false;
  for (;;) {
    const std::size_t slash = below.find('/');
    const std::string_view name = below.substr(0, slash);
    if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
        name.find('\0') != std::string_view::npos)
      return false;
    if (slash == std::string_view::npos) return true;
    below.remove_prefix(slash + 1);
  }
}

// The fields of one line: its kind, then NAME=VALUE pairs, decoded.
bool SplitLine(std::string_view line, std::string& kind, std::vector<std::pair<std::string, std::string>>& fields) {
  fields.clear();
  std::size_t at = line.find(' ');
  kind = std::string(line.substr(0, at));
  while (at != std::string_view::npos) {
    const std::size_t from = at + 1;
    at = line.find(' ', from);
    const std::string_view token = line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string value;
    if (!DecodeField(token.substr(eq + 1), value)) return false;
    fields.emplace_back(std::string(token.substr(0, eq)), std::move(value));
  }
  return true;
}

bool ParseCopy(const std::vector<std::pair<std::string, std::string>>& fields, BackupRecord& r) {
  unsigned seen = 0;
  for (const auto& [name, value] : fields) {
    std::uint64_t n = 0;
    bool ok = true;
    if (name == "seq") {
      ok = ParseUnsigned(value, r.nSeq) && r.nSeq > 0;
      seen |= 1;
    } else if (name == "file") {
      ok = IsCopyName(value);
      r.strFile = value;
      seen |= 2;
    } else if (name == "action") {
      ok = value == "repair" || value == "delete";
      r.bDelete = value == "delete";
      seen |= 4;
    } else if (name == "root") {
      ok = !value.empty() && value.find('\0') == std::string::npos;
      r.strRoot = value;
      seen |= 8;
    } else if (name == "as") {
      r.strAs = value;
    } else if (name == "path") {
      ok = IsBelowPath(value);
      r.strBelow = value;
      seen |= 16;
    } else if (name == "shown") {
      r.strShown = value;
    } else if (name == "size") {
      ok = ParseUnsigned(value, r.nSize);
      seen |= 32;
    } else if (name == "sha256") {
      ok = IsSha256(value);
      r.strSha256 = value;
      seen |= 64;
    } else if (name == "result") {
      ok = IsResult(value);
      r.strResult = value;
      seen |= 128;
    } else if (name == "mode") {
      ok = ParseUnsigned(value, n, 8) && n <= 07777;
      r.nMode = static_cast<std::uint32_t>(n);
      seen |= 256;
    } else if (name == "uid" || name == "gid") {
      ok = ParseUnsigned(value, n) && n <= UINT32_MAX;
      (name == "uid" ? r.nUid : r.nGid) = static_cast<std::uint32_t>(n);
    } else if (name == "atime" || name == "mtime") {
      ok = ParseTime(value, name == "atime" ? r.atime : r.mtime);
      seen |= name == "atime" ? 512 : 1024;
    } else if (name == "attributes") {
      r.bAttributes = value != "-";
      ok = !r.bAttributes || (value.size() == 10 && value.compare(0, 2, "0x") == 0 &&
                              ParseUnsigned(std::string_view(value).substr(2), n, 16));
      r.dwAttributes = static_cast<std::uint32_t>(n);
    }
    // Fields this version does not know are passed over: a later one may add some.
    if (!ok) return false;
  }
  return seen == 2047;
}

}  // namespace

std::string EncodeField(std::string_view value, bool keepHigh) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '%' || (c > 0x7E && !keepHigh)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool DecodeField(std::string_view text, std::string& value) {
  value.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      value.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    value.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string CopyLine(const BackupRecord& r) {
  char number[96];
  std::string line = "copy seq=" + std::to_string(r.nSeq) + " file=" + r.strFile +
                     " action=" + (r.bDelete ? "delete" : "repair") + " root=" + EncodeField(r.strRoot, false) +
                     " as=" + EncodeField(r.strAs, false) + " path=" + EncodeField(r.strBelow, false) +
                     " shown=" + EncodeField(r.strShown, true) + " size=" + std::to_string(r.nSize) +
                     " sha256=" + r.strSha256 + " result=" + r.strResult;
  std::snprintf(number, sizeof number, " mode=%04o uid=%u gid=%u", static_cast<unsigned>(r.nMode),
                static_cast<unsigned>(r.nUid), static_cast<unsigned>(r.nGid));
  line += number;
  line += " atime=" + FormatTime(r.atime) + " mtime=" + FormatTime(r.mtime);
  if (r.bAttributes) {
    std::snprintf(number, sizeof number, " attributes=0x%08" PRIx32, r.dwAttributes);
    line += number;
  } else {
    line += " attributes=-";
  }
  return line + "\n";
}

std::string DoneLine(const BackupRecord& r) {
  return "done seq=" + std::to_string(r.nSeq) + " changed=" + (r.bChanged ? "yes" : "no") +
         (r.bChanged ? " result=" + r.strDone : std::string()) + "\n";
}

bool ParseManifest(std::string_view text, std::vector<BackupRecord>& records, std::vector<std::size_t>& badLines) {
  records.clear();
  badLines.clear();
  const std::string_view header = kManifestHeader;
  if (text.substr(0, header.size()) != header || (text.size() > header.size() && text[header.size()] != '\n'))
    return false;
  std::string kind;
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // cut short by a kill: its change never began
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.empty() || line[0] == '#') continue;
    BackupRecord r;
    bool ok = SplitLine(line, kind, fields);
    if (ok && kind == "copy") {
      ok = ParseCopy(fields, r);
      for (const BackupRecord& other : records) ok = ok && other.nSeq != r.nSeq;
      if (ok) records.push_back(std::move(r));
    } else if (ok && kind == "done") {
      std::uint64_t seq = 0;
      std::string changed, result;
      for (const auto& [name, value] : fields) {
        if (name == "seq" && !ParseUnsigned(value, seq)) ok = false;
        if (name == "changed") changed = value;
        if (name == "result") result = value;
      }
      BackupRecord* of = nullptr;
      for (BackupRecord& other : records)
        if (other.nSeq == seq) of = &other;
      ok = ok && of && !of->bDone && (changed == "no" || (changed == "yes" && IsResult(result)));
      if (ok) {
        of->bDone = true;
        of->bChanged = changed == "yes";
        of->strDone = result;
      }
    } else {
      ok = false;
    }
    if (!ok) badLines.push_back(number);
  }
  return true;
}

bool ReadWholeFile(int fd, std::size_t limit, std::string& text) {
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = sys::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      errno = EFBIG;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

// The SHA-256 of SIZE bytes read from SOURCE; false when they cannot all be read.
bool HashSource(CByteSource& source, std::uint64_t size, std::string& hex) {
  CSha256 sha;
  std::vector<std::uint8_t> buffer(kChunk);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    if (!source.ReadAt(at, std::span<std::uint8_t>(buffer.data(), n))) return false;
    sha.Update(buffer.data(), n);
    at += n;
  }
  hex = sha.FinishHex();
  return true;
}

// The bytes of a descriptor as the engine's byte source.
class CFdSource : public CByteSource {
 public:
  explicit CFdSource(int fd) : m_fd(fd) {}
  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = sys::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int m_fd;
};

}  // namespace

bool CBackupKeeper::Open(const std::string& path, const std::vector<struct stat>& roots, bool dryRun,
                         std::string& reason) {
  m_path = path;
  m_bDryRun = dryRun;
  // The folder that holds it: a missing backup folder is made there, and may not lie in a ROOT.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);

  m_dir = CFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!m_dir.IsValid() && errno == ENOENT) {
    CFd above(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above.IsValid()) {
      reason = std::strerror(errno);
      return false;
    }
    if (FolderInsideRoot(above.Get(), roots)) {
      reason = texts::kBackupInsideRoot;
      return false;
    }
    if (dryRun) {
      m_dir = std::move(above);  // where it would be made: its free space is what counts
      return true;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = std::strerror(errno);
      return false;
    }
    (void)fsync(above.Get());
    m_dir = CFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!m_dir.IsValid()) {
    reason = std::strerror(errno);
    return false;
  }
  if (FolderInsideRoot(m_dir.Get(), roots)) {
    reason = texts::kBackupInsideRoot;
    return false;
  }
  const int flags = dryRun ? O_RDONLY : O_RDWR | O_CREAT | O_APPEND;
  m_manifest = CFd(sys::openat(m_dir.Get(), kManifestName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!m_manifest.IsValid()) {
    if (dryRun && errno == ENOENT) return true;
    reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (sys::fstat(m_manifest.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = texts::kBackupNotManifest;
    return false;
  }
  if (flock(m_manifest.Get(), LOCK_EX | LOCK_NB) != 0) {
    reason = errno == EWOULDBLOCK ? texts::kBackupBusy : std::strerror(errno);
    return false;
  }
  std::string text;
  if (!ReadWholeFile(m_manifest.Get(), kManifestLimit, text)) {
    reason = std::strerror(errno);
    return false;
  }
  if (text.empty()) {
    if (dryRun) return true;
    const std::string header = std::string(kManifestHeader) + "\n";
    if (!offline_log::WriteAll(m_manifest.Get(), header.data(), header.size()) || sys::fdatasync(m_manifest.Get()) != 0 ||
        fsync(m_dir.Get()) != 0) {
      reason = std::strerror(errno);
      return false;
    }
    return true;
  }
  std::vector<BackupRecord> records;
  std::vector<std::size_t> bad;
  if (!ParseManifest(text, records, bad)) {
    reason = texts::kBackupNotManifest;
    return false;
  }
  for (const BackupRecord& r : records) m_nNextSeq = std::max(m_nNextSeq, r.nSeq + 1);
  // A line cut short (the machine went down while it was written) names a change that never
  // began: it goes, so that the next line starts on a line of its own.
  if (!dryRun && text.back() != '\n' &&
      (sys::ftruncate(m_manifest.Get(), static_cast<off_t>(text.rfind('\n') + 1)) != 0 || sys::fdatasync(m_manifest.Get()) != 0)) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

std::uint64_t CBackupKeeper::FreeBytes() const {
  struct statvfs volume;
  if (!m_dir.IsValid() || fstatvfs(m_dir.Get(), &volume) != 0) return 0;
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

void CBackupKeeper::Begin(const PosixChange& change) {
  m_change = change;
  m_shown = change.pszShown;
  m_change.pszShown = m_shown.c_str();
}

void CBackupKeeper::Foresee(const PosixChange& change) {
  ++m_nCopies;
  m_nBytes += change.nSize;
}

bool CBackupKeeper::Append(const std::string& line) {
  return offline_log::WriteAll(m_manifest.Get(), line.data(), line.size()) && sys::fdatasync(m_manifest.Get()) == 0;
}

bool CBackupKeeper::Copy(int fd, const struct stat& st, BackupRecord& record, std::string& reason) {
  // The next free number: a copy left by a run killed before its line was written keeps its own.
  CFd copy;
  for (int attempt = 0; attempt < 1000 && !copy.IsValid(); ++attempt) {
    char name[24];
    std::snprintf(name, sizeof name, "%08" PRIu64, m_nNextSeq);
    copy = CFd(sys::openat(m_dir.Get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.IsValid() && errno != EEXIST) {
      reason = std::strerror(errno);
      return false;
    }
    record.nSeq = m_nNextSeq++;
    record.strFile = name;
  }
  if (!copy.IsValid()) {
    reason = std::strerror(EEXIST);
    return false;
  }
  const auto fail = [&](int error) {
    reason = std::strerror(error);
    copy.Reset();
    (void)sys::unlinkat(m_dir.Get(), record.strFile.c_str(), 0);
    return false;
  };
  CSha256 sha;
  std::vector<char> buffer(kChunk);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    const ssize_t n = sys::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) {
      reason = texts::kBackupChangedWhileCopied;
      copy.Reset();
      (void)sys::unlinkat(m_dir.Get(), record.strFile.c_str(), 0);
      return false;
    }
    if (!offline_log::WriteAll(copy.Get(), buffer.data(), static_cast<std::size_t>(n))) return fail(errno);
    sha.Update(buffer.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  // A write meanwhile (from another program) moves the file's change time: then the copy may not
  // be the bytes the change is about to act on, and the change does not begin.
  struct stat after;
  if (sys::fstat(fd, &after) != 0 || after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
    reason = texts::kBackupChangedWhileCopied;
    copy.Reset();
    (void)sys::unlinkat(m_dir.Get(), record.strFile.c_str(), 0);
    return false;
  }
  if (sys::fdatasync(copy.Get()) != 0) return fail(errno);
  if (close(copy.Release()) != 0) return fail(errno);
  if (fsync(m_dir.Get()) != 0) return fail(errno);
  record.nSize = size;
  record.strSha256 = sha.FinishHex();
  return true;
}

bool CBackupKeeper::BeforeChange(int fd, const struct stat& st, CByteSource* planned, std::uint64_t plannedSize) {
  m_bPending = false;
  BackupRecord r;
  r.bDelete = m_change.bDelete;
  r.strRoot = m_root;
  r.strAs = m_as;
  r.strBelow = m_change.strBelow;
  r.strShown = m_shown;
  r.nMode = m_change.nMode != 0 ? m_change.nMode : static_cast<std::uint32_t>(st.st_mode & 07777);
  r.nUid = st.st_uid;
  r.nGid = st.st_gid;
  r.atime = st.st_atim;
  r.mtime = st.st_mtim;
  r.bAttributes = m_change.bAttributes;
  r.dwAttributes = m_change.dwAttributes;
  std::string reason;
  bool ok = true;
  if (planned) {
    ok = HashSource(*planned, plannedSize, r.strResult);
    if (!ok) reason = std::strerror(errno ? errno : EIO);
  } else {
    r.strResult = kResultGone;
  }
  ok = ok && Copy(fd, st, r, reason);
  if (ok && !Append(CopyLine(r))) {
    // Without its line the copy names nothing: it goes, and the file is not changed.
    reason = std::strerror(errno);
    (void)sys::unlinkat(m_dir.Get(), r.strFile.c_str(), 0);
    ok = false;
  }
  if (!ok) {
    m_error(Format(texts::kBackupFailed, m_shown, reason));
    return false;
  }
  ++m_nCopies;
  m_nBytes += r.nSize;
  m_pending = std::move(r);
  m_bPending = true;
  return true;
}

void CBackupKeeper::AfterChange(int fd, bool changed) {
  if (!m_bPending) return;
  m_bPending = false;
  BackupRecord& r = m_pending;
  r.bChanged = changed;
  r.strDone = kResultGone;
  if (changed && fd >= 0) {
    struct stat st;
    CFdSource source(fd);
    if (sys::fstat(fd, &st) != 0 || !HashSource(source, static_cast<std::uint64_t>(st.st_size), r.strDone))
      r.strDone = r.strResult;  // what it was to be; the copy line says so too
  }
  if (!Append(DoneLine(r))) {
    m_bWriteFailed = true;
    m_error(Format(texts::kBackupManifestFailed, m_path, std::strerror(errno)));
  }
}
