#include "strict_json.h"

#include <set>

namespace launcher {

namespace {

using json = nlohmann::json;

// Tracks the member names of every open object the rule covers and stops at the first repeat.
class RepeatedMemberCheck : public nlohmann::json_sax<json> {
 public:
  explicit RepeatedMemberCheck(MemberRule checked) : checked_(std::move(checked)) {}

  bool found = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    frames_.push_back({checked_(path()), {}, {}});
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    frame.key = name;
    if (frame.checked && !frame.keys.insert(name).second) {
      found = true;
      return false;
    }
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    frames_.push_back({false, {}, "[]"});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool checked;
    std::set<std::string> keys;
    std::string key;
  };
  std::vector<std::string> path() const {
    std::vector<std::string> names;
    for (const auto& frame : frames_) names.push_back(frame.key);
    return names;
  }

  MemberRule checked_;
  std::vector<Frame> frames_;
};

}  // namespace

bool json_depth_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_strict_json(std::string_view text, MemberRule rule) {
  // The repeat check walks the path of every object it opens: depth is bounded before it runs.
  if (!json_depth_within_limit(text)) return std::nullopt;
  RepeatedMemberCheck check(std::move(rule));
  if (!json::sax_parse(text, &check) || check.found) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace launcher
