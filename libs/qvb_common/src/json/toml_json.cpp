#include "qvb_common/json/toml_json.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "qvb_common/json/json_writer.h"
#include "qvb_common/log.h"

namespace qvb_common::json {

namespace {

constexpr std::string_view kLogTarget = "qvb_common::json";

bool is_non_finite(const toml::node& n) {
  const auto* f = n.as_floating_point();
  return f != nullptr && !std::isfinite(f->get());
}

// Written as null, such a float inside an array or table would make the whole message unreadable.
bool drops_nested(const toml::node& n, std::string_view where) {
  if (!is_non_finite(n)) return false;
  QVB_WARN(kLogTarget, "Left out a non-finite float {}: JSON cannot carry it", where);
  return true;
}

template <class T>
std::string toml_text(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

void write_datetime_object(std::string& out, const std::string& text) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_field_string(w, kTomlDatetimeKey, text);
  write_json_object_end(w);
}

bool array_holds_table(const toml::node& n) {
  const toml::array* a = n.as_array();
  if (a == nullptr) return false;
  for (const toml::node& e : *a) {
    if (e.is_table()) return true;
  }
  return false;
}

// 0: plain entries, 1: arrays that hold a table, 2: tables.
int table_pass_of(const toml::node& n) {
  if (n.is_table()) return 2;
  return array_holds_table(n) ? 1 : 0;
}

}  // namespace

void write_json_toml_value(std::string& out, const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string:
      write_json_string(out, value.as_string()->get());
      return;
    case toml::node_type::integer:
      write_json_i64(out, value.as_integer()->get());
      return;
    case toml::node_type::floating_point:
      write_json_f64(out, value.as_floating_point()->get());
      return;
    case toml::node_type::boolean:
      write_json_bool(out, value.as_boolean()->get());
      return;
    case toml::node_type::date:
      write_datetime_object(out, toml_text(value.as_date()->get()));
      return;
    case toml::node_type::time:
      write_datetime_object(out, toml_text(value.as_time()->get()));
      return;
    case toml::node_type::date_time:
      write_datetime_object(out, toml_text(value.as_date_time()->get()));
      return;
    case toml::node_type::array: {
      out.push_back('[');
      bool first = true;
      for (const toml::node& e : *value.as_array()) {
        if (drops_nested(e, "from an array")) continue;
        if (!first) out.push_back(',');
        first = false;
        write_json_toml_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case toml::node_type::table: {
      // toml::table keeps its keys in ascending byte order already.
      const toml::table& t = *value.as_table();
      std::vector<std::pair<std::string_view, const toml::node*>> members;
      for (int pass = 0; pass < 3; ++pass) {
        for (const auto& [key, node] : t) {
          if (table_pass_of(node) != pass || drops_nested(node, "from a table")) continue;
          members.emplace_back(key.str(), &node);
        }
      }
      // The datetime key as the first member would read back as a datetime (or fail): it goes
      // second, where it is an ordinary key, and alone it cannot be carried at all.
      if (!members.empty() && members.front().first == kTomlDatetimeKey) {
        if (members.size() > 1) {
          std::swap(members[0], members[1]);
        } else {
          QVB_WARN(kLogTarget, "Left out the table key {}: alone it reads as a datetime",
                   kTomlDatetimeKey);
          members.clear();
        }
      }
      ObjectWriter w = write_json_object_begin(out);
      for (const auto& [key, node] : members) {
        write_json_member_key(w, key);
        write_json_toml_value(out, *node);
      }
      write_json_object_end(w);
      return;
    }
    case toml::node_type::none:
      out.append("null");
      return;
  }
}

}  // namespace qvb_common::json
