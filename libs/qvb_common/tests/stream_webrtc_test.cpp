// The WebRTC kind of stream between two real sessions over loopback: opened from endpoint texts,
// messages both ways, time limits, the stream key, and closing when the stream is dropped.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "doubles/webrtc_answer.h"
#include "qvb_common/stream/stream.h"
#include "qvb_common/webrtc/transport.h"
#include "support/bytes_of.h"
#include "support/net_fakes.h"
#include "support/webrtc_loopback.h"

namespace qvb_common::stream {
namespace {

using qvb_test::pattern;
using qvb_test::run_client;
using qvb_test::WebRtcLoopbackTest;
using webrtc::WebRtcTransport;

// A message whose serialised form is its bytes as they are.
struct RawMessage {
  std::vector<uint8_t> bytes;
};
Result<BytesMut> rendezvous_message_write_to_bytes(const RawMessage& m) { return qvb_test::bytes_mut_of(m.bytes); }

WebRtcTransport& webrtc_of(Stream& s) { return std::get<WebRtcTransport>(s.transport); }

void expect_frame(net::io_context& ctx, Stream& s, const std::vector<uint8_t>& want) {
  auto frame = run_client(ctx, stream_next(s));
  ASSERT_TRUE(frame) << frame.error().text;
  ASSERT_TRUE(*frame);
  ASSERT_EQ((*frame)->size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), (*frame)->data()));
}

TEST_F(WebRtcLoopbackTest, StreamOfTheWebRtcKindCarriesMessagesAndTakesNoCipher) {
  net::io_context ctx;
  auto a = run_client(ctx, connect_stream("webrtc://", 20000));
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_TRUE(std::holds_alternative<WebRtcTransport>(a->transport));
  auto b = run_client(ctx, connect_stream(webrtc_of(*a).local_endpoint(), 20000));
  ASSERT_TRUE(b) << b.error().text;
  ASSERT_TRUE(webrtc::webrtc_apply_answer(webrtc_of(*a), webrtc_of(*b).local_endpoint()));

  const auto big = pattern(1 << 20);
  const std::vector<uint8_t> empty;
  for (auto [from, to] : {std::pair{&*a, &*b}, std::pair{&*b, &*a}}) {
    ASSERT_TRUE(run_client(ctx, stream_send(*from, RawMessage{big})));
    ASSERT_TRUE(run_client(ctx, stream_send(*from, RawMessage{empty})));
    expect_frame(ctx, *to, big);
    expect_frame(ctx, *to, empty);
  }

  // Nothing waiting: the time limit passes and gives nothing; a message sent afterwards is the
  // next receive's.
  auto none = run_client(ctx, stream_next_timeout(*b, 50));
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(*none);
  ASSERT_TRUE(run_client(ctx, stream_send_bytes(*a, pattern(10))));
  auto later = run_client(ctx, stream_next_timeout(*b, 20000));
  ASSERT_TRUE(later && *later);
  EXPECT_EQ((*later)->size(), 10u);

  // A handshake step past its deadline is a time-out, not the end of the stream.
  auto step = run_client(ctx, handshake_stream_next(*b, std::chrono::steady_clock::now()));
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind, IoErrorKind::TimedOut);

  struct Case {
    std::uint32_t version;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {1, "key exchange version 1 does not apply to WebRTC"},
      {2, "unsupported key exchange version 2"},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    StreamKey secret;
    secret.fill(0x5a);
    KeyExchangeParams params;
    params.applied_version = c.version;
    auto r = set_stream_key(*a, secret, true, params);
    EXPECT_EQ(secret, StreamKey{}) << "the shared secret is wiped";
    if (c.error.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
    EXPECT_EQ(webrtc_of(*a).key_set(), c.error.empty());
  }
  // Keyed or not, WebRTC messages travel as they are.
  ASSERT_TRUE(run_client(ctx, stream_send_bytes(*a, pattern(3))));
  expect_frame(ctx, *b, pattern(3));

  // Dropping a stream closes its session's connection for every copy of it.
  WebRtcTransport b_copy = webrtc_of(*b);
  { Stream dropped = std::move(*b); }
  ASSERT_TRUE(qvb_test::eventually(
      [&] { return b_copy.open_state->current().first.kind == webrtc::WebRtcOpenState::Kind::Closed; }));
  { Stream dropped = std::move(*a); }
  EXPECT_TRUE(qvb_test::eventually([] { return webrtc::webrtc_session_cache_snapshot().empty(); }));
}

// The WebRTC kind of the drop test in websocket_paths_test.cpp: a stream dropped right after a
// receive gave up at its limit closes its session, and nothing runs on what it freed.
TEST_F(WebRtcLoopbackTest, DroppingAStreamWhoseReceiveGaveUpClosesItsSession) {
  net::io_context ctx;
  auto a = run_client(ctx, connect_stream("webrtc://", 20000));
  ASSERT_TRUE(a) << a.error().text;
  auto b = run_client(ctx, connect_stream(webrtc_of(*a).local_endpoint(), 20000));
  ASSERT_TRUE(b) << b.error().text;
  ASSERT_TRUE(webrtc::webrtc_apply_answer(webrtc_of(*a), webrtc_of(*b).local_endpoint()));
  ASSERT_TRUE(run_client(ctx, stream_send_bytes(*a, pattern(5))));
  expect_frame(ctx, *b, pattern(5));

  auto none = run_client(ctx, stream_next_timeout(*b, 20));
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(*none);
  WebRtcTransport b_copy = webrtc_of(*b);
  b = fail(IoError{});
  ctx.restart();
  ctx.run_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(qvb_test::eventually(
      [&] { return b_copy.open_state->current().first.kind == webrtc::WebRtcOpenState::Kind::Closed; }));
}

}  // namespace
}  // namespace qvb_common::stream
