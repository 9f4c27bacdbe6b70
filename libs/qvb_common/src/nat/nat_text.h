#pragma once
// Small text helpers of the NAT probes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvb_common::nat {

// "host:port" with the port moved by `offset` ("[v6]:port" keeps its brackets); a text without
// a port, or with a bare IPv6 address, comes back unchanged.
std::string offset_host_port(std::string_view text, std::int32_t offset);

// An elapsed time as a decimal number with the unit s, ms, µs or ns ("1.5s", "12.25ms", "0ns").
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace qvb_common::nat
