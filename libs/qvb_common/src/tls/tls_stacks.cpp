#include "qvb_common/tls/tls_stacks.h"

#include <mutex>
#include <shared_mutex>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/x509v3.h>

#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"
#include "verifier/trust_anchors.h"

namespace qvb_common::tls {
namespace {

namespace ssl = boost::asio::ssl;

struct TrustHolder {
  std::shared_mutex mutex;
  TlsTrustSettings settings;
};

TrustHolder& trust() {
  static TrustHolder h;
  return h;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] { set_tls_trust_settings({}); }};
#endif

void add_certificates(X509_STORE* store, const std::vector<verifier::X509Ptr>& certificates) {
  for (const auto& cert : certificates) X509_STORE_add_cert(store, cert.get());  // takes its own reference
}

// Installs a fresh root store and the verifier that checks chain, validity and name.
void install_root_store(ssl::context& context, X509_STORE* store) {
  SSL_CTX_set_cert_store(context.native_handle(), store);
  context.set_verify_mode(ssl::verify_peer);
}

}  // namespace

void set_tls_trust_settings(TlsTrustSettings settings) {
  std::unique_lock lock(trust().mutex);
  trust().settings = std::move(settings);
}

TlsTrustSettings tls_trust_settings() {
  std::shared_lock lock(trust().mutex);
  return trust().settings;
}

std::size_t builtin_trust_anchor_count() { return verifier::builtin_anchors().size(); }

std::size_t add_builtin_trust_anchors(X509_STORE* store) {
  add_certificates(store, verifier::builtin_anchors());
  return verifier::builtin_anchors().size();
}

Result<TlsContext, std::string> portable_tls_config(bool accept_invalid) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  if (accept_invalid) {
    // No chain, name or validity check; OpenSSL still verifies the handshake signature.
    context->set_verify_mode(ssl::verify_none);
    return context;
  }
  const TlsTrustSettings settings = tls_trust_settings();
  X509_STORE* store = X509_STORE_new();
  if (!store) return fail(std::string("cannot create a root store"));
  if (settings.builtin_anchors) add_builtin_trust_anchors(store);
  auto system = verifier::load_system_certificates(settings.system_bundle_path);
  if (!system.errors.empty())
    QVB_WARN(kVerifierLogTarget, "native root CA certificate loading errors: [{}]", fmt::join(system.errors, ", "));
  add_certificates(store, system.certificates);
  install_root_store(*context, store);
  return context;
}

Result<TlsContext, std::string> platform_tls_config(bool accept_invalid) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_VERSION);
  if (accept_invalid) {
    context->set_verify_mode(ssl::verify_none);
    return context;
  }
  const TlsTrustSettings settings = tls_trust_settings();
  auto loaded = verifier::load_system_certificates(settings.platform_bundle_path.value_or(settings.system_bundle_path));
  if (!loaded.errors.empty()) return fail(fmt::format("{}", fmt::join(loaded.errors, ", ")));
  X509_STORE* store = X509_STORE_new();
  if (!store) return fail(std::string("cannot create a root store"));
  add_certificates(store, loaded.certificates);
  install_root_store(*context, store);
  return context;
}

Result<void, std::string> set_server_name(SSL* ssl, const std::string& server_name) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(server_name, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!ec) {
    // An IP address is checked against the certificate's IP entries; SNI carries names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, ip.to_string().c_str()) != 1) return fail(std::string("invalid ip address"));
    return {};
  }
  if (server_name.empty() || server_name.find_first_of(" /\\:@") != std::string::npos)
    return fail(std::string("invalid dns name"));
  if (SSL_set_tlsext_host_name(ssl, server_name.c_str()) != 1) return fail(std::string("invalid dns name"));
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, server_name.c_str()) != 1) return fail(std::string("invalid dns name"));
  return {};
}

bool certificate_verification_failed(const SSL* ssl) { return SSL_get_verify_result(ssl) != X509_V_OK; }

}  // namespace qvb_common::tls
