#include "offline/Progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "run/Texts.h"

namespace {

constexpr std::int64_t kRedrawMs = 150;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t CountCharacters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if (!IsContinuation(c)) ++n;
  return n;
}

// Byte offset just behind the first COUNT characters of TEXT.
std::size_t AfterCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if (!IsContinuation(static_cast<unsigned char>(text[at]))) {
      if (seen == count) break;
      ++seen;
    }
  }
  return at;
}

// Byte offset of the start of the last COUNT characters of TEXT.
std::size_t BeforeLastCharacters(std::string_view text, std::size_t count) {
  std::size_t at = text.size();
  std::size_t seen = 0;
  while (at > 0 && seen < count) {
    --at;
    if (!IsContinuation(static_cast<unsigned char>(text[at]))) ++seen;
  }
  return at;
}

std::int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string ShortenMiddle(std::string_view path, std::size_t width) {
  const std::size_t count = CountCharacters(path);
  if (count <= width) return std::string(path);
  if (width < 5) return std::string(path.substr(BeforeLastCharacters(path, width)));
  const std::size_t keep = width - 3;
  const std::size_t head = keep / 3;
  const std::size_t tail = keep - head;
  std::string out(path.substr(0, AfterCharacters(path, head)));
  out += "...";
  out += path.substr(BeforeLastCharacters(path, tail));
  return out;
}

CProgressLine::CProgressLine(int fd, bool enabled) : m_fd(fd), m_bActive(enabled && isatty(fd) == 1) {
  m_startMs = NowMs();
}

void CProgressLine::Show(const char* path, std::uint32_t scanned) {
  if (!m_bActive) return;
  const std::int64_t now = NowMs();
  if (now - m_lastMs < kRedrawMs) return;
  m_lastMs = now;

  std::size_t columns = 80;
  winsize ws = {};
  if (ioctl(m_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;

  const std::int64_t elapsed = now - m_startMs;
  const unsigned long rate = elapsed > 0 ? static_cast<unsigned long>(scanned * 1000ULL / elapsed) : 0;
  char head[128];
  std::snprintf(head, sizeof head, texts::kProgressLine, static_cast<unsigned long>(scanned), rate, "");
  const std::size_t used = CountCharacters(head);
  // One column is kept free so the terminal never wraps the line.
  const std::size_t room = columns > used + 1 ? columns - used - 1 : 0;
  std::string line = "\r";
  line += head;
  line += ShortenMiddle(path, room);
  line += "\x1b[K";
  WriteAll(m_fd, line.data(), line.size());
  m_bDrawn = true;
}

void CProgressLine::Clear() {
  if (!m_bDrawn) return;
  WriteAll(m_fd, "\r\x1b[K", 4);
  m_bDrawn = false;
}
