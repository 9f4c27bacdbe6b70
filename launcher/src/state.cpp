#include "state.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "strict_json.h"

namespace launcher {

using json = nlohmann::json;

std::optional<State> parse_state(const std::string& text) {
  const auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;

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
