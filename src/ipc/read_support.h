#pragma once
// Building blocks shared by the readers of the catalogue: records, tuples and adjacently tagged
// enums, each in its text form (straight from the frame) and its buffered form (a content that
// came before its tag). Internal to the ipc module.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvb_common/json/buffered_value.h"
#include "qvb_common/json/json_reader.h"

namespace libkestrine::ipc::detail {

namespace qj = qvb_common::json;
using qj::BufferedValue;
using qj::JsonReadError;
using qj::JsonResult;
using qj::JsonTextReader;
using qj::close_container;
using qvb_common::fail;

inline std::optional<size_t> find_name(std::string_view name,
                                       std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

inline JsonResult<size_t> variant_index(std::string_view name,
                                        std::span<const std::string_view> names) {
  if (auto i = find_name(name, names)) return *i;
  return fail(qj::unknown_variant(name, names));
}

inline JsonResult<void> eof_or_invalid_type(JsonTextReader& r, int c,
                                            std::string_view expectation) {
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (c == '[' || c == '{') {
    // Naming a container costs a level, as reading it would.
    if (auto e = r.enter_nesting(); !e) return e;
    r.leave_nesting();
  }
  return fail(r.peek_invalid_type(expectation));
}

// A sequence whose elements read_element reads one after another.
template <class ReadElement>
JsonResult<void> read_array(JsonTextReader& r, ReadElement read_element) {
  const int c = r.peek_ws();
  if (c != '[') return eof_or_invalid_type(r, c, "a sequence");
  if (auto e = r.enter_nesting(); !e) return e;
  r.eat();
  auto inner = [&]() -> JsonResult<void> {
    bool first = true;
    while (true) {
      auto has = r.next_element(first);
      if (!has) return fail(has.error());
      if (!*has) return {};
      if (auto e = read_element(); !e) return e;
    }
  }();
  return close_container(r, std::move(inner), true);
}

// "null" at the reading point: consumed, true. Anything else: untouched, false.
inline JsonResult<bool> take_null(JsonTextReader& r) {
  if (r.peek_ws() != 'n') return false;
  r.eat();
  if (auto e = r.parse_ident("ull"); !e) return fail(e.error());
  return true;
}

// Optional content in text: null is absent.
template <class Read>
auto read_json_opt(JsonTextReader& r, Read read)
    -> JsonResult<std::optional<typename decltype(read(r))::value_type>> {
  using T = typename decltype(read(r))::value_type;
  auto is_null = take_null(r);
  if (!is_null) return fail(is_null.error());
  if (*is_null) return std::optional<T>();
  auto v = read(r);
  if (!v) return fail(v.error());
  return std::optional<T>(std::move(*v));
}

// ---- records ----------------------------------------------------------------------------------

// The members of an object, after its "{": matched by exact name, each at most once, unknown
// ones skipped; read_member(index) stands after the colon. With require_all, the first absent
// member in declaration order is the error.
// index_of(name) gives a member's position, or nothing for an undeclared name.
template <class ReadMember, class IndexOf>
JsonResult<void> read_record_members(JsonTextReader& r, std::span<const std::string_view> names,
                                     ReadMember read_member, bool require_all, IndexOf index_of) {
  std::vector<bool> seen(names.size());
  bool first = true;
  while (true) {
    auto key = r.next_key(first);
    if (!key) return fail(key.error());
    if (!*key) break;
    std::optional<size_t> index = index_of(std::string_view(**key));
    if (!index) {
      if (auto e = r.object_colon(); !e) return e;
      if (auto e = r.skip_value(); !e) return e;
      continue;
    }
    if (seen[*index]) return fail(qj::duplicate_field(names[*index]));
    seen[*index] = true;
    if (auto e = r.object_colon(); !e) return e;
    if (auto e = read_member(*index); !e) return e;
  }
  if (require_all) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (!seen[i]) return fail(qj::missing_field(names[i]));
    }
  }
  return {};
}

template <class ReadMember>
JsonResult<void> read_record_members(JsonTextReader& r, std::span<const std::string_view> names,
                                     ReadMember read_member, bool require_all) {
  return read_record_members(r, names, read_member, require_all,
                             [names](std::string_view name) { return find_name(name, names); });
}

// A record from text: an object only, every member required.
template <class ReadMember>
JsonResult<void> read_json_record(JsonTextReader& r, std::string_view expectation,
                                  std::span<const std::string_view> names,
                                  ReadMember read_member) {
  const int c = r.peek_ws();
  if (c != '{') return eof_or_invalid_type(r, c, expectation);
  if (auto e = r.enter_nesting(); !e) return e;
  r.eat();
  return close_container(r, read_record_members(r, names, read_member, true), false);
}

// The members of a buffered object, with the same rules as read_record_members.
template <class ReadMember, class IndexOf>
JsonResult<void> read_buffered_members(BufferedValue& v, std::span<const std::string_view> names,
                                       ReadMember read_member, bool require_all, IndexOf index_of) {
  std::vector<bool> seen(names.size());
  auto read = v.each_member([&](std::string key, BufferedValue value) -> JsonResult<void> {
    std::optional<size_t> index = index_of(std::string_view(key));
    if (!index) return {};
    if (seen[*index]) return fail(qj::duplicate_field(names[*index]));
    seen[*index] = true;
    return read_member(*index, std::move(value));
  });
  if (!read) return read;
  if (require_all) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (!seen[i]) return fail(qj::missing_field(names[i]));
    }
  }
  return {};
}

template <class ReadMember>
JsonResult<void> read_buffered_members(BufferedValue& v, std::span<const std::string_view> names,
                                       ReadMember read_member, bool require_all) {
  return read_buffered_members(v, names, read_member, require_all,
                               [names](std::string_view name) { return find_name(name, names); });
}

// A record from a buffered value: an object only, every member required.
template <class ReadMember>
JsonResult<void> read_buffered_record(BufferedValue v, std::string_view expectation,
                                      std::span<const std::string_view> names,
                                      ReadMember read_member) {
  if (v.kind != BufferedValue::Kind::Object) {
    return fail(qj::invalid_type(qj::describe_buffered(v), expectation));
  }
  return read_buffered_members(v, names, read_member, true);
}

// ---- record members by type ------------------------------------------------------------------

// Each reads one member's value into out, which is left alone on failure. Record members are
// plain u64, not counts.
template <class T, class R>
JsonResult<void> assign(T& out, JsonResult<R> v) {
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}
inline JsonResult<void> read_member(JsonTextReader& r, int32_t& out) { return assign(out, qj::read_json_i32(r)); }
inline JsonResult<void> read_member(JsonTextReader& r, uint32_t& out) { return assign(out, qj::read_json_u32(r)); }
inline JsonResult<void> read_member(JsonTextReader& r, uint64_t& out) { return assign(out, qj::read_json_u64(r)); }
inline JsonResult<void> read_member(JsonTextReader& r, bool& out) { return assign(out, qj::read_json_bool(r)); }
inline JsonResult<void> read_member(JsonTextReader& r, std::string& out) { return assign(out, qj::read_json_string(r)); }
inline JsonResult<void> buffered_member(BufferedValue v, int32_t& out) { return assign(out, qj::read_buffered_i32(std::move(v))); }
inline JsonResult<void> buffered_member(BufferedValue v, uint32_t& out) { return assign(out, qj::read_buffered_u32(std::move(v))); }
inline JsonResult<void> buffered_member(BufferedValue v, uint64_t& out) { return assign(out, qj::read_buffered_u64(std::move(v))); }
inline JsonResult<void> buffered_member(BufferedValue v, bool& out) { return assign(out, qj::read_buffered_bool(std::move(v))); }
inline JsonResult<void> buffered_member(BufferedValue v, std::string& out) { return assign(out, qj::read_buffered_string(std::move(v))); }

// ---- tuples -----------------------------------------------------------------------------------

// The codec's element reader of a scalar type (nothing at the closing bracket), for the elements
// of tuples and array-form records; nullptr for a type without one.
template <class T>
inline constexpr std::nullptr_t kSeqReader = nullptr;
template <>
inline constexpr auto kSeqReader<std::string> = &qj::read_json_seq_string;
template <>
inline constexpr auto kSeqReader<std::optional<std::string>> = &qj::read_json_seq_opt_string;
template <>
inline constexpr auto kSeqReader<int64_t> = &qj::read_json_seq_i64;
template <>
inline constexpr auto kSeqReader<int32_t> = &qj::read_json_seq_i32;
template <>
inline constexpr auto kSeqReader<uint32_t> = &qj::read_json_seq_u32;
template <>
inline constexpr auto kSeqReader<float> = &qj::read_json_seq_float32;
template <>
inline constexpr auto kSeqReader<bool> = &qj::read_json_seq_bool;
template <>
inline constexpr auto kSeqReader<qj::Bytes> = &qj::read_json_seq_bytes;

template <class T>
concept HasSeqReader = !std::is_same_v<std::remove_cv_t<decltype(kSeqReader<T>)>, std::nullptr_t>;

// Inside an open array: the next element of a tuple, or the short-length error with the count
// read so far.
class TupleElements {
 public:
  TupleElements(JsonTextReader& r, std::string_view length_expectation)
      : r_(r), length_expectation_(length_expectation) {}

  // An element of a type without an element reader of its own, read by `read`.
  template <class Read>
  auto next(Read read) -> decltype(read(std::declval<JsonTextReader&>())) {
    auto has = r_.next_element(first_);
    if (!has) return fail(has.error());
    if (!*has) return fail(qj::invalid_length(count_, length_expectation_));
    ++count_;
    return read(r_);
  }

  // An element of a scalar type, by the codec's element reader of that type.
  template <HasSeqReader T>
  JsonResult<T> take() {
    auto element = kSeqReader<T>(r_, first_);
    if (!element) return fail(element.error());
    if (!*element) return fail(qj::invalid_length(count_, length_expectation_));
    ++count_;
    return std::move(**element);
  }

 private:
  JsonTextReader& r_;
  std::string_view length_expectation_;
  bool first_ = true;
  size_t count_ = 0;
};

// A tuple from text: an array only; body reads the elements through TupleElements; more
// elements than it reads fail with "trailing characters".
template <class T, class Body>
JsonResult<T> read_json_tuple(JsonTextReader& r, std::string_view expectation,
                              std::string_view length_expectation, Body body) {
  const int c = r.peek_ws();
  if (c != '[') {
    auto e = eof_or_invalid_type(r, c, expectation);
    return fail(e.error());
  }
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  TupleElements elements(r, length_expectation);
  JsonResult<T> inner = body(elements);
  return close_container(r, std::move(inner), true);
}

// A tuple from a buffered value: an array of exactly n elements.
inline JsonResult<std::vector<BufferedValue>> buffered_tuple(BufferedValue v, size_t n,
                                                             std::string_view expectation,
                                                             std::string_view length_expectation) {
  if (v.kind != BufferedValue::Kind::Array) {
    return fail(qj::invalid_type(qj::describe_buffered(v), expectation));
  }
  if (v.size() < n) return fail(qj::invalid_length(v.size(), length_expectation));
  if (v.size() > n) {
    return fail(qj::invalid_length(
        v.size(), std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence")));
  }
  return v.items();
}

// ---- adjacently tagged enums ------------------------------------------------------------------

struct TaggedEnum {
  std::string_view name;  // as the errors name it: "DataMouse", "Data", "FS"
  std::span<const std::string_view> variants;
  std::string expectation() const { return "adjacently tagged enum " + std::string(name); }
};

// The tag after "t" in text: the colon, then a name or a one-member object {"Name":null}.
inline JsonResult<size_t> read_json_tag_member(JsonTextReader& r, const TaggedEnum& e) {
  if (auto c = r.object_colon(); !c) return fail(c.error());
  int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (c == '"') {
    r.eat();
    auto name = r.parse_string_body();
    if (!name) return fail(name.error());
    auto index = variant_index(*name, e.variants);
    if (!index) return fail(r.fix_position(index.error()));
    return *index;
  }
  if (c != '{') return fail(r.peek_error(qj::text::kExpectedValue));
  if (auto d = r.enter_nesting(); !d) return fail(d.error());
  r.eat();
  c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (c != '"') {
    if (c == '}') return fail(r.peek_error(qj::text::kExpectedValue));
    return fail(r.peek_invalid_type("variant identifier"));
  }
  r.eat();
  auto name = r.parse_string_body();
  if (!name) return fail(name.error());
  auto index = variant_index(*name, e.variants);
  if (!index) return fail(r.fix_position(index.error()));
  if (auto d = r.object_colon(); !d) return fail(d.error());
  if (auto d = qj::read_json_null(r); !d) return fail(d.error());
  r.leave_nesting();
  c = r.peek_ws();
  if (c == '}') {
    r.eat();
    return *index;
  }
  if (c < 0) return fail(r.peek_error(qj::text::kEofObject));
  return fail(r.peek_error(qj::text::kExpectedValue));
}

// The tag element of the array form in text: a name as a string only.
inline JsonResult<size_t> read_json_variant_name(JsonTextReader& r,
                                                 std::span<const std::string_view> names) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (c != '"') {
    auto e = eof_or_invalid_type(r, c, "variant identifier");
    return fail(e.error());
  }
  r.eat();
  auto name = r.parse_string_body();
  if (!name) return fail(name.error());
  auto index = variant_index(*name, names);
  if (!index) return fail(r.fix_position(index.error()));
  return *index;
}

enum class KeyKind { Tag, Content, Other, End };

// The next member name of an envelope object, classified.
inline JsonResult<KeyKind> next_tag_or_content_key(JsonTextReader& r, bool& first) {
  auto key = r.next_key(first);
  if (!key) return fail(key.error());
  if (!*key) return KeyKind::End;
  if (**key == "t") return KeyKind::Tag;
  if (**key == "c") return KeyKind::Content;
  return KeyKind::Other;
}

// Skips other members; stops at "t", "c" or the end of the object.
inline JsonResult<KeyKind> next_relevant_key(JsonTextReader& r, bool& first) {
  while (true) {
    auto k = next_tag_or_content_key(r, first);
    if (!k) return k;
    if (*k != KeyKind::Other) return k;
    if (auto e = r.object_colon(); !e) return fail(e.error());
    if (auto e = r.skip_value(); !e) return fail(e.error());
  }
}

// The family rules for an adjacently tagged enum read from text.
//   content_text(r, index)       -> JsonResult<T>: the content of a variant, from the text
//   content_buffered(v, index)   -> JsonResult<T>: the same from a captured value
//   without_content(index)       -> std::optional<T>: the value when "c" is absent, if allowed
template <class T, class Text, class Buffered, class Without>
JsonResult<T> read_json_tagged(JsonTextReader& r, const TaggedEnum& e, Text content_text,
                               Buffered content_buffered, Without without_content) {
  const int c = r.peek_ws();
  if (c != '[' && c != '{') {
    auto err = eof_or_invalid_type(r, c, e.expectation());
    return fail(err.error());
  }
  if (auto d = r.enter_nesting(); !d) return fail(d.error());
  r.eat();
  if (c == '[') {
    auto inner = [&]() -> JsonResult<T> {
      int p = r.peek_ws();
      if (p < 0) return fail(r.peek_error(qj::text::kEofList));
      if (p == ']') return fail(qj::invalid_length(0, e.expectation()));
      auto index = read_json_variant_name(r, e.variants);
      if (!index) return fail(index.error());
      p = r.peek_ws();
      if (p < 0) return fail(r.peek_error(qj::text::kEofList));
      if (p == ']') return fail(qj::invalid_length(1, e.expectation()));
      if (p != ',') return fail(r.peek_error(qj::text::kExpectedListCommaOrEnd));
      r.eat();
      p = r.peek_ws();
      if (p < 0) return fail(r.peek_error(qj::text::kEofValue));
      if (p == ']') return fail(r.peek_error(qj::text::kTrailingComma));
      return content_text(r, *index);
    }();
    return close_container(r, std::move(inner), true);
  }
  auto inner = [&]() -> JsonResult<T> {
    bool first = true;
    auto k = next_relevant_key(r, first);
    if (!k) return fail(k.error());
    std::optional<T> value;
    if (*k == KeyKind::End) return fail(qj::missing_field("t"));
    if (*k == KeyKind::Tag) {
      auto index = read_json_tag_member(r, e);
      if (!index) return fail(index.error());
      k = next_relevant_key(r, first);
      if (!k) return fail(k.error());
      if (*k == KeyKind::Tag) return fail(qj::duplicate_field("t"));
      if (*k == KeyKind::End) {
        if (auto v = without_content(*index)) return std::move(*v);
        return fail(qj::missing_field("c"));
      }
      if (auto col = r.object_colon(); !col) return fail(col.error());
      auto v = content_text(r, *index);
      if (!v) return fail(v.error());
      value.emplace(std::move(*v));
    } else {
      auto captured = qj::buffer_json_value(r);
      if (!captured) return fail(captured.error());
      k = next_relevant_key(r, first);
      if (!k) return fail(k.error());
      if (*k == KeyKind::Content) return fail(qj::duplicate_field("c"));
      if (*k == KeyKind::End) return fail(qj::missing_field("t"));
      auto index = read_json_tag_member(r, e);
      if (!index) return fail(index.error());
      auto v = content_buffered(std::move(*captured), *index);
      if (!v) return fail(r.fix_position(v.error()));
      value.emplace(std::move(*v));
    }
    k = next_relevant_key(r, first);
    if (!k) return fail(k.error());
    if (*k == KeyKind::Tag) return fail(qj::duplicate_field("t"));
    if (*k == KeyKind::Content) return fail(qj::duplicate_field("c"));
    return std::move(*value);
  }();
  return close_container(r, std::move(inner), false);
}

// The tag of the keyed form in a buffered value: a name, or {"Name":null} ({} standing for null).
inline JsonResult<size_t> read_buffered_tag(BufferedValue v,
                                            std::span<const std::string_view> names) {
  if (v.kind == BufferedValue::Kind::String) return variant_index(v.s, names);
  if (v.kind != BufferedValue::Kind::Object) {
    return fail(qj::invalid_type(qj::describe_buffered(v), "string or map"));
  }
  if (v.size() != 1) return fail(qj::invalid_value("map", "map with a single key"));
  const auto members = v.members(1);
  auto index = variant_index(members[0].first, names);
  if (!index) return index;
  const BufferedValue& value = members[0].second;
  const bool unit = value.kind == BufferedValue::Kind::Null ||
                    (value.kind == BufferedValue::Kind::Object && value.size() == 0);
  if (!unit) return fail(qj::invalid_type(qj::describe_buffered(value), "unit"));
  return index;
}

// The tag of the tuple form in a buffered value: a name or an index.
inline JsonResult<size_t> read_buffered_variant_identifier(
    BufferedValue v, std::span<const std::string_view> names) {
  if (v.kind == BufferedValue::Kind::String) return variant_index(v.s, names);
  if (v.kind == BufferedValue::Kind::Unsigned) {
    if (v.u < names.size()) return static_cast<size_t>(v.u);
    return fail(qj::invalid_value(qj::describe_buffered(v),
                                  "variant index 0 <= i < " + std::to_string(names.size())));
  }
  return fail(qj::invalid_type(qj::describe_buffered(v), "variant identifier"));
}

// The family rules for an adjacently tagged enum held whole in a buffered value.
template <class T, class Buffered, class Without>
JsonResult<T> read_buffered_tagged(BufferedValue v, const TaggedEnum& e, Buffered content_buffered,
                                   Without without_content) {
  if (v.kind == BufferedValue::Kind::Array) {
    const size_t n = v.size();
    if (n < 2) return fail(qj::invalid_length(n, e.expectation()));
    auto first_two = v.items(2);
    auto index = read_buffered_variant_identifier(std::move(first_two[0]), e.variants);
    if (!index) return fail(index.error());
    auto value = content_buffered(std::move(first_two[1]), *index);
    if (!value) return value;
    if (n > 2) return fail(qj::invalid_length(n, "2 elements in sequence"));
    return value;
  }
  if (v.kind != BufferedValue::Kind::Object) {
    return fail(qj::invalid_type(qj::describe_buffered(v), e.expectation()));
  }
  std::optional<size_t> index;
  std::optional<BufferedValue> held;
  std::optional<T> value;
  bool content_seen = false;
  auto read = v.each_member([&](std::string key, BufferedValue member) -> JsonResult<void> {
    if (key == "t") {
      if (index) return fail(qj::duplicate_field("t"));
      auto i = read_buffered_tag(std::move(member), e.variants);
      if (!i) return fail(i.error());
      index = *i;
      if (held) {
        auto decoded = content_buffered(std::move(*held), *index);
        if (!decoded) return fail(decoded.error());
        value.emplace(std::move(*decoded));
        held.reset();
      }
    } else if (key == "c") {
      if (content_seen) return fail(qj::duplicate_field("c"));
      content_seen = true;
      if (index) {
        auto decoded = content_buffered(std::move(member), *index);
        if (!decoded) return fail(decoded.error());
        value.emplace(std::move(*decoded));
      } else {
        held.emplace(std::move(member));
      }
    }
    return {};
  });
  if (!read) return fail(read.error());
  if (!index) return fail(qj::missing_field("t"));
  if (value) return std::move(*value);
  if (auto w = without_content(*index)) return std::move(*w);
  return fail(qj::missing_field("c"));
}

}  // namespace libkestrine::ipc::detail
