// The data-channel stream on the in-memory stack: fragments, reassembly, the send gate and
// the closes that follow failures.
#include <gtest/gtest.h>

#include <thread>

#include "qvb_common/webrtc/transport.h"
#include "support/test_env.h"
#include "support/webrtc_fake.h"

using namespace qvb_common::webrtc;
using qvb_test::eventually;

namespace {

class WebRtcStreamTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    qvb_test::TempHomeTest::SetUp();
    set_webrtc_stack(stack_);
  }
  // An offering session; its channel opened unless asked otherwise.
  WebRtcTransport open_session(uint64_t timeout_ms = 0, bool open = true) {
    auto t = webrtc_connect("webrtc://", timeout_ms, false);
    EXPECT_TRUE(t);
    peer_ = stack_->peer(stack_->count() - 1);
    if (open) {
      peer_->channel()->open();
      EXPECT_TRUE(eventually([&] { return t->open_state->current().first.kind == WebRtcOpenState::Kind::Open; }));
    }
    return std::move(*t);
  }
  std::shared_ptr<qvb_test::FakeRaw> raw() { return peer_->channel()->raw_side; }

  std::shared_ptr<qvb_test::FakeStack> stack_ = std::make_shared<qvb_test::FakeStack>();
  std::shared_ptr<qvb_test::FakePeer> peer_;
};

std::vector<uint8_t> frag(uint8_t header, size_t n, uint8_t fill = 'x') {
  std::vector<uint8_t> v(n + 1, fill);
  v[0] = header;
  return v;
}

TEST_F(WebRtcStreamTest, MessagesAreCutAtSixtyThousandBytes) {
  struct Case {
    size_t size;
    std::vector<std::pair<uint8_t, size_t>> fragments;  // header, length with header
  } cases[] = {
      {0, {{0, 1}}},
      {60000, {{0, 60001}}},
      {60001, {{1, 60001}, {0, 2}}},
      {120000, {{1, 60001}, {0, 60001}}},
  };
  auto t = open_session();
  size_t seen = 0;
  for (const auto& c : cases) {
    std::vector<uint8_t> msg(c.size);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(webrtc_stream_send(t, msg));
    auto w = raw()->writes();
    ASSERT_EQ(w.size() - seen, c.fragments.size()) << c.size;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < c.fragments.size(); ++i) {
      EXPECT_EQ(w[seen + i][0], c.fragments[i].first);
      EXPECT_EQ(w[seen + i].size(), c.fragments[i].second);
      joined.insert(joined.end(), w[seen + i].begin() + 1, w[seen + i].end());
    }
    EXPECT_EQ(joined, msg);
    seen = w.size();
  }
}

TEST_F(WebRtcStreamTest, OverflowIsRefusedBeforeAnythingIsWritten) {
  auto t = open_session();
  uint8_t byte = 0;
  // Only the length is looked at before the refusal.
  auto r = webrtc_stream_send(t, std::span<const uint8_t>(&byte, kMaxMessageSize + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qvb_common::IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().text, "Overflow");
  EXPECT_TRUE(raw()->writes().empty());
  EXPECT_EQ(t.shared->gate->available(), 1);
}

TEST_F(WebRtcStreamTest, ReassemblesFragmentsAndEndsOnAnEmptyFinalFragment) {
  auto t = open_session();
  raw()->push(frag(1, 3, 'a'));
  raw()->push(frag(1, 2, 'b'));
  raw()->push(frag(0, 0));
  raw()->push(frag(0, 0));
  raw()->push(frag(0, 4, 'c'));
  auto m = webrtc_stream_next(t);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->as_text(), "aaabb");
  m = webrtc_stream_next(t);
  ASSERT_TRUE(m && *m);
  EXPECT_TRUE((*m)->empty());
  m = webrtc_stream_next(t);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->as_text(), "cccc");
  EXPECT_EQ(t.received_bytes(), 4u + 3 + 1 + 1 + 5);
}

TEST_F(WebRtcStreamTest, BadFragmentsFailAndCloseThePeer) {
  struct Case {
    std::vector<std::vector<uint8_t>> fragments;
    uint64_t max_frame;
    std::string error;
  } cases[] = {
      {{frag(7, 3)}, kMaxMessageSize, "WebRTC fragment header 7 is neither FRAG_END nor FRAG_MORE"},
      {{frag(1, 2), frag(1, 0)}, kMaxMessageSize, "WebRTC FRAG_MORE fragment carries no payload"},
      {{frag(1, 6), frag(0, 5)}, 10, "WebRTC reassembled message exceeded maximum frame size"},
  };
  for (const auto& c : cases) {
    auto t = open_session();
    t.shared->max_frame_size = c.max_frame;
    for (auto& f : c.fragments) raw()->push(f);
    auto m = webrtc_stream_next(t);
    ASSERT_FALSE(m) << c.error;
    EXPECT_EQ(m.error().text, c.error);
    EXPECT_EQ(m.error().kind, qvb_common::IoErrorKind::InvalidData);
    EXPECT_TRUE(t.shared->receive.reassembly.empty());
    EXPECT_TRUE(eventually([&] { return peer_->close_count() == 1; })) << c.error;
  }
}

TEST_F(WebRtcStreamTest, MessageOfExactlyTheMaximumPasses) {
  auto t = open_session();
  t.shared->max_frame_size = 10;
  raw()->push(frag(1, 6, 'a'));
  raw()->push(frag(0, 4, 'b'));
  auto m = webrtc_stream_next(t);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->as_text(), "aaaaaabbbb");
}

TEST_F(WebRtcStreamTest, AbandonedReceiveKeepsItsFragments) {
  auto t = open_session();
  raw()->push(frag(1, 2, 'a'));
  auto m = webrtc_stream_next(t, Clock::now() + std::chrono::milliseconds(30));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, qvb_common::IoErrorKind::TimedOut);
  raw()->push(frag(0, 1, 'b'));
  m = webrtc_stream_next(t);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->as_text(), "aab");
  EXPECT_EQ(peer_->close_count(), 0);
}

TEST_F(WebRtcStreamTest, EndOfChannelGivesNoMessageAndClosesThePeer) {
  qvb_test::LogCapture log;
  auto t = open_session();
  raw()->end();
  auto m = webrtc_stream_next(t);
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
  EXPECT_TRUE(log.contains("WebRTC data channel ended (reset or empty message)"));
  EXPECT_TRUE(eventually([&] { return peer_->close_count() == 1; }));
}

TEST_F(WebRtcStreamTest, TimeoutsOfTheThreePhases) {
  {
    auto t = open_session(30, false);
    auto r = webrtc_stream_send(t, frag(0, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "WebRTC connect timeout");
    EXPECT_EQ(r.error().kind, qvb_common::IoErrorKind::TimedOut);
  }
  {
    auto t = open_session(30);
    SendGate::Permit held;
    ASSERT_EQ(SendGate::acquire(t.shared->gate, std::nullopt, held), SendGate::Outcome::Acquired);
    auto r = webrtc_stream_send(t, frag(0, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "WebRTC send gate timeout");
  }
  {
    auto t = open_session(30);
    raw()->block_write_at = 1;
    auto r = webrtc_stream_send(t, std::vector<uint8_t>(120000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "WebRTC send timeout");
    // The close keeps the gate until it is done; then the session is closed for later sends.
    ASSERT_TRUE(eventually([&] {
      return peer_->close_count() == 1 && t.shared->gate->available() == 1 &&
             t.open_state->current().first.kind == WebRtcOpenState::Kind::Closed;
    }));
    auto again = webrtc_stream_send(t, frag(0, 1));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "WebRTC connection closed: closed");
  }
}

TEST_F(WebRtcStreamTest, WriteFailureClosesOnlyAfterAPartialMessage) {
  {
    auto t = open_session();
    raw()->fail_write_at = 0;
    auto r = webrtc_stream_send(t, std::vector<uint8_t>(120000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "write refused");
    EXPECT_EQ(t.shared->gate->available(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(peer_->close_count(), 0);
  }
  {
    auto t = open_session();
    raw()->fail_write_at = 1;
    auto r = webrtc_stream_send(t, std::vector<uint8_t>(120000));
    ASSERT_FALSE(r);
    EXPECT_TRUE(eventually([&] { return peer_->close_count() == 1; }));
  }
}

TEST_F(WebRtcStreamTest, WithoutTimeoutASendWaitsForTheChannel) {
  auto t = open_session(0, false);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer_->channel()->open();
  });
  EXPECT_TRUE(webrtc_stream_send(t, frag(0, 1)));
  opener.join();
  EXPECT_EQ(raw()->writes().size(), 1u);
}

TEST_F(WebRtcStreamTest, FailedPeerClosesEveryCopyAndLeavesTheCache) {
  auto t = open_session();
  WebRtcTransport copy = t;
  ASSERT_EQ(webrtc_session_cache_snapshot().size(), 1u);
  peer_->fire_state(PeerState::Failed);
  // The runtime leaves the cache, closes the open state and the channel one after another.
  ASSERT_TRUE(eventually([&] {
    return webrtc_session_cache_snapshot().empty() &&
           copy.open_state->current().first.kind == WebRtcOpenState::Kind::Closed &&
           peer_->channel()->close_count() >= 1;
  }));
  auto s = webrtc_stream_send(copy, frag(0, 1));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "WebRTC connection closed: failed");
  auto n = webrtc_stream_next(t);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, qvb_common::IoErrorKind::Other);
  EXPECT_EQ(n.error().text, "WebRTC connection closed: failed");
}

TEST_F(WebRtcStreamTest, DroppingOneCopyClosesTheSessionForAll) {
  auto t = open_session();
  WebRtcTransport copy = t;
  webrtc_transport_drop(std::move(t));
  ASSERT_TRUE(eventually([&] { return copy.open_state->current().first.kind == WebRtcOpenState::Kind::Closed; }));
  auto s = webrtc_stream_send(copy, frag(0, 1));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "WebRTC connection closed: closed");
}

}  // namespace
