// The kit's text string: a std::string with the few extra operations the program uses.
// Portable: it includes nothing of Windows.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

class CString : public std::string {
 public:
  using std::string::string;
  CString() = default;
  CString(const std::string& s) : std::string(s) {}
  CString(std::string&& s) : std::string(std::move(s)) {}

  operator const char*() const { return c_str(); }

  // printf-style formatting; the text is never cut.
  void Format(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
      clear();
    } else {
      std::string out(static_cast<std::size_t>(n) + 1, '\0');
      std::vsnprintf(out.data(), out.size(), format, again);
      out.resize(static_cast<std::size_t>(n));
      assign(out);
    }
    va_end(again);
  }
};
