#include "qvb_common/config/paths.h"

#include <unistd.h>

#include "qvb_common/config/settings_file.h"

namespace qvb_common::config {
namespace {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (extra >= s.size() - i) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

namespace detail {

std::string log_dir_for(const std::filesystem::path& home, const std::filesystem::path& config_dir,
                        std::string_view app_name) {
  if (!home.empty()) return (home / "Library/Logs" / std::string(app_name)).string();
  // A trailing separator would make the directory its own parent.
  auto dir = config_dir;
  while (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  if (dir.empty() || !dir.has_relative_path()) return {};
  return (dir.parent_path() / "log").string();
}

bool is_service_postfix(std::string_view postfix) {
  return postfix == "_service" || postfix.starts_with("_uinput_");
}

}  // namespace detail

std::string log_dir() { return detail::log_dir_for(home_dir(), config_dir(), app_name()); }

std::string ipc_socket_dir(std::uint32_t uid, std::string_view postfix) {
  if (detail::is_service_postfix(postfix)) return "/tmp/" + app_name() + "-service";
  return "/tmp/" + app_name() + "-" + std::to_string(uid);
}

std::string ipc_socket_path(std::string_view postfix) {
  auto path = (std::filesystem::path(ipc_socket_dir(geteuid(), postfix)) /
               ("ipc" + std::string(postfix)))
                  .string();
  return is_valid_utf8(path) ? path : std::string{};
}

std::string ipc_pid_file_path(std::string_view postfix) {
  auto socket = ipc_socket_path(postfix);
  return socket.empty() ? socket : socket + ".pid";
}

}  // namespace qvb_common::config
