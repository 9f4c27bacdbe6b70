#include "toml_editor.h"

#include <cstdint>
#include <vector>

#include <toml++/toml.h>
#include <toml_guard/non_ascii.h>

#include "text_util.h"

namespace launcher {

namespace {

// ---- reading with a full parser: validity and values ----

// The parser throws on bad input; the failure stays inside this function as a value.
tl::expected<toml::table, std::string> parse_document(std::string_view text) {
  if (auto readable = check_toml_text(text); !readable) return tl::unexpected(readable.error());
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return tl::unexpected(std::string(error.description()) + "（第 " + std::to_string(error.source().begin.line) +
                          " 行，第 " + std::to_string(error.source().begin.column) + " 列）");
  }
}

// ---- the line scanner: where each statement, key and value sits in the text ----

struct Statement {
  enum class Kind { Trivia, Table, ArrayTable, KeyValue };
  Kind kind = Kind::Trivia;
  std::size_t begin = 0;        // first byte of the line
  std::size_t end = 0;          // after the line break (or the end of the text)
  std::size_t content_end = 0;  // before the line break
  std::vector<std::string> path;  // decoded key or table name
  std::size_t key_begin = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks a document that the full parser has already accepted; a shape it does not expect is reported
// rather than assumed.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  tl::expected<std::vector<Statement>, std::string> statements() {
    std::vector<Statement> result;
    while (pos_ < s_.size()) {
      auto statement = next_statement();
      if (!statement) return tl::unexpected(statement.error());
      result.push_back(std::move(*statement));
    }
    return result;
  }

  // The raw "key = value" pieces between the braces of an inline table starting at `pos`.
  tl::expected<std::vector<std::string_view>, std::string> inline_entries(std::size_t pos) {
    pos_ = pos;
    if (!eat('{')) return failure();
    std::vector<std::string_view> entries;
    for (;;) {
      skip_space(true);
      if (eat('}')) return entries;
      const std::size_t begin = pos_;
      if (!key() || (skip_space(false), !eat('=')) || (skip_space(false), !value())) return failure();
      entries.push_back(s_.substr(begin, pos_ - begin));
      skip_space(true);
      if (!eat(',') && peek() != '}') return failure();
    }
  }

 private:
  tl::expected<Statement, std::string> next_statement() {
    Statement st;
    st.begin = pos_;
    skip_space(false);
    if (peek() == '[') {
      const bool array = peek(1) == '[';
      st.kind = array ? Statement::Kind::ArrayTable : Statement::Kind::Table;
      pos_ += array ? 2 : 1;
      skip_space(false);
      auto name = key();
      if (!name) return failure();
      st.path = std::move(*name);
      skip_space(false);
      if (!eat(']') || (array && !eat(']'))) return failure();
    } else if (!at_line_end() && peek() != '#') {
      st.kind = Statement::Kind::KeyValue;
      st.key_begin = pos_;
      auto name = key();
      if (!name) return failure();
      st.path = std::move(*name);
      skip_space(false);
      if (!eat('=')) return failure();
      skip_space(false);
      st.value_begin = pos_;
      if (!value()) return failure();
      st.value_end = pos_;
    }
    skip_space(false);
    if (peek() == '#') skip_comment();
    if (!at_line_end()) return failure();
    st.content_end = pos_;
    if (peek() == '\r') ++pos_;
    if (peek() == '\n') ++pos_;
    st.end = pos_;
    return st;
  }

  tl::unexpected<std::string> failure() const {
    return tl::unexpected("无法识别的写法（偏移 " + std::to_string(pos_) + "）");
  }

  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool eat(char c) {
    if (peek() != c || pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  bool at_line_end() const { return pos_ >= s_.size() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

  // Blanks and tabs; with `lines`, also line breaks and comments (inside arrays and inline tables).
  void skip_space(bool lines) {
    for (;;) {
      const char c = peek();
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (lines && (c == '\n' || c == '\r')) {
        ++pos_;
      } else if (lines && c == '#') {
        skip_comment();
      } else {
        return;
      }
    }
  }
  void skip_comment() {
    while (pos_ < s_.size() && !at_line_end()) ++pos_;
  }

  // A dotted key: its parts decoded.
  std::optional<std::vector<std::string>> key() {
    std::vector<std::string> parts;
    for (;;) {
      auto part = simple_key();
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
      const std::size_t save = pos_;
      skip_space(false);
      if (!eat('.')) {
        pos_ = save;
        return parts;
      }
      skip_space(false);
    }
  }

  std::optional<std::string> simple_key() {
    if (peek() == '"' && peek(1) != '"') return basic_string();
    if (peek() == '\'' && peek(1) != '\'') return literal_string();
    if (peek() == '"' || peek() == '\'') {
      // An empty quoted key.
      pos_ += 2;
      return std::string();
    }
    const std::size_t begin = pos_;
    while (is_bare_key_char(peek()) && pos_ < s_.size()) ++pos_;
    if (pos_ == begin) return std::nullopt;
    return std::string(s_.substr(begin, pos_ - begin));
  }

  std::optional<std::string> basic_string() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\n') return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = peek();
      ++pos_;
      switch (e) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1B'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'u':
        case 'U': {
          const std::size_t digits = e == 'u' ? 4 : 8;
          if (pos_ + digits > s_.size()) return std::nullopt;
          std::uint32_t cp = 0;
          for (std::size_t i = 0; i < digits; ++i) {
            const char h = s_[pos_ + i];
            const int v = is_digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (v < 0) return std::nullopt;
            cp = cp * 16 + static_cast<std::uint32_t>(v);
          }
          pos_ += digits;
          append_utf8(out, cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> literal_string() {
    ++pos_;
    const std::size_t begin = pos_;
    while (pos_ < s_.size() && s_[pos_] != '\'' && s_[pos_] != '\n') ++pos_;
    if (!eat('\'')) return std::nullopt;
    return std::string(s_.substr(begin, pos_ - 1 - begin));
  }

  // """...""" or '''...''': the closing run may hold up to two more quotes that belong to the content.
  bool multi_line_string(char quote) {
    pos_ += 3;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (quote == '"' && c == '\\') {
        pos_ += 2;
        continue;
      }
      if (c == quote && peek(1) == quote && peek(2) == quote) {
        std::size_t run = 3;
        while (run < 5 && peek(run) == quote) ++run;
        pos_ += run;
        return true;
      }
      ++pos_;
    }
    return false;
  }

  bool value() {
    const char c = peek();
    if (c == '"' || c == '\'') {
      if (peek(1) == c && peek(2) == c) return multi_line_string(c);
      return (c == '"' ? basic_string() : literal_string()).has_value();
    }
    if (c == '[') return array();
    if (c == '{') return inline_table();
    return scalar();
  }

  bool array() {
    ++pos_;
    for (;;) {
      skip_space(true);
      if (eat(']')) return true;
      if (pos_ >= s_.size() || !value()) return false;
      skip_space(true);
      if (!eat(',') && peek() != ']') return false;
    }
  }

  bool inline_table() {
    ++pos_;
    for (;;) {
      skip_space(true);
      if (eat('}')) return true;
      if (pos_ >= s_.size() || !key()) return false;
      skip_space(false);
      if (!eat('=')) return false;
      skip_space(false);
      if (!value()) return false;
      skip_space(true);
      if (!eat(',') && peek() != '}') return false;
    }
  }

  // Numbers, booleans, dates and times. A date followed by a blank and a time is one value.
  bool scalar() {
    const std::size_t begin = pos_;
    auto token_end = [&] {
      while (pos_ < s_.size()) {
        const char c = s_[pos_];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#') break;
        ++pos_;
      }
    };
    token_end();
    const std::string_view token = s_.substr(begin, pos_ - begin);
    const bool date = token.size() == 10 && token[4] == '-' && token[7] == '-';
    if (date && peek() == ' ' && is_digit(peek(1))) {
      ++pos_;
      token_end();
    }
    return pos_ > begin;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string line_break_of(std::string_view text) {
  const auto lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string key_text(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) bare = bare && is_bare_key_char(c);
  return bare ? std::string(key) : toml_string(key);
}

}  // namespace

std::string toml_string(std::string_view raw) {
  const std::string value = utf8_lossy(raw);
  bool has_double = false, has_single = false, has_control = false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    has_double = has_double || c == '"';
    has_single = has_single || c == '\'';
    has_control = has_control || (u < 0x20 && c != '\t') || u == 0x7F;
  }
  if (has_double && !has_single && !has_control) return "'" + value + "'";
  std::string out = "\"";
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

tl::expected<void, std::string> check_toml_text(std::string_view text) {
  const auto spot = toml_guard::find_unparsable_non_ascii(text);
  if (!spot) return {};
  const char* where = "字符串和注释之外";
  switch (spot->place) {
    case toml_guard::NonAsciiPlace::OutsideStringsAndComments: break;
    case toml_guard::NonAsciiPlace::AfterBackslash: where = "反斜杠之后"; break;
    case toml_guard::NonAsciiPlace::AfterLineEndingBackslash: where = "行尾反斜杠之后的第一个字符处"; break;
  }
  return tl::unexpected("第 " + std::to_string(spot->line) + " 行：" + where + "不能有非 ASCII 字符");
}

tl::expected<TomlEditor, std::string> TomlEditor::parse(std::string text) {
  if (auto document = parse_document(text); !document) return tl::unexpected(document.error());
  return TomlEditor(std::move(text));
}

std::optional<std::string> TomlEditor::string_value(std::string_view table, std::string_view key) const {
  auto document = parse_document(text_);
  if (!document) return std::nullopt;
  const toml::node* node = document->get(table);
  const toml::table* inner = node != nullptr ? node->as_table() : nullptr;
  if (inner == nullptr) return std::nullopt;
  const toml::node* entry = inner->get(key);
  if (entry == nullptr || !entry->is_string()) return std::nullopt;
  return entry->as_string()->get();
}

tl::expected<void, std::string> TomlEditor::set_string(std::string_view table, std::string_view key,
                                                       std::string_view value) {
  auto statements = Scanner(text_).statements();
  if (!statements) return tl::unexpected(statements.error());
  const std::string nl = line_break_of(text_);
  const std::string line = key_text(key) + " = " + toml_string(value);

  const Statement* header = nullptr;      // [table]
  const Statement* inline_root = nullptr;  // table = { ... } at the root
  const Statement* last_entry = nullptr;   // last key of [table]
  const Statement* found = nullptr;        // the key itself in [table]
  bool at_root = true, in_table = false;
  for (const Statement& st : *statements) {
    switch (st.kind) {
      case Statement::Kind::Trivia:
        break;
      case Statement::Kind::Table:
      case Statement::Kind::ArrayTable:
        at_root = false;
        in_table = st.path.size() == 1 && st.path[0] == table;
        if (in_table && st.kind == Statement::Kind::ArrayTable) {
          return tl::unexpected(std::string(table) + " 是表数组，不是表");
        }
        if (in_table) header = &st;
        break;
      case Statement::Kind::KeyValue:
        if (at_root && st.path[0] == table) {
          if (st.path.size() > 1) return tl::unexpected(std::string(table) + " 用点号键写在顶层，无法改写");
          if (text_[st.value_begin] != '{') return tl::unexpected(std::string(table) + " 不是表");
          inline_root = &st;
        }
        if (in_table) {
          last_entry = &st;
          if (st.path.size() == 1 && st.path[0] == key) found = &st;
        }
        break;
    }
  }

  if (found != nullptr) {
    text_.replace(found->value_begin, found->content_end - found->value_begin, toml_string(value));
    return {};
  }
  if (header != nullptr) {
    const Statement* after = last_entry != nullptr ? last_entry : header;
    std::string insert = line + nl;
    // A last line without a line break needs one before the new key.
    if (after->end == after->content_end) insert = nl + insert;
    text_.insert(after->end, insert);
    return {};
  }

  std::string section = "[" + key_text(table) + "]" + nl;
  if (inline_root != nullptr) {
    // Same entries, same spelling, now as a section at the end; the line that held them goes.
    auto entries = Scanner(text_).inline_entries(inline_root->value_begin);
    if (!entries) return tl::unexpected(entries.error());
    for (std::string_view entry : *entries) section += std::string(entry) + nl;
    text_.erase(inline_root->begin, inline_root->end - inline_root->begin);
  }
  if (!text_.empty() && text_.back() != '\n') text_ += nl;
  text_ += section;
  return set_string(table, key, value);
}

tl::expected<void, std::string> TomlEditor::set_root_value(std::string_view key, std::string_view value) {
  auto statements = Scanner(text_).statements();
  if (!statements) return tl::unexpected(statements.error());
  const std::string nl = line_break_of(text_);

  const Statement* found = nullptr;
  const Statement* last_root_entry = nullptr;
  std::size_t first_section = std::string::npos;
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const Statement& st = (*statements)[i];
    if (st.kind == Statement::Kind::Table || st.kind == Statement::Kind::ArrayTable) {
      if (st.path[0] == key) return tl::unexpected(std::string(key) + " 是表，不是值");
      if (first_section == std::string::npos) first_section = i;
      continue;
    }
    if (st.kind != Statement::Kind::KeyValue || first_section != std::string::npos) continue;
    if (st.path[0] != key) {
      last_root_entry = &st;
    } else if (st.path.size() > 1) {
      return tl::unexpected(std::string(key) + " 是表，不是值");
    } else {
      found = &st;
    }
  }

  if (found != nullptr) {
    text_.replace(found->value_begin, found->content_end - found->value_begin, value);
    return {};
  }
  const std::string line = key_text(key) + " = " + std::string(value) + nl;
  if (last_root_entry != nullptr) {
    std::string insert = line;
    if (last_root_entry->end == last_root_entry->content_end) insert = nl + insert;
    text_.insert(last_root_entry->end, insert);
    return {};
  }
  if (first_section != std::string::npos) {
    // Comment lines right above a section belong to it: the new key goes above them.
    std::size_t at = first_section;
    while (at > 0) {
      const Statement& above = (*statements)[at - 1];
      const std::string_view content(text_.data() + above.begin, above.content_end - above.begin);
      const auto first = content.find_first_not_of(" \t");
      if (first == std::string_view::npos || content[first] != '#') break;
      --at;
    }
    text_.insert((*statements)[at].begin, line);
    return {};
  }
  if (!text_.empty() && text_.back() != '\n') text_ += nl;
  text_ += line;
  return {};
}

tl::expected<void, std::string> TomlEditor::inline_to_section(std::string_view table) {
  auto statements = Scanner(text_).statements();
  if (!statements) return tl::unexpected(statements.error());
  bool at_root = true;
  for (const Statement& st : *statements) {
    if (st.kind == Statement::Kind::Table || st.kind == Statement::Kind::ArrayTable) at_root = false;
    if (!at_root || st.kind != Statement::Kind::KeyValue || st.path[0] != table) continue;
    if (st.path.size() > 1) return tl::unexpected(std::string(table) + " 用点号键写在顶层，无法改写");
    if (text_[st.value_begin] != '{') return tl::unexpected(std::string(table) + " 不是表");
    const std::string nl = line_break_of(text_);
    auto entries = Scanner(text_).inline_entries(st.value_begin);
    if (!entries) return tl::unexpected(entries.error());
    std::string section = "[" + key_text(table) + "]" + nl;
    for (std::string_view entry : *entries) section += std::string(entry) + nl;
    text_.erase(st.begin, st.end - st.begin);
    if (!text_.empty() && text_.back() != '\n') text_ += nl;
    text_ += section;
    return {};
  }
  return {};
}

tl::expected<bool, std::string> TomlEditor::remove_key(std::string_view table, std::string_view key) {
  if (auto converted = inline_to_section(table); !converted) return tl::unexpected(converted.error());
  auto statements = Scanner(text_).statements();
  if (!statements) return tl::unexpected(statements.error());
  bool in_table = false;
  for (const Statement& st : *statements) {
    if (st.kind == Statement::Kind::Table || st.kind == Statement::Kind::ArrayTable) {
      in_table = st.kind == Statement::Kind::Table && st.path.size() == 1 && st.path[0] == table;
    } else if (in_table && st.kind == Statement::Kind::KeyValue && st.path.size() == 1 && st.path[0] == key) {
      text_.erase(st.begin, st.end - st.begin);
      return true;
    }
  }
  return false;
}

}  // namespace launcher
