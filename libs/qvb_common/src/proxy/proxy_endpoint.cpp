#include "qvb_common/proxy/proxy_endpoint.h"

#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include "qvb_common/log.h"
#include "qvb_common/url_host.h"

namespace qvb_common::proxy {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr uint16_t kDefaultSocks5Port = 1080;

using url::HostKind;
using url::Url;

constexpr std::string_view kEmptyHost = "empty host";

ProxyError url_error(std::string_view description) {
  return ProxyError::with_text(ProxyErrorKind::UrlParseScheme, std::string(description));
}

// The URL as the parser writes it, for a URL without a host: scheme and opaque path.
std::string serialize_without_host(const Url& url) { return url.scheme + ":" + url.rest; }

// The host and, when the URL holds one, ":" and the port.
std::string host_port(const Url& url) {
  std::string out = url.host.value_or("");
  if (url.port) out += fmt::format(":{}", *url.port);
  return out;
}

// The system's blocking name lookup; the first address of the answer.
Result<std::optional<tcp::endpoint>, boost::system::error_code> lookup_first(const std::string& host,
                                                                             uint16_t port) {
  if (host.empty()) return fail(boost::system::error_code(net::error::host_not_found));
  net::io_context ctx;
  tcp::resolver resolver(ctx);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return fail(ec);
  if (results.empty()) return std::optional<tcp::endpoint>{};
  return std::optional<tcp::endpoint>(results.begin()->endpoint());
}

std::optional<net::ip::address> ip_literal(std::string_view host) {
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = net::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    if (!ec) return net::ip::address(v6);
    return std::nullopt;
  }
  auto v4 = net::ip::make_address_v4(std::string(host), ec);
  if (!ec) return net::ip::address(v4);
  return std::nullopt;
}

// An Http/Https host text read back through "http://" or "https://".
Result<Url, ProxyError> host_url(const ProxyScheme& scheme) {
  const char* prefix = scheme.kind == ProxyScheme::Kind::Https ? "https://" : "http://";
  auto url = url::parse_url(prefix + scheme.host);
  if (!url) return fail(url_error(url.error()));
  if (!url->host) return fail(url_error(kEmptyHost));
  return *url;
}

uint16_t port_of(const Url& url, const ProxyScheme& scheme) {
  return url.port.value_or(scheme.kind == ProxyScheme::Kind::Https ? 443 : 80);
}

std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

Result<ProxyEndpoint, ProxyError> parse_proxy_url(std::string_view text, uint64_t timeout_ms) {
  auto url = url::parse_url(text);
  if (!url) {
    url = url::parse_url("socks5://" + std::string(text));
    if (!url) return fail(url_error(url.error()));
  }
  if (!url->host) return fail(ProxyError::bad_scheme(serialize_without_host(*url)));

  ProxyEndpoint endpoint;
  endpoint.timeout_ms = timeout_ms;
  if (url->scheme == "http" || url->scheme == "https") {
    endpoint.scheme.kind = url->scheme == "http" ? ProxyScheme::Kind::Http : ProxyScheme::Kind::Https;
    endpoint.scheme.host = host_port(*url);
  } else if (url->scheme == "socks5") {
    endpoint.scheme.kind = ProxyScheme::Kind::Socks5;
    uint16_t port = url->port.value_or(kDefaultSocks5Port);
    if (auto ip = ip_literal(*url->host)) {
      endpoint.scheme.address = tcp::endpoint(*ip, port);
    } else {
      auto found = lookup_first(*url->host, port);
      if (!found) return fail(ProxyError::io_error(found.error()));
      if (!*found) return fail(url_error(kEmptyHost));
      endpoint.scheme.address = **found;
    }
  } else {
    return fail(ProxyError::bad_scheme(url->scheme));
  }
  if (!url->password.empty()) endpoint.scheme.auth = ProxyAuth{url->username, url->password};
  return endpoint;
}

void attach_proxy_auth(ProxyEndpoint& endpoint, std::string username, std::string password) {
  endpoint.scheme.auth = ProxyAuth{std::move(username), std::move(password)};
}

Result<std::string, ProxyError> proxy_address_text(const ProxyEndpoint& endpoint) {
  if (endpoint.scheme.kind == ProxyScheme::Kind::Socks5) return endpoint_text(endpoint.scheme.address);
  auto url = host_url(endpoint.scheme);
  if (!url) return fail(url.error());
  return fmt::format("{}:{}", *url->host, port_of(*url, endpoint.scheme));
}

Result<std::string, ProxyError> proxy_server_name(const ProxyEndpoint& endpoint) {
  if (endpoint.scheme.kind == ProxyScheme::Kind::Socks5) return endpoint.scheme.address.address().to_string();
  auto url = host_url(endpoint.scheme);
  if (!url) return fail(url.error());
  return unbracketed(*url->host);
}

Result<tcp::endpoint, ProxyError> resolve_proxy_address(const ProxyEndpoint& endpoint) {
  QVB_TRACE(kLogTarget, "Resolving socket address");
  if (endpoint.scheme.kind == ProxyScheme::Kind::Socks5) return endpoint.scheme.address;
  auto url = host_url(endpoint.scheme);
  if (!url) return fail(url.error());
  uint16_t port = port_of(*url, endpoint.scheme);
  if (url->host_kind == HostKind::Ipv4 || url->host_kind == HostKind::Ipv6) {
    if (auto ip = ip_literal(*url->host)) return tcp::endpoint(*ip, port);
  }
  auto found = lookup_first(*url->host, port);
  if (!found) return fail(ProxyError::io_error(found.error()));
  if (!*found) return fail(ProxyError::with_text(ProxyErrorKind::AddressResolutionFailed, endpoint.scheme.host));
  return **found;
}

Result<ConnectTarget, std::string> parse_connect_target(std::string_view target) {
  auto colon = target.rfind(':');
  auto port_of_text = [](std::string_view p, bool allow_plus) -> std::optional<uint16_t> {
    if (allow_plus && !p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    uint32_t v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
      if (v > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
  };
  if (colon != std::string_view::npos) {
    std::string_view host = target.substr(0, colon);
    if (auto port = port_of_text(target.substr(colon + 1), false)) {
      boost::system::error_code ec;
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = net::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (!ec) return ConnectTarget{{}, *port, tcp::endpoint(v6, *port)};
      } else {
        auto v4 = net::ip::make_address_v4(std::string(host), ec);
        if (!ec) return ConnectTarget{{}, *port, tcp::endpoint(v4, *port)};
      }
    }
  }
  if (colon == std::string_view::npos) return fail(std::string("invalid address format"));
  auto port = port_of_text(target.substr(colon + 1), true);
  if (!port) return fail(std::string("invalid address format"));
  std::string_view host = target.substr(0, colon);
  if (host.size() >= 256) return fail(std::string("overlong domain"));
  return ConnectTarget{std::string(host), *port, std::nullopt};
}

std::pair<std::string, uint16_t> target_host_port(const ConnectTarget& target) {
  if (!target.address) return {target.host, target.port};
  auto ip = target.address->address();
  if (ip.is_v6()) return {"[" + ip.to_string() + "]", target.address->port()};
  return {ip.to_string(), target.address->port()};
}

std::string http_connect_request(const ProxyScheme& scheme, std::string_view host, uint16_t port) {
  std::string request = fmt::format("CONNECT {}:{} HTTP/1.1\r\nHost: {}:{}\r\n", host, port, host, port);
  if (scheme.auth) {
    std::string credentials = scheme.auth->username + ":" + scheme.auth->password;
    std::string encoded(sodium_base64_ENCODED_LEN(credentials.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(credentials.data()),
                      credentials.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    sodium_memzero(credentials.data(), credentials.size());
    request += "Proxy-Authorization: Basic " + encoded + "\r\n";
  }
  request += "\r\n";
  return request;
}

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

}  // namespace qvb_common::proxy
