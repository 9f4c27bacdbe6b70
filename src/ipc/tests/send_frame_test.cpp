#include <gtest/gtest.h>

#include <array>

#include "ipc/send_frame.h"
#include "qvb_common/bytes_codec.h"

namespace libkestrine::ipc {
namespace {

TEST(FrameEncodeTest, HeaderGrowsAtTheLengthLimits) {
  struct Case {
    size_t n;
    std::vector<uint8_t> header;
  } cases[] = {
      {0, {0x00}},
      {63, {0xFC}},
      {64, {0x01, 0x01}},
      {16383, {0xFD, 0xFF}},
      {16384, {0x02, 0x00, 0x01}},
      {4194303, {0xFE, 0xFF, 0xFF}},
      {4194304, {0x03, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> payload(c.n, 0xAB);
    std::vector<uint8_t> pending{0x55};
    ASSERT_TRUE(frame_encode(payload, pending));
    ASSERT_EQ(pending.size(), 1 + c.header.size() + c.n) << c.n;
    EXPECT_EQ(std::vector<uint8_t>(pending.begin() + 1, pending.begin() + 1 + c.header.size()),
              c.header)
        << c.n;
  }
}

TEST(FrameEncodeTest, RefusesAnOversizedPayloadAndAppendsNothing) {
  // Only the length is looked at before refusing, so a span over a small buffer suffices.
  std::array<uint8_t, 1> byte{};
  std::span<const uint8_t> huge(byte.data(), qvb_common::kMaxFrameLength + 1);
  std::vector<uint8_t> pending{1, 2};
  auto r = frame_encode(huge, pending);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Overflow");
  EXPECT_EQ(r.error().code, std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(pending, (std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace libkestrine::ipc
