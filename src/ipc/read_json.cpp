#include "ipc/read_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <type_traits>

#include "ipc/read_support.h"
#include "ipc/record_fields.h"

namespace libkestrine::ipc {

namespace {

using namespace detail;
// Joined by the members of this file's own records.
using detail::buffered_member;
using detail::read_member;
using K = BufferedValue::Kind;

constexpr std::string_view kPair = "a tuple of size 2";
constexpr std::string_view kNewtype = "newtype variant";
constexpr std::array<std::string_view, 2> kResultNames = {"Ok", "Err"};

JsonReadError unit_where_newtype() { return qj::invalid_type("unit variant", kNewtype); }

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsUnitKind : std::false_type {};
template <size_t I>
struct IsUnitKind<UnitKind<I>> : std::true_type {};

// A null content of a variant without content, buffered.
JsonResult<void> buffered_unit(const BufferedValue& v, std::string_view enum_name,
                               std::string_view variant) {
  if (v.kind == K::Null) return {};
  return fail(qj::invalid_type(qj::describe_buffered(v), "unit variant " + std::string(enum_name) +
                                                             "::" + std::string(variant)));
}

JsonResult<uint64_t> buffered_usize(BufferedValue v) {
  if (v.kind == K::Unsigned) return v.u;
  if (v.kind == K::Signed) return fail(qj::invalid_value(qj::describe_buffered(v), "usize"));
  return fail(qj::invalid_type(qj::describe_buffered(v), "usize"));
}

JsonResult<uint16_t> buffered_u16(const BufferedValue& v) {
  if (v.kind == K::Unsigned && v.u <= 65535) return static_cast<uint16_t>(v.u);
  if (v.kind == K::Unsigned || v.kind == K::Signed) {
    return fail(qj::invalid_value(qj::describe_buffered(v), "u16"));
  }
  return fail(qj::invalid_type(qj::describe_buffered(v), "u16"));
}

JsonResult<float> buffered_f32(const BufferedValue& v) {
  switch (v.kind) {
    case K::Unsigned: return static_cast<float>(v.u);
    case K::Signed: return static_cast<float>(v.i);
    case K::Float: return static_cast<float>(v.f);
    default: break;
  }
  return fail(qj::invalid_type(qj::describe_buffered(v), "f32"));
}

// One Unicode scalar value from its UTF-8 text (already validated by the reader).
std::optional<char32_t> single_character(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (s.size() != len) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

// ---- externally tagged enums ({"Name":payload} or "Name") ----------------------------------

// From text. payload(index) reads the value after the colon; a bare name calls bare(index).
template <class T, class Payload, class Bare>
JsonResult<T> read_json_external(JsonTextReader& r, std::span<const std::string_view> names,
                                 Payload payload, Bare bare) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (c == '"') {
    r.eat();
    auto name = r.parse_string_body();
    if (!name) return fail(name.error());
    auto index = variant_index(*name, names);
    if (!index) return fail(r.fix_position(index.error()));
    auto v = bare(*index);
    if (!v) return fail(r.fix_position(v.error()));
    return v;
  }
  if (c != '{') return fail(r.peek_error(qj::text::kExpectedValue));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  int k = r.peek_ws();
  if (k < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (k != '"') {
    if (k == '}') return fail(r.peek_error(qj::text::kExpectedValue));
    return fail(r.peek_invalid_type("variant identifier"));
  }
  r.eat();
  auto name = r.parse_string_body();
  if (!name) return fail(name.error());
  auto index = variant_index(*name, names);
  if (!index) return fail(r.fix_position(index.error()));
  if (auto e = r.object_colon(); !e) return fail(e.error());
  auto v = payload(*index);
  if (!v) return fail(v.error());
  r.leave_nesting();
  k = r.peek_ws();
  if (k == '}') {
    r.eat();
    return v;
  }
  if (k < 0) return fail(r.peek_error(qj::text::kEofObject));
  return fail(r.peek_error(qj::text::kExpectedValue));
}

// From a buffered value: a name, or an object of exactly one member.
template <class T, class Payload, class Bare>
JsonResult<T> read_buffered_external(BufferedValue v, std::span<const std::string_view> names,
                                     Payload payload, Bare bare) {
  if (v.kind == K::String) {
    auto index = variant_index(v.s, names);
    if (!index) return fail(index.error());
    return bare(*index);
  }
  if (v.kind != K::Object) return fail(qj::invalid_type(qj::describe_buffered(v), "string or map"));
  if (v.size() != 1) return fail(qj::invalid_value("map", "map with a single key"));
  auto members = v.members(1);
  auto index = variant_index(members[0].first, names);
  if (!index) return fail(index.error());
  return payload(*index, std::move(members[0].second));
}

JsonResult<void> buffered_unit_payload(const BufferedValue& v) {
  if (v.kind == K::Null || (v.kind == K::Object && v.size() == 0)) return {};
  return fail(qj::invalid_type(qj::describe_buffered(v), "unit"));
}

// ---- scalar contents -------------------------------------------------------------------------

template <class T>
struct Content;

template <>
struct Content<std::string> {
  static JsonResult<std::string> text(JsonTextReader& r) { return qj::read_json_string(r); }
  static JsonResult<std::string> buffered(BufferedValue v) { return qj::read_buffered_string(std::move(v)); }
};
template <>
struct Content<bool> {
  static JsonResult<bool> text(JsonTextReader& r) { return qj::read_json_bool(r); }
  static JsonResult<bool> buffered(BufferedValue v) { return qj::read_buffered_bool(std::move(v)); }
};
template <>
struct Content<int64_t> {
  static JsonResult<int64_t> text(JsonTextReader& r) { return qj::read_json_i64(r); }
  static JsonResult<int64_t> buffered(BufferedValue v) { return qj::read_buffered_i64(std::move(v)); }
};
template <>
struct Content<int32_t> {
  static JsonResult<int32_t> text(JsonTextReader& r) { return qj::read_json_i32(r); }
  static JsonResult<int32_t> buffered(BufferedValue v) { return qj::read_buffered_i32(std::move(v)); }
};
template <>
struct Content<uint32_t> {
  static JsonResult<uint32_t> text(JsonTextReader& r) { return qj::read_json_u32(r); }
  static JsonResult<uint32_t> buffered(BufferedValue v) { return qj::read_buffered_u32(std::move(v)); }
};
// Counts of the catalogue are "usize".
template <>
struct Content<uint64_t> {
  static JsonResult<uint64_t> text(JsonTextReader& r) { return qj::read_json_usize(r); }
  static JsonResult<uint64_t> buffered(BufferedValue v) { return buffered_usize(std::move(v)); }
};
template <>
struct Content<Bytes> {
  static JsonResult<Bytes> text(JsonTextReader& r) { return qj::read_json_bytes(r); }
  static JsonResult<Bytes> buffered(BufferedValue v) { return qj::read_buffered_bytes(std::move(v)); }
};

template <class T>
struct Content<std::optional<T>> {
  static JsonResult<std::optional<T>> text(JsonTextReader& r) {
    return read_json_opt(r, [](JsonTextReader& rr) { return Content<T>::text(rr); });
  }
  static JsonResult<std::optional<T>> buffered(BufferedValue v) {
    if (v.kind == K::Null) return std::optional<T>();
    auto x = Content<T>::buffered(std::move(v));
    if (!x) return fail(x.error());
    return std::optional<T>(std::move(*x));
  }
};

// ---- pairs ------------------------------------------------------------------------------------

// The next element of a tuple: a scalar by the codec's element reader, anything else by its
// content reader.
template <class T>
JsonResult<T> tuple_element(TupleElements& el) {
  if constexpr (HasSeqReader<T>) {
    return el.take<T>();
  } else {
    return el.next([](JsonTextReader& rr) { return Content<T>::text(rr); });
  }
}

template <class A, class B>
struct Content<std::pair<A, B>> {
  static JsonResult<std::pair<A, B>> text(JsonTextReader& r) {
    return read_json_tuple<std::pair<A, B>>(r, kPair, kPair, [](TupleElements& el) -> JsonResult<std::pair<A, B>> {
      auto a = tuple_element<A>(el);
      if (!a) return fail(a.error());
      auto b = tuple_element<B>(el);
      if (!b) return fail(b.error());
      return std::pair<A, B>(std::move(*a), std::move(*b));
    });
  }
  static JsonResult<std::pair<A, B>> buffered(BufferedValue v) {
    auto items = buffered_tuple(std::move(v), 2, kPair, kPair);
    if (!items) return fail(items.error());
    auto a = Content<A>::buffered(std::move((*items)[0]));
    if (!a) return fail(a.error());
    auto b = Content<B>::buffered(std::move((*items)[1]));
    if (!b) return fail(b.error());
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
};

template <>
struct Content<std::pair<Bytes, Bytes>> {
  static JsonResult<std::pair<Bytes, Bytes>> text(JsonTextReader& r) { return qj::read_json_bytes_pair(r); }
  static JsonResult<std::pair<Bytes, Bytes>> buffered(BufferedValue v) {
    return read_buffered_key_pair(std::move(v));
  }
};

template <>
struct Content<std::unordered_map<std::string, std::string>> {
  using Map = std::unordered_map<std::string, std::string>;
  static JsonResult<Map> text(JsonTextReader& r) { return qj::read_json_string_map(r); }
  static JsonResult<Map> buffered(BufferedValue v) { return read_buffered_string_map(std::move(v)); }
};

// ---- configuration contents ---------------------------------------------------------------

template <>
struct Content<std::optional<Socks5Server>> {
  static JsonResult<std::optional<Socks5Server>> text(JsonTextReader& r) { return read_json_socks5_server(r); }
  static JsonResult<std::optional<Socks5Server>> buffered(BufferedValue v) { return read_buffered_socks(std::move(v)); }
};
template <>
struct Content<std::optional<ConfigPair>> {
  static JsonResult<std::optional<ConfigPair>> text(JsonTextReader& r) { return read_json_sync_config(r); }
  static JsonResult<std::optional<ConfigPair>> buffered(BufferedValue v) {
    return read_buffered_sync_config(std::move(v));
  }
};
template <>
struct Content<std::optional<SocksWsContent>> {
  static JsonResult<std::optional<SocksWsContent>> text(JsonTextReader& r) { return read_json_socks_ws(r); }
  static JsonResult<std::optional<SocksWsContent>> buffered(BufferedValue v) {
    return read_buffered_socks_ws(std::move(v));
  }
};

// ---- records ----------------------------------------------------------------------------------

// Member values of records beyond the scalars of read_support.h.
JsonResult<void> read_member(JsonTextReader& r, float& out) { return assign(out, qj::read_json_float32(r)); }
JsonResult<void> read_member(JsonTextReader& r, Outcome<Bytes>& out) {
  auto v = read_json_external<Outcome<Bytes>>(
      r, kResultNames,
      [&](size_t i) -> JsonResult<Outcome<Bytes>> {
        if (i == 0) {
          auto b = qj::read_json_bytes(r);
          if (!b) return fail(b.error());
          return Outcome<Bytes>(std::move(*b));
        }
        auto s = qj::read_json_string(r);
        if (!s) return fail(s.error());
        return Outcome<Bytes>(tl::unexpected(std::move(*s)));
      },
      [](size_t) -> JsonResult<Outcome<Bytes>> { return fail(unit_where_newtype()); });
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}
// Block data: an array of bytes, or a string taken byte for byte (raw control characters too).
JsonResult<void> read_member(JsonTextReader& r, Bytes& out) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (c == '"') {
    r.eat();
    auto s = r.parse_string_body(true);
    if (!s) return fail(s.error());
    out.assign(s->begin(), s->end());
    return {};
  }
  if (c != '[') return eof_or_invalid_type(r, c, "byte array");
  auto b = qj::read_json_bytes(r);
  if (!b) return fail(b.error());
  out = std::move(*b);
  return {};
}
template <class R>
JsonResult<R> read_json_array_record(JsonTextReader& r, std::string_view expectation,
                                     std::string_view length_expectation);

JsonResult<void> read_member(JsonTextReader& r, std::vector<FileEntry>& out) {
  return read_array(r, [&]() -> JsonResult<void> {
    if (auto e = r.charge_decode(sizeof(FileEntry)); !e) return e;
    auto entry = read_json_array_record<FileEntry>(r, kPair, kPair);
    if (!entry) return fail(entry.error());
    out.push_back(std::move(*entry));
    return {};
  });
}

JsonResult<void> buffered_member(BufferedValue v, float& out) { return assign(out, buffered_f32(v)); }
JsonResult<void> buffered_member(BufferedValue v, Outcome<Bytes>& out) {
  auto r = read_buffered_external<Outcome<Bytes>>(
      std::move(v), kResultNames,
      [](size_t i, BufferedValue p) -> JsonResult<Outcome<Bytes>> {
        if (i == 0) {
          auto b = qj::read_buffered_bytes(std::move(p));
          if (!b) return fail(b.error());
          return Outcome<Bytes>(std::move(*b));
        }
        auto s = qj::read_buffered_string(std::move(p));
        if (!s) return fail(s.error());
        return Outcome<Bytes>(tl::unexpected(std::move(*s)));
      },
      [](size_t) -> JsonResult<Outcome<Bytes>> { return fail(unit_where_newtype()); });
  return assign(out, std::move(r));
}
JsonResult<void> buffered_member(BufferedValue v, Bytes& out) {
  if (v.kind == K::String) {
    out.assign(v.s.begin(), v.s.end());
    return {};
  }
  if (v.kind != K::Array) return fail(qj::invalid_type(qj::describe_buffered(v), "byte array"));
  return assign(out, qj::read_buffered_bytes(std::move(v)));
}
template <class R>
JsonResult<R> read_buffered_array_record(BufferedValue v, std::string_view expectation,
                                         std::string_view length_expectation);

JsonResult<void> buffered_member(BufferedValue v, std::vector<FileEntry>& out) {
  if (v.kind != K::Array) return fail(qj::invalid_type(qj::describe_buffered(v), "a sequence"));
  out.reserve(std::min<size_t>(v.size(), 32768));
  return v.each_item([&](BufferedValue item) -> JsonResult<void> {
    if (auto e = v.charge(sizeof(FileEntry)); !e) return e;
    auto entry = read_buffered_array_record<FileEntry>(std::move(item), kPair, kPair);
    if (!entry) return fail(entry.error());
    out.push_back(std::move(*entry));
    return {};
  });
}

// A record from text: an object of every member.
template <class R>
JsonResult<R> read_json_struct(JsonTextReader& r, std::string_view expectation) {
  R v{};
  auto done = read_json_record(r, expectation, kFieldNames<R>, [&](size_t i) {
    return with_field<R, JsonResult<void>>(i, [&](const auto& field) { return read_member(r, v.*field.member); });
  });
  if (!done) return fail(done.error());
  return v;
}

template <class R>
JsonResult<R> read_buffered_struct(BufferedValue b, std::string_view expectation) {
  R v{};
  auto done = read_buffered_record(std::move(b), expectation, kFieldNames<R>, [&](size_t i, BufferedValue m) {
    return with_field<R, JsonResult<void>>(
        i, [&](const auto& field) { return buffered_member(std::move(m), v.*field.member); });
  });
  if (!done) return fail(done.error());
  return v;
}

// A record from text as the array of its members' values in their order.
template <class R>
JsonResult<R> read_json_array_record(JsonTextReader& r, std::string_view expectation,
                                     std::string_view length_expectation) {
  return read_json_tuple<R>(r, expectation, length_expectation, [](TupleElements& el) -> JsonResult<R> {
    R v{};
    for (size_t i = 0; i < kFieldCount<R>; ++i) {
      auto read = with_field<R, JsonResult<void>>(i, [&](const auto& field) -> JsonResult<void> {
        auto& member = v.*field.member;
        using Member = std::remove_cvref_t<decltype(member)>;
        // A member of a type without an element reader (u64) is read as a record member is.
        if constexpr (HasSeqReader<Member>) {
          return assign(member, el.take<Member>());
        } else {
          return el.next([&](JsonTextReader& rr) { return read_member(rr, member); });
        }
      });
      if (!read) return fail(read.error());
    }
    return v;
  });
}

template <class R>
JsonResult<R> read_buffered_array_record(BufferedValue b, std::string_view expectation,
                                         std::string_view length_expectation) {
  auto items = buffered_tuple(std::move(b), kFieldCount<R>, expectation, length_expectation);
  if (!items) return fail(items.error());
  R v{};
  for (size_t i = 0; i < kFieldCount<R>; ++i) {
    auto read = with_field<R, JsonResult<void>>(
        i, [&](const auto& field) { return buffered_member(std::move((*items)[i]), v.*field.member); });
    if (!read) return fail(read.error());
  }
  return v;
}

#define QVB_DATA_RECORD(Type)                                                                  \
  template <>                                                                                  \
  struct Content<Type> {                                                                       \
    static JsonResult<Type> text(JsonTextReader& r) {                                          \
      return read_json_struct<Type>(r, "struct variant Data::" #Type);                         \
    }                                                                                          \
    static JsonResult<Type> buffered(BufferedValue v) {                                        \
      return read_buffered_struct<Type>(std::move(v), "struct variant Data::" #Type);          \
    }                                                                                          \
  };
QVB_DATA_RECORD(Login)
QVB_DATA_RECORD(ChatMessage)
QVB_DATA_RECORD(SwitchPermission)
QVB_DATA_RECORD(ReadJobInitResult)
QVB_DATA_RECORD(FileBlockFromCM)
QVB_DATA_RECORD(FileReadDone)
QVB_DATA_RECORD(FileReadError)
QVB_DATA_RECORD(FileDigestFromCM)
QVB_DATA_RECORD(AllFilesResult)
#undef QVB_DATA_RECORD

// ---- Cursor -----------------------------------------------------------------------------------

constexpr std::string_view kCursorLength = "struct Cursor with 5 elements";

JsonResult<Cursor> read_json_cursor(JsonTextReader& r) {
  if (r.peek_ws() != '[') return read_json_struct<Cursor>(r, "struct Cursor");
  return read_json_array_record<Cursor>(r, "struct Cursor", kCursorLength);
}

JsonResult<Cursor> read_buffered_cursor(BufferedValue v) {
  if (v.kind != K::Array) return read_buffered_struct<Cursor>(std::move(v), "struct Cursor");
  return read_buffered_array_record<Cursor>(std::move(v), "struct Cursor", kCursorLength);
}

// ---- Key and MouseButton ------------------------------------------------------------------------

Key key_without_value(size_t index) { return Key(static_cast<KeyName>(index)); }

JsonResult<Key> key_payload_text(JsonTextReader& r, size_t index) {
  if (index < kNamedKeyCount) {
    if (auto e = qj::read_json_null(r); !e) return fail(e.error());
    return key_without_value(index);
  }
  if (index == kNamedKeyCount) {
    const int c = r.peek_ws();
    if (c != '"') {
      auto e = eof_or_invalid_type(r, c, "a character");
      return fail(e.error());
    }
    r.eat();
    auto s = r.parse_string_body();
    if (!s) return fail(s.error());
    auto ch = single_character(*s);
    if (!ch) return fail(r.fix_position(qj::invalid_value(qj::describe_string(*s), "a character")));
    return Key(KeyLayout{*ch});
  }
  auto code = qj::read_json_u16(r);
  if (!code) return fail(code.error());
  return Key(KeyRaw{*code});
}

JsonResult<Key> key_bare(size_t index) {
  if (index >= kNamedKeyCount) return fail(unit_where_newtype());
  return key_without_value(index);
}

JsonResult<Key> key_payload_buffered(size_t index, BufferedValue v) {
  if (index < kNamedKeyCount) {
    if (auto e = buffered_unit_payload(v); !e) return fail(e.error());
    return key_without_value(index);
  }
  if (index == kNamedKeyCount) {
    if (v.kind != K::String) return fail(qj::invalid_type(qj::describe_buffered(v), "a character"));
    auto ch = single_character(v.s);
    if (!ch) return fail(qj::invalid_value(qj::describe_buffered(v), "a character"));
    return Key(KeyLayout{*ch});
  }
  auto code = buffered_u16(v);
  if (!code) return fail(code.error());
  return Key(KeyRaw{*code});
}

JsonResult<MouseButton> read_buffered_mouse_button(BufferedValue v) {
  return read_buffered_external<MouseButton>(
      std::move(v), kMouseButtonNames,
      [](size_t i, BufferedValue p) -> JsonResult<MouseButton> {
        if (auto e = buffered_unit_payload(p); !e) return fail(e.error());
        return static_cast<MouseButton>(i);
      },
      [](size_t i) -> JsonResult<MouseButton> { return static_cast<MouseButton>(i); });
}

// ---- adjacently tagged nested enums ---------------------------------------------------------

template <class V, size_t I>
V alternative(auto&& content) {
  using Alt = std::variant_alternative_t<I, V>;
  return V(std::in_place_index<I>, Alt{std::forward<decltype(content)>(content)});
}

template <class V>
JsonResult<V> emplace_unit(size_t index) {
  JsonResult<V> out = fail(JsonReadError{"internal"});
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((index == I ? (void)(out = V(std::in_place_index<I>)) : void()), ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// DataKeyboard
const TaggedEnum kKeyboardEnum{"DataKeyboard", kDataKeyboardNames};

template <class KeyResult>
JsonResult<DataKeyboard> keyboard_from_key(size_t index, KeyResult key) {
  if (!key) return fail(key.error());
  switch (index) {
    case 1: return DataKeyboard(keyboard::KeyDown{std::move(*key)});
    case 2: return DataKeyboard(keyboard::KeyUp{std::move(*key)});
    case 3: return DataKeyboard(keyboard::KeyClick{std::move(*key)});
    default: return DataKeyboard(keyboard::GetKeyState{std::move(*key)});
  }
}

JsonResult<DataKeyboard> keyboard_text(JsonTextReader& r, size_t index) {
  if (index == 0) {
    auto s = qj::read_json_string(r);
    if (!s) return fail(s.error());
    return DataKeyboard(keyboard::Sequence{std::move(*s)});
  }
  return keyboard_from_key(index, read_json_key(r));
}
JsonResult<DataKeyboard> keyboard_buffered(BufferedValue v, size_t index) {
  if (index == 0) {
    auto s = qj::read_buffered_string(std::move(v));
    if (!s) return fail(s.error());
    return DataKeyboard(keyboard::Sequence{std::move(*s)});
  }
  return keyboard_from_key(index, read_buffered_key(std::move(v)));
}
template <class V>
std::optional<V> never(size_t) { return std::nullopt; }

// DataKeyboardResponse
const TaggedEnum kKeyboardResponseEnum{"DataKeyboardResponse", kDataKeyboardResponseNames};

// DataMouse
const TaggedEnum kMouseEnum{"DataMouse", kDataMouseNames};

JsonResult<DataMouse> mouse_text(JsonTextReader& r, size_t index) {
  switch (index) {
    case 0:
    case 1: {
      const std::string variant = "tuple variant DataMouse::" + std::string(kDataMouseNames[index]);
      auto p = read_json_tuple<std::pair<int32_t, int32_t>>(
          r, variant, variant + " with 2 elements", [](TupleElements& el) -> JsonResult<std::pair<int32_t, int32_t>> {
            auto a = el.take<int32_t>(); if (!a) return fail(a.error());
            auto b = el.take<int32_t>(); if (!b) return fail(b.error());
            return std::pair<int32_t, int32_t>(*a, *b);
          });
      if (!p) return fail(p.error());
      return index == 0 ? DataMouse(mouse::MoveTo{*p}) : DataMouse(mouse::MoveRelative{*p});
    }
    case 2: case 3: case 4: {
      auto b = read_json_mouse_button(r);
      if (!b) return fail(b.error());
      if (index == 2) return DataMouse(mouse::Down{*b});
      if (index == 3) return DataMouse(mouse::Up{*b});
      return DataMouse(mouse::Click{*b});
    }
    case 5: case 6: {
      auto n = qj::read_json_i32(r);
      if (!n) return fail(n.error());
      return index == 5 ? DataMouse(mouse::ScrollX{*n}) : DataMouse(mouse::ScrollY{*n});
    }
    default:
      if (auto e = qj::read_json_unit(r, "DataMouse", "Refresh"); !e) return fail(e.error());
      return DataMouse(mouse::Refresh{});
  }
}
JsonResult<DataMouse> mouse_buffered(BufferedValue v, size_t index) {
  switch (index) {
    case 0:
    case 1: {
      const std::string variant = "tuple variant DataMouse::" + std::string(kDataMouseNames[index]);
      auto items = buffered_tuple(std::move(v), 2, variant, variant + " with 2 elements");
      if (!items) return fail(items.error());
      auto a = qj::read_buffered_i32(std::move((*items)[0])); if (!a) return fail(a.error());
      auto b = qj::read_buffered_i32(std::move((*items)[1])); if (!b) return fail(b.error());
      std::pair<int32_t, int32_t> p(*a, *b);
      return index == 0 ? DataMouse(mouse::MoveTo{p}) : DataMouse(mouse::MoveRelative{p});
    }
    case 2: case 3: case 4: {
      auto b = read_buffered_mouse_button(std::move(v));
      if (!b) return fail(b.error());
      if (index == 2) return DataMouse(mouse::Down{*b});
      if (index == 3) return DataMouse(mouse::Up{*b});
      return DataMouse(mouse::Click{*b});
    }
    case 5: case 6: {
      auto n = qj::read_buffered_i32(std::move(v));
      if (!n) return fail(n.error());
      return index == 5 ? DataMouse(mouse::ScrollX{*n}) : DataMouse(mouse::ScrollY{*n});
    }
    default:
      if (auto e = buffered_unit(v, "DataMouse", "Refresh"); !e) return fail(e.error());
      return DataMouse(mouse::Refresh{});
  }
}
std::optional<DataMouse> mouse_without(size_t index) {
  if (index == 7) return DataMouse(mouse::Refresh{});
  return std::nullopt;
}

// DataControl
const TaggedEnum kControlEnum{"DataControl", kDataControlNames};
constexpr std::string_view kResolutionExpectation = "struct variant DataControl::Resolution";

// DataPortableService
const TaggedEnum kPortableEnum{"DataPortableService", kDataPortableServiceNames};

bool portable_is_unit(size_t i) { return i == 0 || i == 1 || i == 8 || i == 9; }

JsonResult<DataPortableService> portable_text(JsonTextReader& r, size_t index) {
  namespace ps = portable_service;
  using V = DataPortableService;
  if (portable_is_unit(index)) {
    if (auto e = qj::read_json_unit(r, "DataPortableService", kDataPortableServiceNames[index]); !e) {
      return fail(e.error());
    }
    return emplace_unit<V>(index);
  }
  switch (index) {
    case 2: { auto s = qj::read_json_string(r); if (!s) return fail(s.error()); return V(ps::AuthToken{std::move(*s)}); }
    case 3: { auto b = qj::read_json_bool(r); if (!b) return fail(b.error()); return V(ps::AuthResult{*b}); }
    case 4: { auto n = Content<std::optional<uint64_t>>::text(r); if (!n) return fail(n.error()); return V(ps::ConnCount{*n}); }
    case 5: {
      constexpr std::string_view kSix = "a tuple of size 6";
      using T = decltype(ps::Mouse::c);
      auto t = read_json_tuple<T>(r, kSix, kSix, [](TupleElements& el) -> JsonResult<T> {
        auto a = el.take<Bytes>(); if (!a) return fail(a.error());
        auto b = el.take<int32_t>(); if (!b) return fail(b.error());
        auto c = el.take<std::string>(); if (!c) return fail(c.error());
        auto d = el.take<uint32_t>(); if (!d) return fail(d.error());
        auto e = el.take<bool>(); if (!e) return fail(e.error());
        auto f = el.take<bool>(); if (!f) return fail(f.error());
        return T(std::move(*a), *b, std::move(*c), *d, *e, *f);
      });
      if (!t) return fail(t.error());
      return V(ps::Mouse{std::move(*t)});
    }
    case 6: {
      using T = decltype(ps::Pointer::c);
      auto t = read_json_tuple<T>(r, kPair, kPair, [](TupleElements& el) -> JsonResult<T> {
        auto a = el.take<Bytes>(); if (!a) return fail(a.error());
        auto b = el.take<int32_t>(); if (!b) return fail(b.error());
        return T(std::move(*a), *b);
      });
      if (!t) return fail(t.error());
      return V(ps::Pointer{std::move(*t)});
    }
    case 7: { auto b = qj::read_json_bytes(r); if (!b) return fail(b.error()); return V(ps::Key{std::move(*b)}); }
    default: { auto b = qj::read_json_bool(r); if (!b) return fail(b.error()); return V(ps::CmShowElevation{*b}); }
  }
}
JsonResult<DataPortableService> portable_buffered(BufferedValue v, size_t index) {
  namespace ps = portable_service;
  using V = DataPortableService;
  if (portable_is_unit(index)) {
    if (auto e = buffered_unit(v, "DataPortableService", kDataPortableServiceNames[index]); !e) {
      return fail(e.error());
    }
    return emplace_unit<V>(index);
  }
  switch (index) {
    case 2: { auto s = qj::read_buffered_string(std::move(v)); if (!s) return fail(s.error()); return V(ps::AuthToken{std::move(*s)}); }
    case 3: { auto b = qj::read_buffered_bool(std::move(v)); if (!b) return fail(b.error()); return V(ps::AuthResult{*b}); }
    case 4: { auto n = Content<std::optional<uint64_t>>::buffered(std::move(v)); if (!n) return fail(n.error()); return V(ps::ConnCount{*n}); }
    case 5: {
      constexpr std::string_view kSix = "a tuple of size 6";
      auto items = buffered_tuple(std::move(v), 6, kSix, kSix);
      if (!items) return fail(items.error());
      auto& it = *items;
      auto a = qj::read_buffered_bytes(std::move(it[0])); if (!a) return fail(a.error());
      auto b = qj::read_buffered_i32(std::move(it[1])); if (!b) return fail(b.error());
      auto c = qj::read_buffered_string(std::move(it[2])); if (!c) return fail(c.error());
      auto d = qj::read_buffered_u32(std::move(it[3])); if (!d) return fail(d.error());
      auto e = qj::read_buffered_bool(std::move(it[4])); if (!e) return fail(e.error());
      auto f = qj::read_buffered_bool(std::move(it[5])); if (!f) return fail(f.error());
      return V(ps::Mouse{{std::move(*a), *b, std::move(*c), *d, *e, *f}});
    }
    case 6: {
      auto items = buffered_tuple(std::move(v), 2, kPair, kPair);
      if (!items) return fail(items.error());
      auto a = qj::read_buffered_bytes(std::move((*items)[0])); if (!a) return fail(a.error());
      auto b = qj::read_buffered_i32(std::move((*items)[1])); if (!b) return fail(b.error());
      return V(ps::Pointer{{std::move(*a), *b}});
    }
    case 7: { auto b = qj::read_buffered_bytes(std::move(v)); if (!b) return fail(b.error()); return V(ps::Key{std::move(*b)}); }
    default: { auto b = qj::read_buffered_bool(std::move(v)); if (!b) return fail(b.error()); return V(ps::CmShowElevation{*b}); }
  }
}
std::optional<DataPortableService> portable_without(size_t index) {
  if (portable_is_unit(index)) return *emplace_unit<DataPortableService>(index);
  if (index == 4) return DataPortableService(portable_service::ConnCount{});
  return std::nullopt;
}

// PrivacyModeState
const TaggedEnum kPrivacyEnum{"PrivacyModeState", kPrivacyModeStateNames};

JsonResult<PrivacyModeState> read_json_privacy_state(JsonTextReader& r) {
  return read_json_tagged<PrivacyModeState>(
      r, kPrivacyEnum,
      [](JsonTextReader& rr, size_t i) -> JsonResult<PrivacyModeState> {
        if (auto e = qj::read_json_unit(rr, "PrivacyModeState", kPrivacyModeStateNames[i]); !e) return fail(e.error());
        return static_cast<PrivacyModeState>(i);
      },
      [](BufferedValue v, size_t i) -> JsonResult<PrivacyModeState> {
        if (auto e = buffered_unit(v, "PrivacyModeState", kPrivacyModeStateNames[i]); !e) return fail(e.error());
        return static_cast<PrivacyModeState>(i);
      },
      [](size_t i) -> std::optional<PrivacyModeState> { return static_cast<PrivacyModeState>(i); });
}
JsonResult<PrivacyModeState> read_buffered_privacy_state(BufferedValue v) {
  return read_buffered_tagged<PrivacyModeState>(
      std::move(v), kPrivacyEnum,
      [](BufferedValue b, size_t i) -> JsonResult<PrivacyModeState> {
        if (auto e = buffered_unit(b, "PrivacyModeState", kPrivacyModeStateNames[i]); !e) return fail(e.error());
        return static_cast<PrivacyModeState>(i);
      },
      [](size_t i) -> std::optional<PrivacyModeState> { return static_cast<PrivacyModeState>(i); });
}

// CustomEvent
const TaggedEnum kCustomEventEnum{"CustomEvent", kCustomEventNames};

JsonResult<CustomEvent> custom_event_text(JsonTextReader& r, size_t index) {
  if (index == 0) {
    auto c = read_json_cursor(r);
    if (!c) return fail(c.error());
    return CustomEvent(custom_event::Cursor{std::move(*c)});
  }
  if (auto e = qj::read_json_unit(r, "CustomEvent", kCustomEventNames[index]); !e) return fail(e.error());
  return emplace_unit<CustomEvent>(index);
}
JsonResult<CustomEvent> custom_event_buffered(BufferedValue v, size_t index) {
  if (index == 0) {
    auto c = read_buffered_cursor(std::move(v));
    if (!c) return fail(c.error());
    return CustomEvent(custom_event::Cursor{std::move(*c)});
  }
  if (auto e = buffered_unit(v, "CustomEvent", kCustomEventNames[index]); !e) return fail(e.error());
  return emplace_unit<CustomEvent>(index);
}
std::optional<CustomEvent> custom_event_without(size_t index) {
  if (index == 0) return std::nullopt;
  return *emplace_unit<CustomEvent>(index);
}

// FS
const TaggedEnum kFsEnum{"FS", kFsNames};

JsonResult<FS> fs_text(JsonTextReader& r, size_t index) {
  JsonResult<FS> out = fail(JsonReadError{"internal"});
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((index == I ? (void)(out = [&]() -> JsonResult<FS> {
       using Alt = std::variant_alternative_t<I, FS>;
       if constexpr (std::is_same_v<Alt, fs::SendConfirm>) {
         auto b = qj::read_json_bytes(r);
         if (!b) return fail(b.error());
         return FS(fs::SendConfirm{std::move(*b)});
       } else {
         auto v = read_json_struct<Alt>(r, "struct variant FS::" + std::string(kFsNames[I]));
         if (!v) return fail(v.error());
         return FS(std::move(*v));
       }
     }()) : void()), ...);
  }(std::make_index_sequence<std::variant_size_v<FS>>{});
  return out;
}
JsonResult<FS> fs_buffered(BufferedValue b, size_t index) {
  JsonResult<FS> out = fail(JsonReadError{"internal"});
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((index == I ? (void)(out = [&]() -> JsonResult<FS> {
       using Alt = std::variant_alternative_t<I, FS>;
       if constexpr (std::is_same_v<Alt, fs::SendConfirm>) {
         auto bytes = qj::read_buffered_bytes(std::move(b));
         if (!bytes) return fail(bytes.error());
         return FS(fs::SendConfirm{std::move(*bytes)});
       } else {
         auto v = read_buffered_struct<Alt>(std::move(b), "struct variant FS::" + std::string(kFsNames[I]));
         if (!v) return fail(v.error());
         return FS(std::move(*v));
       }
     }()) : void()), ...);
  }(std::make_index_sequence<std::variant_size_v<FS>>{});
  return out;
}

#define QVB_NESTED(Type, Enum, TextFn, BufferedFn, WithoutFn)                                  \
  template <>                                                                                  \
  struct Content<Type> {                                                                       \
    static JsonResult<Type> text(JsonTextReader& r) {                                          \
      return read_json_tagged<Type>(r, Enum, TextFn, BufferedFn, WithoutFn);                   \
    }                                                                                          \
    static JsonResult<Type> buffered(BufferedValue v) {                                        \
      return read_buffered_tagged<Type>(std::move(v), Enum, BufferedFn, WithoutFn);            \
    }                                                                                          \
  };

JsonResult<DataKeyboardResponse> keyboard_response_text(JsonTextReader& r, size_t) {
  auto b = qj::read_json_bool(r);
  if (!b) return fail(b.error());
  return DataKeyboardResponse(keyboard_response::GetKeyState{*b});
}
JsonResult<DataKeyboardResponse> keyboard_response_buffered(BufferedValue v, size_t) {
  auto b = qj::read_buffered_bool(std::move(v));
  if (!b) return fail(b.error());
  return DataKeyboardResponse(keyboard_response::GetKeyState{*b});
}
JsonResult<DataControl> control_text(JsonTextReader& r, size_t) {
  auto v = read_json_struct<Resolution>(r, kResolutionExpectation);
  if (!v) return fail(v.error());
  return DataControl(control::Resolution{*v});
}
JsonResult<DataControl> control_buffered(BufferedValue b, size_t) {
  auto v = read_buffered_struct<Resolution>(std::move(b), kResolutionExpectation);
  if (!v) return fail(v.error());
  return DataControl(control::Resolution{*v});
}

QVB_NESTED(DataKeyboard, kKeyboardEnum, keyboard_text, keyboard_buffered, never<DataKeyboard>)
QVB_NESTED(DataKeyboardResponse, kKeyboardResponseEnum, keyboard_response_text,
           keyboard_response_buffered, never<DataKeyboardResponse>)
QVB_NESTED(DataMouse, kMouseEnum, mouse_text, mouse_buffered, mouse_without)
QVB_NESTED(DataControl, kControlEnum, control_text, control_buffered, never<DataControl>)
QVB_NESTED(DataPortableService, kPortableEnum, portable_text, portable_buffered, portable_without)
QVB_NESTED(FS, kFsEnum, fs_text, fs_buffered, never<FS>)
QVB_NESTED(CustomEvent, kCustomEventEnum, custom_event_text, custom_event_buffered, custom_event_without)
#undef QVB_NESTED

// ---- tuples of the catalogue ------------------------------------------------------------------

using PrivacyTriple = std::tuple<int32_t, PrivacyModeState, std::string>;
template <>
struct Content<PrivacyTriple> {
  static constexpr std::string_view kThree = "a tuple of size 3";
  static JsonResult<PrivacyTriple> text(JsonTextReader& r) {
    return read_json_tuple<PrivacyTriple>(r, kThree, kThree, [](TupleElements& el) -> JsonResult<PrivacyTriple> {
      auto a = el.take<int32_t>(); if (!a) return fail(a.error());
      auto b = el.next(read_json_privacy_state); if (!b) return fail(b.error());
      auto c = el.take<std::string>(); if (!c) return fail(c.error());
      return PrivacyTriple(*a, *b, std::move(*c));
    });
  }
  static JsonResult<PrivacyTriple> buffered(BufferedValue v) {
    auto items = buffered_tuple(std::move(v), 3, kThree, kThree);
    if (!items) return fail(items.error());
    auto a = qj::read_buffered_i32(std::move((*items)[0])); if (!a) return fail(a.error());
    auto b = read_buffered_privacy_state(std::move((*items)[1])); if (!b) return fail(b.error());
    auto c = qj::read_buffered_string(std::move((*items)[2])); if (!c) return fail(c.error());
    return PrivacyTriple(*a, *b, std::move(*c));
  }
};

constexpr std::array<std::string_view, 2> kUuidUseNames = kSwitchSidesUuidUseNames;

JsonResult<SwitchSidesUuidUse> read_json_uuid_use(JsonTextReader& r) {
  return read_json_external<SwitchSidesUuidUse>(
      r, kUuidUseNames,
      [&](size_t i) -> JsonResult<SwitchSidesUuidUse> {
        if (auto e = qj::read_json_null(r); !e) return fail(e.error());
        return static_cast<SwitchSidesUuidUse>(i);
      },
      [](size_t i) -> JsonResult<SwitchSidesUuidUse> { return static_cast<SwitchSidesUuidUse>(i); });
}

using UuidTuple = std::tuple<std::string, std::string, SwitchSidesUuidUse, std::optional<bool>>;
template <>
struct Content<UuidTuple> {
  static constexpr std::string_view kType = "tuple variant Data::SwitchSidesUuid";
  static constexpr std::string_view kLength = "tuple variant Data::SwitchSidesUuid with 4 elements";
  static JsonResult<UuidTuple> text(JsonTextReader& r) {
    return read_json_tuple<UuidTuple>(r, kType, kLength, [](TupleElements& el) -> JsonResult<UuidTuple> {
      auto a = el.take<std::string>(); if (!a) return fail(a.error());
      auto b = el.take<std::string>(); if (!b) return fail(b.error());
      auto c = el.next(read_json_uuid_use); if (!c) return fail(c.error());
      auto d = el.next(Content<std::optional<bool>>::text); if (!d) return fail(d.error());
      return UuidTuple(std::move(*a), std::move(*b), *c, *d);
    });
  }
  static JsonResult<UuidTuple> buffered(BufferedValue v) {
    auto items = buffered_tuple(std::move(v), 4, kType, kLength);
    if (!items) return fail(items.error());
    auto& it = *items;
    auto a = qj::read_buffered_string(std::move(it[0])); if (!a) return fail(a.error());
    auto b = qj::read_buffered_string(std::move(it[1])); if (!b) return fail(b.error());
    auto c = read_buffered_external<SwitchSidesUuidUse>(
        std::move(it[2]), kUuidUseNames,
        [](size_t i, BufferedValue p) -> JsonResult<SwitchSidesUuidUse> {
          if (auto e = buffered_unit_payload(p); !e) return fail(e.error());
          return static_cast<SwitchSidesUuidUse>(i);
        },
        [](size_t i) -> JsonResult<SwitchSidesUuidUse> { return static_cast<SwitchSidesUuidUse>(i); });
    if (!c) return fail(c.error());
    auto d = Content<std::optional<bool>>::buffered(std::move(it[3])); if (!d) return fail(d.error());
    return UuidTuple(std::move(*a), std::move(*b), *c, *d);
  }
};

template <>
struct Content<std::pair<std::string, CustomEvent>> {
  using P = std::pair<std::string, CustomEvent>;
  static JsonResult<P> text(JsonTextReader& r) {
    return read_json_tuple<P>(r, kPair, kPair, [](TupleElements& el) -> JsonResult<P> {
      auto a = el.take<std::string>(); if (!a) return fail(a.error());
      auto b = el.next(Content<CustomEvent>::text); if (!b) return fail(b.error());
      return P(std::move(*a), std::move(*b));
    });
  }
  static JsonResult<P> buffered(BufferedValue v) {
    auto items = buffered_tuple(std::move(v), 2, kPair, kPair);
    if (!items) return fail(items.error());
    auto a = qj::read_buffered_string(std::move((*items)[0])); if (!a) return fail(a.error());
    auto b = Content<CustomEvent>::buffered(std::move((*items)[1])); if (!b) return fail(b.error());
    return P(std::move(*a), std::move(*b));
  }
};

// ---- trusted devices --------------------------------------------------------------------------

constexpr std::string_view kIdExpectation = "an array of length 32";

JsonResult<DeviceId> read_json_device_id(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c != '[') {
    auto e = eof_or_invalid_type(r, c, kIdExpectation);
    return fail(e.error());
  }
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  auto inner = [&]() -> JsonResult<DeviceId> {
    DeviceId id{};
    bool first = true;
    for (size_t i = 0; i < id.size(); ++i) {
      auto b = qj::read_json_seq_u8(r, first);
      if (!b) return fail(b.error());
      if (!*b) return fail(qj::invalid_length(i, kIdExpectation));
      id[i] = **b;
    }
    return id;
  }();
  return close_container(r, std::move(inner), true);
}

JsonResult<std::vector<DeviceId>> read_json_device_id_list(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c != '[') {
    auto e = eof_or_invalid_type(r, c, "a sequence");
    return fail(e.error());
  }
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  auto inner = [&]() -> JsonResult<std::vector<DeviceId>> {
    std::vector<DeviceId> ids;
    bool first = true;
    while (true) {
      auto has = r.next_element(first);
      if (!has) return fail(has.error());
      if (!*has) return ids;
      if (auto e = r.charge_decode(sizeof(DeviceId)); !e) return fail(e.error());
      auto id = read_json_device_id(r);
      if (!id) return fail(id.error());
      ids.push_back(*id);
    }
  }();
  return close_container(r, std::move(inner), true);
}

JsonResult<uint8_t> buffered_u8(const BufferedValue& v) {
  if (v.kind == K::Unsigned && v.u <= 255) return static_cast<uint8_t>(v.u);
  if (v.kind == K::Unsigned || v.kind == K::Signed) {
    return fail(qj::invalid_value(qj::describe_buffered(v), "u8"));
  }
  return fail(qj::invalid_type(qj::describe_buffered(v), "u8"));
}

JsonResult<DeviceId> buffered_device_id(BufferedValue v) {
  if (v.kind != K::Array) return fail(qj::invalid_type(qj::describe_buffered(v), kIdExpectation));
  const size_t n = v.size();
  if (n < 32) return fail(qj::invalid_length(n, kIdExpectation));
  if (n > 32) return fail(qj::invalid_length(n, "32 elements in sequence"));
  const auto items = v.items();
  DeviceId id{};
  for (size_t i = 0; i < 32; ++i) {
    auto b = buffered_u8(items[i]);
    if (!b) return fail(b.error());
    id[i] = *b;
  }
  return id;
}

JsonResult<std::vector<DeviceId>> buffered_device_id_list(BufferedValue v) {
  if (v.kind != K::Array) return fail(qj::invalid_type(qj::describe_buffered(v), "a sequence"));
  std::vector<DeviceId> ids;
  ids.reserve(std::min<size_t>(v.size(), 32768));
  auto read = v.each_item([&](BufferedValue item) -> JsonResult<void> {
    if (auto e = v.charge(sizeof(DeviceId)); !e) return e;
    auto id = buffered_device_id(std::move(item));
    if (!id) return fail(id.error());
    ids.push_back(*id);
    return {};
  });
  if (!read) return fail(read.error());
  return ids;
}

JsonResult<TrustedDeviceCommand> command_bare(size_t index) {
  if (index == 0) return TrustedDeviceCommand(trusted_device_command::List{});
  if (index == 1) return TrustedDeviceCommand(trusted_device_command::Clear{});
  return fail(unit_where_newtype());
}
TrustedDeviceCommand command_with_ids(size_t index, std::vector<DeviceId> ids) {
  if (index == 2) return trusted_device_command::Remove{std::move(ids)};
  return trusted_device_command::Renew{std::move(ids)};
}

JsonResult<TrustedDeviceReply> read_json_reply(JsonTextReader& r) {
  return read_json_external<TrustedDeviceReply>(
      r, kTrustedDeviceReplyNames,
      [&](size_t i) -> JsonResult<TrustedDeviceReply> {
        if (i == 0) {
          if (auto e = qj::read_json_null(r); !e) return fail(e.error());
          return TrustedDeviceReply(trusted_device_reply::Done{});
        }
        auto s = qj::read_json_string(r);
        if (!s) return fail(s.error());
        return TrustedDeviceReply(trusted_device_reply::Devices{std::move(*s)});
      },
      [](size_t i) -> JsonResult<TrustedDeviceReply> {
        if (i == 0) return TrustedDeviceReply(trusted_device_reply::Done{});
        return fail(unit_where_newtype());
      });
}
JsonResult<TrustedDeviceReply> buffered_reply(BufferedValue v) {
  return read_buffered_external<TrustedDeviceReply>(
      std::move(v), kTrustedDeviceReplyNames,
      [](size_t i, BufferedValue p) -> JsonResult<TrustedDeviceReply> {
        if (i == 0) {
          if (auto e = buffered_unit_payload(p); !e) return fail(e.error());
          return TrustedDeviceReply(trusted_device_reply::Done{});
        }
        auto s = qj::read_buffered_string(std::move(p));
        if (!s) return fail(s.error());
        return TrustedDeviceReply(trusted_device_reply::Devices{std::move(*s)});
      },
      [](size_t i) -> JsonResult<TrustedDeviceReply> {
        if (i == 0) return TrustedDeviceReply(trusted_device_reply::Done{});
        return fail(unit_where_newtype());
      });
}

template <>
struct Content<TrustedDeviceCommand> {
  static JsonResult<TrustedDeviceCommand> text(JsonTextReader& r) {
    return read_json_external<TrustedDeviceCommand>(
        r, kTrustedDeviceCommandNames,
        [&](size_t i) -> JsonResult<TrustedDeviceCommand> {
          if (i < 2) {
            if (auto e = qj::read_json_null(r); !e) return fail(e.error());
            return command_bare(i);
          }
          auto ids = read_json_device_id_list(r);
          if (!ids) return fail(ids.error());
          return command_with_ids(i, std::move(*ids));
        },
        command_bare);
  }
  static JsonResult<TrustedDeviceCommand> buffered(BufferedValue v) {
    return read_buffered_external<TrustedDeviceCommand>(
        std::move(v), kTrustedDeviceCommandNames,
        [](size_t i, BufferedValue p) -> JsonResult<TrustedDeviceCommand> {
          if (i < 2) {
            if (auto e = buffered_unit_payload(p); !e) return fail(e.error());
            return command_bare(i);
          }
          auto ids = buffered_device_id_list(std::move(p));
          if (!ids) return fail(ids.error());
          return command_with_ids(i, std::move(*ids));
        },
        command_bare);
  }
};

template <>
struct Content<Outcome<TrustedDeviceReply>> {
  using O = Outcome<TrustedDeviceReply>;
  static JsonResult<O> text(JsonTextReader& r) {
    return read_json_external<O>(
        r, kResultNames,
        [&](size_t i) -> JsonResult<O> {
          if (i == 0) {
            auto reply = read_json_reply(r);
            if (!reply) return fail(reply.error());
            return O(std::move(*reply));
          }
          auto s = qj::read_json_string(r);
          if (!s) return fail(s.error());
          return O(tl::unexpected(std::move(*s)));
        },
        [](size_t) -> JsonResult<O> { return fail(unit_where_newtype()); });
  }
  static JsonResult<O> buffered(BufferedValue v) {
    return read_buffered_external<O>(
        std::move(v), kResultNames,
        [](size_t i, BufferedValue p) -> JsonResult<O> {
          if (i == 0) {
            auto reply = buffered_reply(std::move(p));
            if (!reply) return fail(reply.error());
            return O(std::move(*reply));
          }
          auto s = qj::read_buffered_string(std::move(p));
          if (!s) return fail(s.error());
          return O(tl::unexpected(std::move(*s)));
        },
        [](size_t) -> JsonResult<O> { return fail(unit_where_newtype()); });
  }
};

// ---- the message ------------------------------------------------------------------------------

// A kind's content through its named reader where it has one, else by its type's rule.
template <class T>
JsonResult<T> content_text(JsonTextReader& r) {
  if constexpr (std::is_same_v<T, FS>) {
    return read_json_fs(r);
  } else if constexpr (std::is_same_v<T, DataKeyboard>) {
    return read_json_data_keyboard(r);
  } else if constexpr (std::is_same_v<T, DataMouse>) {
    return read_json_data_mouse(r);
  } else if constexpr (std::is_same_v<T, DataControl>) {
    return read_json_data_control(r);
  } else if constexpr (std::is_same_v<T, DataPortableService>) {
    return read_json_data_portable_service(r);
  } else if constexpr (std::is_same_v<T, TrustedDeviceCommand>) {
    return read_json_trusted_device_command(r);
  } else if constexpr (std::is_same_v<T, Outcome<TrustedDeviceReply>>) {
    return read_json_trusted_device_response(r);
  } else {
    return Content<T>::text(r);
  }
}

template <class T>
JsonResult<T> content_buffered(BufferedValue v) {
  if constexpr (std::is_same_v<T, FS>) {
    return read_buffered_fs(std::move(v));
  } else {
    return Content<T>::buffered(std::move(v));
  }
}

template <class Kind>
JsonResult<Data> kind_text(JsonTextReader& r) {
  if constexpr (IsUnitKind<Kind>::value) {
    if (auto e = qj::read_json_unit(r, "Data", kDataKindNames[Kind::kIndex]); !e) return fail(e.error());
    return Data(Kind{});
  } else {
    auto v = content_text<typename Kind::Content>(r);
    if (!v) return fail(v.error());
    return Data(Kind{std::move(*v)});
  }
}

template <class Kind>
JsonResult<Data> kind_buffered(BufferedValue v) {
  if constexpr (IsUnitKind<Kind>::value) {
    if (auto e = buffered_unit(v, "Data", kDataKindNames[Kind::kIndex]); !e) return fail(e.error());
    return Data(Kind{});
  } else {
    auto c = content_buffered<typename Kind::Content>(std::move(v));
    if (!c) return fail(c.error());
    return Data(Kind{std::move(*c)});
  }
}

template <class Kind>
std::optional<Data> kind_without() {
  if constexpr (IsUnitKind<Kind>::value) {
    return Data(Kind{});
  } else if constexpr (IsOptional<typename Kind::Content>::value) {
    return Data(Kind{});
  } else {
    return std::nullopt;
  }
}

struct KindEntry {
  JsonResult<Data> (*text)(JsonTextReader&);
  JsonResult<Data> (*buffered)(BufferedValue);
  std::optional<Data> (*without)();
};

template <size_t... I>
constexpr std::array<KindEntry, sizeof...(I)> make_kind_table(std::index_sequence<I...>) {
  return {KindEntry{&kind_text<std::variant_alternative_t<I, Data>>,
                    &kind_buffered<std::variant_alternative_t<I, Data>>,
                    &kind_without<std::variant_alternative_t<I, Data>>}...};
}
constexpr auto kKindTable = make_kind_table(std::make_index_sequence<kDataKindCount>{});

const TaggedEnum kDataEnum{"Data", kDataKindNames};

}  // namespace

JsonResult<Data> read_json_data_content(size_t kind, JsonTextReader& r) {
  if (kind >= kDataKindCount) return fail(JsonReadError{"unknown kind"});
  return kKindTable[kind].text(r);
}

JsonResult<Data> read_buffered_data(size_t kind, BufferedValue content) {
  if (kind >= kDataKindCount) return fail(JsonReadError{"unknown kind"});
  return kKindTable[kind].buffered(std::move(content));
}

JsonResult<Data> read_data_message(std::string_view text) {
  JsonTextReader r(text);
  auto message = read_json_tagged<Data>(
      r, kDataEnum, [](JsonTextReader& rr, size_t k) { return read_json_data_content(k, rr); },
      [](BufferedValue v, size_t k) { return read_buffered_data(k, std::move(v)); },
      [](size_t k) { return kKindTable[k].without(); });
  if (!message) return message;
  if (r.peek_ws() >= 0) return fail(r.peek_error(qj::text::kTrailingCharacters));
  return message;
}

JsonResult<FS> read_json_fs(JsonTextReader& r) { return Content<FS>::text(r); }
JsonResult<FS> read_buffered_fs(BufferedValue v) { return Content<FS>::buffered(std::move(v)); }

JsonResult<Key> read_json_key(JsonTextReader& r) {
  return read_json_external<Key>(
      r, kKeyNames, [&](size_t i) { return key_payload_text(r, i); }, key_bare);
}
JsonResult<Key> read_buffered_key(BufferedValue v) {
  return read_buffered_external<Key>(std::move(v), kKeyNames, key_payload_buffered, key_bare);
}

JsonResult<MouseButton> read_json_mouse_button(JsonTextReader& r) {
  return read_json_external<MouseButton>(
      r, kMouseButtonNames,
      [&](size_t i) -> JsonResult<MouseButton> {
        if (auto e = qj::read_json_null(r); !e) return fail(e.error());
        return static_cast<MouseButton>(i);
      },
      [](size_t i) -> JsonResult<MouseButton> { return static_cast<MouseButton>(i); });
}

JsonResult<DataKeyboard> read_json_data_keyboard(JsonTextReader& r) { return Content<DataKeyboard>::text(r); }
JsonResult<DataMouse> read_json_data_mouse(JsonTextReader& r) { return Content<DataMouse>::text(r); }
JsonResult<DataControl> read_json_data_control(JsonTextReader& r) { return Content<DataControl>::text(r); }
JsonResult<DataPortableService> read_json_data_portable_service(JsonTextReader& r) {
  return Content<DataPortableService>::text(r);
}
JsonResult<TrustedDeviceCommand> read_json_trusted_device_command(JsonTextReader& r) {
  return Content<TrustedDeviceCommand>::text(r);
}
JsonResult<Outcome<TrustedDeviceReply>> read_json_trusted_device_response(JsonTextReader& r) {
  return Content<Outcome<TrustedDeviceReply>>::text(r);
}

}  // namespace libkestrine::ipc
