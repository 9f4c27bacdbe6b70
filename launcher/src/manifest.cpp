#include "manifest.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include <toml++/toml.h>

#include "file_io.h"
#include "product_settings.h"
#include "text_util.h"
#include "toml_editor.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

using namespace manifest_text;

std::string display(const fs::path& path) { return utf8_lossy(path.native()); }

bool holds_any_key(const fs::path& file, const char* table, const std::vector<const char*>& keys) {
  const auto text = read_file(file);
  return text && settings_text_holds_any_key(*text, table, keys);
}

std::string settings_state(const fs::path& file, const char* table, const std::vector<const char*>& keys) {
  if (holds_any_key(file, table, keys)) return kWritten;
  return exists_state(file) == kExists ? kUntouched : kMissing;
}

std::string backup_note(const fs::path& file) {
  const bool kept = exists_state(sibling(file, kBackupSuffix)) == kExists ||
                    exists_state(sibling(file, kAbsentSuffix)) == kExists;
  return kept ? kBackedUp : kNoBackup;
}

}  // namespace

bool settings_text_holds_any_key(const std::string& text, const char* table, const std::vector<const char*>& keys) {
  if (!is_valid_utf8(text) || !check_toml_text(text)) return false;
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error&) {
    return false;
  }
  const toml::table* scope = &document;
  if (table != nullptr) {
    const toml::node* node = document.get(table);
    scope = node != nullptr ? node->as_table() : nullptr;
    if (scope == nullptr) return false;
  }
  for (const char* key : keys) {
    if (scope->contains(key)) return true;
  }
  return false;
}

Json ManifestItem::to_json() const {
  Json row = Json::object();
  row["group"] = group;
  row["name"] = name;
  row["path"] = path;
  row["state"] = state;
  row["note"] = note;
  return row;
}

ManifestItem mi(std::string group, std::string name, std::string path, std::string state, std::string note) {
  return {std::move(group), std::move(name), std::move(path), std::move(state), std::move(note)};
}

std::string exists_state(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? kExists : kMissing;
}

std::vector<ManifestItem> manifest_items(const CommandContext& context) {
  const Layout& layout = context.layout;
  std::vector<ManifestItem> rows;
  auto own = [&](const fs::path& path, const char* name, const char* note) {
    rows.push_back(mi("启动器", name, display(path), exists_state(path), note));
  };
  if (const auto state = layout.state_path()) own(*state, "登录状态文件", "记着账号和令牌");
  own(layout.temp_dir() / "YrmRemoteSetup", "临时文件", "安装用的临时文件和 WebView2 日志");
  if (const auto support = layout.application_support()) {
    own(*support / "yrm.remote.launcher", "界面缓存", "启动器窗口的缓存，退出后才能删");
    own(*support / "YrmRemote", "旧版遗留的内置 Kestrine", "早期版本释放的免安装版");
    own(*support / "kestrine", "旧版免安装版解压目录", "早期版本遗留");
  }

  struct SettingsRow {
    fs::path file;
    const char* table;
    std::vector<const char*> keys;
  };
  std::vector<SettingsRow> settings_rows;
  if (const auto user = user_settings_file(layout)) {
    settings_rows.push_back({*user, "options", {"custom-rendezvous-server", "relay-server", "api-server", "key"}});
    settings_rows.push_back({user->parent_path() / "Kestrine.toml", nullptr, {"password"}});
  }
  if (const auto local = kestrine_local_toml(layout)) {
    settings_rows.push_back(
        {*local, "options", {"access_token", "user_info", "enable-check-update", "allow-multi-edge-toolbar-dock"}});
  }
  for (const SettingsRow& row : settings_rows) {
    rows.push_back(mi("Kestrine 用户配置", display(row.file.filename()), display(row.file),
                      settings_state(row.file, row.table, row.keys), backup_note(row.file)));
  }

  auto system = [&](const fs::path& path, const char* name, const char* note) {
    rows.push_back(mi("Mac 系统", name, display(path), exists_state(path), note));
  };
  system(layout.kestrine_app(), "远程组件", "Kestrine 程序");
  system(layout.daemon_job_file(), "开机服务", "开机后无人值守连接用");
  system(layout.agent_job_file(), "开机服务", "开机后无人值守连接用");
  rows.push_back(mi("服务器", "后台里这台电脑的设备记录", context.settings.api_base + "/_admin/", kManualOnly,
                    "要在管理后台的设备管理里手动删除"));
  return rows;
}

CommandResult get_manifest(const CommandContext& context) {
  Json list = Json::array();
  for (const ManifestItem& row : manifest_items(context)) list.push_back(row.to_json());
  return list;
}

CommandResult cleanup_all() { return tl::unexpected(std::string(manifest_text::kCleanupRefused)); }

}  // namespace launcher
