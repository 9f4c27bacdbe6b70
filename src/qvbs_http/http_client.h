#pragma once
// HTTP requests to the account server and the update endpoints, on libcurl, with either TLS
// stack, the configured proxy only, and the per-host TLS memory deciding which choice to try.
//
// An HttpClient is a value holding the settings of one kind of request; every request made with
// it opens its own connection. Requests block the calling thread.
//
// A configured proxy that cannot be set up never lets a request go out directly: the client is
// built all the same, and every request made with it fails with the proxy error.
#include <utility>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/result.h"
#include "qvb_common/tls/tls_cache.h"

namespace libkestrine::qvbs_http {

namespace net = boost::asio;
using qvb_common::tls::TlsType;

inline constexpr std::string_view kHttpClientLogTarget = "libkestrine::qvbs_http::http_client";
inline constexpr std::string_view kCommonLogTarget = "libkestrine::common";

inline constexpr std::chrono::milliseconds kJsonRequestTimeout{12'000};
inline constexpr std::chrono::milliseconds kBlockingClientTimeout{30'000};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Replaces the client's time-out for this request; zero means none.
  std::optional<std::chrono::milliseconds> timeout;
  // Reading stops once this many body bytes are in hand (or given to body_sink); the response
  // then holds them.
  std::optional<std::size_t> max_body_bytes;
  // Takes the body piece by piece in place of HttpResponse::body, with the status of the
  // response the pieces belong to. Returning false ends the transfer there; send still succeeds.
  std::function<bool(long status, std::string_view piece)> body_sink;
  // Fails the request when no byte arrives for this long, connection set-up included, so that
  // a large download is bounded by stalls rather than by its total time.
  std::optional<std::chrono::seconds> stall_timeout;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response, after redirects
  std::string body;     // decoded (gzip, br, zstd, deflate)
};

enum class HttpErrorKind {
  Proxy,    // the configured proxy could not be set up; nothing was sent
  Send,     // no response: resolve, connect, TLS handshake, certificate, send, time-out
  Redirect,
  Body,     // a response arrived but could not be read to its end
  Other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string text;  // the client library's text; never a URL
  bool certificate = false;  // the TLS handshake failed on the server certificate's checks

  bool is_send() const { return kind == HttpErrorKind::Send; }
};

using HttpResult = qvb_common::Result<HttpResponse, HttpError>;

class HttpClient {
 public:
  // The library's defaults: no TLS choice, no proxy, no time-out.
  HttpClient() = default;

  HttpResult send(const HttpRequest& request) const;

  TlsType tls_type() const { return tls_type_; }
  bool accept_invalid() const { return accept_invalid_; }
  // The proxy URL requests go through ("" for none), credentials left out.
  const std::string& proxy_url() const { return proxy_url_; }
  const std::optional<std::string>& proxy_error() const { return proxy_error_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  friend HttpClient build_http_client(TlsType, bool, std::chrono::milliseconds);

  TlsType tls_type_ = TlsType::Plain;
  bool accept_invalid_ = false;
  std::string proxy_url_;
  std::string proxy_username_;
  std::string proxy_password_;
  std::optional<std::string> proxy_error_;
  std::chrono::milliseconds timeout_{0};
};

// The client for the JSON requests and the version check. Never fails.
HttpClient create_http_client(TlsType tls_type, bool accept_invalid);
// Its blocking twin, whose requests time out after 30 seconds.
HttpClient create_blocking_http_client(TlsType tls_type, bool accept_invalid);

// The TLS-memory key of a request: the URL, or the proxy text when a plain (http, ws) URL goes
// through an https proxy, whose TLS is then the one that matters.
std::string tls_memory_key(std::string_view url);

struct RequestAttempt {
  std::string body;
  std::string url;
  std::string header;  // "Name: value" or empty
  std::string key;     // TLS-memory key
  std::optional<TlsType> tls_type;            // nothing: not remembered
  std::optional<bool> accept_invalid;         // nothing: not remembered
  std::optional<bool> first_accept_invalid;   // what the memory said at the first attempt
};

// The first attempt of a JSON POST, with the TLS choice the memory holds for its key.
RequestAttempt first_request_attempt(std::string url, std::string body, std::string header);

// Sends the JSON POST (12 s) and retries with other TLS choices while the memory left them
// open: certificate checks are dropped only after a certificate-verification error and only
// with "allow-insecure-tls-fallback" on; the platform stack is tried after the built-in one.
// A response of any status is success and is recorded in the TLS memory.
net::awaitable<HttpResult> json_request_with_tls_fallback(RequestAttempt attempt);

inline constexpr std::string_view kStrictRequiresHttps = "Strict HTTP client requires HTTPS: ";

// A blocking client for downloads that always verifies certificates. https only.
qvb_common::Result<HttpClient, std::string> strict_https_client_for_url(std::string_view url);

// Builds a verifying blocking client for the TLS type; unless the choice came from the memory,
// probes the server with HEAD and falls back from the built-in to the platform stack.
HttpClient connect_with_tls_fallback(std::string_view url, std::string_view key, TlsType tls_type,
                                     bool from_memory);

}  // namespace libkestrine::qvbs_http
