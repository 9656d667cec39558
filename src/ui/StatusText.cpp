/*
 * Bounds a status text by length alone, before any drawing, joining head, dots and tail.
 */
#include "ui/StatusText.h"

#include <cstring>

void CopyStatusText(const char* text, char (&buffer)[kStatusBuffer]) {
  std::size_t n = std::strlen(text);
  if (n <= kStatusMax) {
    std::memcpy(buffer, text, n + 1);
    return;
  }
  constexpr std::size_t kHead = 3;
  constexpr char kDots[] = "...";
  constexpr std::size_t kDotsLength = sizeof kDots - 1;
  // 255 - 3 - 3 = 249, so a 300-character text resumes at offset 51.
  constexpr std::size_t kTail = kStatusMax - kHead - kDotsLength;
  std::memcpy(buffer, text, kHead);
  std::memcpy(buffer + kHead, kDots, kDotsLength);
  // The extra byte is the terminating zero.
  std::memcpy(buffer + kHead + kDotsLength, text + n - kTail, kTail + 1);
}
