#include "pixmill/common/hwcodec_config.h"

#include <cstddef>
#include <span>

#include <fmt/format.h>

#include "qvb_common/json/json_writer.h"
#include "qvb_common/text/utf8.h"

namespace pixmill::common::hwcodec {

namespace {

namespace qj = qvb_common::json;
using qj::JsonResult;
using qj::JsonTextReader;
using qvb_common::fail;

constexpr std::array<std::string_view, 3> kConfigMembers = {"signature", "ram_encode", "ram_decode"};
constexpr std::array<std::string_view, 4> kInfoMembers = {"name", "format", "priority", "hwdevice"};
constexpr std::string_view kConfigExpectation = "struct HwCodecConfig";
constexpr std::string_view kInfoExpectation = "struct CodecInfo";
constexpr std::string_view kInfoLength = "struct CodecInfo with 4 elements";
constexpr std::string_view kSingleKeyMap = "map with a single key";

std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// The error for a value of the wrong kind at the reading point.
qj::JsonReadError wrong_value(JsonTextReader& r, std::string_view expectation) {
  const int c = r.peek_ws();
  if (c < 0) return r.peek_error(qj::text::kEofValue);
  if (c == '[' || c == '{') {
    // Naming a container costs a nesting level, as reading it would.
    if (auto e = r.enter_nesting(); !e) return e.error();
    r.leave_nesting();
  }
  return r.peek_invalid_type(expectation);
}

struct RecordForm {
  bool positional = false;
  std::size_t count = 0;  // values read
  std::array<bool, 4> present{};
};

// A record as an object of named members (each at most once, other names skipped) or as an
// array of its member values in order (no more than it has members). read_member(i) stands
// before the value of member i.
template <class ReadMember>
JsonResult<RecordForm> read_record(JsonTextReader& r, std::span<const std::string_view> names,
                                   std::string_view expectation, ReadMember read_member) {
  const int c = r.peek_ws();
  if (c != '[' && c != '{') return fail(wrong_value(r, expectation));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  RecordForm form;
  form.positional = c == '[';
  auto inner = [&]() -> JsonResult<RecordForm> {
    bool first = true;
    if (form.positional) {
      for (; form.count < names.size(); ++form.count) {
        auto more = r.next_element(first);
        if (!more) return fail(more.error());
        if (!*more) return form;
        if (auto e = read_member(form.count); !e) return fail(e.error());
        form.present[form.count] = true;
      }
      std::size_t total = form.count;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto e = r.skip_value(); !e) return fail(e.error());
        ++total;
      }
      if (total > names.size()) return fail(qj::invalid_length(total, "fewer elements in array"));
      return form;
    }
    for (;;) {
      auto key = r.next_key(first);
      if (!key) return fail(key.error());
      if (!*key) return form;
      const auto index = find_name(names, **key);
      if (index && form.present[*index]) return fail(qj::duplicate_field(names[*index]));
      if (auto e = r.object_colon(); !e) return fail(e.error());
      if (!index) {
        if (auto e = r.skip_value(); !e) return fail(e.error());
        continue;
      }
      if (auto e = read_member(*index); !e) return fail(e.error());
      form.present[*index] = true;
      ++form.count;
    }
  }();
  return qj::close_container(r, std::move(inner), form.positional);
}

// A value without content: its name as a string, or an object {"<name>": null}.
template <class E, std::size_t N>
JsonResult<E> read_unit_variant(JsonTextReader& r, const std::array<std::string_view, N>& names,
                                std::string_view expectation) {
  auto variant_named = [&](std::string_view name) -> JsonResult<E> {
    if (auto index = find_name(names, name)) return static_cast<E>(*index);
    return fail(r.fix_position(qj::unknown_variant(name, names)));
  };
  const int c = r.peek_ws();
  if (c == '"') {
    r.eat();
    auto name = r.parse_string_body();
    if (!name) return fail(name.error());
    return variant_named(*name);
  }
  if (c != '{') return fail(wrong_value(r, expectation));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  auto inner = [&]() -> JsonResult<E> {
    bool first = true;
    auto key = r.next_key(first);
    if (!key) return fail(key.error());
    if (!*key) return fail(qj::invalid_value("map", kSingleKeyMap));
    auto value = variant_named(**key);
    if (!value) return value;
    if (auto e = r.object_colon(); !e) return fail(e.error());
    if (auto e = qj::read_json_null(r); !e) return fail(e.error());
    auto more = r.next_key(first);
    if (!more) return fail(more.error());
    if (*more) return fail(qj::invalid_value("map", kSingleKeyMap));
    return value;
  }();
  return qj::close_container(r, std::move(inner), false);
}

JsonResult<CodecInfo> read_codec_info(JsonTextReader& r) {
  CodecInfo info;
  auto form = read_record(r, kInfoMembers, kInfoExpectation, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return qj::read_json_into(r, info.name, qj::read_json_string);
      case 1:
        return qj::read_json_into(r, info.format, [](JsonTextReader& rr) {
          return read_unit_variant<CodecFormat>(rr, kCodecFormatNames, "enum CodecFormat");
        });
      case 2: return qj::read_json_into(r, info.priority, qj::read_json_i32);
      default:
        return qj::read_json_into(r, info.hwdevice, [](JsonTextReader& rr) {
          return read_unit_variant<HwDeviceType>(rr, kHwDeviceTypeNames, "enum HwDeviceType");
        });
    }
  });
  if (!form) return fail(form.error());
  if (form->positional && form->count < kInfoMembers.size())
    return fail(r.fix_position(qj::invalid_length(form->count, kInfoLength)));
  for (std::size_t i = 0; i < kInfoMembers.size(); ++i)
    if (!form->present[i]) return fail(r.fix_position(qj::missing_field(kInfoMembers[i])));
  return info;
}

JsonResult<std::vector<CodecInfo>> read_codec_list(JsonTextReader& r) {
  if (r.peek_ws() != '[') return fail(wrong_value(r, "a sequence"));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  auto inner = [&]() -> JsonResult<std::vector<CodecInfo>> {
    std::vector<CodecInfo> list;
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) return list;
      auto info = read_codec_info(r);
      if (!info) return fail(info.error());
      list.push_back(std::move(*info));
    }
  }();
  return qj::close_container(r, std::move(inner), true);
}

// Writes both JSON layouts; the compact one is the pretty one without its white space.
class JsonLayout {
 public:
  JsonLayout(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void begin(char bracket) {
    out_ += bracket;
    ++depth_;
  }
  void end(char bracket, bool empty) {
    --depth_;
    if (!empty) line_break();
    out_ += bracket;
  }
  // Starts a member or element: the comma after the one before, and its own line.
  void item(bool first) {
    if (!first) out_ += ',';
    line_break();
  }
  void key(std::string_view name) {
    qj::write_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
  }
  std::string& out() { return out_; }

 private:
  void line_break() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  int depth_ = 0;
};

void write_codec_info(JsonLayout& json, const CodecInfo& info) {
  json.begin('{');
  json.item(true);
  json.key("name");
  qj::write_json_string(json.out(), info.name);
  json.item(false);
  json.key("format");
  qj::write_json_string(json.out(), kCodecFormatNames[static_cast<std::size_t>(info.format)]);
  json.item(false);
  json.key("priority");
  qj::write_json_i64(json.out(), info.priority);
  json.item(false);
  json.key("hwdevice");
  qj::write_json_string(json.out(), kHwDeviceTypeNames[static_cast<std::size_t>(info.hwdevice)]);
  json.end('}', false);
}

void write_codec_list(JsonLayout& json, std::string_view name, const std::vector<CodecInfo>& list) {
  json.item(false);
  json.key(name);
  json.begin('[');
  bool first = true;
  for (const auto& info : list) {
    json.item(first);
    first = false;
    write_codec_info(json, info);
  }
  json.end(']', list.empty());
}

std::string write_config(const HwCodecConfig& config, bool pretty) {
  std::string out;
  JsonLayout json(out, pretty);
  json.begin('{');
  json.item(true);
  json.key("signature");
  qj::write_json_u64(out, config.signature);
  write_codec_list(json, "ram_encode", config.ram_encode);
  write_codec_list(json, "ram_decode", config.ram_decode);
  json.end('}', false);
  return out;
}

std::string describe_codec_info(const CodecInfo& info) {
  std::string name;
  qj::write_json_string(name, info.name);
  std::string mc_name = "None";
  if (info.mc_name) {
    mc_name = "Some(";
    qj::write_json_string(mc_name, *info.mc_name);
    mc_name += ')';
  }
  return fmt::format("CodecInfo {{ name: {}, mc_name: {}, format: {}, priority: {}, hwdevice: {} }}",
                     name, mc_name, kCodecFormatNames[static_cast<std::size_t>(info.format)],
                     info.priority, kHwDeviceTypeNames[static_cast<std::size_t>(info.hwdevice)]);
}

std::string describe_codec_list(const std::vector<CodecInfo>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    out += describe_codec_info(list[i]);
  }
  return out + "]";
}

// A multi-line literal string takes the text as it stands unless it holds the closing
// delimiter or a control character other than tab and line feed.
bool fits_literal_string(std::string_view text) {
  if (text.find("'''") != std::string_view::npos) return false;
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return false;
  return true;
}

std::string basic_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

JsonResult<HwCodecConfig> read_hwcodec_config(std::string_view text) {
  JsonTextReader r(text);
  HwCodecConfig config;
  auto form = read_record(r, kConfigMembers, kConfigExpectation, [&](std::size_t i) {
    switch (i) {
      case 0: return qj::read_json_into(r, config.signature, qj::read_json_u64);
      case 1: return qj::read_json_into(r, config.ram_encode, read_codec_list);
      default: return qj::read_json_into(r, config.ram_decode, read_codec_list);
    }
  });
  if (!form) return fail(form.error());
  if (r.peek_ws() >= 0) return fail(r.peek_error(qj::text::kTrailingCharacters));
  return config;
}

std::string hwcodec_config_to_json(const HwCodecConfig& config) { return write_config(config, false); }

std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config) {
  return write_config(config, true);
}

std::string describe_hwcodec_config(const HwCodecConfig& config) {
  return fmt::format("HwCodecConfig {{ signature: {}, ram_encode: {}, ram_decode: {} }}",
                     config.signature, describe_codec_list(config.ram_encode),
                     describe_codec_list(config.ram_decode));
}

std::optional<std::string> hwcodec_file_document(std::string_view json) {
  if (!qvb_common::text::is_valid_utf8(json)) return std::nullopt;
  if (fits_literal_string(json)) return fmt::format("config = '''\n{}'''\n", json);
  return fmt::format("config = \"\"\"\n{}\"\"\"\n", basic_string_body(json));
}

}  // namespace pixmill::common::hwcodec
