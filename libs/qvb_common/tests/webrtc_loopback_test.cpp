// Two real sessions on the GStreamer stack, over loopback, in one process.
#include <gtest/gtest.h>

#include <fstream>

#include "doubles/webrtc_answer.h"
#include "qvb_common/webrtc/transport.h"
#include "support/test_env.h"
#include "support/webrtc_loopback.h"

using namespace qvb_common::webrtc;

// GLib and GStreamer keep process-lifetime allocations (type system, thread pools, registry),
// and GStreamer's DTLS element drops some of its OpenSSL objects on teardown. The OpenSSL one
// is suppressed only in the process that runs these tests (each test runs alone under ctest),
// so leaks of our own TLS code still show everywhere else.
extern "C" const char* __lsan_default_suppressions() {
  static const char* const kGst =
      "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\nleak:libgio-2.0.so\n"
      "leak:libnice.so\nleak:libgstwebrtc\nleak:libgstsctp\nleak:libgstdtls\nleak:libgstnice\n";
  static const char* const kGstAndCrypto =
      "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\nleak:libgio-2.0.so\n"
      "leak:libnice.so\nleak:libgstwebrtc\nleak:libgstsctp\nleak:libgstdtls\nleak:libgstnice\n"
      "leak:libcrypto.so\n";
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  return args.find("--gtest_filter=WebRtcLoopbackTest.") != std::string::npos ? kGstAndCrypto : kGst;
}

namespace {

using qvb_test::pattern;
using qvb_test::WebRtcLoopbackTest;
using qvb_test::webrtc_io_threads;

void expect_message(WebRtcTransport& t, const std::vector<uint8_t>& want) {
  auto m = webrtc_stream_next(t, Clock::now() + std::chrono::seconds(20));
  ASSERT_TRUE(m) << m.error().text;
  ASSERT_TRUE(*m);
  ASSERT_EQ((*m)->size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), (*m)->data()));
}

TEST_F(WebRtcLoopbackTest, TwoEndpointsExchangeMessagesWithOnlyTheEndpointTexts) {
  qvb_test::LogCapture log;
  auto a = webrtc_connect("webrtc://", 20000, false);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(webrtc_io_threads(), 2);
  auto b = webrtc_connect(a->local_endpoint(), 20000, false);
  ASSERT_TRUE(b) << b.error().text;
  ASSERT_TRUE(webrtc_apply_answer(*a, b->local_endpoint()));

  const auto big = pattern(1 << 20);
  const std::vector<uint8_t> empty;
  ASSERT_TRUE(webrtc_stream_send(*a, big)) << "A sends 1 MiB";
  ASSERT_TRUE(webrtc_stream_send(*a, empty));
  expect_message(*b, big);
  expect_message(*b, empty);
  ASSERT_TRUE(webrtc_stream_send(*b, big));
  ASSERT_TRUE(webrtc_stream_send(*b, empty));
  expect_message(*a, big);
  expect_message(*a, empty);

  // The same offer again: the live answering session is handed out once more.
  auto b2 = webrtc_connect(a->local_endpoint(), 20000, false);
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->shared, b->shared);
  EXPECT_TRUE(log.contains("Start webrtc with cached peer"));
  ASSERT_TRUE(webrtc_stream_send(*b2, pattern(10)));
  expect_message(*a, pattern(10));

  webrtc_transport_drop(std::move(*a));
  webrtc_transport_drop(std::move(*b));
  ASSERT_TRUE(qvb_test::eventually(
      [&] { return b2->open_state->current().first.kind == WebRtcOpenState::Kind::Closed; }));
  auto after = webrtc_stream_send(*b2, pattern(1));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text, "WebRTC connection closed: closed");
  EXPECT_TRUE(qvb_test::eventually([] { return webrtc_session_cache_snapshot().empty(); }));
  EXPECT_GT(stun_.answered(), 0);
}

}  // namespace
