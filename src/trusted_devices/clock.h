#pragma once
// The real-time clock of the grants: milliseconds since the Unix epoch, 0 before it.
#include <cstdint>
#include <functional>

namespace libkestrine::trusted_devices {

std::int64_t now_ms();

#ifdef KESTRINE_TEST_HOOKS
namespace testing {
// Replaces the clock until the next process-state reset; an empty function restores it.
void set_clock(std::function<std::int64_t()> clock);
}  // namespace testing
#endif

}  // namespace libkestrine::trusted_devices
