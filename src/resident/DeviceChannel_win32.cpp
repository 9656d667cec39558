#include "resident/DeviceChannel_win32.h"

#include <cstring>
#include <new>

#include "kit/Handles_win32.h"
#include "run/Platform.h"

namespace {

bool IsLeadByte(std::uint8_t c) { return IsDBCSLeadByte(c) != FALSE; }

HANDLE OpenDevice(const char* pszPath) {
  return CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// Addresses of the caller's buffers as the 32-bit values the record carries.
std::uint32_t AddressOf(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

CDeviceChannel::CDeviceChannel() = default;

CDeviceChannel::~CDeviceChannel() = default;

BOOL CDeviceChannel::Open(const char* pszDeviceName) {
  if (pszDeviceName == nullptr || ContainsPathSeparator(pszDeviceName, IsLeadByte)) {
    SetLastError(CHANNEL_ERR_INVALID_ARGUMENT);
    return FALSE;
  }
  // The record and its control code are those of an NT driver; on the 9x family "\\.\NAME"
  // would load a virtual device of that name instead, so nothing is opened there.
  DetectPlatform();
  if (!g_platform.bNT) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  const std::size_t nameLength = std::strlen(pszDeviceName);
  const std::size_t size = kDevicePathPrefix.size() + nameLength + 1;
  std::unique_ptr<char[]> path(new (std::nothrow) char[size]);
  if (!path) return FALSE;
  std::memcpy(path.get(), kDevicePathPrefix.data(), kDevicePathPrefix.size());
  std::memcpy(path.get() + kDevicePathPrefix.size(), pszDeviceName, nameLength + 1);
  m_pszDevicePath = std::move(path);

  if (!m_hDevice.IsValid()) m_hDevice.Reset(OpenDevice(m_pszDevicePath.get()));
  return m_hDevice.IsValid() ? TRUE : FALSE;
}

BOOL CDeviceChannel::Request(DWORD dwIoControlCode, DWORD dwFunction, void* pInBuffer,
                             DWORD cbInBuffer, void* pOutBuffer, DWORD cbOutBuffer,
                             DWORD* pcbReturned) {
  // A successful request leaves the caller's last-error value as it was.
  const DWORD dwSavedError = GetLastError();

  ChannelBuffers buffers;
  buffers.pInBuffer = AddressOf(pInBuffer);
  buffers.cbInBuffer = cbInBuffer;
  buffers.pOutBuffer = AddressOf(pOutBuffer);
  buffers.cbOutBuffer = cbOutBuffer;
  buffers.pcbReturned = AddressOf(pcbReturned);
  if (const std::uint32_t dwError = CheckChannelArguments(buffers); dwError != 0) {
    SetLastError(dwError);
    return FALSE;
  }
  if (!m_pszDevicePath) {
    SetLastError(CHANNEL_ERR_NOT_OPEN);
    return FALSE;
  }

  CHandle device(OpenDevice(m_pszDevicePath.get()));
  if (!device.IsValid()) return FALSE;  // the system's error code stays

  ChannelRequest record = FrameChannelRequest(dwFunction, buffers);
  DWORD dwStatus = 0;
  DWORD cbReturned = 0;
  const BOOL bCalled = DeviceIoControl(device.Get(), dwIoControlCode, &record, sizeof(record),
                                       &dwStatus, sizeof(dwStatus), &cbReturned, nullptr);
  const DWORD dwCallError = bCalled ? 0 : GetLastError();
  device.Close();

  const ChannelOutcome outcome = DecideChannelOutcome(bCalled != FALSE, dwCallError, cbReturned, dwStatus);
  SetLastError(outcome.bSuccess ? dwSavedError : outcome.dwError);
  return outcome.bSuccess ? TRUE : FALSE;
}
