#include "nat/nat_text.h"

namespace qvb_common::nat {

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  std::int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
  std::int64_t unit = 1;
  std::string_view suffix = "ns";
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000;
    suffix = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000;
    suffix = "ms";
  } else if (ns >= 1'000) {
    unit = 1'000;
    suffix = "µs";
  }
  std::string text = std::to_string(ns / unit);
  if (std::int64_t fraction = ns % unit; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, std::to_string(unit).size() - 1 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + std::string(suffix);
}

}  // namespace qvb_common::nat
