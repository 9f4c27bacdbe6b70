#pragma once
// The JSON form of a TOML value, as configuration records carry it inside IPC messages.
#include <string>

#include <toml++/toml.h>

namespace qvb_common::json {

// Scalars as JSON scalars (non-finite floats as null, other floats always with a point or an
// exponent), datetimes as {"$__toml_private_datetime":"<TOML text>"}, arrays in order, tables in
// ascending key order and three passes: plain entries, then arrays holding a table, then tables.
// What would not read back is left out with a warning: a non-finite float inside an array or
// table, and a table's "$__toml_private_datetime" key when it is the only one (when others
// follow, it is written second so that it stays an ordinary key).
void write_json_toml_value(std::string& out, const toml::node& value);

inline constexpr std::string_view kTomlDatetimeKey = "$__toml_private_datetime";

}  // namespace qvb_common::json
