#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace launcher {

// The launcher's deployment settings. Public values may come from built-in defaults (set when the
// launcher is built); the shared access password never does: it exists only in the settings file.
struct LauncherSettings {
  std::string server_host;        // SERVER_HOST: rendezvous and relay host, no port
  std::string server_key;         // SERVER_KEY: the rendezvous server's public key, 44 base64 characters
  std::string api_base;           // API_BASE: account server base address, no trailing slash
  std::string shared_password;    // SHARED_PASSWORD: 16 letters and digits; empty when not provisioned
  std::string update_base;        // UPDATE_BASE: the launcher's update site
  std::string update_public_key;  // UPDATE_PUBLIC_KEY: Ed25519 public key, 64 hexadecimal digits
};

// Answer of the commands that need SHARED_PASSWORD when the deployment did not provide it.
inline constexpr char kNoSharedPasswordText[] = "启动器还没有配置共用访问密码，请联系管理员";

// Built-in defaults: the public values given at build time; API_BASE follows SERVER_HOST when not given.
LauncherSettings default_settings();

// Reads "KEY=value" lines (blank lines and lines starting with '#' skipped) over the defaults. A missing
// file gives the defaults. Unknown keys, malformed lines and values of the wrong shape are errors; the
// error text names the line and key but never a value.
tl::expected<LauncherSettings, std::string> parse_settings(const std::string& text, LauncherSettings base);
tl::expected<LauncherSettings, std::string> load_settings(const std::filesystem::path& file);

}  // namespace launcher
