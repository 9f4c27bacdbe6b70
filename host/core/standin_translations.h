// The English texts the stand-in core answers `translate` with (standin_translations.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrine::standin {

// The product's name, as `main_get_app_name` answers it; it replaces "{Kestrine}" in a text.
inline constexpr std::string_view kProductName = "Kestrine";

// The English text of a key: its wording, or the key itself where the key is already the English
// label or sentence; a key with values in braces ("#{2} monitor") is worded by its form with "{}"
// ("#{} monitor"), the values put back. Nothing for a key the table lacks.
std::optional<std::string> englishText(std::string_view key);
// What `translate` answers: the English text, or else the key itself, "{Kestrine}" read as the
// product's name either way.
std::string translateKey(std::string_view key);

}  // namespace kestrine::standin
