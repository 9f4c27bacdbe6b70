// SOCKS5 negotiation against a loopback fake that records every byte it reads.
#include <gtest/gtest.h>

#include "qvb_common/tcp/tcp_transport.h"
#include "qvb_common/tcp/transport_settings.h"
#include "support/net_fakes.h"
#include "support/proxy_fakes.h"
#include "support/test_env.h"

namespace qvb_common::tcp {
namespace {

using qvb_test::FakeServer;
using qvb_test::read_n;
using qvb_test::run_client;
using qvb_test::write_text;
using namespace std::string_literals;

using qvb_test::Socks5Fake;

class Socks5Test : public qvb_test::TempHomeTest {
 protected:
  Result<TcpTransport, NetError> connect_via(Socks5Fake& fake, std::string target, std::string url_auth = {},
                                             std::string user = {}, std::string password = {}) {
    FakeServer proxy(ctx, fake.script());
    Socks5Server settings{"socks5://" + url_auth + "127.0.0.1:" + std::to_string(proxy.port()), user, password};
    set_transport_settings({[settings] { return std::optional<Socks5Server>(settings); }, {}});
    auto t = run_client(ctx, connect_tcp_with_proxy(std::move(target), std::nullopt, 1000));
    ctx.poll();
    return t;
  }
  net::io_context ctx;
};

TEST_F(Socks5Test, WithoutCredentialsByteForByte) {
  Socks5Fake fake;
  auto t = connect_via(fake, "example.com:443");
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_EQ(fake.received, "\x05\x01\x00"s + "\x05\x01\x00\x03\x0b"s + "example.com" + "\x01\xbb"s);
  // The socket now relays: the fake echoes.
  error_code ec;
  std::string back(3, '\0');
  run_client(ctx, [&]() -> net::awaitable<int> {
    co_await write_all(t->connection(), net::buffer(std::string("abc")), ec);
    co_await read_exact(t->connection(), net::buffer(back), ec);
    co_return 0;
  }());
  EXPECT_EQ(back, "abc");
}

TEST_F(Socks5Test, AddressTypesOfTheTarget) {
  Socks5Fake v4;
  ASSERT_TRUE(connect_via(v4, "10.0.0.7:21116").has_value());
  EXPECT_EQ(v4.received.substr(3), "\x05\x01\x00\x01\x0a\x00\x00\x07\x52\x7c"s);
  Socks5Fake v6;
  ASSERT_TRUE(connect_via(v6, "[::1]:80").has_value());
  EXPECT_EQ(v6.received.substr(3), "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x50"s);
}

TEST_F(Socks5Test, CredentialsFromSettingsAndFromTheUrl) {
  Socks5Fake fake;
  fake.method = 0x02;
  ASSERT_TRUE(connect_via(fake, "h:1", "", "alice", "pw").has_value());
  EXPECT_EQ(fake.received.substr(0, 4), "\x05\x02\x00\x02"s);
  EXPECT_EQ(fake.received.substr(4, 10), "\x01\x05"s + "alice" + "\x02"s + "pw");

  // Written with a percent escape in the URL, sent with the escape.
  Socks5Fake escaped;
  escaped.method = 0x02;
  ASSERT_TRUE(connect_via(escaped, "h:1", "us%40er:pw@").has_value());
  EXPECT_EQ(escaped.received.substr(4, 12), "\x01\x07"s + "us%40er" + "\x02"s + "pw");

  // Offered but not chosen: the credentials are never sent.
  Socks5Fake no_auth;
  ASSERT_TRUE(connect_via(no_auth, "h:1", "", "alice", "pw").has_value());
  EXPECT_EQ(no_auth.received, "\x05\x02\x00\x02"s + "\x05\x01\x00\x03\x01h\x00\x01"s);
}

TEST_F(Socks5Test, OverlongUserNameFailsBeforeAnyByte) {
  Socks5Fake fake;
  auto t = connect_via(fake, "h:1", "", std::string(256, 'u'), "pw");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().text, "Invalid auth values: username length should between 1 to 255");
  EXPECT_EQ(fake.received, "");
}

TEST_F(Socks5Test, NegotiationFailuresTable) {
  struct Case {
    char method;
    std::string auth_answer;
    std::string reply;
    bool with_credentials;
    std::string error;
  };
  const std::string ok_tail = "\x01\x00\x00\x00\x00\x00\x00"s;
  std::vector<Case> cases = {
      {0x02, "\x01\x00"s, "", false, "Authorization required"},
      {'\xff', "", "", false, "No acceptable auth methods"},
      {0x01, "", "", false, "Unknown auth method"},
      {0x02, "\x01\x03"s, "", true, "Password auth failure, code: 3"},
      {0x02, "\x02\x00"s, "", true, "Invalid response version"},
      {0x00, "", "\x04\x00\x00"s + ok_tail, false, "Invalid response version"},
      {0x00, "", "\x05\x00\x01"s + ok_tail, false, "Invalid reserved byte"},
      {0x00, "", "\x05\x03\x01"s + ok_tail, false, "Invalid reserved byte"},
      {0x00, "", "\x05\x09\x00"s + ok_tail, false, "Unknown auth method"},
      {0x00, "", "\x05\x00\x00\x05"s + std::string(6, '\0'), false, "Unknown address type"},
      {0x00, "", "\x05\x00\x00\x01\x7f"s, false, "early eof"},
  };
  const char* reply_texts[] = {"General SOCKS server failure", "Connection not allowed by ruleset",
                               "Network unreachable",          "Host unreachable",
                               "Connection refused",           "TTL expired",
                               "Command not supported",        "Address type not supported"};
  for (int code = 1; code <= 8; ++code)
    cases.push_back({0x00, "", "\x05"s + static_cast<char>(code) + "\x00"s + ok_tail, false, reply_texts[code - 1]});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Socks5Fake fake;
    fake.method = c.method;
    fake.auth_answer = c.auth_answer;
    fake.reply = c.reply;
    auto t = c.with_credentials ? connect_via(fake, "h:1", "", "u", "p") : connect_via(fake, "h:1");
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().text, c.error);
  }
}

TEST_F(Socks5Test, DomainReplyIsReadToItsEnd) {
  Socks5Fake fake;
  fake.reply = "\x05\x00\x00\x03\x04host\x00\x50"s;
  auto t = connect_via(fake, "h:1");
  ASSERT_TRUE(t.has_value()) << t.error().text;
}

}  // namespace
}  // namespace qvb_common::tcp
