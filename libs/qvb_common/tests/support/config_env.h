#pragma once
// Test support for the configuration accessors: a scripted machine (so secrets seal), paths of
// the three settings files, custom-client settings, and file-write detection by inode (every
// store renames a new file over the old one).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "qvb_common/config/option_maps.h"
#include "support/identity_env.h"

namespace qvb_test {

class ConfigStoreTest : public IdentityTest {
 protected:
  std::filesystem::path settings_dir() const {
    return home() / "Library/Preferences/com.morvale.Kestrine";
  }
  std::filesystem::path settings_file(std::string_view suffix) const {
    return settings_dir() / ("Kestrine" + std::string(suffix) + ".toml");
  }

  // The inode of a settings file, 0 when it does not exist.
  ino_t inode_of(std::string_view suffix) const {
    struct stat st {};
    return ::stat(settings_file(suffix).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string read_file(std::string_view suffix) const {
    std::ifstream in(settings_file(suffix));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void write_file(std::string_view suffix, std::string_view text) const {
    std::filesystem::create_directories(settings_dir());
    std::ofstream(settings_file(suffix)) << text;
  }

  // Routes a custom-client configuration into the option maps, as the start of the service does.
  static void apply_custom(const char* json) {
    qvb_common::config::route_custom_client_settings(nlohmann::json::parse(json));
  }
};

}  // namespace qvb_test
