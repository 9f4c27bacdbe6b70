#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "ipc/send_frame.h"
#include "qvb_common/bytes_codec.h"
#include "ipc/write_json.h"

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

class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::vector<uint8_t> read_available(size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(fds_[1], out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketPairTest, SendsOneFramePerMessage) {
  std::vector<uint8_t> pending;
  ASSERT_TRUE(send_data(fds_[0], pending, kind::Close{}));
  ASSERT_TRUE(send_data(fds_[0], pending, kind::Theme{"dark"}));
  EXPECT_TRUE(pending.empty());
  const std::string close = R"({"t":"Close"})";
  const std::string theme = R"({"t":"Theme","c":"dark"})";
  std::vector<uint8_t> expected;
  expected.push_back(static_cast<uint8_t>(close.size() * 4));
  expected.insert(expected.end(), close.begin(), close.end());
  expected.push_back(static_cast<uint8_t>(theme.size() * 4));
  expected.insert(expected.end(), theme.begin(), theme.end());
  EXPECT_EQ(read_available(expected.size()), expected);
}

TEST_F(SocketPairTest, FlushesPendingOutputAboveTheHighWaterMarkFirst) {
  std::vector<uint8_t> pending(kPendingHighWater, 'x');
  ASSERT_TRUE(send_data(fds_[0], pending, kind::Test{}));
  EXPECT_TRUE(pending.empty());
  auto got = read_available(kPendingHighWater + 1 + 12);
  ASSERT_EQ(got.size(), kPendingHighWater + 1 + 12);
  EXPECT_EQ(got[kPendingHighWater], 12 * 4);
  EXPECT_EQ(std::string(got.end() - 12, got.end()), R"({"t":"Test"})");
}

TEST_F(SocketPairTest, ClosedPeerFailsTheSendAndKeepsTheFramePending) {
  ::close(fds_[1]);
  fds_[1] = -1;
  std::vector<uint8_t> pending;
  auto r = send_data(fds_[0], pending, kind::Close{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::make_error_code(std::errc::broken_pipe));
  EXPECT_EQ(pending.size(), 1u + 13u);
}

// A non-blocking socket whose buffer fills up: the send waits for the reader, or fails at the
// caller's limit with the unsent bytes kept.
TEST_F(SocketPairTest, FullBufferOfANonBlockingSocketWaitsUntilWritable) {
  int small = 4096;
  ASSERT_EQ(::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK), 0);
  const kind::Theme big{std::string(1 << 20, 'd')};
  std::vector<uint8_t> expected;
  ASSERT_TRUE(encode_data_frame(big, expected));

  std::vector<uint8_t> received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    received = read_available(expected.size());
  });
  std::vector<uint8_t> pending;
  auto sent = send_data(fds_[0], pending, big);
  reader.join();
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(received, expected);

  // Nobody reads now: the limit ends the wait and the rest stays pending for the next send.
  auto limited = send_data(fds_[0], pending, big, std::chrono::milliseconds(50));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, std::make_error_code(std::errc::timed_out));
  EXPECT_GT(pending.size(), 0u);
  EXPECT_LT(pending.size(), expected.size());
}

}  // namespace
}  // namespace libkestrine::ipc
