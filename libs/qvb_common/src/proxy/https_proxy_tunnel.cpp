// The TLS leg to an HTTPS proxy. Attempts run one after the other, each under a deadline of its
// own that covers the handshake and the CONNECT exchange; a passed deadline ends the leg at once.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/log.h"
#include "qvb_common/proxy/proxy_tunnel.h"
#include "qvb_common/tcp/deadline.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/tls/tls_stacks.h"

namespace qvb_common::proxy {
namespace {

using net::ip::tcp;
using qvb_common::tcp::error_code;
using qvb_common::tcp::TlsStream;
using qvb_common::tls::TlsType;
using Tunnel = Result<std::unique_ptr<ByteStream>, NetError>;

struct Leg {
  const ProxyEndpoint& endpoint;
  tcp::endpoint proxy_address;
  tcp::endpoint local_address;
  const ConnectTarget& target;
  std::string memory_url;
};

std::string debug_form(const NetError& e) {
  if (e.proxy) return e.proxy->debug();
  return "IoError(" + e.text + ")";
}

void warn_unchecked(const Leg& leg, std::string_view stack) {
  QVB_WARN(kLogTarget, "TLS certificate checks are off for the HTTPS proxy {} ({} stack)",
           tls::tls_cache_key(leg.memory_url), stack);
}

// Handshake and CONNECT over one TLS stream. `cert_failure` tells whether the handshake failed
// on the certificate checks.
net::awaitable<Tunnel> handshake_and_connect(std::unique_ptr<TlsStream> stream, const Leg& leg, bool platform,
                                             bool& cert_failure) {
  error_code ec;
  co_await stream->tls().async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    cert_failure = tls::certificate_verification_failed(stream->tls().native_handle());
    if (platform) co_return fail(NetError::from(ProxyError::with_text(ProxyErrorKind::PlatformTlsError, ec.message())));
    co_return fail(NetError::from(ProxyError::io_error(ec)));
  }
  auto tunnel = co_await http_connect_exchange(std::move(stream), leg.endpoint, leg.target);
  if (!tunnel) co_return fail(NetError::from(tunnel.error()));
  co_return std::unique_ptr<ByteStream>(std::move(*tunnel));
}

net::awaitable<Tunnel> platform_tls_tunnel(tcp::socket connection, const Leg& leg, bool accept_invalid) {
  auto config = tls::platform_tls_config(accept_invalid);
  if (!config) co_return fail(NetError::from(ProxyError::with_text(ProxyErrorKind::PlatformTlsError, config.error())));
  auto server_name = proxy_server_name(leg.endpoint);
  if (!server_name) co_return fail(NetError::from(server_name.error()));
  auto stream = std::make_unique<TlsStream>(*config, std::move(connection));
  if (auto named = tls::set_server_name(stream->tls().native_handle(), *server_name); !named)
    co_return fail(NetError::from(ProxyError::with_text(ProxyErrorKind::PlatformTlsError, named.error())));
  if (accept_invalid) warn_unchecked(leg, "platform");
  auto* raw = stream.get();
  bool cert_failure = false;
  auto tunnel = co_await qvb_common::tcp::with_deadline<std::unique_ptr<ByteStream>>(
      leg.endpoint.timeout_ms, handshake_and_connect(std::move(stream), leg, true, cert_failure),
      [raw] { raw->close(); });
  if (tunnel) tls::upsert_tls_cache(leg.memory_url, TlsType::PlatformTls, accept_invalid);
  co_return tunnel;
}

net::awaitable<Tunnel> portable_tls_tunnel(std::optional<tcp::socket> connection, const Leg& leg,
                                           bool remembered_portable, std::optional<bool> check_choice,
                                           std::optional<bool> first_answer) {
  if (!connection) {
    auto fresh = co_await connect_to_proxy(leg.proxy_address, leg.local_address, leg.endpoint.timeout_ms);
    if (!fresh) co_return fail(fresh.error());
    connection.emplace(std::move(*fresh));
  }
  const bool unchecked = check_choice.value_or(false);
  bool cert_failure = false;
  Tunnel outcome = fail(NetError{});
  auto server_name = proxy_server_name(leg.endpoint);
  auto config = tls::portable_tls_config(unchecked);
  if (!server_name) {
    outcome = fail(NetError::from(server_name.error()));
  } else if (!config) {
    outcome = fail(NetError::from(ProxyError::io_error(net::error::invalid_argument, config.error())));
  } else {
    auto stream = std::make_unique<TlsStream>(*config, std::move(*connection));
    if (auto named = tls::set_server_name(stream->tls().native_handle(), *server_name); !named) {
      outcome = fail(NetError::from(ProxyError::with_text(ProxyErrorKind::AddressResolutionFailed, named.error())));
    } else {
      if (unchecked) warn_unchecked(leg, "portable");
      auto* raw = stream.get();
      outcome = co_await qvb_common::tcp::with_deadline<std::unique_ptr<ByteStream>>(
          leg.endpoint.timeout_ms, handshake_and_connect(std::move(stream), leg, false, cert_failure),
          [raw] { raw->close(); });
    }
  }
  if (outcome) {
    tls::upsert_tls_cache(leg.memory_url, TlsType::PortableTls, unchecked);
    co_return outcome;
  }
  if (outcome.error().timed_out()) co_return outcome;
  connection.reset();

  // Checks go off only after the certificate checks failed and while the option allows it.
  if (!check_choice && cert_failure) {
    QVB_WARN(kLogTarget,
             "HTTPS proxy failed the certificate checks of the portable TLS stack; trying again with the portable "
             "TLS stack accepting invalid certificates");
    co_return co_await portable_tls_tunnel(std::nullopt, leg, remembered_portable, true, first_answer);
  }
  if (!remembered_portable) {
    QVB_WARN(kLogTarget, "HTTPS proxy failed with the portable TLS stack; trying the platform TLS stack");
    auto fresh = co_await connect_to_proxy(leg.proxy_address, leg.local_address, leg.endpoint.timeout_ms);
    if (!fresh) co_return fail(fresh.error());
    co_return co_await platform_tls_tunnel(std::move(*fresh), leg, first_answer.value_or(false));
  }
  QVB_ERROR(kLogTarget, "Failed to connect to the HTTPS proxy with the portable TLS stack: {}.",
            debug_form(outcome.error()));
  co_return outcome;
}

}  // namespace

net::awaitable<Result<std::unique_ptr<ByteStream>, NetError>> https_proxy_tunnel(const ProxyEndpoint& endpoint,
                                                                                 tcp::socket connection,
                                                                                 tcp::endpoint proxy_address,
                                                                                 tcp::endpoint local_address,
                                                                                 const ConnectTarget& target) {
  auto address = proxy_address_text(endpoint);
  if (!address) co_return fail(NetError::from(address.error()));
  Leg leg{endpoint, proxy_address, local_address, target, "https://" + *address};
  const auto remembered = tls::cached_tls_type(leg.memory_url);
  const auto accept_invalid = tls::cached_tls_accept_invalid(leg.memory_url);
  if (remembered == TlsType::Plain) co_return fail(NetError::message("Unreachable, TlsType::Plain in HTTPS proxy"));
  if (remembered == TlsType::PlatformTls)
    co_return co_await platform_tls_tunnel(std::move(connection), leg, accept_invalid.value_or(false));
  co_return co_await portable_tls_tunnel(std::move(connection), leg, remembered == TlsType::PortableTls,
                                         accept_invalid, accept_invalid);
}

}  // namespace qvb_common::proxy
