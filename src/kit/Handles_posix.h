// Owners for the system's descriptors on Linux, the twin of Handles_win32.h: each is closed when
// its owner goes, on every path.
//
//   CFd fd(openat(dirFd, name, O_RDONLY | O_CLOEXEC));   // close
//
// A close never changes errno: a caller that returns after a failure and lets its owners go
// still hands the failure's reason on.
#pragma once
#include <unistd.h>

#include <cerrno>

// What a kind of descriptor looks like: its type, the value that owns nothing, which values own
// something, and how one is closed.
struct CFdTraits {
  using Type = int;
  static Type Empty() { return -1; }
  static bool Owns(Type fd) { return fd >= 0; }
  static void Close(Type fd) { (void)close(fd); }
};

template <class Traits>
class CHandleOwner {
 public:
  using Type = typename Traits::Type;

  CHandleOwner() : m_h(Traits::Empty()) {}
  explicit CHandleOwner(Type h) : m_h(h) {}
  ~CHandleOwner() { Close(); }
  CHandleOwner(const CHandleOwner&) = delete;
  CHandleOwner& operator=(const CHandleOwner&) = delete;
  CHandleOwner(CHandleOwner&& other) noexcept : m_h(other.Release()) {}
  CHandleOwner& operator=(CHandleOwner&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Type Get() const { return m_h; }
  bool IsValid() const { return Traits::Owns(m_h); }

  // Owns H from now on (nothing when none is given); whatever was owned before is closed.
  void Reset(Type h = Traits::Empty()) {
    if (h == m_h) return;
    Close();
    m_h = h;
  }
  void Close() {
    if (Traits::Owns(m_h)) {
      const int saved = errno;
      Traits::Close(m_h);
      errno = saved;
    }
    m_h = Traits::Empty();
  }
  // Gives the descriptor up without closing it: the caller owns it now.
  [[nodiscard]] Type Release() {
    Type h = m_h;
    m_h = Traits::Empty();
    return h;
  }

 private:
  Type m_h;
};

using CFd = CHandleOwner<CFdTraits>;
