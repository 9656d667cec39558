/*
 * Checks, frames and serialises one driver request and interprets the driver's answer.
 * CheckChannelArguments has to run before FrameChannelRequest, which copies the buffer fields as
 * they are. DecideChannelOutcome then turns the results of the finished call into success or one
 * error code.
 */
#include "resident/DeviceChannel.h"

namespace {

void PutLe32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

// OFFSET + 4 must lie within BYTES, since subspan doesn't check it. Each byte is widened before
// its shift, because a promoted int shifted by 24 could reach the sign bit.
std::uint32_t GetLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  auto b = bytes.subspan(offset, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

bool ContainsPathSeparator(std::string_view name, LeadBytePredicate isLeadByte) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // As unsigned, so a byte above 0x7F reaches the predicate unchanged. If 0x83 is a lead byte,
    // the pair 83 5C is skipped whole and its 5C is not reported.
    const auto c = static_cast<std::uint8_t>(name[i]);
    if (c == '\\' || c == '/') return true;
    // Skip the second byte of a two-byte character.
    if (isLeadByte != nullptr && isLeadByte(c) && i + 1 < name.size()) ++i;
  }
  return false;
}

std::uint32_t CheckChannelArguments(ChannelBuffers& b) {
  if (b.pInBuffer == 0) {
    // A size without an address is cleared, not refused.
    b.cbInBuffer = 0;
  } else if (b.cbInBuffer == 0) {
    return CHANNEL_ERR_INVALID_ARGUMENT;
  }
  if (b.pOutBuffer == 0) {
    b.cbOutBuffer = 0;
    b.pcbReturned = 0;
  } else if (b.cbOutBuffer == 0 || b.pcbReturned == 0) {
    return CHANNEL_ERR_INVALID_ARGUMENT;
  }
  return 0;
}

ChannelRequest FrameChannelRequest(std::uint32_t function, const ChannelBuffers& b) {
  ChannelRequest r{};
  r.dwHeadMark = kChannelHeadMark;
  r.dwFunction = function;
  r.pInBuffer = b.pInBuffer;
  r.cbInBuffer = b.cbInBuffer;
  r.pOutBuffer = b.pOutBuffer;
  r.cbOutBuffer = b.cbOutBuffer;
  r.pcbReturned = b.pcbReturned;
  r.dwTailMark = kChannelTailMark;
  return r;
}

std::array<std::uint8_t, kChannelRequestSize> EncodeChannelRequest(const ChannelRequest& r) {
  std::array<std::uint8_t, kChannelRequestSize> out{};
  const std::uint32_t fields[8] = {r.dwHeadMark, r.dwFunction, r.pInBuffer,   r.cbInBuffer,
                                   r.pOutBuffer, r.cbOutBuffer, r.pcbReturned, r.dwTailMark};
  for (std::size_t i = 0; i < 8; ++i) PutLe32(out.data() + 4 * i, fields[i]);
  return out;
}

// R stays untouched when the size is wrong. The marks are copied without being compared.
bool DecodeChannelRequest(std::span<const std::uint8_t> bytes, ChannelRequest& r) {
  if (bytes.size() != kChannelRequestSize) return false;
  r.dwHeadMark = GetLe32(bytes, 0);
  r.dwFunction = GetLe32(bytes, 4);
  r.pInBuffer = GetLe32(bytes, 8);
  r.cbInBuffer = GetLe32(bytes, 12);
  r.pOutBuffer = GetLe32(bytes, 16);
  r.cbOutBuffer = GetLe32(bytes, 20);
  r.pcbReturned = GetLe32(bytes, 24);
  r.dwTailMark = GetLe32(bytes, 28);
  return true;
}

ChannelOutcome DecideChannelOutcome(bool bCallSucceeded, std::uint32_t dwCallError,
                                    std::uint32_t cbReturned, std::uint32_t dwStatus) {
  if (!bCallSucceeded) return {false, dwCallError};
  // Tested before the status, which is complete only when all 4 bytes arrived: 2 bytes returned
  // gives CHANNEL_ERR_UNSUPPORTED whatever dwStatus holds.
  if (cbReturned != kChannelReplySize) return {false, CHANNEL_ERR_UNSUPPORTED};
  if (dwStatus != CHANNEL_STATUS_OK) return {false, dwStatus};
  return {true, 0};
}
