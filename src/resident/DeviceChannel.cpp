#include "resident/DeviceChannel.h"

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

ChannelOutcome DecideChannelOutcome(bool bCallSucceeded, std::uint32_t dwCallError,
                                    std::uint32_t cbReturned, std::uint32_t dwStatus) {
  if (!bCallSucceeded) return {false, dwCallError};
  // Tested before the status, which is complete only when all 4 bytes arrived: 2 bytes returned
  // gives CHANNEL_ERR_UNSUPPORTED whatever dwStatus holds.
  if (cbReturned != kChannelReplySize) return {false, CHANNEL_ERR_UNSUPPORTED};
  if (dwStatus != CHANNEL_STATUS_OK) return {false, dwStatus};
  return {true, 0};
}
