#include "common/api_request.h"

#include <mutex>
#include <regex>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "qvb_common/socket_client/host_port.h"
#include "common/rendezvous_stream.h"
#include "common/url_for_log.h"
#include "qvb_common/config/local_prefs.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/rendezvous/secure_tcp_handshake.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/url_host.h"
#include "qvbs_http/http_client.h"

namespace libkestrine::common {
namespace {

namespace config = qvb_common::config;
namespace rv = qvb_common::rendezvous;
using qvb_common::fail;
using qvb_common::Result;

constexpr auto kHeartbeatLogInterval = std::chrono::seconds(600);

struct FrozenOptions {
  std::mutex mutex;
  std::optional<config::OptionValues> values;
};

FrozenOptions& frozen() {
  static FrozenOptions f;
  return f;
}

struct Timeouts {
  std::mutex mutex;
  TcpProxyTimeouts value;
};

Timeouts& timeouts() {
  static Timeouts t;
  return t;
}

TcpProxyTimeouts current_timeouts() {
  std::lock_guard lock(timeouts().mutex);
  return timeouts().value;
}

#ifdef KESTRINE_TEST_HOOKS
const qvb_common::testing::ResetHook reset_hook{[] {
  {
    std::lock_guard lock(frozen().mutex);
    frozen().values.reset();
  }
  set_tcp_proxy_timeouts({});
}};
#endif

std::string option(std::string_view key) { return qvb_common::tcp::current_option(key); }

bool websocket_on() { return option("allow-websocket") == "Y"; }

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool iequals(std::string_view a, std::string_view b) { return lower_ascii(std::string(a)) == lower_ascii(std::string(b)); }

bool is_heartbeat(std::string_view url) {
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed) return false;
  std::string_view rest = parsed->rest;
  return rest.substr(0, rest.find_first_of("?#")).ends_with("/api/heartbeat");
}

// The text as a debug-printed string: in double quotes, with backslash escapes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

ApiError status_error(long status, std::string_view via, std::string_view body) {
  return ApiError{fmt::format("HTTP status {}{}", status, via), status, utf8_lossy(body)};
}

net::awaitable<Result<std::string, ApiError>> post_via_tcp_proxy(const std::string& url, const std::string& body,
                                                                 const std::string& header) {
  auto response = co_await tcp_proxy_request(proxy_request_headers(header), "POST", url, body);
  if (!response) co_return fail(ApiError{std::move(response.error()), std::nullopt, std::nullopt});
  if (!response->error().empty())
    co_return fail(ApiError{std::string(kProxyError) + std::string(response->error()), std::nullopt, std::nullopt});
  // The proxied status is the API server's: a server error is not an answer either.
  if (response->status() >= 500)
    co_return fail(status_error(response->status(), " through the TCP proxy", response->body()));
  co_return utf8_lossy(response->body());
}

}  // namespace

std::string frozen_option(std::string_view key) {
  auto& f = frozen();
  std::lock_guard lock(f.mutex);
  if (!f.values) f.values = config::get_options();
  auto it = f.values->find(std::string(key));
  return it == f.values->end() ? std::string() : it->second;
}

std::string get_buildin_option(std::string_view key) {
  return config::lookup(config::OptionMap::buildin_settings, key).value_or(std::string());
}

std::string server_or_fallback(std::string_view server) {
  if (!server.empty()) return std::string(server);
  return config::secondary_server_override();
}

std::string api_server_url(std::string_view api_server, std::string_view custom_rendezvous_server) {
  if (qvb_common::config::is_register_device_disabled()) return {};
  std::string url;
  if (!api_server.empty()) {
    url = std::string(api_server);
  } else if (std::string server = server_or_fallback(custom_rendezvous_server); !server.empty()) {
    std::string moved = qvb_common::socket_client::offset_host_port(server, -2);
    if (moved != server) {
      url = "http://" + moved;
    } else {
      static const std::regex ipv6(
          R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
      if (std::regex_match(server, ipv6) && !server.starts_with('[')) server = "[" + server + "]";
      url = "http://" + server + ":" + std::to_string(kApiPort);
    }
  } else {
    url = std::string(kDefaultApiServerUrl);
  }
  if (url.ends_with('/')) url.pop_back();
  if (url.size() > 5 && url.starts_with("https") && url.ends_with(":21114") &&
      get_buildin_option("allow-https-21114") != "Y") {
    for (auto at = url.find(":21114"); at != std::string::npos; at = url.find(":21114", at)) url.erase(at, 6);
  }
  return url;
}

bool can_use_tcp_proxy(std::string_view url) {
  const std::string api = api_server_url(frozen_option("api-server"), frozen_option("custom-rendezvous-server"));
  if (api.empty() || config::is_public_server_host(api)) return false;
  auto api_url = qvb_common::url::parse_url(api);
  auto request_url = qvb_common::url::parse_url(url);
  if (!api_url || !request_url || !api_url->host || !request_url->host) return false;
  return lower_ascii(*api_url->host) == lower_ascii(*request_url->host);
}

ProxyHeaders proxy_request_headers(std::string_view header) {
  std::optional<std::pair<std::string, std::string>> caller;
  if (auto at = header.find(": "); !header.empty() && at != std::string_view::npos)
    caller.emplace(std::string(header.substr(0, at)), std::string(header.substr(at + 2)));
  if (caller && iequals(caller->first, "content-type")) return {std::move(*caller)};
  ProxyHeaders headers{{"Content-Type", "application/json"}};
  if (caller) headers.push_back(std::move(*caller));
  return headers;
}

void set_tcp_proxy_timeouts(TcpProxyTimeouts value) {
  std::lock_guard lock(timeouts().mutex);
  timeouts().value = value;
}

net::awaitable<Result<std::string, ApiError>> post_request_with_fallback(std::string url, std::string body,
                                                                         std::string header) {
  if (get_buildin_option("use-raw-tcp-for-api") == "Y" && !websocket_on() && can_use_tcp_proxy(url))
    co_return co_await post_via_tcp_proxy(url, body, header);

  auto http = co_await qvbs_http::json_request_with_tls_fallback(qvbs_http::first_request_attempt(url, body, header));
  if (http && http->status <= 499) co_return utf8_lossy(http->body);

  Result<std::string, ApiError> http_outcome =
      http ? Result<std::string, ApiError>(fail(status_error(http->status, "", http->body)))
           : Result<std::string, ApiError>(fail(ApiError{http.error().text, std::nullopt, std::nullopt}));
  if (websocket_on() || !can_use_tcp_proxy(url)) co_return http_outcome;

  const std::string result_text =
      http ? fmt::format("Ok({})", http->status) : fmt::format("Err({})", quoted(http.error().text));
  const bool heartbeat = is_heartbeat(url);
  if (heartbeat) {
    QVB_WARN_THROTTLED(kLogTarget, kHeartbeatLogInterval,
                       "HTTP POST to {} failed or 5xx (result: {}), trying TCP proxy fallback", url_for_log(url),
                       result_text);
  } else {
    QVB_WARN(kLogTarget, "HTTP POST to {} failed or 5xx (result: {}), trying TCP proxy fallback", url_for_log(url),
             result_text);
  }
  auto proxied = co_await post_via_tcp_proxy(url, body, header);
  if (proxied) co_return proxied;
  if (heartbeat) {
    QVB_WARN_THROTTLED(kLogTarget, kHeartbeatLogInterval, "TCP proxy fallback also failed: {}", proxied.error().text);
  } else {
    QVB_WARN(kLogTarget, "TCP proxy fallback also failed: {}", proxied.error().text);
  }
  co_return http_outcome;
}

namespace {

net::awaitable<Result<rv::HttpProxyResponse, std::string>> proxied_exchange(std::string server, ProxyHeaders headers,
                                                                            std::string method, std::string path,
                                                                            std::string body, TcpProxyTimeouts limits) {
  auto stream = co_await connect_rendezvous_stream(server, static_cast<std::uint64_t>(limits.connect.count()));
  if (!stream) co_return fail(std::move(stream.error()));
  const std::string key = rv::get_rendezvous_server_key();
  bool secured = false;
  if (!websocket_on()) {
    auto handshake = co_await rv::secure_tcp_handshake(**stream, key, {.receive = limits.handshake});
    if (!handshake) co_return fail(std::move(handshake.error().text));
    secured = *handshake;
  }
  // Device ids, signatures and caller headers never cross the network in the clear.
  if (!secured && !(*stream)->carried_by_tls()) co_return fail(std::string(kProxyNotSecured));

  rv::HttpProxyRequest request;
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  request.set_method(std::move(method));
  request.set_url(std::move(path));
  for (auto& [name, value] : headers) request.add_headers(rv::HttpHeader(std::move(name), std::move(value)));
  request.set_body(std::move(body));
  if (auto sent = co_await (*stream)->send_request(rv::RendezvousMessage(std::move(request))); !sent)
    co_return fail(std::move(sent.error().text));

  auto frame = co_await (*stream)->next_answer();
  if (!frame) co_return fail(std::string(kProxyReadError) + frame.error().text);
  if (!*frame) co_return fail(std::string(kProxyClosed));
  auto message = rv::rendezvous_message_parse((**frame).bytes());
  if (!message) co_return fail(std::move(message.error()));
  auto response = message->take<rv::HttpProxyResponse>();
  if (!response) co_return fail(std::string(kProxyUnexpected));
  co_return std::move(*response);
}

}  // namespace

net::awaitable<Result<rv::HttpProxyResponse, std::string>> tcp_proxy_request(ProxyHeaders headers, std::string method,
                                                                             std::string url, std::string body) {
  std::string server = config::get_rendezvous_server();
  if (server.empty()) co_return fail(std::string(kNoRendezvousServer));
  server = qvb_common::socket_client::add_default_port(server, kRendezvousPort);

  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed) co_return fail(std::move(parsed.error()));
  std::string_view rest = parsed->rest;
  rest = rest.substr(0, rest.find('#'));
  std::string path(rest);
  if (path.empty() || path.front() == '?') path.insert(0, "/");
  // The query stays out of the log line.
  const std::string path_for_log = path.substr(0, path.find('?'));
  if (is_heartbeat(url)) {
    QVB_DEBUG_THROTTLED(kLogTarget, kHeartbeatLogInterval, "Sending {} {} via TCP proxy to {}", method, path_for_log,
                        server);
  } else {
    QVB_DEBUG(kLogTarget, "Sending {} {} via TCP proxy to {}", method, path_for_log, server);
  }

  using namespace net::experimental::awaitable_operators;
  const TcpProxyTimeouts limits = current_timeouts();
  const auto deadline = std::chrono::steady_clock::now() + limits.exchange;
  net::steady_timer timer(co_await net::this_coro::executor, deadline);
  boost::system::error_code ignored;
  auto outcome = co_await (proxied_exchange(std::move(server), std::move(headers), std::move(method), std::move(path),
                                            std::move(body), limits) ||
                           timer.async_wait(net::redirect_error(net::use_awaitable, ignored)));
  if (outcome.index() == 1) co_return fail(rv::deadline_elapsed_error().text);
  co_return std::move(std::get<0>(outcome));
}

}  // namespace libkestrine::common
