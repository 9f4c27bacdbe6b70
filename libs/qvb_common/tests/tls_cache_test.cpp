// The per-host TLS memory: keys, the plain test, option gating and recording.
#include <gtest/gtest.h>

#include "qvb_common/proxy/proxy_endpoint.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_cache.h"
#include "support/test_env.h"

namespace qvb_common::tls {
namespace {

class TlsCacheTest : public qvb_test::TempHomeTest {
 protected:
  void set_option(std::string value) {
    option_ = std::move(value);
    tcp::set_transport_settings({{}, [this](std::string_view key) {
                                   return key == kAllowInsecureTlsFallback ? option_ : std::string();
                                 }});
  }
  std::string option_;
};

TEST_F(TlsCacheTest, KeyIsTheAuthorityWithoutUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"wss://rs.example.com:21118/ws/id", "rs.example.com:21118"},
      {"https://user:pw@api.example.com/path?q=1", "api.example.com"},
      {"rs.example.com:21116", "rs.example.com:21116"},
      {"wss://[2001:db8::1]:443/ws/relay", "[2001:db8::1]:443"},
      {"https://Host.Example:443", "Host.Example:443"},
      // An "@" after the authority never picks another host's entry.
      {"https://good.example/redirect@evil.example/x", "good.example"},
      {"https://good.example?next=a@evil.example", "good.example"},
      {"https://good.example#frag@evil.example", "good.example"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(tls_cache_key(url), key) << url;
}

TEST_F(TlsCacheTest, PlainUrlsAreCaseSensitive) {
  EXPECT_EQ(cached_tls_type("ws://h:1"), TlsType::Plain);
  EXPECT_EQ(cached_tls_type("http://h:1"), TlsType::Plain);
  EXPECT_EQ(cached_tls_type("WS://h:1"), std::nullopt);
  upsert_tls_cache("http://h:1", TlsType::PortableTls, true);
  EXPECT_EQ(cached_tls_type("https://h:1"), std::nullopt);
}

TEST_F(TlsCacheTest, RecordingSharesKeysAcrossSchemesButNotDefaultPorts) {
  upsert_tls_cache("https://host.example/api", TlsType::PlatformTls, false);
  EXPECT_EQ(cached_tls_type("wss://host.example/ws/id"), TlsType::PlatformTls);
  EXPECT_EQ(cached_tls_type("wss://host.example:443/ws/id"), std::nullopt);
  upsert_tls_cache("https://host.example", TlsType::PortableTls, true);
  EXPECT_EQ(cached_tls_type("https://host.example"), TlsType::PortableTls);
  set_option("Y");
  EXPECT_EQ(cached_tls_accept_invalid("https://host.example"), true);
  clear_tls_cache();
  EXPECT_EQ(cached_tls_type("https://host.example"), std::nullopt);
  EXPECT_EQ(cached_tls_accept_invalid("https://host.example"), std::nullopt);
}

TEST_F(TlsCacheTest, CheckFlagIsReadOnlyWhileTheOptionIsExactlyY) {
  upsert_tls_cache("wss://h:21118", TlsType::PortableTls, true);
  for (const char* off : {"", "N", "y", "YES"}) {
    set_option(off);
    EXPECT_EQ(cached_tls_accept_invalid("wss://h:21118"), false) << off;
    EXPECT_EQ(cached_tls_accept_invalid("wss://other:1"), false) << off;
  }
  set_option("Y");
  EXPECT_EQ(cached_tls_accept_invalid("wss://h:21118"), true);
  EXPECT_EQ(cached_tls_accept_invalid("wss://other:1"), std::nullopt);
  EXPECT_EQ(cached_tls_accept_invalid("http://other:1"), false);
  // An "@" in the path must not reach the entry of h:21118.
  EXPECT_EQ(cached_tls_accept_invalid("wss://other:1/x@h:21118"), std::nullopt);
}

TEST_F(TlsCacheTest, HttpsProxyMemoryKeys) {
  auto with_port = proxy::parse_proxy_url("https://proxy.example:8443", 1).value();
  auto without = proxy::parse_proxy_url("https://proxy.example", 1).value();
  EXPECT_EQ(tls_cache_key("https://" + proxy::proxy_address_text(with_port).value()), "proxy.example:8443");
  EXPECT_EQ(tls_cache_key("https://" + proxy::proxy_address_text(without).value()), "proxy.example:443");
}

}  // namespace
}  // namespace qvb_common::tls
