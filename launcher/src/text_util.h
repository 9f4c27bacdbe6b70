#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Output of system tools and file names are bytes; the launcher reads them as UTF-8 and replaces every
// invalid sequence by U+FFFD, as a reader of the text would see it.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Leading and trailing blanks, tabs, line breaks, form feeds and vertical tabs removed.
std::string_view trim_whitespace(std::string_view text);

}  // namespace launcher
