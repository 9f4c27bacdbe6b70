#pragma once
// Address texts as the server settings write them: "host", "host:port", "[v6]:port" or a bare
// IPv6 address.
#include <cstdint>
#include <string>
#include <string_view>

namespace libkestrine::common {

// The text unchanged when it names a port; a bare IPv6 address goes in brackets before ":port";
// any other text without a colon gets ":port" appended.
std::string add_default_port(std::string_view host, std::uint16_t port);

// The text with its port moved by `offset`; a text without a port (or whose moved port would
// leave 0..65535) comes back unchanged.
std::string offset_host_port(std::string_view address, int offset);

// A bare IPv6 address: more than one colon and no brackets.
bool is_bare_ipv6(std::string_view text);

}  // namespace libkestrine::common
