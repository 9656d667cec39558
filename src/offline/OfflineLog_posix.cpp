#include "offline/OfflineLog_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "scan/Folders_posix.h"
#include "run/Texts.h"
#include "kit/Syscalls_posix.h"

namespace offline_log {

LogSinks g_sinks;

bool WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void WriteOfflineLine(const char* line, std::size_t length) {
  if (g_sinks.logFd >= 0 && !WriteAll(g_sinks.logFd, line, length)) {
    const int error = errno;
    if (g_sinks.pProgress) g_sinks.pProgress->Clear();
    Error(texts::kLogWriteFailed, g_sinks.pszLogPath, std::strerror(error));
    g_sinks.logFd = -1;
    g_sinks.bWriteFailed = true;
  }
  if (!g_sinks.bStdout) return;
  if (g_sinks.pProgress) g_sinks.pProgress->Clear();
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i)
    if (!(line[i] == '\r' && i + 1 < length && line[i + 1] == '\n')) text.push_back(line[i]);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    Error(texts::kStdoutWriteFailed, std::strerror(errno));
    g_sinks.bStdout = false;
    g_sinks.bWriteFailed = true;
  }
}

void Error(const char* format, const std::string& a, const std::string& b) {
  // A path may be of any length: the line is as long as it needs.
  const int length = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  if (length < 0) return;
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, a.c_str(), b.c_str());
  line.pop_back();
  std::fprintf(stderr, "%s: %s\n", texts::kOfflineName, line.c_str());
}

CFd OpenLogFile(const std::string& path, const std::vector<struct stat>& roots, std::string& reason) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const bool absolute = path[0] == '/';
  CFd at(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t from = absolute ? 1 : 0;
  while (at.IsValid() && from < folder.size()) {
    std::size_t end = folder.find('/', from);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(from, end - from);
    from = end + 1;
    if (part.empty() || part == ".") continue;
    struct stat st;
    if (sys::fstatat(at.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
        FolderInsideRoot(at.Get(), roots)) {
      reason = texts::kLogThroughLink;
      return CFd();
    }
    at = CFd(sys::openat(at.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!at.IsValid() || name.empty() || name == "." || name == "..") {
    reason = std::strerror(at.IsValid() ? EISDIR : errno);
    return CFd();
  }
  struct stat st;
  if (sys::fstatat(at.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    reason = S_ISLNK(st.st_mode) ? texts::kLogIsLink : texts::kLogNotRegular;
    return CFd();
  }
  CFd fd(sys::openat(at.Get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd.IsValid()) {
    reason = std::strerror(errno);
    return fd;
  }
  // Something else may have taken the name between the look and the open.
  if (sys::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = texts::kLogNotRegular;
    return CFd();
  }
  if (sys::ftruncate(fd.Get(), 0) != 0) {
    reason = std::strerror(errno);
    return CFd();
  }
  (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace offline_log
