#include "installed_product.h"

namespace launcher {

tl::expected<std::filesystem::path, std::string> kestrine_exe(const Layout& layout) {
  std::filesystem::path exe = layout.kestrine_exe();
  std::error_code error;
  if (std::filesystem::symlink_status(exe, error).type() == std::filesystem::file_type::not_found || error) {
    return tl::unexpected(std::string(kKestrineMissingText));
  }
  return exe;
}

}  // namespace launcher
