// Owners for kernel handles and registry keys: each is closed when its owner goes, on every path.
#pragma once
#include <windows.h>

// A kernel handle (file, device, process, token, snapshot...). Null and INVALID_HANDLE_VALUE,
// the two failure values of the system's functions, own nothing.
class CHandle {
 public:
  explicit CHandle(HANDLE h = nullptr) : m_h(h) {}
  ~CHandle() { Close(); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;

  HANDLE Get() const { return m_h; }
  bool IsValid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  // For functions that return the handle through a pointer; whatever was owned is closed first.
  HANDLE* Receive() {
    Close();
    return &m_h;
  }
  void Reset(HANDLE h) {
    Close();
    m_h = h;
  }
  void Close() {
    if (IsValid()) CloseHandle(m_h);
    m_h = nullptr;
  }

 private:
  HANDLE m_h;
};

// An open registry key.
class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() { Close(); }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;

  HKEY Get() const { return m_h; }
  HKEY* Receive() {
    Close();
    return &m_h;
  }
  void Close() {
    if (m_h != nullptr) RegCloseKey(m_h);
    m_h = nullptr;
  }

 private:
  HKEY m_h = nullptr;
};
