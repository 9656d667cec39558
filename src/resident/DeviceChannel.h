// The device channel's request record and the decisions of CDeviceChannel that need no system
// call: the argument checks, the framing of the record and the reading of the driver's answer.
// The class itself, which opens the device and sends the record, is in DeviceChannel_win32.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// The record every request of the channel sends to the driver: eight 32-bit little-endian
// fields, no padding. The buffer fields are addresses in the caller's (32-bit) address space;
// the driver reads and writes the caller's buffers through them during the call.
struct ChannelRequest {
  std::uint32_t dwHeadMark;   // kChannelHeadMark
  std::uint32_t dwFunction;   // the driver function chosen by the caller
  std::uint32_t pInBuffer;    // caller's input buffer, or 0
  std::uint32_t cbInBuffer;   // its size, 0 when there is none
  std::uint32_t pOutBuffer;   // caller's output buffer, or 0
  std::uint32_t cbOutBuffer;  // its size, 0 when there is none
  std::uint32_t pcbReturned;  // caller's count of output bytes the driver wrote, or 0
  std::uint32_t dwTailMark;   // kChannelTailMark
};

static_assert(sizeof(ChannelRequest) == 32, "the driver expects exactly 32 bytes");
static_assert(offsetof(ChannelRequest, dwHeadMark) == 0);
static_assert(offsetof(ChannelRequest, dwFunction) == 4);
static_assert(offsetof(ChannelRequest, pInBuffer) == 8);
static_assert(offsetof(ChannelRequest, cbInBuffer) == 12);
static_assert(offsetof(ChannelRequest, pOutBuffer) == 16);
static_assert(offsetof(ChannelRequest, cbOutBuffer) == 20);
static_assert(offsetof(ChannelRequest, pcbReturned) == 24);
static_assert(offsetof(ChannelRequest, dwTailMark) == 28);

inline constexpr std::uint32_t kChannelHeadMark = 0x3E3E5352;  // bytes 52 53 3E 3E, "RS>>"
inline constexpr std::uint32_t kChannelTailMark = 0x3C3C5352;  // bytes 52 53 3C 3C, "RS<<"

// The one device-control code of the channel: device type 0x22 (FILE_DEVICE_UNKNOWN), function
// 0xAA1, METHOD_NEITHER, FILE_ANY_ACCESS.
inline constexpr std::uint32_t IOCTL_CHANNEL_CALL = (0x22u << 16) | (0u << 14) | (0xAA1u << 2) | 3u;
static_assert(IOCTL_CHANNEL_CALL == 0x222A87);

// The driver's status word, and the channel's own error codes (set as the last-error value).
inline constexpr std::uint32_t CHANNEL_STATUS_OK = 0xF000;
inline constexpr std::uint32_t CHANNEL_ERR_UNSUPPORTED = 0xF001;       // reply not 4 bytes
inline constexpr std::uint32_t CHANNEL_ERR_INVALID_ARGUMENT = 0xF003;  // argument missing or inconsistent
inline constexpr std::uint32_t CHANNEL_ERR_NOT_OPEN = 0xF007;          // request before Open

// The driver answers with one 32-bit status word.
inline constexpr std::uint32_t kChannelReplySize = 4;

// "\\.\" in front of the device name.
inline constexpr std::string_view kDevicePathPrefix = "\\\\.\\";

// Tells whether a byte of the system's multibyte code page starts a two-byte character.
using LeadBytePredicate = bool (*)(std::uint8_t);

// True when NAME holds a backslash or a forward slash, read character by character: the second
// byte of a two-byte character is never taken for one. A lead byte at the very end is one
// character by itself.
bool ContainsPathSeparator(std::string_view name, LeadBytePredicate isLeadByte);

// The buffers of one request, as the caller gave them and, after CheckChannelArguments, as they
// go into the record.
struct ChannelBuffers {
  std::uint32_t pInBuffer = 0;
  std::uint32_t cbInBuffer = 0;
  std::uint32_t pOutBuffer = 0;
  std::uint32_t cbOutBuffer = 0;
  std::uint32_t pcbReturned = 0;
};

// Checks and adjusts the buffers of a request: no input address means no input size; no output
// address means no output size and no count address. Returns 0 when the request may go on, or
// CHANNEL_ERR_INVALID_ARGUMENT for an input address without size, or an output address without
// size or without count address.
std::uint32_t CheckChannelArguments(ChannelBuffers& buffers);

// The record for FUNCTION with BUFFERS (already checked), marks in place.
ChannelRequest FrameChannelRequest(std::uint32_t function, const ChannelBuffers& buffers);

// What a finished device-control call means to the caller of Request.
struct ChannelOutcome {
  bool bSuccess;            // true: Request returns true and leaves the last-error value alone
  std::uint32_t dwError;    // otherwise the last-error value Request sets
};

// Decides in this order: the call failed (its system error), the reply is not exactly 4 bytes
// (CHANNEL_ERR_UNSUPPORTED), the status is not CHANNEL_STATUS_OK (the status itself), success.
ChannelOutcome DecideChannelOutcome(bool bCallSucceeded, std::uint32_t dwCallError,
                                    std::uint32_t cbReturned, std::uint32_t dwStatus);
