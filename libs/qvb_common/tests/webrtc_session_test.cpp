// Session set-up, the session cache, the callbacks and the runtime on the in-memory stack.
#include <gtest/gtest.h>

#include <future>
#include <system_error>
#include <thread>

#include "qvb_common/config/options.h"
#include "qvb_common/webrtc/transport.h"
#include "support/test_env.h"
#include "support/webrtc_fake.h"
#include "support/webrtc_loopback.h"

using namespace qvb_common::webrtc;
using qvb_test::eventually;

namespace {

class WebRtcSessionTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    qvb_test::TempHomeTest::SetUp();
    set_webrtc_stack(stack_);
  }
  WebRtcTransport connect(std::string_view ep, bool relay = false) {
    auto t = webrtc_connect(ep, 0, relay);
    EXPECT_TRUE(t) << (t ? "" : t.error().text);
    return t ? std::move(*t) : WebRtcTransport{};
  }
  std::shared_ptr<qvb_test::FakeStack> stack_ = std::make_shared<qvb_test::FakeStack>();
};

TEST_F(WebRtcSessionTest, EmptyEndpointBuildsAnOfferingSession) {
  auto a = connect("webrtc://");
  auto peer = stack_->peer(0);
  EXPECT_EQ(peer->channel()->label(), "bootstrap");
  EXPECT_EQ(a.fingerprint, "sha-256 FA:KE:1");
  auto desc = read_session_description(*decode_webrtc_endpoint(a.local_endpoint()));
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->type, SdpType::Offer);
  EXPECT_EQ(desc->sdp, qvb_test::fake_sdp(1));
  auto cache = webrtc_session_cache_snapshot();
  ASSERT_EQ(cache.count("offer:sha-256 FA:KE:1"), 1u);
  EXPECT_TRUE(a.shared->use.claimed);
  EXPECT_EQ(a.shared->use.users, 0u);
  // The built-in STUN servers are used when the option is unset; the policy follows the flag.
  EXPECT_EQ(peer->config.ice_servers.front(), builtin_stun_servers());
  EXPECT_FALSE(peer->config.relay_only);

  // "" builds an offering session too.
  auto b = connect("");
  EXPECT_TRUE(b.shared->offering);
}

TEST_F(WebRtcSessionTest, SecondConnectToTheSameOfferReusesTheSession) {
  qvb_test::LogCapture log;
  auto a = connect("webrtc://");
  auto b1 = connect(a.local_endpoint());
  auto b2 = connect(a.local_endpoint());
  EXPECT_EQ(b1.shared, b2.shared);
  EXPECT_EQ(stack_->count(), 2u);
  EXPECT_EQ(log.count("Start webrtc with cached peer"), 1);
  EXPECT_EQ(b1.shared->use.users, 0u);
  EXPECT_EQ(webrtc_session_cache_snapshot().count("answer:sha-256 FA:KE:1"), 1u);

  // Another relay flag: a new session replaces the cache entry.
  auto b3 = connect(a.local_endpoint(), true);
  EXPECT_NE(b3.shared, b1.shared);
  EXPECT_TRUE(log.contains("Ignoring cached webrtc peer (relay_only false, wanted true)"));
  EXPECT_EQ(webrtc_session_cache_snapshot().at("answer:sha-256 FA:KE:1").shared, b3.shared);
  EXPECT_TRUE(stack_->peer(2)->config.relay_only);
  auto desc = *decode_webrtc_endpoint(b3.local_endpoint());
  EXPECT_EQ(desc.find("ice_policy"), std::string::npos);
}

TEST_F(WebRtcSessionTest, UnusableSessionsAreNotReused) {
  struct Case {
    const char* name;
    std::function<void(WebRtcTransport&, qvb_test::FakePeer&)> spoil;
  } cases[] = {
      {"disconnected", [](WebRtcTransport& t, qvb_test::FakePeer& p) {
         p.fire_state(PeerState::Disconnected);
         ASSERT_TRUE(eventually([&] { return t.shared->disconnected->load(); }));
       }},
      {"abandoned", [](WebRtcTransport& t, qvb_test::FakePeer&) { t.shared->use.abandoned = true; }},
      // Closed while its entry is still cached (the close handler has not run yet).
      {"closed", [](WebRtcTransport& t, qvb_test::FakePeer&) {
         t.open_state->set(t.open_state->writer(), WebRtcOpenState{WebRtcOpenState::Kind::Closed, "closed"});
       }},
  };
  for (const auto& c : cases) {
    auto a = connect("webrtc://");
    auto b = connect(a.local_endpoint());
    const size_t peers = stack_->count();
    c.spoil(b, *stack_->peer(peers - 1));
    auto again = connect(a.local_endpoint());
    EXPECT_NE(again.shared, b.shared) << c.name;
    EXPECT_EQ(stack_->count(), peers + 1) << c.name;
  }
}

TEST_F(WebRtcSessionTest, DisconnectedAndBackOnlyTogglesTheFlag) {
  auto a = connect("webrtc://");
  auto peer = stack_->peer(0);
  peer->fire_state(PeerState::Disconnected);
  ASSERT_TRUE(eventually([&] { return a.shared->disconnected->load(); }));
  peer->fire_state(PeerState::Connected);
  ASSERT_TRUE(eventually([&] { return !a.shared->disconnected->load(); }));
  EXPECT_EQ(a.open_state->current().first.kind, WebRtcOpenState::Kind::NotOpen);
  EXPECT_EQ(peer->channel()->close_count(), 0);
  EXPECT_EQ(webrtc_session_cache_snapshot().size(), 1u);
}

TEST_F(WebRtcSessionTest, SetUpFailures) {
  auto a = connect("webrtc://");
  auto b = connect(a.local_endpoint());
  // An answer given as the remote offer: the stack refuses, the new peer is closed.
  auto r = webrtc_connect(b.local_endpoint(), 0, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "remote answer in stable state");
  EXPECT_EQ(stack_->peer(2)->close_count(), 1);
  EXPECT_EQ(webrtc_session_cache_snapshot().size(), 2u);

  // No fingerprint: nothing is built.
  auto no_fp = encode_webrtc_endpoint({SdpType::Offer, "v=0\r\ns=-\r\n"}, false);
  r = webrtc_connect(*no_fp, 0, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "SDP fingerprint attribute not found");
  EXPECT_EQ(stack_->count(), 3u);

  r = webrtc_connect("webrtc:/x", 0, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Invalid WebRTC endpoint format");
}

TEST_F(WebRtcSessionTest, EndpointOverTheUdpBudgetIsWarnedAbout) {
  // Find padding that gives an own endpoint of 1021 bytes (the largest under the budget that
  // base64 allows) and one of 1025.
  const auto endpoint_len = [](size_t pad) {
    return encode_webrtc_endpoint({SdpType::Offer, qvb_test::fake_sdp(1) + "a=x:" + std::string(pad, 'p') + "\r\n"},
                                  false, CandidateLines::Keep)
        ->size();
  };
  size_t under = 0, over = 0;
  for (size_t pad = 0; pad < 1000 && (!under || !over); ++pad) {
    if (endpoint_len(pad) == 1021) under = pad;
    if (endpoint_len(pad) == 1025) over = pad;
  }
  ASSERT_TRUE(under && over);
  // The candidates that the session's own text carries besides are not measured.
  const std::string candidates = "a=candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host\r\n";
  for (auto [pad, warned] : {std::pair{under, false}, std::pair{over, true}}) {
    auto stack = std::make_shared<qvb_test::FakeStack>();
    stack->extra_local_sdp = "a=x:" + std::string(pad, 'p') + "\r\n";
    stack->gathered_sdp = candidates;
    set_webrtc_stack(stack);
    qvb_test::LogCapture log;
    auto t = connect("webrtc://");
    EXPECT_GT(t.local_endpoint().size(), 1024u);
    EXPECT_EQ(log.contains("byte UDP budget; a peer reached over UDP may never receive it"), warned);
    EXPECT_EQ(log.contains("WebRTC endpoint is 1025 bytes, over the 1024 byte UDP budget"), warned);
  }
}

// Two set-ups wait for their candidates at the same time; the runtime's threads stay free, so
// the task that ends the gathering runs at once and both endpoint texts carry the candidates.
TEST_F(WebRtcSessionTest, CandidateWaitsOfTwoSetUpsLeaveTheRuntimeFree) {
  auto gate = std::make_shared<qvb_test::GatheringGate>();
  stack_->gathering = gate;
  stack_->gathered_sdp = "a=candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host\r\n";
  std::vector<std::future<qvb_common::IoResult<WebRtcTransport>>> setups;
  for (int i = 0; i < 2; ++i)
    setups.push_back(std::async(std::launch::async, [] { return webrtc_connect("webrtc://", 4000, false); }));
  ASSERT_TRUE(eventually([&] { return gate->waiters() == 2; }));
  ASSERT_TRUE(webrtc_post([gate] { gate->open(); }));
  for (auto& setup : setups) {
    auto t = setup.get();
    ASSERT_TRUE(t) << t.error().text;
    auto text = decode_webrtc_endpoint(t->local_endpoint());
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_NE(text->find("a=candidate:1 1 UDP"), std::string::npos) << *text;
  }
}

TEST_F(WebRtcSessionTest, CongestionControlIsOffUnlessTheOptionIsExactlyY) {
  for (auto [value, disabled] : {std::pair{"Y", false}, {"y", true}, {"YY", true}, {"", true}}) {
    qvb_common::config::set_option("allow-webrtc-congestion-control", value);
    connect("webrtc://");
    EXPECT_EQ(webrtc_congestion_control_disabled(), disabled) << value;
  }
}

TEST_F(WebRtcSessionTest, IceServersComeFromTheOption) {
  qvb_common::config::set_option("ice-servers", "stun:127.0.0.1:3478,turn://u:p@127.0.0.1:3479");
  connect("webrtc://");
  auto& servers = stack_->peer(0)->config.ice_servers;
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].urls.front(), "stun:127.0.0.1:3478");
  EXPECT_EQ(servers[1].credential, "p");
}

TEST_F(WebRtcSessionTest, AbandonedSetUpClosesItsSession) {
  auto a = connect("webrtc://");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  stack_->before_create = [released] { released.wait(); };
  auto r = webrtc_connect(a.local_endpoint(), 0, false, Clock::now() + std::chrono::milliseconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qvb_common::IoErrorKind::TimedOut);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return stack_->count() == 2 && stack_->peer(1)->close_count() == 1; }));
  ASSERT_TRUE(eventually([] { return webrtc_session_cache_snapshot().size() == 1; }));
  // The next connect builds afresh.
  auto b = connect(a.local_endpoint());
  EXPECT_EQ(stack_->count(), 3u);
}

TEST_F(WebRtcSessionTest, RemoteChannelsMustBeOrderedAndReliableAndOnlyTheFirstCounts) {
  qvb_test::LogCapture log;
  auto a = connect("webrtc://");
  auto b = connect(a.local_endpoint());
  auto peer = stack_->peer(1);
  struct Bad {
    std::shared_ptr<qvb_test::FakeChannel> ch;
  } bad[] = {{std::make_shared<qvb_test::FakeChannel>("u", false)},
             {std::make_shared<qvb_test::FakeChannel>("r", true, 3)},
             {std::make_shared<qvb_test::FakeChannel>("l", true, std::nullopt, 100)}};
  for (auto& c : bad) {
    peer->fire_remote_channel(c.ch);
    ASSERT_TRUE(eventually([&] { return log.contains("Rejecting WebRTC data channel " + c.ch->label() + ": not ordered and fully reliable"); }));
    c.ch->open();
    EXPECT_TRUE(eventually([&] { return c.ch->close_count() == 1; }));
  }
  EXPECT_EQ(b.open_state->current().first.kind, WebRtcOpenState::Kind::NotOpen);

  auto first = std::make_shared<qvb_test::FakeChannel>("first");
  auto second = std::make_shared<qvb_test::FakeChannel>("second");
  peer->fire_remote_channel(first);
  ASSERT_TRUE(eventually([&] { return log.contains("Remote data channel first ready"); }));
  peer->fire_remote_channel(second);
  ASSERT_TRUE(eventually([&] { return log.contains("Ignoring extra WebRTC data channel second"); }));
  second->open();
  EXPECT_TRUE(eventually([&] { return second->close_count() == 1; }));
  first->open();
  ASSERT_TRUE(eventually([&] { return b.open_state->current().first.kind == WebRtcOpenState::Kind::Open; }));
  first->raw_side->push({0, 'h', 'i'});
  auto m = webrtc_stream_next(b);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->as_text(), "hi");
}

// The real stack keeps no handle of ours on a channel it announces, and announces a remote
// channel already open; a rejected one must still be closed, and let go of once closed.
TEST_F(WebRtcSessionTest, RejectedChannelIsClosedThoughNothingElseHoldsIt) {
  qvb_test::LogCapture log;
  auto a = connect("webrtc://");
  auto b = connect(a.local_endpoint());
  auto peer = stack_->peer(1);
  for (bool open_first : {true, false}) {
    const std::string label = open_first ? "early" : "late";
    auto ch = std::make_shared<qvb_test::FakeChannel>(label, false);
    if (open_first) ch->open();
    auto closes = ch->closes_seen;
    std::weak_ptr<qvb_test::FakeChannel> weak = ch;
    peer->fire_remote_channel(std::move(ch));
    ASSERT_TRUE(eventually([&] { return log.contains("Rejecting WebRTC data channel " + label); }));
    if (!open_first) {
      EXPECT_FALSE(eventually([&] { return weak.expired(); }, std::chrono::milliseconds(100))) << label;
      if (auto c = weak.lock()) c->open();
    }
    EXPECT_TRUE(eventually([&] { return closes->load() == 1; })) << label;
    EXPECT_TRUE(eventually([&] { return weak.expired(); })) << label;
  }
  EXPECT_EQ(b.open_state->current().first.kind, WebRtcOpenState::Kind::NotOpen);
}

TEST_F(WebRtcSessionTest, ChannelOpeningAfterTheFailureDoesNotReviveTheSession) {
  qvb_test::LogCapture log;
  auto a = connect("webrtc://");
  auto peer = stack_->peer(0);
  peer->fire_state(PeerState::Failed);
  ASSERT_TRUE(eventually([&] { return a.open_state->current().first.kind == WebRtcOpenState::Kind::Closed; }));
  const uint64_t version = a.open_state->current().second;
  peer->channel()->open();
  ASSERT_TRUE(eventually([&] { return log.contains("Local data channel bootstrap open."); }));
  EXPECT_EQ(a.open_state->wait_change(version, Clock::now() + std::chrono::milliseconds(100)), false);
  auto s = webrtc_stream_send(a, std::vector<uint8_t>{1});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "WebRTC connection closed: failed");
  EXPECT_TRUE(peer->channel()->raw_side->writes().empty());
}

TEST_F(WebRtcSessionTest, LocalCandidatesAreQueuedAsJsonUntilGatheringEnds) {
  auto a = connect("webrtc://");
  auto peer = stack_->peer(0);
  auto q = a.shared->candidates;
  peer->fire_candidate("candidate:1 1 UDP 2122260223 127.0.0.1 5000 typ host");
  ASSERT_TRUE(eventually([&] { std::lock_guard l(q->mutex); return q->items.size() == 1; }));
  {
    std::lock_guard l(q->mutex);
    EXPECT_EQ(q->items[0],
              R"({"candidate":"candidate:1 1 UDP 2122260223 127.0.0.1 5000 typ host","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
  }
  EXPECT_FALSE(q->closed());
  peer->fire_candidate(std::nullopt);
  ASSERT_TRUE(eventually([&] { return q->closed(); }));
  peer->fire_candidate("candidate:2 1 UDP 1 127.0.0.1 5001 typ host");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard l(q->mutex);
  EXPECT_EQ(q->items.size(), 1u);
}

TEST_F(WebRtcSessionTest, UnavailableRuntimeIsReportedOnceAndFreesAGateAtOnce) {
  qvb_test::LogCapture log;
  qvb_common::webrtc::testing::fail_webrtc_runtime_build("no threads");
  for (int i = 0; i < 2; ++i) {
    auto r = webrtc_connect("webrtc://", 0, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "WebRTC I/O runtime unavailable");
  }
  EXPECT_EQ(log.count("failed to build the WebRTC I/O runtime: no threads"), 1);
  auto gate = std::make_shared<SendGate>(1);
  SendGate::Permit p;
  ASSERT_EQ(SendGate::acquire(gate, std::nullopt, p), SendGate::Outcome::Acquired);
  close_webrtc_peer_holding_gate(nullptr, std::move(p));
  EXPECT_EQ(gate->available(), 1);
}

TEST_F(WebRtcSessionTest, SecondRuntimeThreadThatCannotStartLeavesTheRuntimeUnavailable) {
  if (qvb_test::webrtc_io_threads() > 0) GTEST_SKIP() << "this process already built the runtime";
  qvb_test::LogCapture log;
  int started = 0;
  qvb_common::webrtc::testing::set_webrtc_thread_starter([&started](std::function<void()> body) {
    if (++started == 2) throw std::system_error(EAGAIN, std::generic_category(), "no second thread");
    return std::thread(std::move(body));
  });
  auto r = webrtc_connect("webrtc://", 0, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "WebRTC I/O runtime unavailable");
  EXPECT_EQ(started, 2);
  EXPECT_EQ(log.count("failed to build the WebRTC I/O runtime: no second thread"), 1);
  // The first thread was stopped and joined; a joined thread can stay listed under /proc for a
  // moment after the join returns, as the kernel finishes its exit.
  EXPECT_TRUE(eventually([] { return qvb_test::webrtc_io_threads() == 0; }));

  // Once threads can start again, a reset state builds the runtime.
  qvb_common::testing::reset_process_state();
  EXPECT_NE(webrtc_runtime_or_unavailable(), nullptr);
  EXPECT_TRUE(eventually([] { return qvb_test::webrtc_io_threads() == 2; }));
}

}  // namespace
