#include "product_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "text_util.h"
#include "toml_editor.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr char kOptionsTable[] = "options";

std::optional<fs::path> preferences_file(const Layout& layout, const char* name) {
  if (!layout.home()) return std::nullopt;
  return *layout.home() / "Library" / "Preferences" / "com.morvale.Kestrine" / name;
}

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}


std::optional<unsigned> mode_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 0777);
}

// The shared edit of a product settings file: backup, read, change [options] in place, write through a
// temporary file. `holds_token` files are written 0600; others keep the mode they had (0600 when new).
tl::expected<void, std::string> edit_options(const std::optional<fs::path>& file, bool holds_token,
                                             const std::function<tl::expected<void, std::string>(TomlEditor&)>& change) {
  using namespace product_text;
  if (!file) return tl::unexpected(std::string(kNoConfigFolder));
  backup_once(*file);

  auto text = read_file_if_present(*file);
  if (!text) return tl::unexpected(kReadFailed + text.error());
  auto editor = TomlEditor::parse(text->value_or(""));
  if (!editor) return tl::unexpected(kReadFailed + editor.error());
  if (auto changed = change(*editor); !changed) return tl::unexpected(kReadFailed + changed.error());
  // The edit keeps the document valid; checked anyway so that a mistake never reaches the product.
  if (auto check = TomlEditor::parse(editor->text()); !check) return tl::unexpected(kWriteFailed + check.error());

  if (auto folder = create_private_directories(file->parent_path()); !folder) return tl::unexpected(folder.error());
  const unsigned mode = holds_token ? 0600 : mode_of(*file).value_or(0600);
  if (auto written = write_file_atomically(*file, editor->text(), mode); !written) {
    return tl::unexpected(kWriteFailed + written.error());
  }
  return {};
}

tl::expected<void, std::string> set_all(TomlEditor& editor, const OptionPairs& pairs) {
  for (const auto& [key, value] : pairs) {
    if (auto set = editor.set_string(kOptionsTable, key, value); !set) return set;
  }
  return {};
}

}  // namespace

std::optional<fs::path> user_settings_file(const Layout& layout) { return preferences_file(layout, "Kestrine2.toml"); }

std::optional<fs::path> kestrine_local_toml(const Layout& layout) {
  return preferences_file(layout, "Kestrine_local.toml");
}

std::vector<fs::path> kestrine_settings_files(const Layout& layout) {
  auto user = user_settings_file(layout);
  auto support = layout.application_support();
  if (!user || !support) return {};
  return {*user, *support / "Kestrine" / "config" / "Kestrine2.toml"};
}

std::optional<fs::path> login_marker(const Layout& layout) {
  auto state = layout.state_path();
  if (!state) return std::nullopt;
  return state->parent_path() / "login-changed";
}

fs::path sibling(const fs::path& file, std::string_view suffix) {
  return file.parent_path() / (utf8_lossy(file.filename().native()) + std::string(suffix));
}

void backup_once(const fs::path& file) {
  const fs::path backup = sibling(file, kBackupSuffix);
  const fs::path absent = sibling(file, kAbsentSuffix);
  if (entry_exists(backup) || entry_exists(absent)) return;
  std::error_code error;
  if (!fs::exists(file, error) && !error) {
    if (create_private_directories(file.parent_path())) (void)write_file_atomically(absent, "", 0600);
    return;
  }
  // Same bits as the original: a backup never makes its content readable to more users.
  const auto content = read_file_if_present(file);
  const auto mode = mode_of(file);
  if (content && *content && mode) (void)write_file_atomically(backup, **content, *mode);
}

OptionPairs wanted_options(const LauncherSettings& settings) {
  return {{"custom-rendezvous-server", settings.server_host},
          {"relay-server", settings.server_host},
          {"api-server", settings.api_base},
          {"key", settings.server_key}};
}

tl::expected<void, std::string> write_user_options(const Layout& layout, const LauncherSettings& settings) {
  const OptionPairs pairs = wanted_options(settings);
  return edit_options(user_settings_file(layout), /*holds_token=*/false,
                      [&](TomlEditor& editor) { return set_all(editor, pairs); });
}

std::string user_info_json(const std::string& name) {
  nlohmann::ordered_json record;
  record["avatar"] = "";
  record["display_name"] = "";
  record["name"] = name;
  record["status"] = 1;
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

tl::expected<void, std::string> write_kestrine_login(const Layout& layout, const std::string& name,
                                                     const std::string& token) {
  bool changed = true;
  auto written = edit_options(kestrine_local_toml(layout), /*holds_token=*/true, [&](TomlEditor& editor) {
    changed = editor.string_value(kOptionsTable, "access_token").value_or("") != token ||
              editor.string_value(kOptionsTable, "enable-check-update") != "N" ||
              editor.string_value(kOptionsTable, "allow-multi-edge-toolbar-dock") != "Y";
    const bool login = !token.empty();
    return set_all(editor, {{"enable-check-update", "N"},
                            {"allow-multi-edge-toolbar-dock", "Y"},
                            {"access_token", login ? token : ""},
                            {"user_info", login ? user_info_json(name) : ""}});
  });
  if (!written) return written;

  const auto marker = login_marker(layout);
  if (marker && (changed || !entry_exists(*marker))) {
    (void)create_private_directories(marker->parent_path());
    (void)write_file_atomically(*marker, kLoginMarkerText, 0600);
  }
  return {};
}

std::string b64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

tl::expected<void, std::string> KestrineLoginWriter::write_kestrine_login(const std::string& name,
                                                                         const std::string& token) {
  return launcher::write_kestrine_login(layout_, name, token);
}

}  // namespace launcher
