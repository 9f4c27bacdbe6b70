// The two TLS stacks' configurations against servers with good and bad certificates.
#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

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
  bool handshake(const TlsContext& context, const qvb_test::TestCert& cert, std::string name = "127.0.0.1") {
    auto state = std::make_shared<qvb_test::TlsServerState>();
    FakeServer server(ctx_, qvb_test::tls_script(qvb_test::server_context(cert), state,
                                                 [](qvb_test::TlsServerStream&) -> net::awaitable<void> { co_return; }));
    auto ok = run_client(ctx_, [&]() -> net::awaitable<bool> {
      net::ip::tcp::socket socket(ctx_);
      tcp::error_code ec;
      co_await socket.async_connect(server.endpoint(), net::redirect_error(net::use_awaitable, ec));
      tcp::TlsStream stream(context, std::move(socket));
      if (!set_server_name(stream.tls().native_handle(), name)) co_return false;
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

std::string spki_sha256_of(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(length), digest);
  OPENSSL_free(der);
  X509_free(cert);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// A root limited to names under "tr" signs for such names only; another root may sign the rest.
TEST_F(TlsStacksTest, NameConstraintsOfAnAnchorLimitWhatItMaySign) {
  const auto other_ca = qvb_test::make_cert({.common_name = "Unlimited CA", .alt_names = {}, .is_ca = true});
  auto both = home() / "both.pem";
  qvb_test::write_file(both, ca_.cert_pem + other_ca.cert_pem);
  TlsTrustSettings settings = system_only(both);
  settings.builtin_anchors = false;
  settings.constrained_anchors = {{spki_sha256_of(ca_.cert_pem), {"tr"}}};
  set_tls_trust_settings(settings);

  const auto inside = qvb_test::make_cert({.common_name = "in", .alt_names = {"DNS:kestrine.tr"}}, &ca_);
  const auto outside = qvb_test::make_cert({.common_name = "out", .alt_names = {"DNS:kestrine.example"}}, &ca_);
  const auto by_name_only = qvb_test::make_cert({.common_name = "kestrine.example", .alt_names = {}}, &ca_);
  const auto elsewhere = qvb_test::make_cert({.common_name = "out", .alt_names = {"DNS:kestrine.example"}}, &other_ca);
  const auto intermediate = qvb_test::make_cert({.common_name = "Sub CA", .alt_names = {}, .is_ca = true}, &ca_);
  auto under_intermediate =
      qvb_test::make_cert({.common_name = "deep", .alt_names = {"DNS:deep.example"}}, &intermediate);
  under_intermediate.cert_pem += intermediate.cert_pem;

  struct Case {
    const char* name;
    const qvb_test::TestCert* cert;
    std::string host;
    bool accepted;
  };
  const Case cases[] = {
      {"constrained root, name inside", &inside, "kestrine.tr", true},
      {"constrained root, name outside", &outside, "kestrine.example", false},
      {"constrained root, outside name in the common name", &by_name_only, "kestrine.example", false},
      {"constrained root, through an intermediate", &under_intermediate, "deep.example", false},
      {"unconstrained root", &elsewhere, "kestrine.example", true},
  };
  auto checking = portable_tls_config(false).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handshake(checking, *c.cert, c.host), c.accepted);
  }
  // The platform stack keeps the system's own view of the same roots.
  set_tls_trust_settings({.system_bundle_path = both.string(), .platform_bundle_path = both.string()});
  EXPECT_TRUE(handshake(platform_tls_config(false).value(), outside, "kestrine.example"));
}

TEST_F(TlsStacksTest, BuiltinConstraintsNameAnAnchorOfTheBuiltinList) {
  const auto constraints = builtin_anchor_constraints();
  ASSERT_EQ(constraints.size(), 1u);
  EXPECT_EQ(constraints[0].permitted_dns, std::vector<std::string>{"tr"});
  EXPECT_EQ(TlsTrustSettings{}.constrained_anchors.size(), 1u);
  const std::filesystem::path tubitak = "/etc/ssl/certs/TUBITAK_Kamu_SM_SSL_Kok_Sertifikasi_-_Surum_1.pem";
  if (!std::filesystem::exists(tubitak)) GTEST_SKIP() << "the system bundle no longer ships that root";
  std::ifstream in(tubitak);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(spki_sha256_of(pem), constraints[0].spki_sha256);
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
