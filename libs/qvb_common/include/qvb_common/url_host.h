#pragma once
// The part of URL parsing that the configuration store and the proxy code need: scheme, user
// information, host and port, following the WHATWG URL standard for special schemes (ftp, file,
// http, https, ws, wss): domains lower-cased, IPv4 in any of its numeric forms, IPv6 in brackets
// and written in the standard's compressed form, default ports elided. Non-special schemes keep
// their host as written (opaque) and a text without "//" after the scheme has no host.
//
// International domain names are not mapped: a host with non-ASCII characters is refused.
//
// The path, query and fragment are also given as the standard serialises them (see Url::path):
// percent-encoded, "." and ".." segments resolved and, for special schemes, a backslash read as "/".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/result.h"

namespace qvb_common::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque };

struct Url {
  std::string scheme;    // lower-cased, without ":"
  std::string username;  // percent-escapes kept as written
  std::string password;
  std::optional<std::string> host;  // serialised: IPv6 in brackets; absent for "scheme:path"
  HostKind host_kind = HostKind::Opaque;
  std::optional<std::uint16_t> port;  // absent when missing or equal to the scheme's default
  std::string rest;                   // path, query and fragment as written

  // The same parts as the standard serialises them. A query or fragment that is present but
  // empty (a bare "?" or "#") is an empty text, an absent one is nothing.
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
};

// Parses an absolute URL. Errors are short fixed texts ("relative URL without a base", ...).
Result<Url> parse_url(std::string_view text);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21), if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host of an address given as a URL or as a bare "host", "host:port" or IP address: parsed
// as a URL first and, when that fails or gives no host, again behind "http://".
std::optional<std::string> address_host(std::string_view address);

}  // namespace qvb_common::url
