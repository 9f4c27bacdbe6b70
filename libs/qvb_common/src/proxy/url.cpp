#include "qvb_common/proxy/url.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace qvb_common::proxy {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void percent_encode_byte(std::string& out, unsigned char b) {
  out += fmt::format("%{:02X}", b);
}

bool in_userinfo_set(unsigned char c) {
  if (c < 0x20 || c > 0x7e) return true;
  return std::strchr(" \"#<>?`{}/:;=@[\\]^|", c) != nullptr && c != 0;
}

std::string encode_userinfo(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (in_userinfo_set(c)) percent_encode_byte(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string encode_c0(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) percent_encode_byte(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// One part of an IPv4 address: decimal, 0x-hex or 0-octal; nullopt when not a number.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * radix + d;
    if (v > 0xffffffffull) v = 0x100000000ull;  // saturate: anything this large fails later
  }
  return v;
}

bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  auto dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

Result<std::string, UrlParseError> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail(UrlParseError::InvalidIpv4Address);
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return fail(UrlParseError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(UrlParseError::InvalidIpv4Address);
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(UrlParseError::InvalidIpv4Address);
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

Result<std::string, UrlParseError> parse_ipv6(std::string_view inside) {
  std::string text(inside);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return fail(UrlParseError::InvalidIpv6Address);
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

struct ParsedHost {
  std::string text;
  HostKind kind;
};

Result<ParsedHost, UrlParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(UrlParseError::InvalidIpv6Address);
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return fail(v6.error());
    return ParsedHost{*v6, HostKind::Ipv6};
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_char(c)) return fail(UrlParseError::InvalidDomainCharacter);
    return ParsedHost{encode_c0(input), HostKind::Opaque};
  }
  std::string domain = percent_decode(input);
  for (unsigned char c : domain)
    if (c >= 0x80) return fail(UrlParseError::IdnaError);  // no IDNA mapping here
  for (auto& c : domain) c = lower(c);
  if (domain.empty()) return fail(UrlParseError::EmptyHost);
  for (unsigned char c : domain)
    if (forbidden_domain_char(c)) return fail(UrlParseError::InvalidDomainCharacter);
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return fail(v4.error());
    return ParsedHost{*v4, HostKind::Ipv4};
  }
  return ParsedHost{domain, HostKind::Domain};
}

}  // namespace

std::string_view describe(UrlParseError e) {
  switch (e) {
    case UrlParseError::EmptyHost: return "empty host";
    case UrlParseError::IdnaError: return "invalid international domain name";
    case UrlParseError::InvalidPort: return "invalid port number";
    case UrlParseError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlParseError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlParseError::InvalidDomainCharacter: return "invalid domain character";
    case UrlParseError::RelativeUrlWithoutBase: return "relative URL without a base";
  }
  return "unknown URL error";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string Url::host_port() const {
  std::string out = host.value_or("");
  if (port) out += fmt::format(":{}", *port);
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_port();
    if (special() && (rest.empty() || rest.front() != '/')) out += "/";
  }
  out += rest;
  return out;
}

Result<Url, UrlParseError> parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return fail(UrlParseError::RelativeUrlWithoutBase);
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.'))
    ++i;
  if (i >= input.size() || input[i] != ':') return fail(UrlParseError::RelativeUrlWithoutBase);
  for (size_t k = 0; k < i; ++k) url.scheme += lower(input[k]);
  std::string_view rest = std::string_view(input).substr(i + 1);

  const bool special = url.special();
  std::string_view authority;
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    size_t end = rest.find_first_of("/\\?#");
    authority = rest.substr(0, end);
    rest = end == rest.npos ? std::string_view{} : rest.substr(end);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    rest = end == rest.npos ? std::string_view{} : rest.substr(end);
  } else {
    url.rest = encode_c0(rest);  // opaque path: no host
    return url;
  }
  url.rest = std::string(rest);

  std::string_view host_port = authority;
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    auto colon = userinfo.find(':');
    url.username = encode_userinfo(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = encode_userinfo(userinfo.substr(colon + 1));
    if (host_port.empty()) return fail(UrlParseError::EmptyHost);
  }

  std::string_view host_text = host_port;
  std::optional<std::string_view> port_text;
  if (!host_port.empty() && host_port.front() == '[') {
    auto close = host_port.find(']');
    if (close == std::string_view::npos) return fail(UrlParseError::InvalidIpv6Address);
    host_text = host_port.substr(0, close + 1);
    std::string_view after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(UrlParseError::InvalidPort);
      port_text = after.substr(1);
    }
  } else {
    auto colon = host_port.find(':');
    if (colon != std::string_view::npos) {
      host_text = host_port.substr(0, colon);
      port_text = host_port.substr(colon + 1);
    }
  }

  if (special && host_text.empty()) {
    if (url.scheme != "file" || port_text) return fail(UrlParseError::EmptyHost);
  }
  if (port_text && !port_text->empty()) {
    uint32_t v = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return fail(UrlParseError::InvalidPort);
      v = v * 10 + (c - '0');
      if (v > 65535) return fail(UrlParseError::InvalidPort);
    }
    if (default_port(url.scheme) != v) url.port = static_cast<uint16_t>(v);
  }

  if (url.scheme == "file" && host_text.empty()) return url;
  auto host = parse_host(host_text, special);
  if (!host) return fail(host.error());
  url.host = host->text;
  url.host_kind = host->kind;
  return url;
}

}  // namespace qvb_common::proxy
