#pragma once
// Editing the port of a "host:port" text. IPv6 addresses are recognised bare or in brackets with
// a port; a text these functions cannot read comes back unchanged, they never fail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvb_common::socket_client {

// The port the rendezvous server listens on when a server text names none.
inline constexpr std::int32_t kDefaultRendezvousPort = 21116;

// True for a bare IPv6 address or one in brackets followed by ":port". A leading "::" does not
// match: the pattern needs a group of hex digits first.
bool is_ipv6_text(std::string_view text);

// An optional sign and decimal digits that fit a signed 32-bit value greater than zero.
std::optional<std::int32_t> parse_positive_port(std::string_view text);

// Every piece between the separators, empty ones included (one piece when none occurs).
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator);

// The port moved by `offset`. The sum is computed in 64 bits, so it never wraps.
std::string offset_host_port(std::string_view text, std::int32_t offset);

// ":port" appended to a text that has no port; a bare IPv6 address gets brackets.
std::string add_default_port(std::string_view text, std::int32_t port);

}  // namespace qvb_common::socket_client
