#include "state.h"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io.h"

namespace launcher {

namespace {

using json = nlohmann::json;

// nlohmann keeps the last of two equal member names; the file counts as damaged instead, so a SAX pass
// looks for repeats before the real parse.
class DuplicateMemberCheck : public nlohmann::json_sax<json> {
 public:
  bool found = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) {
      found = true;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

std::optional<State> parse_state(const std::string& text) {
  DuplicateMemberCheck check;
  if (!json::sax_parse(text, &check) || check.found) return std::nullopt;
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;

  State state;
  auto username = doc.find("username");
  auto token = doc.find("token");
  if (username == doc.end() || !username->is_string() || token == doc.end() || !token->is_string()) {
    return std::nullopt;
  }
  state.username = username->get<std::string>();
  state.token = token->get<std::string>();
  if (auto bound = doc.find("bound"); bound != doc.end()) {
    if (!bound->is_boolean()) return std::nullopt;
    state.bound = bound->get<bool>();
  }
  if (auto by_us = doc.find("installed_by_us"); by_us != doc.end()) {
    if (!by_us->is_boolean()) return std::nullopt;
    state.installed_by_us = by_us->get<bool>();
  }
  if (auto setup = doc.find("setup"); setup != doc.end()) {
    // 1.5, 3.0 and -1 are all refused; only a plain non-negative integer within 32 bits counts.
    if (!setup->is_number_unsigned()) return std::nullopt;
    const auto value = setup->get<std::uint64_t>();
    if (value > UINT32_MAX) return std::nullopt;
    state.setup = static_cast<std::uint32_t>(value);
  }
  return state;
}

std::string state_json(const State& state) {
  nlohmann::ordered_json doc;
  doc["username"] = state.username;
  doc["token"] = state.token;
  doc["bound"] = state.bound;
  doc["setup"] = state.setup;
  doc["installed_by_us"] = state.installed_by_us;
  return doc.dump();
}

State load_state(const Layout& layout) {
  const auto path = layout.state_path();
  if (!path) return {};
  const auto text = read_file(*path);
  if (!text) return {};
  return parse_state(*text).value_or(State{});
}

tl::expected<void, std::string> save_state(const Layout& layout, const State& state) {
  const auto path = layout.state_path();
  if (!path) return tl::unexpected(std::string("找不到用户目录"));
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  return write_file_atomically(*path, state_json(state), 0600);
}

}  // namespace launcher
