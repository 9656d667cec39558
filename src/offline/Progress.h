// The progress line on a terminal, and the text helpers it needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// PATH cut to at most WIDTH characters by putting "..." in its middle; UTF-8 sequences are never
// split and the end of the path (the file's name) keeps the larger share. WIDTH below 5 gives the
// path's last WIDTH characters.
std::string ShortenMiddle(std::string_view path, std::size_t width);

class CProgressLine {
 public:
  // Draws on FD only when ENABLED and FD is a terminal.
  CProgressLine(int fd, bool enabled);
  ~CProgressLine() { Clear(); }
  CProgressLine(const CProgressLine&) = delete;
  CProgressLine& operator=(const CProgressLine&) = delete;

  // Redraws at most a few times a second: the count, the rate and PATH shortened to fit.
  void Show(const char* path, std::uint32_t scanned);
  // Erases the line, so that other output starts on a clean line.
  void Clear();

 private:
  int m_fd;
  bool m_bActive;
  bool m_bDrawn = false;
  std::int64_t m_startMs = 0;
  std::int64_t m_lastMs = -1000000;
};
