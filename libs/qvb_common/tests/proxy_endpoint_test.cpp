// Proxy texts, the texts derived from an endpoint, target conversion and the CONNECT request.
#include <gtest/gtest.h>

#include "qvb_common/proxy/http_response_header.h"
#include "qvb_common/proxy/proxy_endpoint.h"

namespace qvb_common::proxy {
namespace {

using Kind = ProxyScheme::Kind;

struct UrlCase {
  const char* text;
  Kind kind;
  const char* host_or_address;  // Http/Https host text, Socks5 address text
  const char* address_text;     // proxy_address_text
  const char* server_name;
};

TEST(ParseProxyUrl, AcceptedFormsAndDefaultPorts) {
  const UrlCase cases[] = {
      {"http://proxy.example:8080", Kind::Http, "proxy.example:8080", "proxy.example:8080", "proxy.example"},
      {"http://proxy.example", Kind::Http, "proxy.example", "proxy.example:80", "proxy.example"},
      {"http://proxy.example:80", Kind::Http, "proxy.example", "proxy.example:80", "proxy.example"},
      {"HTTP://Proxy.Example:3128/", Kind::Http, "proxy.example:3128", "proxy.example:3128", "proxy.example"},
      {"https://secure.example", Kind::Https, "secure.example", "secure.example:443", "secure.example"},
      {"https://secure.example:8443", Kind::Https, "secure.example:8443", "secure.example:8443", "secure.example"},
      {"https://secure.example:443", Kind::Https, "secure.example", "secure.example:443", "secure.example"},
      {"http://[::1]:8080", Kind::Http, "[::1]:8080", "[::1]:8080", "::1"},
      {"https://[2001:DB8:0:0:0:0:0:1]", Kind::Https, "[2001:db8::1]", "[2001:db8::1]:443", "2001:db8::1"},
      {"http://0x7f.1:81", Kind::Http, "127.0.0.1:81", "127.0.0.1:81", "127.0.0.1"},
      {"socks5://127.0.0.1", Kind::Socks5, "127.0.0.1:1080", "127.0.0.1:1080", "127.0.0.1"},
      {"socks5://127.0.0.1:9050", Kind::Socks5, "127.0.0.1:9050", "127.0.0.1:9050", "127.0.0.1"},
      {"socks5://[::1]:1081", Kind::Socks5, "[::1]:1081", "[::1]:1081", "::1"},
      {"10.1.2.3:1080", Kind::Socks5, "10.1.2.3:1080", "10.1.2.3:1080", "10.1.2.3"},
      {"[::1]:1082", Kind::Socks5, "[::1]:1082", "[::1]:1082", "::1"},
      {"socks5://localhost:1083", Kind::Socks5, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ep = parse_proxy_url(c.text, 1234);
    ASSERT_TRUE(ep.has_value()) << ep.error().display();
    EXPECT_EQ(ep->timeout_ms, 1234u);
    EXPECT_EQ(ep->scheme.kind, c.kind);
    if (!c.host_or_address) {
      EXPECT_TRUE(ep->scheme.address.address().is_loopback());
      EXPECT_EQ(ep->scheme.address.port(), 1083);
      continue;
    }
    if (c.kind == Kind::Socks5) { EXPECT_EQ(endpoint_text(ep->scheme.address), c.host_or_address); }
    else EXPECT_EQ(ep->scheme.host, c.host_or_address);
    EXPECT_EQ(proxy_address_text(*ep).value(), c.address_text);
    EXPECT_EQ(proxy_server_name(*ep).value(), c.server_name);
  }
}

TEST(ParseProxyUrl, RefusedTextsAndTheirDisplay) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks5h://127.0.0.1:1080", "The url is error: socks5h"},
      {"socks4://127.0.0.1:1080", "The url is error: socks4"},
      {"ftp://files.example", "The url is error: ftp"},
      {"proxy.example:8080", "The url is error: proxy.example:8080"},
      // A text without scheme whose "scheme" is a user name: the password never shows.
      {"user:secret@proxy.example:8080", "The url is error: ***@proxy.example:8080"},
      // Neither the text nor "socks5://" and the text parse: the second error counts.
      {"1.2.3.4:99999", "The url parse error: invalid port number"},
      {"[::1", "The url parse error: invalid IPv6 address"},
      {"[::1]x", "The url parse error: invalid IPv6 address"},
  };
  for (const auto& [text, display] : cases) {
    SCOPED_TRACE(text);
    auto ep = parse_proxy_url(text, 1000);
    ASSERT_FALSE(ep.has_value());
    EXPECT_EQ(ep.error().display(), display);
    EXPECT_EQ(ep.error().display().find("secret"), std::string::npos);
  }
}

TEST(ParseProxyUrl, EmptyTextIsAnUnresolvableSocks5Host) {
  auto ep = parse_proxy_url("", 1000);
  ASSERT_FALSE(ep.has_value());
  EXPECT_EQ(ep.error().kind, ProxyErrorKind::IoError);
}

TEST(ParseProxyUrl, CredentialsAsWrittenAndReplacedByAttach) {
  auto ep = parse_proxy_url("http://us%40er:p%3Ass@proxy.example:3128", 10).value();
  ASSERT_TRUE(ep.scheme.auth);
  EXPECT_EQ(ep.scheme.auth->username, "us%40er");
  EXPECT_EQ(ep.scheme.auth->password, "p%3Ass");
  EXPECT_EQ(ep.scheme.host, "proxy.example:3128");

  auto user_only = parse_proxy_url("http://someone@proxy.example", 10).value();
  EXPECT_FALSE(user_only.scheme.auth);
  auto empty_user = parse_proxy_url("socks5://:pw@127.0.0.1", 10).value();
  ASSERT_TRUE(empty_user.scheme.auth);
  EXPECT_EQ(empty_user.scheme.auth->username, "");

  attach_proxy_auth(ep, "alice", "wonder");
  EXPECT_EQ(ep.scheme.auth, (ProxyAuth{"alice", "wonder"}));
}

TEST(ProxyError, DisplayAndDebugForms) {
  auto status = ProxyError::with_number(ProxyErrorKind::HttpCode200, 407);
  EXPECT_EQ(status.display(), "The HTTP code is not equal 200: 407");
  EXPECT_EQ(status.debug(), "HttpCode200(407)");
  EXPECT_EQ(ProxyError::bare(ProxyErrorKind::EndOfFile).display(), "The end of file is reached");
  EXPECT_EQ(ProxyError::bare(ProxyErrorKind::EndOfFile).debug(), "EndOfFile");
  EXPECT_EQ(ProxyError::bare(ProxyErrorKind::NoHttpCode).display(), "No HTTP code was found in the response");
  EXPECT_EQ(ProxyError::with_number(ProxyErrorKind::MaximumResponseHeaderLengthExceeded, 4097).display(),
            "The maximum response header length is exceeded: 4097");
  EXPECT_EQ(ProxyError::with_text(ProxyErrorKind::TargetParseError, "x").display(), "Target parse error: x");
  EXPECT_EQ(ProxyError::with_text(ProxyErrorKind::AddressResolutionFailed, "h:1").display(),
            "The proxy address resolution failed: h:1");
  EXPECT_EQ(ProxyError::io_error({}, "boom").display(), "IO Error: boom");
}

TEST(RedactUserInfo, OnlyTheAuthorityIsLookedAt) {
  EXPECT_EQ(redact_user_info("http://u:p@h:1/x@y"), "http://***@h:1/x@y");
  EXPECT_EQ(redact_user_info("http://h:1/x@y"), "http://h:1/x@y");
  EXPECT_EQ(redact_user_info("u:p@h:1"), "***@h:1");
  EXPECT_EQ(redact_user_info("plain"), "plain");
}

TEST(ParseConnectTarget, Table) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
    const char* host_text;
    uint16_t port;
  };
  const Case cases[] = {
      {"example.com:443", nullptr, "example.com", 443},
      {"1.2.3.4:21116", nullptr, "1.2.3.4", 21116},
      {"[::1]:21116", nullptr, "[::1]", 21116},
      {"::1:80", nullptr, "::1", 80},  // unbracketed IPv6 stays a host name
      {":80", nullptr, "", 80},
      {"host:+80", nullptr, "host", 80},
      {"example.com", "invalid address format", nullptr, 0},
      {"example.com:", "invalid address format", nullptr, 0},
      {"example.com:65536", "invalid address format", nullptr, 0},
      {"example.com:8a", "invalid address format", nullptr, 0},
      {std::string(255, 'a') + ":1", nullptr, nullptr, 1},
      {std::string(256, 'a') + ":1", "overlong domain", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto t = parse_connect_target(c.text);
    if (c.error) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error(), c.error);
      continue;
    }
    ASSERT_TRUE(t.has_value());
    auto [host, port] = target_host_port(*t);
    if (c.host_text) {
      EXPECT_EQ(host, c.host_text);
    }
    EXPECT_EQ(port, c.port);
  }
  EXPECT_TRUE(parse_connect_target("1.2.3.4:1")->address.has_value());
  EXPECT_FALSE(parse_connect_target("example.com:1")->address.has_value());
}

TEST(HttpConnectRequest, ExactBytes) {
  ProxyScheme plain;
  EXPECT_EQ(http_connect_request(plain, "example.com", 443),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  auto v6 = parse_connect_target("[2001:db8::5]:21116").value();
  auto [host, port] = target_host_port(v6);
  EXPECT_EQ(http_connect_request(plain, host, port),
            "CONNECT [2001:db8::5]:21116 HTTP/1.1\r\nHost: [2001:db8::5]:21116\r\n\r\n");
  ProxyScheme with_auth;
  with_auth.kind = ProxyScheme::Kind::Socks5;  // credentials count whatever the variant
  with_auth.auth = ProxyAuth{"Aladdin", "open sesame"};
  EXPECT_EQ(http_connect_request(with_auth, "h", 1),
            "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST(HttpResponseHeader, StatusAndLimits) {
  auto status = [](std::string_view s) { return parse_http_response_header(s); };
  EXPECT_EQ(status("HTTP/1.1 200 Connection established\r\n\r\n").value(), 200);
  EXPECT_EQ(status("HTTP/1.0 200\r\nVia: x\r\n\r\n").value(), 200);
  EXPECT_EQ(status("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n").value(), 407);
  EXPECT_EQ(status("\r\n\r\n").value(), std::nullopt);
  EXPECT_EQ(status("HTTP/1.1 200 OK\r\n").value(), std::nullopt);
  EXPECT_EQ(status("HTTP/2.0 200 OK\r\n\r\n").error(), HttpHeaderParseError::InvalidVersion);
  EXPECT_EQ(status("HTTP/1.1 2x0 OK\r\n\r\n").error(), HttpHeaderParseError::InvalidStatus);
  EXPECT_EQ(status("HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n").error(), HttpHeaderParseError::InvalidHeaderName);
  EXPECT_EQ(status("HTTP/1.1 200 OK\r\nX-H: a\x01b\r\n\r\n").error(), HttpHeaderParseError::InvalidHeaderValue);
  EXPECT_EQ(status("HTTP/1.1 200 O\x01K\r\n\r\n").error(), HttpHeaderParseError::InvalidStatus);
  EXPECT_EQ(status("HTTP/1.1 200 OK\r\nX-H: v\r\n").value(), std::nullopt);
  // Blank lines before the status line are skipped; a bare line feed ends a line.
  EXPECT_EQ(status("\r\n\nHTTP/1.1 200 OK\r\n\r\n").value(), 200);
  EXPECT_EQ(status("HTTP/1.1 503 Busy\nVia: x\n\n").value(), 503);
  std::string sixteen = "HTTP/1.1 200 OK\r\n", seventeen;
  for (int i = 0; i < 16; ++i) sixteen += "X-H: v\r\n";
  seventeen = sixteen + "X-H: v\r\n\r\n";
  sixteen += "\r\n";
  EXPECT_EQ(status(sixteen).value(), 200);
  EXPECT_EQ(status(seventeen).error(), HttpHeaderParseError::TooManyHeaders);
}

}  // namespace
}  // namespace qvb_common::proxy
