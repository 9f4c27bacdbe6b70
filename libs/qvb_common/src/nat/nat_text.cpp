#include "nat/nat_text.h"

#include <charconv>

namespace qvb_common::nat {

namespace {

// A port of 1..65535 written in decimal.
bool parse_port(std::string_view text, std::int64_t& port) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port > 0 && port <= 65535;
}

}  // namespace

std::string offset_host_port(std::string_view text, std::int32_t offset) {
  std::size_t colon;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::string(text);
    colon = close + 1;
  } else {
    colon = text.find(':');
    // None, or more than one: no port, or a bare IPv6 address.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
      return std::string(text);
  }
  std::int64_t port = 0;
  if (!parse_port(text.substr(colon + 1), port)) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + std::to_string(port + offset);
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  std::int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
  std::int64_t unit = 1;
  std::string_view suffix = "ns";
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000;
    suffix = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000;
    suffix = "ms";
  } else if (ns >= 1'000) {
    unit = 1'000;
    suffix = "µs";
  }
  std::string text = std::to_string(ns / unit);
  if (std::int64_t fraction = ns % unit; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, std::to_string(unit).size() - 1 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + std::string(suffix);
}

}  // namespace qvb_common::nat
