#include "qvb_common/json/toml_json.h"

#include <sstream>

#include "qvb_common/json/json_writer.h"

namespace qvb_common::json {

namespace {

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
      ObjectWriter w = write_json_object_begin(out);
      for (int pass = 0; pass < 3; ++pass) {
        for (const auto& [key, node] : t) {
          if (table_pass_of(node) != pass) continue;
          write_json_member_key(w, key.str());
          write_json_toml_value(out, node);
        }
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
