#include "trusted_devices/grants_json.h"

#include <algorithm>
#include <array>
#include <span>

#include "ipc/read_support.h"
#include "qvb_common/json/json_reader.h"
#include "qvb_common/json/json_writer.h"

namespace libkestrine::trusted_devices {
namespace {

namespace qj = qvb_common::json;
using qj::JsonResult;
using qj::JsonTextReader;
using qvb_common::fail;
using ipc::detail::read_array;

// ---- writer -----------------------------------------------------------------------------------

void write_info(std::string& out, const DeviceInfo& info) {
  qj::ObjectWriter w = qj::write_json_object_begin(out);
  qj::write_json_field_i64(w, "time", info.time);
  qj::write_json_member_key(w, "expires_at");
  if (info.expires_at) qj::write_json_i64(out, *info.expires_at);
  else out.append("null");
  qj::write_json_field_string(w, "id", info.id);
  qj::write_json_field_string(w, "name", info.name);
  qj::write_json_field_string(w, "platform", info.platform);
  qj::write_json_object_end(w);
}

void write_record(std::string& out, const Record& record) {
  qj::ObjectWriter w = qj::write_json_object_begin(out);
  qj::write_json_member_key(w, "verifier");
  qj::write_json_device_id(out, record.verifier);
  qj::write_json_member_key(w, "info");
  write_info(out, record.info);
  qj::write_json_field_bool(w, "legacy", record.legacy);
  if (record.origin) {
    qj::write_json_member_key(w, "origin");
    qj::write_json_device_id(out, *record.origin);
  }
  qj::write_json_object_end(w);
}

// ---- reader -----------------------------------------------------------------------------------

JsonResult<Digest> read_digest(JsonTextReader& r) {
  auto bytes = qj::read_json_bytes(r);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != Digest{}.size()) return fail(qj::invalid_length(bytes->size(), "32 bytes"));
  Digest digest;
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

JsonResult<std::optional<Digest>> read_opt_digest(JsonTextReader& r) {
  return ipc::detail::read_json_opt(r, read_digest);
}

JsonResult<std::optional<std::int64_t>> read_opt_i64(JsonTextReader& r) {
  return ipc::detail::read_json_opt(r, qj::read_json_i64);
}

// How a record may be written: its member names, the ones an object must hold, and how many
// leading members its positional form needs (nothing: no positional form).
struct Shape {
  std::span<const std::string_view> names;
  std::span<const bool> required;
  std::optional<std::size_t> min_positional;
};

// An object with the members in any order (unknown ones skipped, none twice), or an array with
// them by position. read_member(i) stands before member i's value.
template <class ReadMember>
JsonResult<void> read_shaped(JsonTextReader& r, const Shape& shape, ReadMember read_member) {
  const int c = r.peek_ws();
  if (c == '[' && shape.min_positional) {
    if (auto e = r.enter_nesting(); !e) return e;
    r.eat();
    auto inner = [&]() -> JsonResult<void> {
      bool first = true;
      for (std::size_t i = 0; i < shape.names.size(); ++i) {
        auto has = r.next_element(first);
        if (!has) return fail(has.error());
        if (!*has) {
          if (i < *shape.min_positional) return fail(qj::invalid_length(i, "more elements"));
          return {};
        }
        if (auto e = read_member(i); !e) return e;
      }
      return {};
    }();
    return qj::close_container(r, std::move(inner), true);
  }
  if (c != '{') return ipc::detail::eof_or_invalid_type(r, c, "struct");
  if (auto e = r.enter_nesting(); !e) return e;
  r.eat();
  std::vector<bool> seen(shape.names.size());
  auto inner = ipc::detail::read_record_members(
      r, shape.names,
      [&](std::size_t i) {
        seen[i] = true;
        return read_member(i);
      },
      false);
  if (inner) {
    for (std::size_t i = 0; i < shape.names.size(); ++i) {
      if (shape.required[i] && !seen[i]) {
        inner = fail(qj::missing_field(shape.names[i]));
        break;
      }
    }
  }
  return qj::close_container(r, std::move(inner), false);
}

constexpr std::array<std::string_view, 5> kInfoNames = {"time", "expires_at", "id", "name",
                                                        "platform"};
constexpr std::array<bool, 5> kInfoRequired = {true, false, true, true, true};

// The DeviceInfo member i (in kInfoNames order).
JsonResult<void> read_info_member(JsonTextReader& r, DeviceInfo& info, std::size_t i) {
  switch (i) {
    case 0: return qj::read_json_into(r, info.time, qj::read_json_i64);
    case 1: return qj::read_json_into(r, info.expires_at, read_opt_i64);
    case 2: return qj::read_json_into(r, info.id, qj::read_json_string);
    case 3: return qj::read_json_into(r, info.name, qj::read_json_string);
    default: return qj::read_json_into(r, info.platform, qj::read_json_string);
  }
}

JsonResult<DeviceInfo> read_info(JsonTextReader& r) {
  DeviceInfo info;
  const Shape shape{kInfoNames, kInfoRequired, kInfoNames.size()};
  auto read = read_shaped(r, shape, [&](std::size_t i) { return read_info_member(r, info, i); });
  if (!read) return fail(read.error());
  return info;
}

JsonResult<Record> read_record(JsonTextReader& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"verifier", "info", "legacy",
                                                             "origin"};
  static constexpr std::array<bool, 4> kRequired = {true, true, false, false};
  Record record;
  auto read = read_shaped(r, Shape{kNames, kRequired, 2}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return qj::read_json_into(r, record.verifier, read_digest);
      case 1: return qj::read_json_into(r, record.info, read_info);
      case 2: return qj::read_json_into(r, record.legacy, qj::read_json_bool);
      default: return qj::read_json_into(r, record.origin, read_opt_digest);
    }
  });
  if (!read) return fail(read.error());
  return record;
}

JsonResult<std::vector<Record>> read_records(JsonTextReader& r) {
  std::vector<Record> records;
  auto read = read_array(r, [&]() { return qj::read_json_into(r, records.emplace_back(), read_record); });
  if (!read) return fail(read.error());
  return records;
}

JsonResult<Grants> read_grants(JsonTextReader& r) {
  static constexpr std::array<std::string_view, 3> kNames = {"scope", "generation", "records"};
  static constexpr std::array<bool, 3> kRequired = {false, true, true};
  Grants grants;
  auto read = read_shaped(r, Shape{kNames, kRequired, 3}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return qj::read_json_into(r, grants.scope, read_opt_digest);
      case 1: return qj::read_json_into(r, grants.generation, read_digest);
      default: return qj::read_json_into(r, grants.records, read_records);
    }
  });
  if (!read) return fail(read.error());
  return grants;
}

JsonResult<LegacyDevice> read_legacy_device(JsonTextReader& r) {
  static constexpr std::array<std::string_view, 6> kNames = {"hwid", "time", "expires_at",
                                                             "id",   "name", "platform"};
  static constexpr std::array<bool, 6> kRequired = {true, true, false, true, true, true};
  LegacyDevice device;
  auto read = read_shaped(r, Shape{kNames, kRequired, std::nullopt},
                          [&](std::size_t i) -> JsonResult<void> {
                            if (i == 0) return qj::read_json_into(r, device.hwid, qj::read_json_bytes);
                            return read_info_member(r, device.info, i - 1);
                          });
  if (!read) return fail(read.error());
  return device;
}

// The whole text is the value: only white space may follow it.
template <class T, class Read>
std::optional<T> read_whole(std::string_view text, Read read) {
  JsonTextReader r(text);
  auto value = read(r);
  if (!value || r.peek_ws() != -1) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::string write_grants_json(const Grants& grants) {
  std::string out;
  qj::ObjectWriter w = qj::write_json_object_begin(out);
  qj::write_json_member_key(w, "scope");
  if (grants.scope) qj::write_json_device_id(out, *grants.scope);
  else out.append("null");
  qj::write_json_member_key(w, "generation");
  qj::write_json_device_id(out, grants.generation);
  qj::write_json_member_key(w, "records");
  out.push_back('[');
  for (std::size_t i = 0; i < grants.records.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_record(out, grants.records[i]);
  }
  out.push_back(']');
  qj::write_json_object_end(w);
  return out;
}

std::optional<Grants> read_grants_json(std::string_view text) {
  return read_whole<Grants>(text, read_grants);
}

std::optional<std::vector<LegacyDevice>> read_legacy_devices_json(std::string_view text) {
  return read_whole<std::vector<LegacyDevice>>(text, [](JsonTextReader& r) {
    std::vector<LegacyDevice> devices;
    auto read = read_array(r, [&]() {
      return qj::read_json_into(r, devices.emplace_back(), read_legacy_device);
    });
    if (!read) return JsonResult<std::vector<LegacyDevice>>(fail(read.error()));
    return JsonResult<std::vector<LegacyDevice>>(std::move(devices));
  });
}

std::optional<Digest> legacy_device_origin(const std::vector<std::uint8_t>& hwid,
                                           std::string_view id, std::string_view name,
                                           std::string_view platform) {
  if (hwid.empty()) return std::nullopt;
  std::string text = "[";
  qj::write_json_bytes(text, hwid);
  for (std::string_view part : {id, name, platform}) {
    text.push_back(',');
    qj::write_json_string(text, part);
  }
  text.push_back(']');
  return sha256(text);
}

}  // namespace libkestrine::trusted_devices
