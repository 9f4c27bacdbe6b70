#include "qvb_common/version.h"

#include <charconv>
#include <limits>
#include <vector>

namespace qvb_common {
namespace {

// A decimal signed 64-bit number with an optional leading "+"; anything else counts as 0.
std::int64_t parse_part(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

// Versions come from the network: overflow saturates instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  return r;
}

struct ParsedVersion {
  std::vector<std::int64_t> parts;
  std::int64_t build = 0;
};

ParsedVersion parse_version(std::string_view version) {
  ParsedVersion parsed;
  auto dash = version.find('-');
  auto release = version.substr(0, dash);
  for (;;) {
    auto dot = release.find('.');
    parsed.parts.push_back(parse_part(release.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    release.remove_prefix(dot + 1);
  }
  if (dash != std::string_view::npos) {
    auto rest = version.substr(dash + 1);
    parsed.build = parse_part(rest.substr(0, rest.find('-')));
  }
  return parsed;
}

}  // namespace

std::int64_t get_version_number(std::string_view version) {
  auto parsed = parse_version(version);
  std::int64_t n = 0;
  for (auto part : parsed.parts) n = saturating_add(saturating_mul(n, 1000), part);
  // The last part counts ten times.
  n = saturating_add(n, saturating_mul(parsed.parts.back(), 9));
  return saturating_add(n, parsed.build);
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  auto count = std::max(a.parts.size(), b.parts.size());
  a.parts.resize(count, 0);
  b.parts.resize(count, 0);
  if (a.parts != b.parts) return a.parts > b.parts;
  return a.build > b.build;
}

}  // namespace qvb_common
