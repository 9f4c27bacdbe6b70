// The rule that turns a "host:port" target into a WebSocket URL.
#include <gtest/gtest.h>

#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/websocket/websocket_transport.h"
#include "support/test_env.h"

namespace qvb_common::websocket {
namespace {

class WebSocketUrlTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    config::set_option("allow-websocket", "Y");
  }
};

TEST_F(WebSocketUrlTest, TargetTable) {
  struct Case {
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"10.0.0.1:21116", "ws://10.0.0.1:21118"},
      {"10.0.0.1:21115", "ws://10.0.0.1:21118"},
      {"10.0.0.1:21117", "ws://10.0.0.1:21119"},
      {"rs.example.com:21116", "ws://rs.example.com/ws/id"},
      {"rs.example.com:21115", "ws://rs.example.com/ws/id"},
      {"rs.example.com:21117", "ws://rs.example.com/ws/relay"},
      {"[fe80::1]:21116", "ws://[fe80::1]:21118"},
      {"[::1]:21116", "[::1]:21116"},
      {"fe80::1", "fe80::1"},
      {"rs.example.com:0", "rs.example.com:0"},
      {"rs.example.com:port", "rs.example.com:port"},
      {"rs.example.com", "rs.example.com"},
      {"a:b:21116", "a:b:21116"},
      {"", ""},
      {"wss://already.example/ws/id", "wss://already.example/ws/id"},
      {"ws://already.example:1", "ws://already.example:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(websocket_url_for(c.target), c.expected);
  }
}

TEST_F(WebSocketUrlTest, OffUnlessExactlyY) {
  for (const char* value : {"", "N", "y", "Yes"}) {
    config::set_option("allow-websocket", value);
    EXPECT_EQ(websocket_url_for("rs.example.com:21116"), "rs.example.com:21116") << value;
  }
}

TEST_F(WebSocketUrlTest, PathFollowsTheConfiguredRendezvousPort) {
  config::set_option("custom-rendezvous-server", "rs.example.com:30000");
  EXPECT_EQ(websocket_url_for("rs.example.com:30000"), "ws://rs.example.com/ws/id");
  EXPECT_EQ(websocket_url_for("10.0.0.1:29999"), "ws://10.0.0.1:30002");
  EXPECT_EQ(websocket_url_for("rs.example.com:21116"), "ws://rs.example.com/ws/relay");
  // Without a port the rendezvous server counts as 21116.
  config::set_option("custom-rendezvous-server", "rs.example.com");
  EXPECT_EQ(websocket_url_for("other.example:21116"), "ws://other.example/ws/id");
}

TEST_F(WebSocketUrlTest, SecureSchemeOnlyForHostNames) {
  config::set_option("api-server", "https://api.example.com");
  EXPECT_EQ(websocket_url_for("rs.example.com:21116"), "wss://rs.example.com/ws/id");
  EXPECT_EQ(websocket_url_for("10.0.0.1:21116"), "ws://10.0.0.1:21118");
  config::set_option("api-server", "http://api.example.com");
  EXPECT_EQ(websocket_url_for("rs.example.com:21116"), "ws://rs.example.com/ws/id");
}

TEST_F(WebSocketUrlTest, PortOptionOnlyForConfiguredServers) {
  config::set_option("custom-rendezvous-server", "RS.Example.com:21116");
  config::set_option("websocket-port", "8443");
  EXPECT_EQ(websocket_url_for("rs.example.COM:21116"), "ws://rs.example.COM:8443/ws/id");
  EXPECT_EQ(websocket_url_for("other.example:21116"), "ws://other.example/ws/id");
  config::set_option("relay-server", "relay.example");
  config::set_option("websocket-port", "+443");
  EXPECT_EQ(websocket_url_for("relay.example:21117"), "ws://relay.example:443/ws/relay");
  config::set_option("custom-rendezvous-server", "");
  config::set_primary_server_override("primary.example:21116");
  EXPECT_EQ(websocket_url_for("primary.example:21116"), "ws://primary.example:443/ws/id");
}

TEST_F(WebSocketUrlTest, InvalidPortOptionIsIgnoredWithAThrottledWarning) {
  auto now = std::chrono::steady_clock::now();
  testing::set_throttle_clock([&now] { return now; });
  config::set_option("custom-rendezvous-server", "rs.example.com");
  for (const char* value : {"0", "65536", "-1", "abc"}) {
    config::set_option("websocket-port", value);
    EXPECT_EQ(websocket_url_for("rs.example.com:21116"), "ws://rs.example.com/ws/id") << value;
  }
  EXPECT_EQ(logs.count("Ignoring invalid websocket-port: "), 1);
  EXPECT_TRUE(logs.contains("qvb_common::websocket|warning|Ignoring invalid websocket-port: 0"));
  now += std::chrono::seconds(61);
  EXPECT_EQ(websocket_url_for("rs.example.com:21116"), "ws://rs.example.com/ws/id");
  EXPECT_TRUE(logs.contains("Ignoring invalid websocket-port: abc (x4)"));
  // A host that matches no server never reads the option.
  now += std::chrono::seconds(61);
  EXPECT_EQ(websocket_url_for("other.example:21116"), "ws://other.example/ws/id");
  EXPECT_EQ(logs.count("Ignoring invalid websocket-port: "), 2);
}

TEST(SplitHostPort, Table) {
  EXPECT_EQ(split_host_port("h:5"), std::make_optional(std::pair<std::string, int32_t>{"h", 5}));
  EXPECT_EQ(split_host_port("[fe80::1]:7"), std::make_optional(std::pair<std::string, int32_t>{"[fe80::1]", 7}));
  EXPECT_FALSE(split_host_port("fe80::1").has_value());
  EXPECT_FALSE(split_host_port("h").has_value());
  EXPECT_FALSE(split_host_port("h:0").has_value());
  EXPECT_FALSE(split_host_port("a:b:1").has_value());
}

}  // namespace
}  // namespace qvb_common::websocket
