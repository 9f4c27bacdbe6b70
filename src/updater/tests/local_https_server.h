#pragma once
// A local HTTPS server on 127.0.0.1 whose certificate a test CA signed; both TLS stacks trust
// that CA only, and no proxy is configured.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_stacks.h"
#include "qvbs_http/tests/fake_servers.h"
#include "support/test_env.h"

namespace kestrine_test {

class LocalHttpsServerTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    leaf_ = qvb_test::make_cert({.common_name = "127.0.0.1", .alt_names = {"IP:127.0.0.1"}}, &ca_);
    const auto ca_file = (home() / "ca.pem").string();
    qvb_test::write_file(ca_file, ca_.cert_pem);
    qvb_common::tcp::set_transport_settings({[] { return std::optional<qvb_common::config::Socks5Server>(); },
                                             [](std::string_view) { return std::string(); }});
    trust_only(ca_file);
    server_ = std::make_unique<FakeHttpServer>(leaf_);
  }
  void TearDown() override {
    server_.reset();
    TempHomeTest::TearDown();
  }

  // Both TLS stacks trust the certificates of this PEM file and nothing else.
  static void trust_only(const std::string& pem_file) {
    qvb_common::tls::TlsTrustSettings settings;
    settings.builtin_anchors = false;
    settings.system_bundle_path = pem_file;
    settings.platform_bundle_path = pem_file;
    qvb_common::tls::set_tls_trust_settings(settings);
  }

  qvb_test::TestCert ca_, leaf_;
  std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace kestrine_test
