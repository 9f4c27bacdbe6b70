#pragma once
// The part of the WHATWG URL rules that proxy texts need: absolute URLs without a base,
// special and non-special schemes, user information, hosts (domains, IPv4, IPv6, opaque
// hosts) and ports with the default port of a special scheme dropped. Paths, queries and
// fragments are kept as written, only for the serialisation of a URL without a host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/result.h"

namespace qvb_common::proxy {

// The URL parser's error kinds, displayed by their description.
enum class UrlParseError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
};

std::string_view describe(UrlParseError e);

enum class HostKind { Domain, Ipv4, Ipv6, Opaque };

struct Url {
  std::string scheme;                 // lower case
  std::string username;               // percent-encoded, as the URL keeps it
  std::string password;               // percent-encoded; empty means none
  std::optional<std::string> host;    // serialised: domains lower case (special schemes), IPv6 in brackets
  HostKind host_kind = HostKind::Domain;
  std::optional<uint16_t> port;       // absent when not written or equal to the scheme's default
  std::string rest;                   // path, query and fragment as written (opaque path when no host)

  bool special() const;
  // The host and, when the URL holds one, ":" and the port.
  std::string host_port() const;
  // The URL as the parser writes it.
  std::string serialize() const;
};

Result<Url, UrlParseError> parse_url(std::string_view text);

// Default port of a special scheme, if it has one.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace qvb_common::proxy
