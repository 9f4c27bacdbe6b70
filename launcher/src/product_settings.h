#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "layout.h"
#include "product_login.h"
#include "settings.h"

namespace launcher {

// Failure texts of the writers; a read or write failure is followed by the underlying error text.
namespace product_text {
inline constexpr char kNoConfigFolder[] = "找不到 Kestrine 的配置目录";
inline constexpr char kReadFailed[] = "Kestrine 配置读取失败：";
inline constexpr char kWriteFailed[] = "Kestrine 配置写入失败：";
}  // namespace product_text

inline constexpr char kBackupSuffix[] = ".yrm-backup";
inline constexpr char kAbsentSuffix[] = ".yrm-absent";
inline constexpr char kLoginMarkerText[] = "login changed";

// ~/Library/Preferences/com.morvale.Kestrine/Kestrine2.toml (server options); absent without a home.
std::optional<std::filesystem::path> user_settings_file(const Layout& layout);
// ~/Library/Preferences/com.morvale.Kestrine/Kestrine_local.toml (login and interface options).
std::optional<std::filesystem::path> kestrine_local_toml(const Layout& layout);
// user_settings_file, then ~/Library/Application Support/Kestrine/config/Kestrine2.toml; empty without a home.
std::vector<std::filesystem::path> kestrine_settings_files(const Layout& layout);
// "login-changed" beside state.json: its modification time is the last change of the product's login.
std::optional<std::filesystem::path> login_marker(const Layout& layout);

// The file in the same folder named after `file` (read as UTF-8, invalid bytes replaced) plus `suffix`.
std::filesystem::path sibling(const std::filesystem::path& file, std::string_view suffix);

// Keeps the state `file` had before the launcher first touched it, once and for ever: a copy with the
// same permission bits (".yrm-backup"), or an empty ".yrm-absent" marker when it did not exist. Never
// refreshed; failures are ignored, the caller goes on with its edit.
void backup_once(const std::filesystem::path& file);

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

// custom-rendezvous-server, relay-server, api-server and key, in this order.
OptionPairs wanted_options(const LauncherSettings& settings);

// Merges wanted_options into [options] of Kestrine2.toml, keeping the rest of the file as it was. Always
// writes, even when every value is in place.
tl::expected<void, std::string> write_user_options(const Layout& layout, const LauncherSettings& settings);

// Writes the account login into [options] of Kestrine_local.toml (an empty token clears it; the name is
// then unused), with the two interface flags, and moves the login marker when the login or a flag
// changed (or creates it when missing). The file holds a token, so it is written mode 0600.
tl::expected<void, std::string> write_kestrine_login(const Layout& layout, const std::string& name,
                                                     const std::string& token);

// The compact user record the product shows for the logged-in account.
std::string user_info_json(const std::string& name);

// Standard base64 (RFC 4648, "+/" alphabet, "=" padding).
std::string b64(std::string_view bytes);

// The product-login writer that `logout`, `login` and `connect` use.
class KestrineLoginWriter : public ProductLogin {
 public:
  explicit KestrineLoginWriter(Layout layout) : layout_(std::move(layout)) {}
  tl::expected<void, std::string> write_kestrine_login(const std::string& name, const std::string& token) override;

 private:
  Layout layout_;
};

}  // namespace launcher
