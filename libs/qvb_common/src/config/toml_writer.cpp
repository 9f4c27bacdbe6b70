// Writes a settings record as TOML in the layout people see in these files: fields in the
// record's order with plain keys before tables, literal strings where possible, and arrays of
// two or more elements one element per line. toml++ keeps table keys sorted, so whole tables
// are laid out here; it only formats the single numbers and dates.
#include <fmt/format.h>

#include <sstream>
#include <vector>

#include "config/settings_file_internal.h"
#include "qvb_common/config/settings_file.h"

namespace qvb_common::config::detail {
namespace {

constexpr std::string_view kIndent = "    ";

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool fits_literal_string(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\'' || c == 0x7F || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

std::string toml_string(std::string_view text) {
  if (fits_literal_string(text)) return fmt::format("'{}'", text);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string key_text(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_string(key); }

template <class T>
std::string formatted_by_toml(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

class Writer {
 public:
  Writer() { out_.reserve(128); }

  // False when the table holds something TOML cannot carry (text that is not UTF-8).
  bool document(const toml::table& table, std::span<const std::string_view> field_order) {
    std::vector<std::string_view> keys;
    for (auto name : field_order)
      if (table.contains(name)) keys.push_back(name);
    // Keys the record did not list still go out, after the listed ones.
    for (auto&& [key, node] : table) {
      bool listed = false;
      for (auto name : field_order) listed = listed || name == key.str();
      if (!listed) keys.push_back(key.str());
    }
    return body(table, keys, {});
  }

  std::string take() { return std::move(out_); }

 private:
  bool body(const toml::table& table, const std::vector<std::string_view>& keys,
            const std::vector<std::string>& path) {
    for (auto key : keys) {
      const toml::node& node = *table.get(key);
      if (node.is_table()) continue;
      if (!is_valid_utf8(key)) return false;
      out_ += key_text(key);
      out_ += " = ";
      if (!value(node, 0, false)) return false;
      out_ += '\n';
    }
    for (auto key : keys) {
      const toml::node& node = *table.get(key);
      if (!node.is_table()) continue;
      if (!is_valid_utf8(key)) return false;
      auto sub_path = path;
      sub_path.push_back(key_text(key));
      if (!out_.empty()) out_ += '\n';
      out_ += fmt::format("[{}]\n", fmt::join(sub_path, "."));
      const auto& sub = *node.as_table();
      std::vector<std::string_view> sub_keys;
      for (auto&& [k, v] : sub) sub_keys.push_back(k.str());
      if (!body(sub, sub_keys, sub_path)) return false;
    }
    return true;
  }

  // Writes one value. Inside an inline table everything stays on one line.
  bool value(const toml::node& node, int depth, bool single_line) {
    switch (node.type()) {
      case toml::node_type::string: {
        const auto& text = node.as_string()->get();
        if (!is_valid_utf8(text)) return false;
        out_ += toml_string(text);
        return true;
      }
      case toml::node_type::integer: out_ += std::to_string(node.as_integer()->get()); return true;
      case toml::node_type::boolean: out_ += node.as_boolean()->get() ? "true" : "false"; return true;
      case toml::node_type::floating_point: out_ += formatted_by_toml(*node.as_floating_point()); return true;
      case toml::node_type::date: out_ += formatted_by_toml(*node.as_date()); return true;
      case toml::node_type::time: out_ += formatted_by_toml(*node.as_time()); return true;
      case toml::node_type::date_time: out_ += formatted_by_toml(*node.as_date_time()); return true;
      case toml::node_type::array: return array(*node.as_array(), depth, single_line);
      case toml::node_type::table: return inline_table(*node.as_table(), depth);
      case toml::node_type::none: return false;
    }
    return false;
  }

  bool array(const toml::array& items, int depth, bool single_line) {
    if (items.size() < 2 || single_line) {
      out_ += '[';
      bool first = true;
      for (auto&& item : items) {
        if (!first) out_ += ", ";
        first = false;
        if (!value(item, depth + 1, single_line)) return false;
      }
      out_ += ']';
      return true;
    }
    out_ += "[\n";
    for (auto&& item : items) {
      for (int i = 0; i <= depth; ++i) out_ += kIndent;
      if (!value(item, depth + 1, false)) return false;
      out_ += ",\n";
    }
    for (int i = 0; i < depth; ++i) out_ += kIndent;
    out_ += ']';
    return true;
  }

  bool inline_table(const toml::table& table, int depth) {
    if (table.empty()) {
      out_ += "{}";
      return true;
    }
    out_ += "{ ";
    bool first = true;
    for (auto&& [key, node] : table) {
      if (!is_valid_utf8(key.str())) return false;
      if (!first) out_ += ", ";
      first = false;
      out_ += key_text(key.str());
      out_ += " = ";
      if (!value(node, depth, true)) return false;
    }
    out_ += " }";
    return true;
  }

  std::string out_;
};

}  // namespace

Result<std::string, SettingsFileError> serialize_settings_table(
    const toml::table& table, std::span<const std::string_view> field_order) {
  Writer writer;
  if (!writer.document(table, field_order))
    return fail(SettingsFileError{SettingsFileErrorKind::Serialize, {}, {}});
  return writer.take();
}

}  // namespace qvb_common::config::detail
