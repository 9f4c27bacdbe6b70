#include "qvb_common/json/buffered_value.h"

#include <algorithm>
#include <limits>

namespace qvb_common::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

JsonNumber as_number(const BufferedValue& v) {
  JsonNumber n;
  n.u = v.u;
  n.i = v.i;
  n.f = v.f;
  n.kind = v.kind == BufferedValue::Kind::Unsigned ? JsonNumber::Kind::Unsigned
           : v.kind == BufferedValue::Kind::Signed ? JsonNumber::Kind::Signed
                                                   : JsonNumber::Kind::Float;
  return n;
}

template <class T>
JsonResult<T> buffered_integer(const BufferedValue& v, std::string_view expectation) {
  using L = std::numeric_limits<T>;
  if (v.kind == BufferedValue::Kind::Unsigned) {
    if (v.u <= static_cast<uint64_t>(L::max())) return static_cast<T>(v.u);
    return fail(invalid_value(describe_buffered(v), expectation));
  }
  if (v.kind == BufferedValue::Kind::Signed) {
    if (L::is_signed && v.i >= static_cast<int64_t>(L::min())) return static_cast<T>(v.i);
    return fail(invalid_value(describe_buffered(v), expectation));
  }
  return fail(invalid_type(describe_buffered(v), expectation));
}

}  // namespace

BufferedValue::BufferedValue() = default;
BufferedValue::BufferedValue(const BufferedValue&) = default;
BufferedValue::BufferedValue(BufferedValue&&) noexcept = default;
BufferedValue& BufferedValue::operator=(const BufferedValue&) = default;
BufferedValue& BufferedValue::operator=(BufferedValue&&) noexcept = default;
BufferedValue::~BufferedValue() = default;

std::string describe_buffered(const BufferedValue& v) {
  switch (v.kind) {
    case BufferedValue::Kind::Null: return "null";
    case BufferedValue::Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case BufferedValue::Kind::Unsigned:
    case BufferedValue::Kind::Signed:
    case BufferedValue::Kind::Float: return describe_number(as_number(v));
    case BufferedValue::Kind::String: return describe_string(v.s);
    case BufferedValue::Kind::Array: return "sequence";
    case BufferedValue::Kind::Object: return "map";
  }
  return "null";
}

JsonResult<BufferedValue> buffer_json_value(JsonTextReader& r) {
  if (auto e = r.object_colon(); !e) return fail(e.error());
  return read_json_value(r);
}

// What a captured text or member name takes beyond its node; short ones live inside the string.
size_t text_footprint(std::string_view s) { return s.size() < sizeof(std::string) ? 0 : s.size(); }

JsonResult<BufferedValue> read_json_value(JsonTextReader& r) {
  if (auto charged = r.charge_capture(sizeof(BufferedValue)); !charged) return fail(charged.error());
  BufferedValue v;
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  switch (c) {
    case 'n':
      r.eat();
      if (auto e = r.parse_ident("ull"); !e) return fail(e.error());
      return v;
    case 't':
    case 'f':
      r.eat();
      if (auto e = r.parse_ident(c == 't' ? "rue" : "alse"); !e) return fail(e.error());
      v.kind = BufferedValue::Kind::Bool;
      v.boolean = c == 't';
      return v;
    case '"': {
      r.eat();
      auto s = r.parse_string_body();
      if (!s) return fail(s.error());
      if (auto charged = r.charge_capture(text_footprint(*s)); !charged) return fail(charged.error());
      v.kind = BufferedValue::Kind::String;
      v.s = std::string(*s);
      return v;
    }
    case '[': {
      if (auto e = r.enter_nesting(); !e) return fail(e.error());
      r.eat();
      v.kind = BufferedValue::Kind::Array;
      auto inner = [&]() -> JsonResult<void> {
        bool first = true;
        while (true) {
          auto has = r.next_element(first);
          if (!has) return fail(has.error());
          if (!*has) return {};
          auto item = read_json_value(r);
          if (!item) return fail(item.error());
          v.items.push_back(std::move(*item));
        }
      }();
      if (auto done = close_container(r, std::move(inner), true); !done) return fail(done.error());
      return v;
    }
    case '{': {
      if (auto e = r.enter_nesting(); !e) return fail(e.error());
      r.eat();
      v.kind = BufferedValue::Kind::Object;
      auto inner = [&]() -> JsonResult<void> {
        bool first = true;
        while (true) {
          auto key = read_json_map_key(r, first);
          if (!key) return fail(key.error());
          if (!*key) return {};
          if (auto charged = r.charge_capture(sizeof(std::string) + text_footprint(**key)); !charged)
            return fail(charged.error());
          auto value = buffer_json_value(r);
          if (!value) return fail(value.error());
          v.members.emplace_back(std::move(**key), std::move(*value));
        }
      }();
      if (auto done = close_container(r, std::move(inner), false); !done) return fail(done.error());
      return v;
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = r.parse_number();
        if (!n) return fail(n.error());
        v.u = n->u;
        v.i = n->i;
        v.f = n->f;
        v.kind = n->kind == JsonNumber::Kind::Unsigned ? BufferedValue::Kind::Unsigned
                 : n->kind == JsonNumber::Kind::Signed ? BufferedValue::Kind::Signed
                                                       : BufferedValue::Kind::Float;
        return v;
      }
      return fail(r.peek_error(text::kExpectedValue));
  }
}

JsonResult<std::string> read_buffered_string(BufferedValue v) {
  if (v.kind != BufferedValue::Kind::String) {
    return fail(invalid_type(describe_buffered(v), "a string"));
  }
  return std::move(v.s);
}

JsonResult<bool> read_buffered_bool(BufferedValue v) {
  if (v.kind != BufferedValue::Kind::Bool) {
    return fail(invalid_type(describe_buffered(v), "a boolean"));
  }
  return v.boolean;
}

JsonResult<int64_t> read_buffered_i64(BufferedValue v) { return buffered_integer<int64_t>(v, "i64"); }
JsonResult<int32_t> read_buffered_i32(BufferedValue v) { return buffered_integer<int32_t>(v, "i32"); }
JsonResult<uint32_t> read_buffered_u32(BufferedValue v) {
  return buffered_integer<uint32_t>(v, "u32");
}
JsonResult<uint64_t> read_buffered_u64(BufferedValue v) {
  return buffered_integer<uint64_t>(v, "u64");
}

JsonResult<Bytes> read_buffered_bytes(BufferedValue v) {
  if (v.kind != BufferedValue::Kind::Array) {
    return fail(invalid_type(describe_buffered(v), "a sequence"));
  }
  Bytes out;
  // A long array reserves no more than 1 MiB before its elements are read.
  out.reserve(std::min<size_t>(v.items.size(), size_t{1} << 20));
  for (const BufferedValue& item : v.items) {
    auto b = buffered_integer<uint8_t>(item, "u8");
    if (!b) return fail(b.error());
    out.push_back(*b);
  }
  return out;
}

}  // namespace qvb_common::json
