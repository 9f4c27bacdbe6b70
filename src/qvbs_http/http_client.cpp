#include "qvbs_http/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/url_for_log.h"
#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/proxy/proxy_endpoint.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_stacks.h"
#include "qvb_common/url_host.h"
#include "qvb_common/stream/run_blocking.h"

namespace libkestrine::qvbs_http {
namespace {

namespace tls = qvb_common::tls;
namespace proxy = qvb_common::proxy;
using common::url_for_log;
using qvb_common::stream::run_blocking;

constexpr auto kHeartbeatLogInterval = std::chrono::seconds(600);

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State of one request, shared with curl's callbacks.
struct Exchange {
  const HttpClient* client = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  bool got_status_line = false;
  std::string tls_setup_error;
  std::optional<std::size_t> max_body_bytes;
  const std::function<bool(long, std::string_view)>* body_sink = nullptr;
  std::size_t body_bytes = 0;
  bool body_limit_reached = false;
  bool sink_stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  size_t take = n;
  if (exchange->max_body_bytes) take = std::min(n, *exchange->max_body_bytes - exchange->body_bytes);
  const std::string_view piece(data, take);
  if (!exchange->body_sink || !*exchange->body_sink) {
    exchange->response.body.append(piece);
  } else if (!piece.empty()) {
    long status = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!(*exchange->body_sink)(status, piece)) {
      exchange->sink_stopped = true;
      return 0;  // stops the transfer
    }
  }
  exchange->body_bytes += take;
  if (take < n) {
    exchange->body_limit_reached = true;
    return 0;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Each response of a redirect chain starts over; the last one is kept.
    exchange->got_status_line = true;
    exchange->response.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    exchange->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Gives curl's TLS context the trust of the chosen stack.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const HttpClient& client = *exchange->client;
  auto config = client.tls_type() == TlsType::PlatformTls ? tls::platform_tls_config(client.accept_invalid())
                                                          : tls::portable_tls_config(client.accept_invalid());
  if (!config) {
    exchange->tls_setup_error = config.error();
    return CURLE_SSL_CERTPROBLEM;
  }
  auto* target = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX* source = (*config)->native_handle();
  SSL_CTX_set_min_proto_version(target, SSL_CTX_get_min_proto_version(source));
  if (!client.accept_invalid()) {
    X509_STORE* store = SSL_CTX_get_cert_store(source);
    X509_STORE_up_ref(store);
    SSL_CTX_set_cert_store(target, store);
  }
  return CURLE_OK;
}

HttpErrorKind classify(CURLcode code, bool got_status_line) {
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrorKind::Redirect;
    default: break;
  }
  if (got_status_line) return HttpErrorKind::Body;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PROXY:
    case CURLE_HTTP2:
      return HttpErrorKind::Send;
    default:
      return HttpErrorKind::Other;
  }
}

bool is_certificate_error(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR;
}

std::string url_path(std::string_view url) {
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed) return {};
  std::string_view rest = parsed->rest;
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

bool is_heartbeat(std::string_view url) { return url_path(url).ends_with("/api/heartbeat"); }

void warn_retry_insecure(std::string_view url, const std::string& error) {
  if (is_heartbeat(url)) {
    QVB_WARN_THROTTLED(kCommonLogTarget, kHeartbeatLogInterval,
                       "HTTP request failed: {}, try again, danger accept invalid cert", error);
  } else {
    QVB_WARN(kCommonLogTarget, "HTTP request failed: {}, try again, danger accept invalid cert", error);
  }
}

void warn_retry_platform(std::string_view url, const std::string& error) {
  if (is_heartbeat(url)) {
    QVB_WARN_THROTTLED(kCommonLogTarget, kHeartbeatLogInterval,
                       "HTTP request failed: {}, try again with the platform TLS stack", error);
  } else {
    QVB_WARN(kCommonLogTarget, "HTTP request failed: {}, try again with the platform TLS stack", error);
  }
}

}  // namespace

HttpClient build_http_client(TlsType tls_type, bool accept_invalid, std::chrono::milliseconds timeout) {
  HttpClient client;
  client.timeout_ = timeout;
  client.tls_type_ = tls_type;
  client.accept_invalid_ = tls_type != TlsType::Plain && accept_invalid;

  auto socks = qvb_common::tcp::current_socks();
  if (!socks) return client;
  // Not the library's default client on failure: that would send the request around the proxy.
  auto refuse = [&](std::string_view what, const std::string& error) {
    QVB_INFO(kHttpClientLogTarget, "{}{}", what, error);
    client.proxy_error_ = std::string(what) + error;
    return client;
  };
  auto parsed = proxy::parse_proxy_url(socks->proxy, static_cast<uint64_t>(timeout.count()));
  if (!parsed) return refuse("Failed to configure proxy: ", parsed.error().display());
  if (!socks->username.empty() && !socks->password.empty())
    proxy::attach_proxy_auth(*parsed, socks->username, socks->password);

  const auto& scheme = parsed->scheme;
  std::string url;
  switch (scheme.kind) {
    case proxy::ProxyScheme::Kind::Http:
    case proxy::ProxyScheme::Kind::Https: {
      auto address = proxy::proxy_address_text(*parsed);
      if (!address) return refuse("Failed to set up proxy: ", address.error().display());
      url = (scheme.kind == proxy::ProxyScheme::Kind::Http ? "http://" : "https://") + *address;
      break;
    }
    case proxy::ProxyScheme::Kind::Socks5:
      url = "socks5://" + proxy::endpoint_text(scheme.address);
      break;
  }
  client.proxy_url_ = std::move(url);
  if (scheme.auth) {
    client.proxy_username_ = scheme.auth->username;
    client.proxy_password_ = scheme.auth->password;
  }
  return client;
}

HttpClient create_http_client(TlsType tls_type, bool accept_invalid) {
  return build_http_client(tls_type, accept_invalid, std::chrono::milliseconds(0));
}

HttpClient create_blocking_http_client(TlsType tls_type, bool accept_invalid) {
  return build_http_client(tls_type, accept_invalid, kBlockingClientTimeout);
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  if (proxy_error_) return qvb_common::fail(HttpError{HttpErrorKind::Proxy, *proxy_error_, false});
  ensure_curl_initialised();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return qvb_common::fail(HttpError{HttpErrorKind::Other, "cannot create a request", false});
  CURL* h = curl.get();
  Exchange exchange;
  exchange.client = this;
  exchange.handle = h;
  exchange.max_body_bytes = request.max_body_bytes;
  exchange.body_sink = &request.body_sink;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every decoder curl has, zstd included
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : request.headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, ListDeleter> headers(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // Only the configured proxy: never the environment's.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy_url_.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!proxy_url_.empty() && (!proxy_username_.empty() || !proxy_password_.empty())) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_username_.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_password_.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }

  if (tls_type_ != TlsType::Plain) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &exchange);
    if (accept_invalid_) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    }
  }

  const auto timeout = request.timeout.value_or(timeout_);
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (request.stall_timeout) {
    const long seconds = static_cast<long>(request.stall_timeout->count());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, seconds * 1000);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  }

  const CURLcode code = curl_easy_perform(h);
  const bool stopped_on_purpose = exchange.body_limit_reached || exchange.sink_stopped;
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && stopped_on_purpose)) {
    std::string text = !exchange.tls_setup_error.empty() ? exchange.tls_setup_error
                       : error_buffer[0] != '\0'         ? std::string(error_buffer)
                                                         : std::string(curl_easy_strerror(code));
    return qvb_common::fail(HttpError{classify(code, exchange.got_status_line), std::move(text),
                                      is_certificate_error(code)});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  return std::move(exchange.response);
}

std::string tls_memory_key(std::string_view url) {
  if (url.starts_with("ws://") || url.starts_with("http://")) {
    if (auto socks = qvb_common::tcp::current_socks(); socks && socks->proxy.starts_with("https://"))
      return socks->proxy;
  }
  return std::string(url);
}

RequestAttempt first_request_attempt(std::string url, std::string body, std::string header) {
  RequestAttempt attempt;
  attempt.key = tls_memory_key(url);
  attempt.url = std::move(url);
  attempt.body = std::move(body);
  attempt.header = std::move(header);
  attempt.tls_type = tls::cached_tls_type(attempt.key);
  attempt.accept_invalid = tls::cached_tls_accept_invalid(attempt.key);
  attempt.first_accept_invalid = attempt.accept_invalid;
  return attempt;
}

namespace {

HttpRequest json_post(const RequestAttempt& attempt) {
  HttpRequest request;
  request.method = "POST";
  request.url = attempt.url;
  if (!attempt.header.empty()) {
    // Split at every ": "; a line that does not give exactly a name and a value adds nothing.
    std::vector<std::string_view> parts;
    std::string_view rest = attempt.header;
    for (auto at = rest.find(": "); at != std::string_view::npos; at = rest.find(": ")) {
      parts.push_back(rest.substr(0, at));
      rest.remove_prefix(at + 2);
    }
    parts.push_back(rest);
    if (parts.size() == 2) request.headers.emplace_back(parts[0], parts[1]);
  }
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = attempt.body;
  request.timeout = kJsonRequestTimeout;
  return request;
}

}  // namespace

net::awaitable<HttpResult> json_request_with_tls_fallback(RequestAttempt attempt) {
  for (;;) {
    const TlsType tls_type = attempt.tls_type.value_or(TlsType::PortableTls);
    const bool accept_invalid = attempt.accept_invalid.value_or(false);
    HttpRequest request = json_post(attempt);
    auto call = [tls_type, accept_invalid, request = std::move(request)] {
      return create_http_client(tls_type, accept_invalid).send(request);
    };
    auto result = co_await run_blocking(std::move(call));
    if (result) {
      tls::upsert_tls_cache(attempt.key, tls_type, accept_invalid);
      co_return result;
    }
    const HttpError& error = result.error();
    if (!error.is_send()) co_return result;
    // Certificate checks are dropped only when they were what failed.
    if (!attempt.accept_invalid && error.certificate) {
      warn_retry_insecure(attempt.url, error.text);
      attempt.accept_invalid = true;
      continue;
    }
    if (!attempt.tls_type) {
      warn_retry_platform(attempt.url, error.text);
      attempt.tls_type = TlsType::PlatformTls;
      attempt.accept_invalid = attempt.first_accept_invalid;
      continue;
    }
    co_return result;
  }
}

qvb_common::Result<HttpClient, std::string> strict_https_client_for_url(std::string_view url) {
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed) return qvb_common::fail(parsed.error());
  if (parsed->scheme != "https") return qvb_common::fail(std::string(kStrictRequiresHttps) + url_for_log(url));
  const auto tls_type = tls::cached_tls_type(url);
  const auto accept_invalid = tls::cached_tls_accept_invalid(url);
  // A remembered choice without certificate checks is never taken for downloads.
  const bool use_memory = tls_type && accept_invalid && !*accept_invalid;
  return connect_with_tls_fallback(url, url, use_memory ? *tls_type : TlsType::PortableTls, use_memory);
}

HttpClient connect_with_tls_fallback(std::string_view url, std::string_view key, TlsType tls_type,
                                     bool from_memory) {
  HttpClient client = create_blocking_http_client(tls_type, false);
  if (from_memory) return client;
  HttpRequest probe;
  probe.method = "HEAD";
  probe.url = std::string(url);
  auto result = client.send(probe);
  if (result) {
    QVB_INFO(kHttpClientLogTarget, "Successfully connected to server {} with {}", url_for_log(url),
             tls::to_string(tls_type));
    tls::upsert_tls_cache(key, tls_type, false);
    return client;
  }
  const HttpError& error = result.error();
  if (error.is_send()) {
    if (tls_type == TlsType::PortableTls) {
      QVB_WARN(kHttpClientLogTarget,
               "Failed to connect to server {} with the built-in TLS stack: {}, trying the platform TLS stack",
               url_for_log(url), error.text);
      return connect_with_tls_fallback(url, key, TlsType::PlatformTls, false);
    }
    QVB_ERROR(kHttpClientLogTarget, "Failed to connect to server {} with {}, err: {}.", url_for_log(url),
              tls::to_string(tls_type), error.text);
    return client;
  }
  QVB_WARN(kHttpClientLogTarget, "Failed to connect to server {} with {}, err: {}.", url_for_log(url),
           tls::to_string(tls_type), error.text);
  return client;
}

}  // namespace libkestrine::qvbs_http
