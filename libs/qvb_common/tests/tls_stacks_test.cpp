// The two TLS stacks' configurations against servers with good and bad certificates.
#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>

#include "qvb_common/tcp/byte_stream.h"
#include "qvb_common/tls/tls_stacks.h"
#include "support/test_env.h"
#include "support/tls_fakes.h"

namespace qvb_common::tls {
namespace {

namespace net = boost::asio;
using qvb_test::CertRequest;
using qvb_test::FakeServer;
using qvb_test::run_client;

TlsTrustSettings system_only(const std::filesystem::path& path) {
  TlsTrustSettings settings;
  settings.system_bundle_path = path.string();
  return settings;
}

class TlsStacksTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    ca_path_ = home() / "ca.pem";
    qvb_test::write_file(ca_path_, ca_.cert_pem);
  }

  // Handshake of a client with `context` against a server presenting `cert`, by IP address.
  bool handshake(const TlsContext& context, const qvb_test::TestCert& cert) {
    auto state = std::make_shared<qvb_test::TlsServerState>();
    FakeServer server(ctx_, qvb_test::tls_script(qvb_test::server_context(cert), state,
                                                 [](qvb_test::TlsServerStream&) -> net::awaitable<void> { co_return; }));
    auto ok = run_client(ctx_, [&]() -> net::awaitable<bool> {
      net::ip::tcp::socket socket(ctx_);
      tcp::error_code ec;
      co_await socket.async_connect(server.endpoint(), net::redirect_error(net::use_awaitable, ec));
      tcp::TlsStream stream(context, std::move(socket));
      if (!set_server_name(stream.tls().native_handle(), "127.0.0.1")) co_return false;
      co_await stream.tls().async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
      co_return !ec;
    }());
    ctx_.poll();
    return ok;
  }

  net::io_context ctx_;
  qvb_test::TestCert ca_;
  std::filesystem::path ca_path_;
};

TEST_F(TlsStacksTest, PortableStackChecksChainNameAndValidity) {
  set_tls_trust_settings(system_only(ca_path_));
  const auto good = qvb_test::make_cert({.common_name = "ok", .alt_names = {"IP:127.0.0.1"}}, &ca_);
  const auto self_signed = qvb_test::make_cert({.common_name = "self", .alt_names = {"IP:127.0.0.1"}});
  const auto expired = qvb_test::make_cert(
      {.common_name = "old", .alt_names = {"IP:127.0.0.1"}, .valid_from_seconds = -7200, .valid_to_seconds = -3600},
      &ca_);
  const auto wrong_name = qvb_test::make_cert({.common_name = "other", .alt_names = {"DNS:other.example"}}, &ca_);

  auto checking = portable_tls_config(false).value();
  auto unchecked = portable_tls_config(true).value();
  EXPECT_TRUE(handshake(checking, good));
  for (const auto* bad : {&self_signed, &expired, &wrong_name}) {
    EXPECT_FALSE(handshake(checking, *bad));
    EXPECT_TRUE(handshake(unchecked, *bad));
  }
}

TEST_F(TlsStacksTest, EachStackTakesItsOwnTrust) {
  const auto good = qvb_test::make_cert({.common_name = "ok", .alt_names = {"IP:127.0.0.1"}}, &ca_);
  auto other = home() / "other.pem";
  qvb_test::write_file(other, qvb_test::make_cert({.common_name = "x", .alt_names = {}, .is_ca = true}).cert_pem);
  set_tls_trust_settings({.system_bundle_path = other.string(), .platform_bundle_path = ca_path_.string()});
  EXPECT_FALSE(handshake(portable_tls_config(false).value(), good));
  EXPECT_TRUE(handshake(platform_tls_config(false).value(), good));
  set_tls_trust_settings({.system_bundle_path = ca_path_.string(), .platform_bundle_path = other.string()});
  EXPECT_TRUE(handshake(portable_tls_config(false).value(), good));
  EXPECT_FALSE(handshake(platform_tls_config(false).value(), good));
  EXPECT_TRUE(handshake(platform_tls_config(true).value(), good));
}

TEST_F(TlsStacksTest, BuiltinAnchorsAreEmbeddedAndUnreadableSystemStoreOnlyWarns) {
  EXPECT_GT(builtin_trust_anchor_count(), 100u);
  X509_STORE* store = X509_STORE_new();
  EXPECT_EQ(add_builtin_trust_anchors(store), builtin_trust_anchor_count());
  X509_STORE_free(store);

  set_tls_trust_settings(system_only(home() / "missing.pem"));
  auto config = portable_tls_config(false);
  EXPECT_TRUE(config.has_value());
  EXPECT_TRUE(logs.contains("native root CA certificate loading errors: "));
  EXPECT_TRUE(logs.contains("qvb_common::verifier|warning|"));
}

TEST_F(TlsStacksTest, ServerNames) {
  SSL_CTX* c = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(c);
  EXPECT_TRUE(set_server_name(ssl, "proxy.example").has_value());
  EXPECT_TRUE(set_server_name(ssl, "::1").has_value());
  EXPECT_EQ(set_server_name(ssl, "bad name").error(), "invalid dns name");
  EXPECT_EQ(set_server_name(ssl, "").error(), "invalid dns name");
  SSL_free(ssl);
  SSL_CTX_free(c);
}

}  // namespace
}  // namespace qvb_common::tls
