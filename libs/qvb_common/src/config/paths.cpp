#include "qvb_common/config/paths.h"

#include <unistd.h>

#include "qvb_common/config/settings_file.h"
#include "qvb_common/text/utf8.h"

namespace qvb_common::config {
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
  return text::is_valid_utf8(path) ? path : std::string{};
}

std::string ipc_pid_file_path(std::string_view postfix) {
  auto socket = ipc_socket_path(postfix);
  return socket.empty() ? socket : socket + ".pid";
}

}  // namespace qvb_common::config
