#include "qvb_common/webrtc/ice_servers.h"

#include <charconv>
#include <optional>

#include "qvb_common/log.h"
#include "qvb_common/url_host.h"
#include "qvb_common/text/utf8.h"

namespace qvb_common::webrtc {
namespace {

constexpr const char* kTarget = "qvb_common::webrtc";

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A text that went into a warning must not carry user-info: everything up to the last "@" goes.
std::string redact(std::string_view s) {
  const size_t at = s.rfind('@');
  if (at == std::string_view::npos) return std::string(s);
  return "***" + std::string(s.substr(at));
}

std::optional<unsigned> port_text(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return v;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return qvb_common::text::to_utf8_lossy(out);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct HostPort {
  std::string host;
  unsigned port = kDefaultIcePort;
};

// "scheme:rest" without an authority.
std::optional<HostPort> opaque_host_port(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::nullopt;
  HostPort hp;
  if (rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hp.host = std::string(rest.substr(0, close + 1));
    const std::string_view after = rest.substr(close + 1);
    if (after.size() > 1 && after.front() == ':')
      if (auto p = port_text(after.substr(1))) hp.port = *p;
  } else {
    size_t colons = 0;
    for (char c : rest) colons += c == ':';
    const size_t colon = rest.find(':');
    if (colons >= 2) {
      QVB_WARN(kTarget, "Ignoring ICE server {}: bracket IPv6 literals as [addr]:port", redact(rest));
      return std::nullopt;
    }
    if (colons == 0 || colon == 0) {
      hp.host = std::string(rest);
    } else {
      auto p = port_text(rest.substr(colon + 1));
      if (!p) {
        QVB_WARN(kTarget, "Ignoring ICE server {}: invalid port", redact(rest));
        return std::nullopt;
      }
      hp.host = std::string(rest.substr(0, colon));
      hp.port = *p;
    }
  }
  if (hp.host.empty()) return std::nullopt;
  return hp;
}

}  // namespace

IceServer builtin_stun_servers() {
  return IceServer{{"stun:stun.cloudflare.com:3478", "stun:stun.l.google.com:19302",
                    "stun:stun.sipgate.net:3478", "stun:stun.nextcloud.com:443"},
                   "",
                   ""};
}

std::vector<IceServer> parse_ice_servers(std::string_view text) {
  std::vector<IceServer> out;
  bool have_stun = false;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    [&] {
      auto url = url::parse_url(piece);
      if (!url) return;
      const std::string& scheme = url->scheme;
      const bool turn = scheme == "turn" || scheme == "turns";
      if (!turn && scheme != "stun" && scheme != "stuns") return;
      HostPort hp;
      std::string username, credential;
      if (url->host) {
        hp.host = lower(*url->host);
        if (url->port) hp.port = *url->port;
        username = percent_decode(url->username);
        credential = percent_decode(url->password);
      } else {
        auto o = opaque_host_port(url->rest);
        if (!o) return;
        hp = std::move(*o);
      }
      if (hp.host.empty()) return;
      if (turn && (username.empty() || credential.empty())) {
        QVB_WARN(kTarget,
                 "Ignoring TURN server without credentials: {}:{}:{} (use {}://user:pass@host:port)",
                 scheme, redact(hp.host), hp.port, scheme);
        return;
      }
      out.push_back(IceServer{{scheme + ":" + hp.host + ":" + std::to_string(hp.port)},
                              std::move(username), std::move(credential)});
      if (!turn) have_stun = true;
    }();
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!have_stun) out.insert(out.begin(), builtin_stun_servers());
  return out;
}

}  // namespace qvb_common::webrtc
