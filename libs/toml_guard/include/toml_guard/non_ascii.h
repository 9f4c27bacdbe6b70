#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace toml_guard {

// Where Debian's toml++ 3.3 looks for whitespace and meets a non-ASCII character. Its table of non-ASCII
// whitespace has gaps, and there the parser reaches an assertion (undefined behaviour without
// assertions) instead of reporting an error. TOML allows no non-ASCII character in the first two places,
// so such text is invalid anyway; the third is valid but rare, and refused as well.
enum class NonAsciiPlace {
  OutsideStringsAndComments,
  AfterBackslash,            // in a multi-line basic string
  AfterLineEndingBackslash,  // the first character after the blanks and line breaks it drops
};

struct NonAsciiSpot {
  std::size_t line;  // from 1
  NonAsciiPlace place;
};

// The first non-ASCII character of `text` in a place where the parser must not meet one; nothing when
// the parser may be handed the text. A leading byte order mark is allowed. Bytes that are not UTF-8
// count as non-ASCII like any other byte from 0x80.
inline std::optional<NonAsciiSpot> find_unparsable_non_ascii(std::string_view text) {
  enum class State { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  State state = State::Plain;
  std::size_t line = 1;
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto non_ascii = [&](std::size_t i) { return i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80; };
  auto blank = [&](std::size_t i) { return at(i) == ' ' || at(i) == '\t' || at(i) == '\r' || at(i) == '\n'; };
  // The closing quotes of a multi-line string: three, and up to two more that belong to its content.
  auto closing_run = [&](std::size_t i, char quote) {
    std::size_t run = 3;
    while (run < 5 && at(i + run) == quote) ++run;
    return run;
  };
  std::size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') ++line;
    switch (state) {
      case State::Plain:
        if (non_ascii(i)) return NonAsciiSpot{line, NonAsciiPlace::OutsideStringsAndComments};
        if (c == '#') {
          state = State::Comment;
        } else if (c == '"' || c == '\'') {
          const bool multi = at(i + 1) == c && at(i + 2) == c;
          state = c == '"' ? (multi ? State::MultiBasic : State::Basic) : (multi ? State::MultiLiteral : State::Literal);
          if (multi) i += 2;
        }
        ++i;
        break;
      case State::Comment:
        if (c == '\n') state = State::Plain;
        ++i;
        break;
      case State::Basic:
        if (c == '"' || c == '\n') state = State::Plain;
        // An escape is two characters at least; the parser reports a bad one.
        i += c == '\\' && at(i + 1) != '\n' ? 2 : 1;
        break;
      case State::Literal:
        if (c == '\'' || c == '\n') state = State::Plain;
        ++i;
        break;
      case State::MultiBasic:
        if (c == '"' && at(i + 1) == '"' && at(i + 2) == '"') {
          i += closing_run(i, '"');
          state = State::Plain;
        } else if (c == '\\') {
          ++i;
          if (non_ascii(i)) return NonAsciiSpot{line, NonAsciiPlace::AfterBackslash};
          if (!blank(i)) {
            ++i;  // an escape such as \" or \\, which must not end the string or start another escape
            break;
          }
          // A line-ending backslash: the blanks and line breaks after it are dropped.
          while (blank(i)) {
            if (at(i) == '\n') ++line;
            ++i;
          }
          if (non_ascii(i)) return NonAsciiSpot{line, NonAsciiPlace::AfterLineEndingBackslash};
        } else {
          ++i;
        }
        break;
      case State::MultiLiteral:
        if (c == '\'' && at(i + 1) == '\'' && at(i + 2) == '\'') {
          i += closing_run(i, '\'');
          state = State::Plain;
        } else {
          ++i;
        }
        break;
    }
  }
  return std::nullopt;
}

}  // namespace toml_guard
