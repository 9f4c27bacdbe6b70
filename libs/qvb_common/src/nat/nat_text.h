#pragma once
// Small text helpers of the NAT probes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvb_common::nat {

// An elapsed time as a decimal number with the unit s, ms, µs or ns ("1.5s", "12.25ms", "0ns").
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace qvb_common::nat
