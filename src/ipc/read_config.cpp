#include "ipc/read_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ipc/read_support.h"
#include "ipc/record_fields.h"

namespace libkestrine::ipc {

namespace {

using namespace detail;
// Joined by the members of this file's own records.
using detail::buffered_member;
using detail::read_member;

constexpr std::string_view kPair = "a tuple of size 2";
constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

// What a decoded TOML array keeps per element: the node, sized for its largest kind, with its
// allocation and its slot; a table member adds its key and the tree node that holds it.
constexpr size_t kTomlElementCost =
    std::max({sizeof(toml::table), sizeof(toml::array), sizeof(toml::value<std::string>),
              sizeof(toml::value<toml::date_time>)}) +
    2 * sizeof(void*);
constexpr size_t kTomlMemberCost = kTomlElementCost + sizeof(toml::key) + 4 * sizeof(void*);

// A tolerant member falls back on a value it cannot read, but not past the decode budget: the
// message is refused then.
bool over_budget(const JsonResult<void>& read) {
  return !read && read.error().text == qj::kDecodeTooLarge;
}

template <class R>
constexpr std::string_view kExpectation = "";
template <>
constexpr std::string_view kExpectation<Config> = "struct Config";
template <>
constexpr std::string_view kExpectation<Config2> = "struct Config2";
template <>
constexpr std::string_view kExpectation<Socks5Server> = "struct Socks5Server";

// ---- the record family, from text -------------------------------------------------------------

// member(index) reads one member's value at the reading point; a tolerant member swallows its
// own failure.
// The position of a member of R by its exact name; nothing for any other name.
template <class R>
std::optional<size_t> config_member_index(std::string_view name) {
  size_t index = kFieldCount<R>;
  if constexpr (std::is_same_v<R, Config>) {
    index = config_field_index(name);
  } else if constexpr (std::is_same_v<R, Config2>) {
    index = config2_field_index(name);
  } else {
    index = find_name(name, kFieldNames<R>).value_or(kFieldCount<R>);
  }
  if (index == kFieldCount<R>) return std::nullopt;
  return index;
}

template <class R, class Member>
JsonResult<void> read_json_config_record(JsonTextReader& r, std::string_view expectation,
                                         std::span<const std::string_view> names, Member member) {
  const int c = r.peek_ws();
  if (c != '{' && c != '[') return eof_or_invalid_type(r, c, expectation);
  if (auto e = r.enter_nesting(); !e) return e;
  r.eat();
  if (c == '[') {
    auto inner = [&]() -> JsonResult<void> {
      bool first = true;
      for (size_t i = 0; i < names.size(); ++i) {
        auto has = r.next_element(first);
        if (!has) return fail(has.error());
        if (!*has) break;
        if (auto e = member(i); !e) return e;
      }
      return {};
    }();
    return close_container(r, std::move(inner), true);
  }
  return close_container(r, read_record_members(r, names, member, false, config_member_index<R>), false);
}

template <class Map>
auto to_ordered_map(Map&& m) {
  using Value = typename std::decay_t<Map>::mapped_type;
  return std::map<std::string, Value>(std::make_move_iterator(m.begin()),
                                      std::make_move_iterator(m.end()));
}

void set_key_pair(qvb_common::config::KeyPair& out, std::pair<Bytes, Bytes> pair) {
  out.secret_key.assign(pair.first.begin(), pair.first.end());
  out.public_key = std::move(pair.second);
}

// The members only configuration records have, beyond the scalars of read_support.h.
JsonResult<void> read_member(JsonTextReader& r, qvb_common::config::KeyPair& out) {
  auto pair = qj::read_json_bytes_pair(r);
  if (!pair) return fail(pair.error());
  set_key_pair(out, std::move(*pair));
  return {};
}
JsonResult<void> read_member(JsonTextReader& r, std::map<std::string, bool>& out) {
  auto map = qj::read_json_bool_map(r);
  if (!map) return fail(map.error());
  out = to_ordered_map(std::move(*map));
  return {};
}
JsonResult<void> read_member(JsonTextReader& r, std::map<std::string, std::string>& out) {
  auto map = qj::read_json_string_map(r);
  if (!map) return fail(map.error());
  out = to_ordered_map(std::move(*map));
  return {};
}

void note_fallback(std::vector<std::string>* fallbacks, std::string_view name) {
  if (fallbacks) fallbacks->emplace_back(name);
}

// A nested record's fallbacks are named "<member>.<its member>".
void note_nested_fallbacks(std::vector<std::string>* fallbacks, std::string_view member,
                           const std::vector<std::string>& nested) {
  for (const auto& name : nested) note_fallback(fallbacks, std::string(member) + "." + name);
}

// A tolerant member: a value it cannot read leaves the default and is noted.
template <class T>
JsonResult<void> read_config_member(JsonTextReader& r, T& out, std::string_view name,
                                    std::vector<std::string>* fallbacks) {
  auto read = read_member(r, out);
  if (over_budget(read)) return read;
  if (!read) {
    out = T{};
    note_fallback(fallbacks, name);
  }
  return {};
}

JsonResult<void> read_config_member(JsonTextReader& r, std::optional<TomlValue>& out,
                                    std::string_view, std::vector<std::string>*) {
  auto v = read_json_opt_toml_value(r);
  if (!v) return fail(v.error());
  if (*v) out = TomlValue::from_node(**v);
  return {};
}

JsonResult<void> read_config_member(JsonTextReader& r, std::optional<Socks5Server>& out,
                                    std::string_view name, std::vector<std::string>* fallbacks);

// A configuration record from text; the names of members that fell back go to `fallbacks`.
template <class R>
JsonResult<R> read_json_config_struct(JsonTextReader& r, std::vector<std::string>* fallbacks) {
  R v;
  auto done = read_json_config_record<R>(r, kExpectation<R>, kFieldNames<R>, [&](size_t i) {
    return with_field<R, JsonResult<void>>(
        i, [&](const auto& field) { return read_config_member(r, v.*field.member, field.name, fallbacks); });
  });
  if (!done) return fail(done.error());
  return v;
}

JsonResult<void> read_config_member(JsonTextReader& r, std::optional<Socks5Server>& out,
                                    std::string_view name, std::vector<std::string>* fallbacks) {
  auto is_null = take_null(r);
  if (!is_null) return fail(is_null.error());
  if (*is_null) {
    out.reset();
    return {};
  }
  std::vector<std::string> nested;
  auto server = read_json_config_struct<Socks5Server>(r, &nested);
  if (!server) return fail(server.error());
  out = std::move(*server);
  note_nested_fallbacks(fallbacks, name, nested);
  return {};
}

// ---- TOML values ----------------------------------------------------------------------------

// Only the characters of TOML datetimes reach the TOML parser, so the text cannot smuggle in
// other keys or tables.
std::unique_ptr<toml::node> parse_toml_datetime(std::string_view text) {
  if (text.empty() || text.size() > 64) return nullptr;
  for (char ch : text) {
    const bool ok = (ch >= '0' && ch <= '9') || ch == '-' || ch == ':' || ch == '.' || ch == '+' ||
                    ch == 'T' || ch == 't' || ch == 'Z' || ch == 'z' || ch == ' ';
    if (!ok) return nullptr;
  }
  try {
    toml::table t = toml::parse(std::string("v = ") + std::string(text));
    if (t.size() != 1) return nullptr;
    toml::node* n = t.get("v");
    if (!n) return nullptr;
    if (auto* dt = n->as_date_time()) return std::make_unique<toml::value<toml::date_time>>(dt->get());
    if (auto* d = n->as_date()) return std::make_unique<toml::value<toml::date>>(d->get());
    if (auto* tm = n->as_time()) return std::make_unique<toml::value<toml::time>>(tm->get());
  } catch (const toml::parse_error&) {
  }
  return nullptr;
}

JsonResult<std::unique_ptr<toml::node>> toml_from_number(const qj::JsonNumber& n) {
  switch (n.kind) {
    case qj::JsonNumber::Kind::Unsigned:
      if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail(JsonReadError{"u64 value was too large"});
      }
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<int64_t>>(static_cast<int64_t>(n.u)));
    case qj::JsonNumber::Kind::Signed:
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<int64_t>>(n.i));
    case qj::JsonNumber::Kind::Float: break;
  }
  return std::unique_ptr<toml::node>(std::make_unique<toml::value<double>>(n.f));
}

JsonResult<std::unique_ptr<toml::node>> read_toml_datetime_member(JsonTextReader& r) {
  if (auto e = r.object_colon(); !e) return fail(e.error());
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  if (c != '"') {
    auto e = eof_or_invalid_type(r, c, "string containing a datetime");
    return fail(e.error());
  }
  r.eat();
  auto s = r.parse_string_body();
  if (!s) return fail(s.error());
  auto dt = parse_toml_datetime(*s);
  if (!dt) return fail(r.fix_position(JsonReadError{"failed to parse datetime"}));
  // The object ends right after the marker member.
  const int d = r.peek_ws();
  if (d == '}') return dt;
  if (d < 0) return fail(r.peek_error(qj::text::kEofObject));
  if (d == ',') return fail(r.peek_error(qj::text::kTrailingComma));
  return fail(r.peek_error(qj::text::kTrailingCharacters));
}

JsonResult<std::unique_ptr<toml::node>> read_toml_object(JsonTextReader& r) {
  int c = r.peek_ws();
  if (c == '}') return std::unique_ptr<toml::node>(std::make_unique<toml::table>());
  if (c < 0) return fail(r.peek_error(qj::text::kEofObject));
  if (c != '"') return fail(r.peek_error(qj::text::kKeyMustBeString));
  bool first = true;
  auto key = qj::read_json_map_key(r, first);
  if (!key) return fail(key.error());
  if (**key == kDatetimeKey) return read_toml_datetime_member(r);
  auto table = std::make_unique<toml::table>();
  while (true) {
    if (auto e = r.object_colon(); !e) return fail(e.error());
    if (auto e = r.charge_decode(kTomlMemberCost); !e) return fail(e.error());
    auto value = read_json_toml_value(r);
    if (!value) return fail(value.error());
    table->insert(**key, std::move(**value));
    key = qj::read_json_map_key(r, first);
    if (!key) return fail(key.error());
    if (!*key) break;
    if (table->contains(**key)) {
      return fail(r.fix_position(JsonReadError{"duplicate key: `" + **key + "`"}));
    }
  }
  return std::unique_ptr<toml::node>(std::move(table));
}

}  // namespace

size_t config_field_index(std::string_view name) {
  return find_name(name, kFieldNames<Config>).value_or(kFieldCount<Config>);
}
size_t config2_field_index(std::string_view name) {
  return find_name(name, kFieldNames<Config2>).value_or(kFieldCount<Config2>);
}

bool ConfigFallbacks::config_fell_back(std::string_view member) const {
  return std::find(config.begin(), config.end(), member) != config.end();
}
bool ConfigFallbacks::config2_fell_back(std::string_view member) const {
  return std::find(config2.begin(), config2.end(), member) != config2.end();
}

JsonResult<std::unique_ptr<toml::node>> read_json_toml_value(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(qj::text::kEofValue));
  switch (c) {
    case '"': {
      auto s = qj::read_json_string(r);
      if (!s) return fail(s.error());
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<std::string>>(std::move(*s)));
    }
    case 't':
    case 'f': {
      auto b = qj::read_json_bool(r);
      if (!b) return fail(b.error());
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<bool>>(*b));
    }
    case 'n': {
      auto e = r.peek_invalid_type("any valid TOML value");
      return fail(e);
    }
    case '[': {
      if (auto e = r.enter_nesting(); !e) return fail(e.error());
      r.eat();
      auto inner = [&]() -> JsonResult<std::unique_ptr<toml::node>> {
        auto array = std::make_unique<toml::array>();
        bool first = true;
        while (true) {
          auto has = r.next_element(first);
          if (!has) return fail(has.error());
          if (!*has) break;
          if (auto e = r.charge_decode(kTomlElementCost); !e) return fail(e.error());
          auto v = read_json_toml_value(r);
          if (!v) return fail(v.error());
          array->push_back(std::move(**v));
        }
        return std::unique_ptr<toml::node>(std::move(array));
      }();
      return close_container(r, std::move(inner), true);
    }
    case '{': {
      if (auto e = r.enter_nesting(); !e) return fail(e.error());
      r.eat();
      return close_container(r, read_toml_object(r), false);
    }
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto n = r.parse_number();
    if (!n) return fail(n.error());
    auto v = toml_from_number(*n);
    if (!v) return fail(r.fix_position(v.error()));
    return v;
  }
  return fail(r.peek_error(qj::text::kExpectedValue));
}

JsonResult<std::shared_ptr<const toml::node>> read_json_opt_toml_value(JsonTextReader& r) {
  auto is_null = take_null(r);
  if (!is_null) return fail(is_null.error());
  if (*is_null) return std::shared_ptr<const toml::node>();
  auto v = read_json_toml_value(r);
  if (!v) return fail(v.error());
  return std::shared_ptr<const toml::node>(std::move(*v));
}

JsonResult<std::optional<Socks5Server>> read_json_socks5_server(JsonTextReader& r,
                                                                std::vector<std::string>* fallbacks) {
  std::optional<Socks5Server> server;
  if (auto read = read_config_member(r, server, "socks", fallbacks); !read) return fail(read.error());
  return server;
}

JsonResult<std::optional<ConfigPair>> read_json_sync_config(JsonTextReader& r) {
  auto is_null = take_null(r);
  if (!is_null) return fail(is_null.error());
  if (*is_null) return std::optional<ConfigPair>();
  return read_json_tuple<std::optional<ConfigPair>>(
      r, kPair, kPair, [&](TupleElements& el) -> JsonResult<std::optional<ConfigPair>> {
        ConfigPair pair;
        auto config = el.next([&](JsonTextReader& rr) {
          return read_json_config_struct<Config>(rr, &pair.fallbacks.config);
        });
        if (!config) return fail(config.error());
        pair.config = std::move(*config);
        auto config2 = el.next([&](JsonTextReader& rr) {
          return read_json_config_struct<Config2>(rr, &pair.fallbacks.config2);
        });
        if (!config2) return fail(config2.error());
        pair.config2 = std::move(*config2);
        return std::optional<ConfigPair>(std::move(pair));
      });
}

JsonResult<std::optional<SocksWsContent>> read_json_socks_ws(JsonTextReader& r) {
  auto is_null = take_null(r);
  if (!is_null) return fail(is_null.error());
  if (*is_null) return std::optional<SocksWsContent>();
  return read_json_tuple<std::optional<SocksWsContent>>(
      r, kPair, kPair, [&](TupleElements& el) -> JsonResult<std::optional<SocksWsContent>> {
        auto server = el.next([](JsonTextReader& rr) { return read_json_socks5_server(rr); });
        if (!server) return fail(server.error());
        auto text = el.take<std::string>();
        if (!text) return fail(text.error());
        return std::optional<SocksWsContent>(SocksWsContent(std::move(*server), std::move(*text)));
      });
}

// ---- buffered ---------------------------------------------------------------------------------

namespace {

template <class R, class Member>
JsonResult<void> read_buffered_config_record(BufferedValue v, std::string_view expectation,
                                             std::span<const std::string_view> names,
                                             Member member) {
  if (v.kind == BufferedValue::Kind::Array) {
    const size_t n = v.size();
    auto items = v.items(names.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (auto e = member(i, std::move(items[i])); !e) return e;
    }
    if (n > names.size()) {
      return fail(qj::invalid_length(n, std::to_string(names.size()) + " elements in sequence"));
    }
    return {};
  }
  if (v.kind != BufferedValue::Kind::Object) {
    return fail(qj::invalid_type(qj::describe_buffered(v), expectation));
  }
  return read_buffered_members(v, names, member, false, config_member_index<R>);
}

JsonResult<void> buffered_member(BufferedValue v, qvb_common::config::KeyPair& out) {
  auto pair = read_buffered_key_pair(std::move(v));
  if (!pair) return fail(pair.error());
  set_key_pair(out, std::move(*pair));
  return {};
}
JsonResult<void> buffered_member(BufferedValue v, std::map<std::string, bool>& out) {
  auto map = read_buffered_bool_map(std::move(v));
  if (!map) return fail(map.error());
  out = to_ordered_map(std::move(*map));
  return {};
}
JsonResult<void> buffered_member(BufferedValue v, std::map<std::string, std::string>& out) {
  auto map = read_buffered_string_map(std::move(v));
  if (!map) return fail(map.error());
  out = to_ordered_map(std::move(*map));
  return {};
}

template <class T>
JsonResult<void> buffered_config_member(BufferedValue v, T& out, std::string_view name,
                                        std::vector<std::string>* fallbacks) {
  auto read = buffered_member(std::move(v), out);
  if (over_budget(read)) return read;
  if (!read) {
    out = T{};
    note_fallback(fallbacks, name);
  }
  return {};
}

JsonResult<void> buffered_config_member(BufferedValue v, std::optional<TomlValue>& out,
                                        std::string_view, std::vector<std::string>*) {
  if (v.kind == BufferedValue::Kind::Null) return {};
  auto node = read_buffered_toml_value(std::move(v));
  if (!node) return fail(node.error());
  out = TomlValue::from_node(**node);
  return {};
}

JsonResult<void> buffered_config_member(BufferedValue v, std::optional<Socks5Server>& out,
                                        std::string_view name, std::vector<std::string>* fallbacks) {
  if (v.kind == BufferedValue::Kind::Null) {
    out.reset();
    return {};
  }
  std::vector<std::string> nested;
  auto server = read_buffered_socks5_server(std::move(v), &nested);
  if (!server) return fail(server.error());
  out = std::move(*server);
  note_nested_fallbacks(fallbacks, name, nested);
  return {};
}

template <class R>
JsonResult<R> read_buffered_config_struct(BufferedValue v, std::vector<std::string>* fallbacks) {
  R out;
  auto done = read_buffered_config_record<R>(
      std::move(v), kExpectation<R>, kFieldNames<R>, [&](size_t i, BufferedValue m) {
        return with_field<R, JsonResult<void>>(i, [&](const auto& field) {
          return buffered_config_member(std::move(m), out.*field.member, field.name, fallbacks);
        });
      });
  if (!done) return fail(done.error());
  return out;
}

template <class V, class Read>
JsonResult<std::unordered_map<std::string, V>> buffered_map(BufferedValue v, Read read) {
  if (v.kind != BufferedValue::Kind::Object) {
    return fail(qj::invalid_type(qj::describe_buffered(v), "a map"));
  }
  std::unordered_map<std::string, V> map;
  auto done = v.each_member([&](std::string key, BufferedValue value) -> JsonResult<void> {
    auto x = read(std::move(value));
    if (!x) return fail(x.error());
    if (auto e = v.charge(qj::kMapEntryCost<std::string, V>); !e) return e;
    map.insert_or_assign(std::move(key), std::move(*x));
    return {};
  });
  if (!done) return fail(done.error());
  return map;
}

}  // namespace

JsonResult<std::pair<Bytes, Bytes>> read_buffered_key_pair(BufferedValue v) {
  auto items = buffered_tuple(std::move(v), 2, kPair, kPair);
  if (!items) return fail(items.error());
  auto a = qj::read_buffered_bytes(std::move((*items)[0]));
  if (!a) return fail(a.error());
  auto b = qj::read_buffered_bytes(std::move((*items)[1]));
  if (!b) return fail(b.error());
  return std::pair<Bytes, Bytes>(std::move(*a), std::move(*b));
}

JsonResult<std::unordered_map<std::string, bool>> read_buffered_bool_map(BufferedValue v) {
  return buffered_map<bool>(std::move(v), qj::read_buffered_bool);
}

JsonResult<std::unordered_map<std::string, std::string>> read_buffered_string_map(BufferedValue v) {
  return buffered_map<std::string>(std::move(v), qj::read_buffered_string);
}

JsonResult<Socks5Server> read_buffered_socks5_server(BufferedValue v,
                                                     std::vector<std::string>* fallbacks) {
  return read_buffered_config_struct<Socks5Server>(std::move(v), fallbacks);
}

JsonResult<std::optional<Socks5Server>> read_buffered_socks(BufferedValue v) {
  if (v.kind == BufferedValue::Kind::Null) return std::optional<Socks5Server>();
  auto s = read_buffered_socks5_server(std::move(v));
  if (!s) return fail(s.error());
  return std::optional<Socks5Server>(std::move(*s));
}

JsonResult<ConfigPair> read_buffered_config_pair(BufferedValue v) {
  if (v.kind != BufferedValue::Kind::Array) {
    return fail(qj::invalid_type(qj::describe_buffered(v), kPair));
  }
  const size_t n = v.size();
  if (n == 0) return fail(qj::invalid_length(0, kPair));
  auto items = v.items(2);
  ConfigPair pair;
  auto config = read_buffered_config_struct<Config>(std::move(items[0]), &pair.fallbacks.config);
  if (!config) return fail(config.error());
  pair.config = std::move(*config);
  if (n == 1) return fail(qj::invalid_length(1, kPair));
  auto config2 = read_buffered_config_struct<Config2>(std::move(items[1]), &pair.fallbacks.config2);
  if (!config2) return fail(config2.error());
  pair.config2 = std::move(*config2);
  if (n > 2) return fail(qj::invalid_length(n, "2 elements in sequence"));
  return pair;
}

JsonResult<std::optional<ConfigPair>> read_buffered_sync_config(BufferedValue v) {
  if (v.kind == BufferedValue::Kind::Null) return std::optional<ConfigPair>();
  auto pair = read_buffered_config_pair(std::move(v));
  if (!pair) return fail(pair.error());
  return std::optional<ConfigPair>(std::move(*pair));
}

JsonResult<std::optional<SocksWsContent>> read_buffered_socks_ws(BufferedValue v) {
  if (v.kind == BufferedValue::Kind::Null) return std::optional<SocksWsContent>();
  auto items = buffered_tuple(std::move(v), 2, kPair, kPair);
  if (!items) return fail(items.error());
  std::optional<Socks5Server> server;
  if ((*items)[0].kind != BufferedValue::Kind::Null) {
    auto s = read_buffered_socks5_server(std::move((*items)[0]));
    if (!s) return fail(s.error());
    server = std::move(*s);
  }
  auto text = qj::read_buffered_string(std::move((*items)[1]));
  if (!text) return fail(text.error());
  return std::optional<SocksWsContent>(SocksWsContent(std::move(server), std::move(*text)));
}

JsonResult<std::unique_ptr<toml::node>> read_buffered_toml_value(BufferedValue v) {
  using K = BufferedValue::Kind;
  switch (v.kind) {
    case K::String:
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<std::string>>(std::move(v.s)));
    case K::Bool:
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<bool>>(v.boolean));
    case K::Unsigned:
      if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail(JsonReadError{"u64 value was too large"});
      }
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<int64_t>>(static_cast<int64_t>(v.u)));
    case K::Signed:
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<int64_t>>(v.i));
    case K::Float:
      return std::unique_ptr<toml::node>(std::make_unique<toml::value<double>>(v.f));
    case K::Null:
      return fail(qj::invalid_type("null", "any valid TOML value"));
    case K::Array: {
      auto array = std::make_unique<toml::array>();
      auto done = v.each_item([&](BufferedValue item) -> JsonResult<void> {
        if (auto e = v.charge(kTomlElementCost); !e) return e;
        auto x = read_buffered_toml_value(std::move(item));
        if (!x) return fail(x.error());
        array->push_back(std::move(**x));
        return {};
      });
      if (!done) return fail(done.error());
      return std::unique_ptr<toml::node>(std::move(array));
    }
    case K::Object: break;
  }
  if (v.size() == 0) return std::unique_ptr<toml::node>(std::make_unique<toml::table>());
  const auto first = v.members(1);
  if (first[0].first == kDatetimeKey) {
    const BufferedValue& value = first[0].second;
    if (value.kind != K::String) {
      return fail(qj::invalid_type(qj::describe_buffered(value), "string containing a datetime"));
    }
    auto dt = parse_toml_datetime(value.s);
    if (!dt) return fail(JsonReadError{"failed to parse datetime"});
    if (v.size() > 1) return fail(qj::invalid_length(v.size(), "1 element in map"));
    return std::unique_ptr<toml::node>(std::move(dt));
  }
  auto table = std::make_unique<toml::table>();
  auto done = v.each_member([&](std::string key, BufferedValue value) -> JsonResult<void> {
    if (table->contains(key)) return fail(JsonReadError{"duplicate key: `" + key + "`"});
    if (auto e = v.charge(kTomlMemberCost); !e) return e;
    auto x = read_buffered_toml_value(std::move(value));
    if (!x) return fail(x.error());
    table->insert(key, std::move(**x));
    return {};
  });
  if (!done) return fail(done.error());
  return std::unique_ptr<toml::node>(std::move(table));
}

}  // namespace libkestrine::ipc
