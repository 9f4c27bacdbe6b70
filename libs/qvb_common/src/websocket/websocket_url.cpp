// The rule that turns a "host:port" target into the WebSocket URL of the same server.
#include <algorithm>
#include <chrono>
#include <regex>
#include <vector>

#include "qvb_common/config/servers.h"
#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/socket_client/host_port.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/websocket/websocket_transport.h"

namespace qvb_common::websocket {
namespace {

using socket_client::is_ipv6_text;
using socket_client::parse_positive_port;
using socket_client::split_all;

bool is_ipv4_text(std::string_view text) {
  static const std::regex pattern(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
      R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return std::regex_match(text.begin(), text.end(), pattern);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string host_of(const std::string& server) {
  auto split = split_host_port(server);
  return split ? split->first : server;
}

// "websocket-port" as a port: "+" allowed, digits only, 1 to 65535.
std::optional<int> websocket_port_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

std::string port_suffix(const std::string& host) {
  const std::string option = tcp::current_option("websocket-port");
  if (option.empty()) return {};
  const std::string servers[] = {config::primary_server_override(), config::secondary_server_override(),
                                 tcp::current_option("custom-rendezvous-server"),
                                 tcp::current_option("relay-server")};
  const bool configured = std::any_of(std::begin(servers), std::end(servers), [&](const std::string& s) {
    return !s.empty() && equal_ignoring_ascii_case(host, host_of(s));
  });
  if (!configured) return {};
  if (auto port = websocket_port_value(option)) return ":" + std::to_string(*port);
  QVB_WARN_THROTTLED(kLogTarget, std::chrono::seconds(60), "Ignoring invalid websocket-port: {}", option);
  return {};
}

}  // namespace

std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address) {
  const bool bracketed = is_ipv6_text(address);
  if (bracketed && address.front() != '[') return std::nullopt;
  const auto pieces = split_all(address, bracketed ? "]:" : ":");
  if (pieces.size() != 2) return std::nullopt;
  auto port = parse_positive_port(pieces[1]);
  if (!port) return std::nullopt;
  return std::pair{std::string(pieces[0]) + (bracketed ? "]" : ""), *port};
}

std::string websocket_url_for(std::string_view target) {
  if (tcp::current_option("allow-websocket") != "Y") return std::string(target);
  if (target.empty()) return {};
  if (target.starts_with("ws://") || target.starts_with("wss://")) return std::string(target);
  auto split = split_host_port(target);
  if (!split) return std::string(target);
  const auto& [host, port] = *split;

  std::int64_t rendezvous_port = socket_client::kDefaultRendezvousPort;
  if (auto rendezvous = split_host_port(config::get_rendezvous_server())) rendezvous_port = rendezvous->second;
  const std::int64_t p = port;
  const std::int64_t ws_port = p == rendezvous_port - 1 ? p + 3 : p + 2;
  const std::string_view path = (p == rendezvous_port || p == rendezvous_port - 1) ? kIdPath : kRelayPath;

  if (is_ipv4_text(target) || is_ipv6_text(target)) return "ws://" + host + ":" + std::to_string(ws_port);
  const std::string suffix = port_suffix(host);
  const std::string api = tcp::current_option("api-server");
  const std::string scheme = api.size() >= 5 && api.starts_with("https") ? "wss" : "ws";
  return scheme + "://" + host + suffix + std::string(path);
}

}  // namespace qvb_common::websocket
