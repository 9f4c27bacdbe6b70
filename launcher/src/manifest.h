#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace launcher {

// One row of what the launcher placed on or changed in this computer.
struct ManifestItem {
  std::string group;
  std::string name;
  std::string path;
  std::string state;
  std::string note;

  Json to_json() const;
  bool operator==(const ManifestItem&) const = default;
};

namespace manifest_text {
inline constexpr char kExists[] = "存在";
inline constexpr char kMissing[] = "不存在";
inline constexpr char kWritten[] = "已写入我们的设置";
inline constexpr char kUntouched[] = "存在（未改动）";
inline constexpr char kManualOnly[] = "不能自动清理";
inline constexpr char kBackedUp[] = "已备份原内容，清理时还原";
inline constexpr char kNoBackup[] = "没有备份，清理时只删我们写的项";
inline constexpr char kCleanupRefused[] = "Mac 版暂不支持一键清理";
}  // namespace manifest_text

ManifestItem mi(std::string group, std::string name, std::string path, std::string state, std::string note);
// "存在" when the path's file information can be read (links followed), else "不存在".
std::string exists_state(const std::filesystem::path& path);

// Whether a settings file's text holds one of `keys`: inside `table` at the top level, or at the top
// level without a table. Text that is not UTF-8 or not TOML holds none.
bool settings_text_holds_any_key(const std::string& text, const char* table, const std::vector<const char*>& keys);

std::vector<ManifestItem> manifest_items(const CommandContext& context);
CommandResult get_manifest(const CommandContext& context);
// Nothing is cleaned on this platform: always fails, changes nothing.
CommandResult cleanup_all();

}  // namespace launcher
