#pragma once
// Requests to the account (API) server: which server to use, and JSON POSTs that go over HTTP
// and, where the rendezvous server is the API server's host, through the rendezvous server's
// TCP proxy instead or as a fallback.
//
// Runs on the caller's task. The frozen option map is process-wide, copied on first use and
// kept for the life of the process; everything else is per request.
#include <utility>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/rendezvous/rendezvous_message.h"
#include "qvb_common/result.h"

namespace libkestrine::common {

namespace net = boost::asio;

inline constexpr std::string_view kLogTarget = "libkestrine::common";

// The product's public API server, used when no server is configured at all.
inline constexpr std::string_view kDefaultApiServerUrl = "https://api.kestrine.example";
inline constexpr std::uint16_t kApiPort = 21114;
inline constexpr std::uint16_t kRendezvousPort = 21116;

inline constexpr std::string_view kNoRendezvousServer = "No rendezvous server configured for TCP proxy";
inline constexpr std::string_view kProxyClosed = "TCP proxy connection closed without response";
inline constexpr std::string_view kProxyReadError = "TCP proxy read error: ";
inline constexpr std::string_view kProxyUnexpected = "Unexpected response from TCP proxy";
inline constexpr std::string_view kProxyError = "TCP proxy error: ";
inline constexpr std::string_view kProxyNotSecured =
    "TCP proxy connection is not secured; the request was not sent";

// The effective option map as it was at the first read; "" for a missing key.
std::string frozen_option(std::string_view key);
// The built-in setting of the custom-client configuration; "" when absent.
std::string get_buildin_option(std::string_view key);
// The server text, or the process-wide fallback rendezvous server when it is empty.
std::string server_or_fallback(std::string_view server);

// The API server's URL: the explicit one, or one derived from the rendezvous server (its port
// lowered by 2, or 21114), or the public default; "" when the build disables the API server.
std::string api_server_url(std::string_view api_server, std::string_view custom_rendezvous_server);

// Whether the request may go through the rendezvous server's TCP proxy: the configured API
// server is not the public one and has the request's host.
bool can_use_tcp_proxy(std::string_view url);

using ProxyHeaders = std::vector<std::pair<std::string, std::string>>;
// The headers of a proxied POST: Content-Type application/json first unless the caller's header
// (split at its first ": ") is a Content-Type itself.
ProxyHeaders proxy_request_headers(std::string_view header);

struct ApiError {
  std::string text;
  std::optional<long> status;  // the HTTP status of an answer of 500 or more
  std::optional<std::string> body;  // that answer's body as text (invalid UTF-8 replaced)
};

// The answer's body, or an error. An answer of 500 or more is an error carrying its status and
// its body.
net::awaitable<qvb_common::Result<std::string, ApiError>> post_request_with_fallback(std::string url,
                                                                                    std::string body,
                                                                                    std::string header);

// One request through the rendezvous server's TCP proxy on a connection of its own, sent only
// once the connection is secured by the key exchange (or carried by TLS).
net::awaitable<qvb_common::Result<qvb_common::rendezvous::HttpProxyResponse, std::string>> tcp_proxy_request(
    ProxyHeaders headers, std::string method, std::string url, std::string body);

struct TcpProxyTimeouts {
  std::chrono::milliseconds connect{18'000};
  std::chrono::milliseconds exchange{36'000};
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(18);
};
// Tests shorten the waits; process-wide.
void set_tcp_proxy_timeouts(TcpProxyTimeouts timeouts);

}  // namespace libkestrine::common
