#include "common/host_port.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace libkestrine::common {
namespace {

// Where the port starts (after its colon), if the text names one.
std::optional<std::size_t> port_start(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    return close + 2;
  }
  if (std::count(text.begin(), text.end(), ':') != 1) return std::nullopt;
  return text.find(':') + 1;
}

std::optional<int> parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

bool is_bare_ipv6(std::string_view text) {
  return !text.starts_with('[') && std::count(text.begin(), text.end(), ':') > 1;
}

std::string add_default_port(std::string_view host, std::uint16_t port) {
  if (is_bare_ipv6(host)) return "[" + std::string(host) + "]:" + std::to_string(port);
  if (auto start = port_start(host); start && parse_port(host.substr(*start))) return std::string(host);
  if (host.starts_with('[') || host.find(':') == std::string_view::npos)
    return std::string(host) + ":" + std::to_string(port);
  return std::string(host);
}

std::string offset_host_port(std::string_view address, int offset) {
  const auto start = port_start(address);
  if (!start) return std::string(address);
  const auto port = parse_port(address.substr(*start));
  if (!port) return std::string(address);
  const int moved = *port + offset;
  if (moved < 0 || moved > 65535) return std::string(address);
  return std::string(address.substr(0, *start)) + std::to_string(moved);
}

}  // namespace libkestrine::common
