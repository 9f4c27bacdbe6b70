#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace launcher {

struct HttpClientOptions {
  // Overall limit of one request: connection, request, headers and body, redirects included.
  std::chrono::milliseconds timeout{10'000};
  // Off: neither the system's nor the environment's proxy settings are consulted.
  bool use_proxy = false;
  // PEM trust anchors for https; unset means the anchors built into the launcher.
  std::optional<std::string> trust_anchors_pem;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as "Authorization: Bearer <token>" when set (also when empty).
  std::optional<std::string> bearer_token;
  // Sent with "Content-Type: application/json".
  std::optional<std::string> json_body;
  // When set, the body is handed over piece by piece instead of being kept; returning false aborts.
  std::function<bool(std::string_view)> on_body;
};

HttpRequest get_request(std::string url, std::optional<std::string> bearer_token = std::nullopt);
HttpRequest post_json_request(std::string url, std::string json_body,
                              std::optional<std::string> bearer_token = std::nullopt);

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the headers arrived but the body could not be read to its end; `body` then holds what came.
  bool body_complete = true;
};

// One HTTP/1.1 client for one request; nothing is shared between requests. Redirects are followed before
// the status is seen: the Authorization header only ever goes to the origin it was meant for, and a https
// request is never redirected to plain http. No user agent is sent; every request accepts "*/*". Not
// thread-safe; build one per request.
class HttpClient {
 public:
  // The client library's own text when the client cannot be built.
  static tl::expected<HttpClient, std::string> create(HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // The error is the client library's text when no reply arrived (connection failure, time-out, ...).
  tl::expected<HttpResponse, std::string> send(const HttpRequest& request);

 private:
  HttpClient(void* handle, HttpClientOptions options);

  void* handle_ = nullptr;
  HttpClientOptions options_;
};

// "401 Unauthorized"; "<unknown status code>" after the number when the code has no standard phrase.
std::string status_text(long status);
bool is_success(long status);

// The PEM trust anchors compiled into the launcher.
std::string_view builtin_trust_anchors();

}  // namespace launcher
