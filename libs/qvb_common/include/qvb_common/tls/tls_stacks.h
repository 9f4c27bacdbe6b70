#pragma once
// The two TLS client stacks. Both are OpenSSL here: the platform stack trusts the system store
// (standing in for the operating system's TLS client), the portable stack trusts the built-in
// anchors (the Mozilla roots, embedded at build time) plus the system-trusted certificates.
// Where each stack takes its trust from is process-wide and replaceable, so tests can make one
// stack succeed while the other fails.
#include <utility>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "qvb_common/result.h"

namespace qvb_common::tls {

inline constexpr std::string_view kVerifierLogTarget = "qvb_common::verifier";

// An anchor trusted only for names within the given DNS subtrees (RFC 5280 name constraints),
// known by the SHA-256 of its SubjectPublicKeyInfo (hex), wherever the store took it from.
struct ConstrainedAnchor {
  std::string spki_sha256;
  std::vector<std::string> permitted_dns;
};

// The built-in anchors that carry name constraints.
std::vector<ConstrainedAnchor> builtin_anchor_constraints();

struct TlsTrustSettings {
  // The certificates the system marks as trusted for TLS.
  std::string system_bundle_path = "/etc/ssl/certs/ca-certificates.crt";
  // The platform stack's trust store; the system bundle when absent.
  std::optional<std::string> platform_bundle_path;
  // The portable stack's built-in anchors.
  bool builtin_anchors = true;
  // Anchors of the portable stack whose trust is limited to some names.
  std::vector<ConstrainedAnchor> constrained_anchors = builtin_anchor_constraints();
};

void set_tls_trust_settings(TlsTrustSettings settings);
TlsTrustSettings tls_trust_settings();

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The portable stack's configuration, built anew per call. accept_invalid installs the
// verifier that accepts any chain; the handshake signature is still checked by OpenSSL.
Result<TlsContext, std::string> portable_tls_config(bool accept_invalid);

// The platform stack: TLS 1.0 and up, system trust, validation off only when asked.
Result<TlsContext, std::string> platform_tls_config(bool accept_invalid);

// Sets SNI (for a DNS name) and the name or IP address the certificate must carry.
Result<void, std::string> set_server_name(SSL* ssl, const std::string& server_name);

// True when a failed handshake failed on the certificate checks.
bool certificate_verification_failed(const SSL* ssl);

// The SHA-256 (hex) of the public key the server's certificate carries, after a handshake.
std::optional<std::string> peer_public_key_sha256(const SSL* ssl);

// Appends the built-in anchors to a root store; returns how many were added.
std::size_t add_builtin_trust_anchors(X509_STORE* store);
std::size_t builtin_trust_anchor_count();

}  // namespace qvb_common::tls
