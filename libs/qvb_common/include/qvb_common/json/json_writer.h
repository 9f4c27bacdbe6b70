#pragma once
// Compact JSON writer shared by the IPC codec and a few other callers whose texts are sealed or
// hashed (trusted devices), so the byte form here is frozen: no white space, members in the
// order the caller writes them, strings escaped minimally, non-ASCII copied as UTF-8.
//
// Everything appends to a caller-owned std::string and cannot fail.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvb_common::json {

using Bytes = std::vector<uint8_t>;
using DeviceId = std::array<uint8_t, 32>;

// One object or array being written: member writers put the separating comma themselves.
struct ObjectWriter {
  std::string& out;
  bool has_member = false;
};

// Scalars, written as bare values.
void write_json_string(std::string& out, std::string_view s);
void write_json_bool(std::string& out, bool v);
void write_json_i64(std::string& out, int64_t v);
void write_json_u64(std::string& out, uint64_t v);
// Shortest text that reads back to the same value; null when not finite.
void write_json_f32(std::string& out, float v);
void write_json_f64(std::string& out, double v);

ObjectWriter write_json_object_begin(std::string& out);
void write_json_object_end(ObjectWriter& w);
// The tag member "t" of an adjacently tagged value.
void write_json_tag(ObjectWriter& w, std::string_view name);
// Comma when needed, the key and the colon; the caller writes the value.
void write_json_member_key(ObjectWriter& w, std::string_view key);

void write_json_field_string(ObjectWriter& w, std::string_view key, std::string_view v);
void write_json_field_opt_string(ObjectWriter& w, std::string_view key,
                                 const std::optional<std::string>& v);
void write_json_field_bool(ObjectWriter& w, std::string_view key, bool v);
void write_json_field_i32(ObjectWriter& w, std::string_view key, int32_t v);
void write_json_field_u32(ObjectWriter& w, std::string_view key, uint32_t v);
void write_json_field_i64(ObjectWriter& w, std::string_view key, int64_t v);
void write_json_field_u64(ObjectWriter& w, std::string_view key, uint64_t v);
void write_json_field_float(ObjectWriter& w, std::string_view key, float v);

// Values without a key; the caller writes any separating comma.
void write_json_bytes(std::string& out, std::span<const uint8_t> bytes);
void write_json_device_id(std::string& out, const DeviceId& id);
// {"<name>":[id,id,...]}
void write_json_device_id_list(std::string& out, std::string_view name,
                               std::span<const DeviceId> ids);
void write_json_bytes_pair(std::string& out, std::span<const uint8_t> a, std::span<const uint8_t> b);
void write_json_string_pair(std::string& out, std::string_view a, std::string_view b);
// An array element that writes its own comma.
void write_json_element_i32(ObjectWriter& w, int32_t v);

// Any map of string-like keys and values, in its own iteration order.
template <class Map>
void write_json_string_map(std::string& out, const Map& map) {
  ObjectWriter w = write_json_object_begin(out);
  for (const auto& [k, v] : map) write_json_field_string(w, k, v);
  write_json_object_end(w);
}

}  // namespace qvb_common::json
