#include "app_control.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace launcher {

SystemAppControl::SystemAppControl(std::function<void(int)> exit_application)
    : exit_application_(std::move(exit_application)) {}

tl::expected<std::filesystem::path, std::string> SystemAppControl::executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected(error.message());
  return path;
}

void SystemAppControl::exit(int status) {
  if (exit_application_) {
    exit_application_(status);
    return;
  }
  // Called from a task thread while others may still run: static destructors must not race them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace launcher
