#include "qvb_common/tls/tls_stacks.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/sha.h>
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

struct NameConstraintsDeleter {
  void operator()(NAME_CONSTRAINTS* nc) const { NAME_CONSTRAINTS_free(nc); }
};
using NameConstraintsPtr = std::unique_ptr<NAME_CONSTRAINTS, NameConstraintsDeleter>;

struct AnchorLimit {
  std::string spki_sha256;
  NameConstraintsPtr constraints;
};

NameConstraintsPtr permitted_dns_subtrees(const std::vector<std::string>& names) {
  NameConstraintsPtr nc(NAME_CONSTRAINTS_new());
  if (!nc) return nullptr;
  nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  if (!nc->permittedSubtrees) return nullptr;
  for (const auto& name : names) {
    GENERAL_SUBTREE* subtree = GENERAL_SUBTREE_new();
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (!subtree || !dns || ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size())) != 1) {
      GENERAL_SUBTREE_free(subtree);
      ASN1_IA5STRING_free(dns);
      return nullptr;
    }
    GENERAL_NAME_set0_value(subtree->base, GEN_DNS, dns);
    sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, subtree);
  }
  return nc;
}

std::string spki_sha256(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (length <= 0) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// OpenSSL applies the name constraints a certificate carries; those that the anchor list gives
// an anchor are applied here, to every certificate below that anchor, once the chain is built.
bool respects_anchor_limits(const std::vector<std::shared_ptr<AnchorLimit>>& limits, bool preverified,
                            X509_STORE_CTX* ctx) {
  if (!preverified || X509_STORE_CTX_get_error_depth(ctx) != 0) return preverified;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int length = chain ? sk_X509_num(chain) : 0;
  if (length == 0) return preverified;
  const std::string anchor = spki_sha256(sk_X509_value(chain, length - 1));
  for (const auto& limit : limits) {
    if (limit->spki_sha256 != anchor) continue;
    for (int i = 0; i < length - 1; ++i) {
      X509* cert = sk_X509_value(chain, i);
      int verdict = NAME_CONSTRAINTS_check(cert, limit->constraints.get());
      if (verdict == X509_V_OK && i == 0) verdict = NAME_CONSTRAINTS_check_CN(cert, limit->constraints.get());
      if (verdict != X509_V_OK) {
        X509_STORE_CTX_set_error_depth(ctx, i);
        X509_STORE_CTX_set_current_cert(ctx, cert);
        X509_STORE_CTX_set_error(ctx, verdict);
        return false;
      }
    }
  }
  return true;
}

Result<void, std::string> install_anchor_limits(ssl::context& context, const std::vector<ConstrainedAnchor>& anchors) {
  if (anchors.empty()) return {};
  std::vector<std::shared_ptr<AnchorLimit>> limits;
  for (const auto& anchor : anchors) {
    auto constraints = permitted_dns_subtrees(anchor.permitted_dns);
    if (!constraints) return fail(std::string("cannot build the name constraints of an anchor"));
    limits.push_back(std::make_shared<AnchorLimit>(AnchorLimit{anchor.spki_sha256, std::move(constraints)}));
  }
  context.set_verify_callback([limits = std::move(limits)](bool preverified, ssl::verify_context& verify) {
    return respects_anchor_limits(limits, preverified, verify.native_handle());
  });
  return {};
}

}  // namespace

std::vector<ConstrainedAnchor> builtin_anchor_constraints() {
  // TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1: names under "tr" only.
  return {{"55e00be277ceb0545299f24fd9f877e2acf32852db43ffcd29bca74b39b4c9fa", {"tr"}}};
}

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
  if (auto limited = install_anchor_limits(*context, settings.constrained_anchors); !limited)
    return fail(limited.error());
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

std::optional<std::string> peer_public_key_sha256(const SSL* ssl) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  if (!cert) return std::nullopt;
  std::string digest = spki_sha256(cert);
  if (digest.empty()) return std::nullopt;
  return digest;
}

}  // namespace qvb_common::tls
