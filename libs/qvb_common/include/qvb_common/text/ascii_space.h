#pragma once
// Trimming of ASCII white space (space, tab, CR, LF, VT, FF), as tools' outputs and pid files need.

#include <string_view>

namespace qvb_common::text {

inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

inline std::string_view trim_ascii_space(std::string_view text) {
  const auto first = text.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

}  // namespace qvb_common::text
