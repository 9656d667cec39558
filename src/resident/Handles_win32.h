// Owners for the handles the resident scanner control opens: each is closed when its owner goes.
#pragma once
#include <windows.h>

// A file or device handle; INVALID_HANDLE_VALUE (and null) own nothing.
class CScopedHandle {
 public:
  explicit CScopedHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  ~CScopedHandle() { Close(); }
  CScopedHandle(const CScopedHandle&) = delete;
  CScopedHandle& operator=(const CScopedHandle&) = delete;

  HANDLE Get() const { return m_h; }
  bool IsValid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  void Reset(HANDLE h) {
    Close();
    m_h = h;
  }
  void Close() {
    if (IsValid()) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_h;
};

// An open registry key.
class CScopedKey {
 public:
  CScopedKey() = default;
  ~CScopedKey() {
    if (m_h != nullptr) RegCloseKey(m_h);
  }
  CScopedKey(const CScopedKey&) = delete;
  CScopedKey& operator=(const CScopedKey&) = delete;

  HKEY* Receive() { return &m_h; }
  HKEY Get() const { return m_h; }
  void Close() {
    if (m_h != nullptr) RegCloseKey(m_h);
    m_h = nullptr;
  }

 private:
  HKEY m_h = nullptr;
};
