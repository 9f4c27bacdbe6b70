#pragma once
// A parsed proxy and the destination behind it, and the pure steps the proxy connectors share:
// parsing the proxy text, credentials, the texts derived from an endpoint, the CONNECT request.
#include <utility>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "qvb_common/proxy/proxy_error.h"
#include "qvb_common/result.h"

namespace qvb_common::proxy {

inline constexpr std::string_view kLogTarget = "qvb_common::proxy";

// Both texts exactly as the proxy URL writes them (percent escapes stay) or as given.
struct ProxyAuth {
  std::string username;
  std::string password;
  bool operator==(const ProxyAuth&) const = default;
};

struct ProxyScheme {
  enum class Kind { Http, Https, Socks5 };
  Kind kind = Kind::Http;
  // Http/Https: the URL's host and, when it names a non-default port, ":" and the port.
  std::string host;
  // Socks5: resolved when the endpoint is made.
  boost::asio::ip::tcp::endpoint address;
  std::optional<ProxyAuth> auth;
};

struct ProxyEndpoint {
  ProxyScheme scheme;
  uint64_t timeout_ms = 0;  // every proxy step gets a deadline of its own of this length
};

// A host name with a port, or a socket address.
struct ConnectTarget {
  std::string host;
  uint16_t port = 0;
  std::optional<boost::asio::ip::tcp::endpoint> address;
};

// May block: a SOCKS5 proxy given by name is resolved here.
Result<ProxyEndpoint, ProxyError> parse_proxy_url(std::string_view text, uint64_t timeout_ms);

// Sets or replaces the endpoint's credentials.
void attach_proxy_auth(ProxyEndpoint& endpoint, std::string username, std::string password);

// "host:port" with the scheme's default port when the host text names none.
Result<std::string, ProxyError> proxy_address_text(const ProxyEndpoint& endpoint);

// The proxy's host without port, as a TLS server name (IPv6 without brackets).
Result<std::string, ProxyError> proxy_server_name(const ProxyEndpoint& endpoint);

// The proxy's socket address; blocks on the system resolver for a host name.
Result<boost::asio::ip::tcp::endpoint, ProxyError> resolve_proxy_address(const ProxyEndpoint& endpoint);

// "invalid address format" or "overlong domain" on failure.
Result<ConnectTarget, std::string> parse_connect_target(std::string_view target);

// The host text and port a CONNECT request names: IPv6 addresses in brackets.
std::pair<std::string, uint16_t> target_host_port(const ConnectTarget& target);

std::string http_connect_request(const ProxyScheme& scheme, std::string_view host, uint16_t port);

// An IPv4 address or an IPv6 address in brackets, a colon and the port.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace qvb_common::proxy
