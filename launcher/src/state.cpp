#include "state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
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

namespace {

// Saves and the removal of leftovers take turns, so a save's own temporary file is never taken for one.
std::mutex& state_files_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

tl::expected<void, std::string> save_state(const Layout& layout, const State& state) {
  const auto path = layout.state_path();
  if (!path) return tl::unexpected(std::string("找不到用户目录"));
  const std::lock_guard lock(state_files_mutex());
  (void)create_private_directories(path->parent_path());
  return write_file_atomically(*path, state_json(state), 0600);
}

void remove_state_leftovers(const Layout& layout) {
  const auto path = layout.state_path();
  if (!path) return;
  // The names write_file_atomically gives its temporary files.
  const std::string prefix = "." + path->filename().string() + ".";
  const std::lock_guard lock(state_files_mutex());
  remove_entries_with_prefix(path->parent_path(), {prefix});
}

void make_launcher_folder_private(const Layout& layout) {
  const auto folder = layout.launcher_folder();
  if (!folder) return;
  // Not through a link, and only the user's own folder.
  const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) (void)::fchmod(fd, 0700);
  ::close(fd);
}

}  // namespace launcher
