// The rendezvous latency test against loopback servers: the fastest that answers becomes the
// rendezvous server in Kestrine2.toml, a closed port never wins, and fewer than two servers
// change nothing.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "config/config2_instance.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/socket_client/latency_test.h"
#include "support/closed_port.h"
#include "support/config_env.h"
#include "support/ws_fakes.h"

namespace qvb_common::socket_client {
namespace {

namespace net = boost::asio;
using qvb_test::FakeServer;

using qvb_test::closed_port;

class LatencyTest : public qvb_test::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    config::Config2WriteLock config2;
    config2.record().serial = 4;  // a listed set of servers counts only above the floor
    config2.store();
  }
  // Runs the servers on a thread of their own while the test's thread runs the probe.
  void run_test_with_servers() {
    std::thread servers([this] { ctx_.run(); });
    rendezvous_latency_test_thread();
    ctx_.stop();
    servers.join();
  }
  std::string stored_server() { return config::Config2ReadLock().record().rendezvous_server; }

  net::io_context ctx_;
};

// A WebSocket server that answers the opening request after `delay_ms`.
qvb_test::Script slow_ws_server(int delay_ms) {
  return [delay_ms](net::ip::tcp::socket s) -> net::awaitable<void> {
    net::steady_timer t(co_await net::this_coro::executor, std::chrono::milliseconds(delay_ms));
    co_await t.async_wait(net::use_awaitable);
    auto ws = std::make_unique<qvb_test::websocket::stream<net::ip::tcp::socket>>(std::move(s));
    co_await ws->async_accept(net::use_awaitable);
    co_await qvb_test::stay_silent(ws->next_layer());
  };
}

TEST_F(LatencyTest, FastestAnsweringServerIsStored) {
  // The WebSocket handshake is what is measured, so the slower server is slower for sure.
  config::set_option("allow-websocket", "Y");
  FakeServer fast(ctx_, slow_ws_server(0));
  FakeServer slow(ctx_, slow_ws_server(300));
  // Targets two below the listeners: the URL rule adds two for the WebSocket port.
  const std::string fast_server = "127.0.0.1:" + std::to_string(fast.port() - 2);
  const std::string slow_server = "127.0.0.1:" + std::to_string(slow.port() - 2);
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  config::set_option("rendezvous-servers", slow_server + "," + closed + "," + fast_server);

  run_test_with_servers();
  EXPECT_EQ(stored_server(), fast_server);
  EXPECT_NE(read_file("2").find("rendezvous_server = '" + fast_server + "'"), std::string::npos) << read_file("2");
  EXPECT_EQ(fast.connections(), 1);
  EXPECT_EQ(slow.connections(), 1);
  // The table is emptied at the end of the run.
  EXPECT_FALSE(config::max_rendezvous_latency().has_value());
}

TEST_F(LatencyTest, PlainTcpServersAndAClosedPort) {
  FakeServer a(ctx_, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::stay_silent(s); });
  FakeServer b(ctx_, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::stay_silent(s); });
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  config::set_option("rendezvous-servers", closed + "," + a.address_text() + "," + b.address_text());
  run_test_with_servers();
  const auto stored = stored_server();
  EXPECT_TRUE(stored == a.address_text() || stored == b.address_text()) << stored;
}

TEST_F(LatencyTest, EveryProbeFailingLeavesTheSettingsAlone) {
  config::set_option("rendezvous-servers",
                     "127.0.0.1:" + std::to_string(closed_port()) + ",127.0.0.1:" + std::to_string(closed_port()));
  const auto before = inode_of("2");
  run_test_with_servers();
  EXPECT_EQ(stored_server(), "");
  EXPECT_EQ(inode_of("2"), before);
}

TEST_F(LatencyTest, FewerThanTwoServersMeasureNothing) {
  FakeServer a(ctx_, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::stay_silent(s); });
  config::set_option("rendezvous-servers", a.address_text());
  run_test_with_servers();
  EXPECT_EQ(stored_server(), "");
  EXPECT_EQ(a.connections(), 0);
}

}  // namespace
}  // namespace qvb_common::socket_client
