// Owners for the system's handles: each is closed when its owner goes, on every path.
//
//   CHandle file(CreateFileA(...));           // CloseHandle
//   CFindHandle find(FindFirstFileA(...));    // FindClose
//   CLibrary library(LoadLibraryA(...));      // FreeLibrary
//   CRegKey key; RegOpenKeyExA(..., key.Receive());
//
// A close never changes the thread's last-error value: a caller that returns after a failure
// and lets its owners go still hands the failure's reason on.
#pragma once
#include <windows.h>

// What a kind of handle looks like: its type, the value that owns nothing, which values own
// something, and how one is closed.
struct CKernelHandleTraits {
  using Type = HANDLE;
  static Type Empty() { return nullptr; }
  // Null and INVALID_HANDLE_VALUE, the two failure values of the system's functions, own nothing.
  static bool Owns(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { CloseHandle(h); }
};

struct CFindHandleTraits {
  using Type = HANDLE;
  static Type Empty() { return INVALID_HANDLE_VALUE; }
  static bool Owns(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { FindClose(h); }
};

struct CLibraryTraits {
  using Type = HMODULE;
  static Type Empty() { return nullptr; }
  static bool Owns(Type h) { return h != nullptr; }
  static void Close(Type h) { FreeLibrary(h); }
};

struct CRegKeyTraits {
  using Type = HKEY;
  static Type Empty() { return nullptr; }
  static bool Owns(Type h) { return h != nullptr; }
  static void Close(Type h) { RegCloseKey(h); }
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
  CHandleOwner(CHandleOwner&& other) noexcept : m_h(other.Take()) {}
  CHandleOwner& operator=(CHandleOwner&& other) noexcept {
    if (this != &other) Reset(other.Take());
    return *this;
  }

  Type Get() const { return m_h; }
  bool IsValid() const { return Traits::Owns(m_h); }

  // For functions that return the handle through a pointer; whatever was owned is closed first.
  Type* Receive() {
    Close();
    return &m_h;
  }
  // Owns H from now on; whatever was owned before is closed.
  void Reset(Type h) {
    if (h == m_h) return;
    Close();
    m_h = h;
  }
  void Close() {
    if (Traits::Owns(m_h)) {
      const DWORD saved = GetLastError();
      Traits::Close(m_h);
      SetLastError(saved);
    }
    m_h = Traits::Empty();
  }
  // Gives the handle up without closing it: the caller owns it now.
  [[nodiscard]] Type Take() {
    Type h = m_h;
    m_h = Traits::Empty();
    return h;
  }

 private:
  Type m_h;
};

using CHandle = CHandleOwner<CKernelHandleTraits>;
using CFindHandle = CHandleOwner<CFindHandleTraits>;
using CLibrary = CHandleOwner<CLibraryTraits>;
using CRegKey = CHandleOwner<CRegKeyTraits>;
