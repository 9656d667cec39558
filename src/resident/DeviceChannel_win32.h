// CDeviceChannel: sends framed requests to a kernel-mode driver by its device name.
//
//   CDeviceChannel channel;
//   if (channel.Open("KVXAP")) channel.Request(IOCTL_CHANNEL_CALL, function, 0, 0, 0, 0, 0);
//
// Failures come back as FALSE with the reason as the thread's last-error value: the system's
// error code, the driver's status word, or CHANNEL_ERR_UNSUPPORTED, CHANNEL_ERR_INVALID_ARGUMENT,
// CHANNEL_ERR_NOT_OPEN. The channel talks only to NT-family drivers: on the 9x family Open
// refuses valid names with ERROR_CALL_NOT_IMPLEMENTED and opens nothing.
#pragma once
#include <windows.h>

#include <memory>

#include "kit/Handles_win32.h"
#include "resident/DeviceChannel.h"

class CDeviceChannel {
 public:
  CDeviceChannel();
  ~CDeviceChannel();
  CDeviceChannel(const CDeviceChannel&) = delete;
  CDeviceChannel& operator=(const CDeviceChannel&) = delete;

  // Builds "\\.\NAME" and opens the device. TRUE when the device handle is open.
  BOOL Open(const char* pszDeviceName);

  // Sends one record with DWFUNCTION through the control code on a handle of its own. The driver
  // reads and writes the caller's buffers during the call.
  BOOL Request(DWORD dwIoControlCode, DWORD dwFunction, void* pInBuffer, DWORD cbInBuffer,
               void* pOutBuffer, DWORD cbOutBuffer, DWORD* pcbReturned);

  // The device path that Open built, or null.
  const char* DevicePath() const { return m_pszDevicePath.get(); }

 private:
  std::unique_ptr<char[]> m_pszDevicePath;  // "\\.\" + name, null until Open builds it
  CHandle m_hDevice;                         // Open's handle, empty until then
};
