#include "qvb_common/json/json_writer.h"

#include <charconv>
#include <cmath>

#include "json/float_format.h"

namespace qvb_common::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape for bytes that need one, or 0 when the byte is copied as it is.
constexpr char escape_letter(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    default: return c < 0x20 ? 'u' : 0;
  }
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char letter = escape_letter(c);
    if (letter == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    out.push_back(letter);
    if (letter == 'u') {
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_json_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }

void write_json_i64(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_json_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_json_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  append_shortest_float(out, v, FloatLayout::F32);
}

void write_json_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  append_shortest_float(out, v, FloatLayout::F64);
}

ObjectWriter write_json_object_begin(std::string& out) {
  out.push_back('{');
  return ObjectWriter{out, false};
}

void write_json_object_end(ObjectWriter& w) { w.out.push_back('}'); }

void write_json_member_key(ObjectWriter& w, std::string_view key) {
  if (w.has_member) w.out.push_back(',');
  w.has_member = true;
  write_json_string(w.out, key);
  w.out.push_back(':');
}

void write_json_tag(ObjectWriter& w, std::string_view name) {
  write_json_field_string(w, "t", name);
}

void write_json_field_string(ObjectWriter& w, std::string_view key, std::string_view v) {
  write_json_member_key(w, key);
  write_json_string(w.out, v);
}

void write_json_field_opt_string(ObjectWriter& w, std::string_view key,
                                 const std::optional<std::string>& v) {
  write_json_member_key(w, key);
  if (v) {
    write_json_string(w.out, *v);
  } else {
    w.out.append("null");
  }
}

void write_json_field_bool(ObjectWriter& w, std::string_view key, bool v) {
  write_json_member_key(w, key);
  write_json_bool(w.out, v);
}

void write_json_field_i32(ObjectWriter& w, std::string_view key, int32_t v) {
  write_json_member_key(w, key);
  write_json_i64(w.out, v);
}

void write_json_field_u32(ObjectWriter& w, std::string_view key, uint32_t v) {
  write_json_member_key(w, key);
  write_json_u64(w.out, v);
}

void write_json_field_i64(ObjectWriter& w, std::string_view key, int64_t v) {
  write_json_member_key(w, key);
  write_json_i64(w.out, v);
}

void write_json_field_u64(ObjectWriter& w, std::string_view key, uint64_t v) {
  write_json_member_key(w, key);
  write_json_u64(w.out, v);
}

void write_json_field_float(ObjectWriter& w, std::string_view key, float v) {
  write_json_member_key(w, key);
  write_json_f32(w.out, v);
}

void write_json_bytes(std::string& out, std::span<const uint8_t> bytes) {
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_json_u64(out, bytes[i]);
  }
  out.push_back(']');
}

void write_json_device_id(std::string& out, const DeviceId& id) { write_json_bytes(out, id); }

void write_json_device_id_list(std::string& out, std::string_view name,
                               std::span<const DeviceId> ids) {
  ObjectWriter w = write_json_object_begin(out);
  write_json_member_key(w, name);
  out.push_back('[');
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_json_device_id(out, ids[i]);
  }
  out.push_back(']');
  write_json_object_end(w);
}

void write_json_bytes_pair(std::string& out, std::span<const uint8_t> a,
                           std::span<const uint8_t> b) {
  out.push_back('[');
  write_json_bytes(out, a);
  out.push_back(',');
  write_json_bytes(out, b);
  out.push_back(']');
}

void write_json_string_pair(std::string& out, std::string_view a, std::string_view b) {
  out.push_back('[');
  write_json_string(out, a);
  out.push_back(',');
  write_json_string(out, b);
  out.push_back(']');
}

void write_json_element_i32(ObjectWriter& w, int32_t v) {
  if (w.has_member) w.out.push_back(',');
  w.has_member = true;
  write_json_i64(w.out, v);
}

}  // namespace qvb_common::json
