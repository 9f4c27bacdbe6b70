#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace launcher {

// The TOML spelling of `value` as a string value. Plain text comes out as a basic string ("..."), text
// holding a double quote but no single quote or control character as a literal string ('...'), anything
// else as a basic string with escapes. Whatever the text holds, it stays inside the one string: a server
// reply can never end it early and add keys. Invalid UTF-8 is replaced by U+FFFD (TOML must be UTF-8).
std::string toml_string(std::string_view value);

// Whether the TOML parser may be handed `text`. Debian's toml++ 3.3 reaches an assertion (undefined
// behaviour without assertions) when it meets certain non-ASCII characters where it looks for
// whitespace: outside strings and comments, right after a backslash in a multi-line basic string, and
// as the first character after a line-ending backslash. TOML allows no non-ASCII character in the first
// two places, so such text is invalid anyway; the third is valid but rare, and refused as well. Fails
// with the line of the first such character. A leading byte order mark is allowed.
tl::expected<void, std::string> check_toml_text(std::string_view text);

// Edits string values of a TOML document in place, line by line, so that everything it does not set
// (comments, blank lines, order, other tables, unknown keys, quoting) keeps its bytes. A general TOML
// library re-renders the whole document, which the product's files cannot afford.
//
// Only the tables of the root level are addressed (`[options]`). Setting a key that exists replaces its
// value from the value's first character to the end of its line (a comment after it goes too); a new key
// goes after the last key of its table; a missing table is appended as a section at the end. A table
// written inline at the root (`options = { ... }`) is turned into a section with the same entries. Other
// shapes (a plain value or array of tables under that name, dotted keys at the root) are refused rather
// than guessed at. A value object: copy it to keep an earlier text.
class TomlEditor {
 public:
  // Fails with the parser's description and position when `text` is not a valid TOML document.
  static tl::expected<TomlEditor, std::string> parse(std::string text);

  const std::string& text() const { return text_; }

  // table.key of the root level when it is a string; nothing when missing or of another type.
  std::optional<std::string> string_value(std::string_view table, std::string_view key) const;

  tl::expected<void, std::string> set_string(std::string_view table, std::string_view key, std::string_view value);

  // Sets a key of the root table (before any section) to `value`, a TOML value as written (a string from
  // toml_string, "true", ...). A present key has its value replaced; a new one goes after the last root key,
  // or above the first section (and the comment lines right above it) when the root holds no key yet. A
  // name that is a table at the root is refused.
  tl::expected<void, std::string> set_root_value(std::string_view key, std::string_view value);

  // Removes table.key (its whole line) when present and answers whether it was. A table written inline at
  // the root is first turned into a section, as set_string does.
  tl::expected<bool, std::string> remove_key(std::string_view table, std::string_view key);

 private:
  // `table = { ... }` at the root becomes a `[table]` section at the end with the same entries.
  tl::expected<void, std::string> inline_to_section(std::string_view table);

  explicit TomlEditor(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace launcher
