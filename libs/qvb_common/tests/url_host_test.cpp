#include "qvb_common/url_host.h"

#include <gtest/gtest.h>

namespace {

using qvb_common::url::address_host;
using qvb_common::url::HostKind;
using qvb_common::url::parse_url;

struct HostCase {
  const char* input;
  const char* host;  // nullptr: parse fails or has no host
  int port;          // -1: none
};

TEST(UrlParseTest, HostsAndPortsAsTheUrlStandardSerialisesThem) {
  const HostCase cases[] = {
      {"http://Example.COM/path", "example.com", -1},
      {"https://example.com:443", "example.com", -1},  // default port elided
      {"https://example.com:8443/x?y#z", "example.com", 8443},
      {"socks5://proxy.local:1080", "proxy.local", 1080},
      {"ws://[::1]:21118", "[::1]", 21118},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]", -1},
      {"http://[::ffff:192.168.0.1]", "[::ffff:c0a8:1]", -1},
      {"http://0x7f.1/", "127.0.0.1", -1},
      {"http://192.168.1.1.", "192.168.1.1", -1},
      {"http://user:pa%40ss@host:8080", "host", 8080},
      {"http://a%2Eb.com", "a.b.com", -1},
      {"HTTP://host", "host", -1},
      {"foo://Opaque.Host:9", "Opaque.Host", 9},
      {"host.example:21116", nullptr, -1},  // a scheme "host.example" with a path
      {"example.com", nullptr, -1},
      {"1.2.3.4:80", nullptr, -1},
      {"http://256.1.1.1", nullptr, -1},
      {"http://host:65536", nullptr, -1},
      {"http://host:12a", nullptr, -1},
      {"http://", nullptr, -1},
      {"http://[::1", nullptr, -1},
      {"http://[1:2:3:4:5:6:7:8:9]", nullptr, -1},
      {"http://exa mple.com", nullptr, -1},
      {"http://bücher.example", nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    if (!c.host) {
      EXPECT_TRUE(!url || !url->host);
      continue;
    }
    ASSERT_TRUE(url) << url.error();
    ASSERT_TRUE(url->host);
    EXPECT_EQ(*url->host, c.host);
    if (c.port < 0) { EXPECT_FALSE(url->port); }
    else EXPECT_EQ(url->port, c.port);
  }
}

TEST(UrlParseTest, UserInformationSchemeAndRestAreKept) {
  auto url = parse_url("HTTPS://us%40er:se:cret@Proxy.Example:3128/a/b?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%40er");
  EXPECT_EQ(url->password, "se:cret");
  EXPECT_EQ(url->host_kind, HostKind::Domain);
  EXPECT_EQ(url->rest, "/a/b?q=1#f");

  auto ip = parse_url("http://10.0.0.1:81");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->host_kind, HostKind::Ipv4);
  EXPECT_TRUE(ip->username.empty() && ip->password.empty());
}

TEST(UrlParseTest, AddressHostRetriesBehindHttp) {
  EXPECT_EQ(address_host("Example.com"), "example.com");
  EXPECT_EQ(address_host("example.com:21116"), "example.com");
  EXPECT_EQ(address_host("1.2.3.4:21116"), "1.2.3.4");
  EXPECT_EQ(address_host("[::1]:21116"), "[::1]");
  EXPECT_EQ(address_host("https://x.example/"), "x.example");
  EXPECT_FALSE(address_host(""));
  EXPECT_FALSE(address_host("fe80::1"));  // a bare IPv6 address is not a host:port
}

}  // namespace
