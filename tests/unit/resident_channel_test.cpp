// The device channel's record and its decisions, without a driver.
#include <gtest/gtest.h>

#include <cstring>

#include "resident/DeviceChannel.h"

namespace {

// Shift-JIS lead bytes: the second byte of such a character may be 0x5C or 0x2F.
bool ShiftJisLead(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

TEST(ResidentChannelRecord, EncodesEightLittleEndianFieldsWithMarks) {
  ChannelBuffers b{0x11223344, 0x10, 0x55667788, 0x20, 0x99AABBCC};
  ASSERT_EQ(CheckChannelArguments(b), 0u);
  const std::uint8_t expected[32] = {
      0x52, 0x53, 0x3E, 0x3E,  // RS>>
      0xF3, 0x2A, 0x22, 0x00,  // function
      0x44, 0x33, 0x22, 0x11, 0x10, 0x00, 0x00, 0x00,  // input address, size
      0x88, 0x77, 0x66, 0x55, 0x20, 0x00, 0x00, 0x00,  // output address, size
      0xCC, 0xBB, 0xAA, 0x99,  // count address
      0x52, 0x53, 0x3C, 0x3C,  // RS<<
  };
  // The record is sent as it lies in memory: these are the bytes the driver reads.
  const ChannelRequest r = FrameChannelRequest(0x222AF3, b);
  EXPECT_EQ(0, std::memcmp(&r, expected, sizeof(expected)));
}

TEST(ResidentChannelArguments, AdjustsOrRefusesBuffers) {
  struct Case {
    const char* what;
    ChannelBuffers given;
    std::uint32_t error;
    ChannelBuffers sent;
  };
  const Case cases[] = {
      {"no buffers", {0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0}},
      {"sizes without addresses are dropped", {0, 7, 0, 9, 0x3000}, 0, {0, 0, 0, 0, 0}},
      {"input only", {0x1000, 8, 0, 0, 0}, 0, {0x1000, 8, 0, 0, 0}},
      {"input and output", {0x1000, 8, 0x2000, 4, 0x3000}, 0, {0x1000, 8, 0x2000, 4, 0x3000}},
      {"input address without size", {0x1000, 0, 0, 0, 0}, CHANNEL_ERR_INVALID_ARGUMENT, {}},
      {"output address without size", {0, 0, 0x2000, 0, 0x3000}, CHANNEL_ERR_INVALID_ARGUMENT, {}},
      {"output address without count", {0, 0, 0x2000, 4, 0}, CHANNEL_ERR_INVALID_ARGUMENT, {}},
      {"bad output even with good input", {0x1000, 8, 0x2000, 0, 0}, CHANNEL_ERR_INVALID_ARGUMENT, {}},
  };
  for (const Case& c : cases) {
    ChannelBuffers b = c.given;
    EXPECT_EQ(CheckChannelArguments(b), c.error) << c.what;
    if (c.error != 0) continue;
    EXPECT_EQ(b.pInBuffer, c.sent.pInBuffer) << c.what;
    EXPECT_EQ(b.cbInBuffer, c.sent.cbInBuffer) << c.what;
    EXPECT_EQ(b.pOutBuffer, c.sent.pOutBuffer) << c.what;
    EXPECT_EQ(b.cbOutBuffer, c.sent.cbOutBuffer) << c.what;
    EXPECT_EQ(b.pcbReturned, c.sent.pcbReturned) << c.what;
  }
}

// Stands for the driver answers a test driver cannot easily give, next to those it does.
TEST(ResidentChannelOutcome, ReadsTheDriversAnswerInOrder) {
  struct Case {
    const char* what;
    bool called;
    std::uint32_t callError, returned, status;
    bool success;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"status ok", true, 0, 4, CHANNEL_STATUS_OK, true, 0},
      {"other status handed on", true, 0, 4, 5, false, 5},
      {"status zero is no success", true, 0, 4, 0, false, 0},
      {"two bytes that read as ok", true, 0, 2, CHANNEL_STATUS_OK, false, CHANNEL_ERR_UNSUPPORTED},
      {"no reply at all", true, 0, 0, 0, false, CHANNEL_ERR_UNSUPPORTED},
      {"longer reply", true, 0, 8, CHANNEL_STATUS_OK, false, CHANNEL_ERR_UNSUPPORTED},
      {"call failed wins over the rest", false, 87, 4, CHANNEL_STATUS_OK, false, 87},
  };
  for (const Case& c : cases) {
    const ChannelOutcome o = DecideChannelOutcome(c.called, c.callError, c.returned, c.status);
    EXPECT_EQ(o.bSuccess, c.success) << c.what;
    if (!c.success) {
      EXPECT_EQ(o.dwError, c.error) << c.what;
    }
  }
}

TEST(ResidentChannelName, FindsSeparatorsCharacterByCharacter) {
  struct Case {
    const char* name;
    LeadBytePredicate lead;
    bool separator;
  };
  const Case cases[] = {
      {"KVXAP", nullptr, false},
      {"", nullptr, false},
      {"KV\\XAP", nullptr, true},
      {"KV/XAP", nullptr, true},
      {"\\", nullptr, true},
      // 0x95 0x5C is one two-byte character in Shift-JIS: no backslash in it.
      {"KV\x95\x5CXAP", ShiftJisLead, false},
      {"KV\x95\x2F", ShiftJisLead, false},
      // ... but in a single-byte code page the 0x5C is a backslash.
      {"KV\x95\x5CXAP", nullptr, true},
      // A real separator after a two-byte character is still found.
      {"\x95\x5C\\", ShiftJisLead, true},
      // A lead byte at the end has no second byte to hide.
      {"KV\x95", ShiftJisLead, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsPathSeparator(c.name, c.lead), c.separator) << c.name;
}

}  // namespace
