// Sealed frames both ways over every transport and route: a loopback server runs a key
// exchange stand-in, both ends install the stream key for each key-exchange version, and the
// client's messages come back answered through TCP and WebSocket (ws, and wss with a test
// certificate), directly and through HTTP, HTTPS and SOCKS5 proxies.
#include <gtest/gtest.h>

#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/stream/stream.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/tls/tls_stacks.h"
#include "support/proxy_fakes.h"
#include "support/test_env.h"
#include "support/ws_fakes.h"

namespace qvb_common::stream {
namespace {

using qvb_test::FakeServer;
using qvb_test::KeyExchangeStandIn;
using qvb_test::run_client;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The TCP server end, written with the stream functions themselves.
net::awaitable<void> tcp_sealed_echo(net::ip::tcp::socket socket, uint32_t version) {
  auto local = socket.local_endpoint();
  Stream server{tcp::TcpTransport(std::make_unique<tcp::SocketStream>(std::move(socket)), local)};
  auto kex = KeyExchangeStandIn::fresh(version);
  if (!co_await stream_send_bytes(server, bytes_of(kex.wire()))) co_return;
  if (!set_stream_key(server, kex.secret, false, kex.params)) co_return;
  while (true) {
    auto frame = co_await stream_next(server);
    if (!frame.has_value() && frame.error().text == kDecryptionError) {
      co_await stream_send_bytes(server, bytes_of("undecryptable"));
      continue;
    }
    if (!frame || !*frame) co_return;
    co_await stream_send_bytes(server, bytes_of("echo:" + std::string((*frame)->as_text())));
  }
}

// The client end: connect, take the key exchange, set the key, then two round trips.
net::awaitable<std::string> client_session(std::string target) {
  auto stream = co_await connect_stream(target, 3000);
  if (!stream) co_return "connect failed: " + stream.error().text;
  auto kex_frame = co_await stream_next(*stream);
  if (!kex_frame || !*kex_frame) co_return "no key exchange";
  auto kex = KeyExchangeStandIn::read((*kex_frame)->bytes());
  if (auto keyed = set_stream_key(*stream, kex.secret, true, kex.params); !keyed)
    co_return "set_stream_key: " + keyed.error().text;
  std::string answers;
  for (std::string_view message : {"hello", "second message"}) {
    if (auto sent = co_await stream_send_bytes(*stream, bytes_of(message)); !sent)
      co_return "send: " + sent.error().text;
    auto answer = co_await stream_next_timeout(*stream, 3000);
    if (!answer) co_return "receive: " + answer.error().text;
    if (!*answer) co_return "no answer";
    answers += std::string((*answer)->as_text()) + "|";
  }
  co_return answers;
}

enum class Route { Direct, HttpProxy, HttpsProxy, Socks5Proxy };
enum class Transport { Tcp, Ws, Wss };

struct E2eCase {
  Transport transport;
  Route route;
  uint32_t version;
};

std::string case_name(const ::testing::TestParamInfo<E2eCase>& info) {
  const char* transports[] = {"Tcp", "Ws", "Wss"};
  const char* routes[] = {"Direct", "HttpProxy", "HttpsProxy", "Socks5Proxy"};
  return std::string(transports[static_cast<int>(info.param.transport)]) +
         routes[static_cast<int>(info.param.route)] + "V" + std::to_string(info.param.version);
}

class StreamE2eTest : public qvb_test::TempHomeTest, public ::testing::WithParamInterface<E2eCase> {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    leaf_ = qvb_test::make_cert({.common_name = "loopback", .alt_names = {"IP:127.0.0.1"}}, &ca_);
    const auto ca_path = home() / "ca.pem";
    qvb_test::write_file(ca_path, ca_.cert_pem);
    tls::set_tls_trust_settings(
        {.system_bundle_path = ca_path.string(), .platform_bundle_path = ca_path.string(), .builtin_anchors = false});
  }

  qvb_test::TestCert ca_, leaf_;
  net::io_context ctx_;
};

TEST_P(StreamE2eTest, SealedFramesFlowBothWays) {
  const auto [transport, route, version] = GetParam();
  qvb_test::Script server_script;
  switch (transport) {
    case Transport::Tcp:
      server_script = [version](net::ip::tcp::socket s) { return tcp_sealed_echo(std::move(s), version); };
      break;
    case Transport::Ws:
      server_script = qvb_test::ws_script(
          [version](auto& ws) { return qvb_test::sealed_echo(ws, version); });
      break;
    case Transport::Wss:
      server_script = qvb_test::wss_script(leaf_, [version](auto& ws) { return qvb_test::sealed_echo(ws, version); });
      break;
  }
  FakeServer server(ctx_, server_script);

  qvb_test::HttpProxyFake http;
  qvb_test::Socks5Fake socks;
  http.forward_to = socks.forward_to = server.endpoint();
  std::unique_ptr<FakeServer> proxy;
  std::string proxy_url;
  if (route == Route::HttpProxy || route == Route::HttpsProxy) {
    proxy = std::make_unique<FakeServer>(ctx_, route == Route::HttpProxy ? http.script() : http.tls_script(leaf_));
    proxy_url = (route == Route::HttpProxy ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(proxy->port());
  } else if (route == Route::Socks5Proxy) {
    proxy = std::make_unique<FakeServer>(ctx_, socks.script());
    proxy_url = "socks5://127.0.0.1:" + std::to_string(proxy->port());
  }
  if (proxy) {
    ASSERT_TRUE(config::set_socks(tcp::Socks5Server{proxy_url, "", ""}).has_value());
  }

  std::string target;
  if (transport == Transport::Tcp) {
    target = server.address_text();
  } else if (transport == Transport::Ws) {
    // The URL rule picks the WebSocket port two above the target's.
    config::set_option("allow-websocket", "Y");
    target = "127.0.0.1:" + std::to_string(server.port() - 2);
  } else {
    target = "wss://127.0.0.1:" + std::to_string(server.port()) + "/ws/id";
  }

  EXPECT_EQ(run_client(ctx_, client_session(target)), "echo:hello|echo:second message|");
  if (proxy) {
    EXPECT_EQ(proxy->connections(), 1);
    if (route != Route::Socks5Proxy) {
      ASSERT_EQ(http.requests.size(), 1u);
      EXPECT_TRUE(http.requests[0].starts_with("CONNECT 127.0.0.1:" + std::to_string(server.port())))
          << http.requests[0];
    }
  }
  EXPECT_EQ(server.connections(), 1);
  if (transport == Transport::Wss) {
    const std::string url = "wss://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(tls::cached_tls_type(url), tls::TlsType::PortableTls);
  }
}

std::vector<E2eCase> all_cases() {
  std::vector<E2eCase> cases;
  for (auto transport : {Transport::Tcp, Transport::Ws, Transport::Wss})
    for (auto route : {Route::Direct, Route::HttpProxy, Route::HttpsProxy, Route::Socks5Proxy})
      for (uint32_t version : {0u, 1u}) cases.push_back({transport, route, version});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllRoutes, StreamE2eTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace qvb_common::stream
