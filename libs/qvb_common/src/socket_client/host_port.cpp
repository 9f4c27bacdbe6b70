#include "qvb_common/socket_client/host_port.h"

#include <charconv>
#include <regex>
#include <vector>

namespace qvb_common::socket_client {
namespace {

const std::regex& ipv6_pattern() {
  static const std::regex pattern(
      R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
  return pattern;
}

std::string moved(std::string_view host, std::string_view separator, std::int32_t port, std::int32_t offset) {
  const std::int64_t sum = static_cast<std::int64_t>(port) + offset;
  return std::string(host) + std::string(separator) + std::to_string(sum);
}

}  // namespace

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + separator.size();
  }
}

bool is_ipv6_text(std::string_view text) { return std::regex_match(text.begin(), text.end(), ipv6_pattern()); }

std::optional<std::int32_t> parse_positive_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::string offset_host_port(std::string_view text, std::int32_t offset) {
  if (is_ipv6_text(text)) {
    if (text.front() != '[') return std::string(text);
    auto pieces = split_all(text, "]:");
    if (pieces.size() != 2) return std::string(text);
    auto port = parse_positive_port(pieces[1]);
    return port ? moved(pieces[0], "]:", *port, offset) : std::string(text);
  }
  if (text.find(':') == std::string_view::npos) return std::string(text);
  auto pieces = split_all(text, ":");
  if (pieces.size() != 2) return std::string(text);
  auto port = parse_positive_port(pieces[1]);
  return port ? moved(pieces[0], ":", *port, offset) : std::string(text);
}

std::string add_default_port(std::string_view text, std::int32_t port) {
  if (is_ipv6_text(text)) {
    if (text.front() == '[') return std::string(text);
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  if (text.find(':') != std::string_view::npos) return std::string(text);
  return std::string(text) + ":" + std::to_string(port);
}

}  // namespace qvb_common::socket_client
