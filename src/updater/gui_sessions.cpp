#include "updater/gui_sessions.h"

#include <pwd.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/console.h"
#include "qvb_common/text/utf8.h"

namespace libkestrine::updater {
namespace {

// More than any real login record file holds; a larger one is not read past this.
constexpr std::size_t kUtmpReadLimit = std::size_t{4} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view fixed_field(const char* field, std::size_t size) {
  return std::string_view(field, std::find(field, field + size, '\0') - field);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (is_space(text.front()) || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (is_space(text.back()) || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// The value of "KEY=" in a key=value file, or "".
std::string_view value_of(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return line.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::string text;
  text.resize(ec ? limit : static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

LinuxGuiSessionSystem::LinuxGuiSessionSystem(std::filesystem::path utmp_file, std::filesystem::path session_dir)
    : utmp_file_(std::move(utmp_file)), session_dir_(std::move(session_dir)) {}

std::optional<std::string> LinuxGuiSessionSystem::who_output() {
  std::error_code ec;
  if (!std::filesystem::exists(utmp_file_, ec) && !ec) return std::string();  // nobody logged in
  auto records = read_small_file(utmp_file_, kUtmpReadLimit);
  if (!records) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at + sizeof(utmp) <= records->size(); at += sizeof(utmp)) {
    utmp entry;
    std::copy_n(records->data() + at, sizeof(utmp), reinterpret_cast<char*>(&entry));
    if (entry.ut_type != USER_PROCESS) continue;
    const auto user = fixed_field(entry.ut_user, sizeof(entry.ut_user));
    if (user.empty()) continue;
    out.append(user).append(" ").append(fixed_field(entry.ut_line, sizeof(entry.ut_line))).append("\n");
  }
  return out;
}

std::optional<std::string> LinuxGuiSessionSystem::user_id_output(std::string_view user_name) {
  // Looked up in-process: a name is never handed to a program that could take it for an option.
  if (user_name.find('\0') != std::string_view::npos) return std::string();
  const std::string name(user_name);
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 && error != ENOENT) return std::nullopt;
    // An unknown user prints nothing on standard output.
    if (!found) return std::string();
    return std::to_string(found->pw_uid) + "\n";
  }
}

bool LinuxGuiSessionSystem::has_gui_domain(std::uint32_t uid) {
  std::error_code ec;
  std::filesystem::directory_iterator it(session_dir_, ec);
  if (ec) return false;
  const std::string wanted = std::to_string(uid);
  for (const auto& entry : it) {
    if (!entry.is_regular_file(ec)) continue;
    auto text = read_small_file(entry.path(), 64 * 1024);
    if (!text) continue;
    const auto type = value_of(*text, "TYPE");
    if (value_of(*text, "UID") == wanted && (type == "x11" || type == "wayland" || type == "mir") &&
        value_of(*text, "STATE") != "closing")
      return true;
  }
  return false;
}

std::optional<std::uint32_t> LinuxGuiSessionSystem::console_owner_uid() { return platform::console_owner_uid(); }

std::optional<std::uint32_t> parse_uid_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> logged_in_user_names(std::string_view who_output) {
  const std::string text = qvb_common::text::to_utf8_lossy(who_output);
  std::vector<std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto first = std::find_if_not(line.begin(), line.end(), is_space);
    auto last = std::find_if(first, line.end(), is_space);
    if (first != last) names.emplace_back(first, last);
  }
  return names;
}

std::vector<std::uint32_t> gui_session_uids(GuiSessionSystem& system) {
  std::set<std::uint32_t> uids;
  if (auto who = system.who_output()) {
    for (const auto& name : logged_in_user_names(*who)) {
      auto id = system.user_id_output(name);
      if (!id) continue;
      auto uid = parse_uid_text(trim(qvb_common::text::to_utf8_lossy(*id)));
      if (uid && system.has_gui_domain(*uid)) uids.insert(*uid);
    }
  }
  if (auto console = system.console_owner_uid()) {
    if (*console == 0 || system.has_gui_domain(*console)) uids.insert(*console);
  }
  if (uids.empty()) uids.insert(0);
  return {uids.begin(), uids.end()};
}

std::vector<std::uint32_t> gui_session_uids() {
  LinuxGuiSessionSystem system;
  return gui_session_uids(system);
}

}  // namespace libkestrine::updater
