// TEMPORARY: minimal app_name/home_dir/config_dir so the log and socket paths build and test
// before the settings-file module lands. Delete this file when merging that module.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qvb_common/config/settings_file.h"

namespace qvb_common::config {

std::string app_name() { return "Kestrine"; }

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return result->pw_dir;
  return {};
}

std::filesystem::path config_dir(const std::filesystem::path& join) {
  auto home = home_dir();
  if (home.empty()) return {};
  auto dir = home / "Library" / "Preferences" / ("com.morvale." + app_name());
  return join.empty() ? dir : dir / join;
}

}  // namespace qvb_common::config
