#include "updater/sidecar.h"

#include <gtest/gtest.h>

#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_stacks.h"
#include "qvbs_http/tests/fake_servers.h"
#include "support/test_env.h"

namespace libkestrine::updater {
namespace {

using kestrine_test::FakeHttpServer;
using kestrine_test::Reply;
namespace tls = qvb_common::tls;

// A local HTTPS server whose certificate a test CA signed; both TLS stacks trust that CA only.
class SidecarTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    leaf_ = qvb_test::make_cert({.common_name = "127.0.0.1", .alt_names = {"IP:127.0.0.1"}}, &ca_);
    const auto ca_file = (home() / "ca.pem").string();
    qvb_test::write_file(ca_file, ca_.cert_pem);
    qvb_common::tcp::set_transport_settings({[] { return std::optional<qvb_common::config::Socks5Server>(); },
                                             [](std::string_view) { return std::string(); }});
    tls::TlsTrustSettings settings;
    settings.builtin_anchors = false;
    settings.system_bundle_path = ca_file;
    settings.platform_bundle_path = ca_file;
    tls::set_tls_trust_settings(settings);
    server_ = std::make_unique<FakeHttpServer>(leaf_);
  }
  void TearDown() override {
    server_.reset();
    TempHomeTest::TearDown();
  }

  qvb_test::TestCert ca_, leaf_;
  std::unique_ptr<FakeHttpServer> server_;
};

TEST_F(SidecarTest, BodyUpToTheLimitIsTakenAndOneByteMoreIsRefused) {
  struct Case {
    std::size_t size;
    bool accepted;
  } cases[] = {{0, true}, {kSidecarMaxBytes, true}, {kSidecarMaxBytes + 1, false}, {3 * kSidecarMaxBytes, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string body(c.size, 'm');
    if (!body.empty()) body.back() = 'z';
    server_->set_reply(kestrine_test::reply(200, body));
    auto downloaded = download_update_sidecar(server_->url("/kestrine-update.json"));
    if (c.accepted) {
      ASSERT_TRUE(downloaded) << downloaded.error().display();
      EXPECT_EQ(*downloaded, body);
    } else {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error().text, "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes");
    }
  }
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, "/kestrine-update.json");
}

TEST_F(SidecarTest, StatusOutsideTwoHundredsIsAnError) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {404, "Failed to download update metadata sidecar: 404 Not Found"},
      {500, "Failed to download update metadata sidecar: 500 Internal Server Error"},
      {599, "Failed to download update metadata sidecar: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    server_->set_reply(kestrine_test::reply(c.status, "{}"));
    auto downloaded = download_update_sidecar(server_->url("/kestrine-update.json.sig"));
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().text, c.text);
  }
}

TEST_F(SidecarTest, OnlyVerifiedHttpsIsUsed) {
  auto plain = download_update_sidecar("http://127.0.0.1:1/kestrine-update.json");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "Strict HTTP client requires HTTPS: http://127.0.0.1:1/kestrine-update.json");

  // A server certificate nobody trusts: the request fails and nothing is read.
  tls::TlsTrustSettings nobody;
  nobody.builtin_anchors = false;
  const auto empty_file = (home() / "empty.pem").string();
  qvb_test::write_file(empty_file, "");
  nobody.system_bundle_path = empty_file;
  nobody.platform_bundle_path = empty_file;
  tls::set_tls_trust_settings(nobody);
  server_->set_reply(kestrine_test::reply(200, "{}"));
  auto untrusted = download_update_sidecar(server_->url("/kestrine-update.json"));
  ASSERT_FALSE(untrusted);
  EXPECT_FALSE(untrusted.error().text.empty());
  for (const auto& request : server_->requests()) EXPECT_NE(request.method, "GET");
}

}  // namespace
}  // namespace libkestrine::updater
