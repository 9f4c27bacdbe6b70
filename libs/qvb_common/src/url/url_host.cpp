#include "qvb_common/url_host.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "url/url_path.h"

namespace qvb_common::url {
namespace {

constexpr std::string_view kNoScheme = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomain = "invalid domain character";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                    : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// One IPv4 part in decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix != 16 && is_digit(c) && c - '0' < radix) digit = c - '0';
    else return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays "too big" without overflowing
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(std::string(kInvalidIpv4));
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4));
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// The IPv6 parser of the URL standard, then its serialiser (longest run of zeros compressed).
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t i = 0;
  const auto bad = [] { return fail(std::string(kInvalidIpv6)); };
  auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return bad();
    i = 2;
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return bad();
    if (input[i] == ':') {
      if (compress) return bad();
      ++i;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && i < input.size() && is_hex(input[i])) {
      value = value * 16 + hex_value(input[i]);
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return bad();
      i -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (i < input.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[i] == '.' && numbers_seen < 4) ++i;
          else return bad();
        }
        if (!is_digit(at(i))) return bad();
        while (is_digit(at(i))) {
          const int number = input[i] - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return bad();
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad();
          ++i;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= input.size()) return bad();
    } else if (i < input.size()) {
      return bad();
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_length = 1;
  for (int s = 0; s < 8;) {
    if (pieces[s] != 0) {
      ++s;
      continue;
    }
    int e = s;
    while (e < 8 && pieces[e] == 0) ++e;
    if (e - s > best_length) {
      best_start = s;
      best_length = e - s;
    }
    s = e;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int k = 0; k < 8; ++k) {
    if (ignore0 && pieces[k] == 0) continue;
    ignore0 = false;
    if (k == best_start) {
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", pieces[k]);
    if (k != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_forbidden_host_char(char c) {
  static constexpr std::string_view kForbidden{" #/:<>?@[\\]^|", 13};
  return static_cast<unsigned char>(c) == 0 || kForbidden.find(c) != std::string_view::npos;
}

bool is_forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

Result<std::string> parse_host(std::string_view text, bool special, HostKind& kind) {
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']') return fail(std::string(kInvalidIpv6));
    kind = HostKind::Ipv6;
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  if (!special) {
    for (char c : text)
      if (is_forbidden_host_char(c)) return fail(std::string(kInvalidDomain));
    kind = HostKind::Opaque;
    return std::string(text);
  }
  std::string domain = percent_decode(text);
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_char(c))
      return fail(std::string(kInvalidDomain));
    c = lower(c);
  }
  if (domain.empty()) return fail(std::string(kEmptyHost));
  if (ends_in_number(domain)) {
    kind = HostKind::Ipv4;
    return parse_ipv4(domain);
  }
  kind = HostKind::Domain;
  return domain;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return fail(std::string(kInvalidPort));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return fail(std::string(kInvalidPort));
  }
  const auto port = static_cast<std::uint16_t>(value);
  if (default_port(scheme) == port) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{port};
}

// Parses "userinfo@host:port" into the URL.
Result<void> parse_authority(std::string_view authority, Url& url) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  bool in_brackets = false;
  for (; host_end < authority.size(); ++host_end) {
    const char c = authority[host_end];
    if (c == '[') in_brackets = true;
    else if (c == ']') in_brackets = false;
    else if (c == ':' && !in_brackets) break;
  }
  const auto host_text = authority.substr(0, host_end);
  const bool special = url.is_special();
  if (host_text.empty()) {
    if (special && url.scheme != "file") return fail(std::string(kEmptyHost));
    if (host_end < authority.size()) return fail(std::string(kEmptyHost));
    url.host = std::string();
    return {};
  }
  auto host = parse_host(host_text, special, url.host_kind);
  if (!host) return fail(host.error());
  url.host = std::move(*host);
  if (host_end < authority.size()) {
    auto port = parse_port(authority.substr(host_end + 1), url.scheme);
    if (!port) return fail(port.error());
    url.port = *port;
  }
  return {};
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Url> parse_url(std::string_view text) {
  const std::string input = clean_input(text);
  std::string_view rest = input;
  if (rest.empty() || !is_alpha(rest.front())) return fail(std::string(kNoScheme));
  std::size_t colon = 0;
  while (colon < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[colon])) ||
                                 rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  if (colon == rest.size() || rest[colon] != ':') return fail(std::string(kNoScheme));
  Url url;
  for (char c : rest.substr(0, colon)) url.scheme.push_back(lower(c));
  rest.remove_prefix(colon + 1);

  const bool special = url.is_special();
  std::string_view authority_end_chars = special ? "/\\?#" : "/?#";
  if (special) {
    // Special schemes take any run of slashes (either kind) before the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
  } else {
    url.rest = std::string(rest);
    detail::serialise_path_query_fragment(url, false);
    return url;
  }
  const auto end = rest.find_first_of(authority_end_chars);
  if (auto parsed = parse_authority(rest.substr(0, end), url); !parsed) return fail(parsed.error());
  if (end != std::string_view::npos) url.rest = std::string(rest.substr(end));
  detail::serialise_path_query_fragment(url, true);
  return url;
}

std::optional<std::string> address_host(std::string_view address) {
  if (auto url = parse_url(address); url && url->host) return std::move(*url->host);
  auto url = parse_url(std::string("http://") + std::string(address));
  if (!url || !url->host) return std::nullopt;
  return std::move(*url->host);
}

}  // namespace qvb_common::url
