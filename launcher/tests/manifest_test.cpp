#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest.h"
#include "product_settings.h"
#include "test_support.h"

namespace launcher {
namespace {

using namespace manifest_text;

class ManifestTest : public launcher_test::TempDirTest {
 protected:
  std::vector<ManifestItem> rows(const Layout& layout) const {
    LauncherSettings settings;
    settings.api_base = "http://rs.example.net:21114";
    return manifest_items(CommandContext{layout, settings, nullptr, nullptr, nullptr, nullptr, {}});
  }
  std::filesystem::path prefs() const { return root_ / "home/Library/Preferences/com.morvale.Kestrine"; }
  std::filesystem::path support() const { return root_ / "home/Library/Application Support"; }
};

TEST_F(ManifestTest, EmptyMachineListsEveryRowAsMissing) {
  const auto items = rows(Layout::rooted_at(root_));
  const std::string p = root_.string();
  const std::vector<ManifestItem> expected = {
      {"启动器", "登录状态文件", p + "/home/Library/Application Support/yrm-remote-launcher/state.json", kMissing,
       "记着账号和令牌"},
      {"启动器", "临时文件", p + "/tmp/YrmRemoteSetup", kMissing, "安装用的临时文件和 WebView2 日志"},
      {"启动器", "界面缓存", p + "/home/Library/Application Support/yrm.remote.launcher", kMissing,
       "启动器窗口的缓存，退出后才能删"},
      {"启动器", "旧版遗留的内置 Kestrine", p + "/home/Library/Application Support/YrmRemote", kMissing,
       "早期版本释放的免安装版"},
      {"启动器", "旧版免安装版解压目录", p + "/home/Library/Application Support/kestrine", kMissing, "早期版本遗留"},
      {"Kestrine 用户配置", "Kestrine2.toml", prefs().string() + "/Kestrine2.toml", kMissing, kNoBackup},
      {"Kestrine 用户配置", "Kestrine.toml", prefs().string() + "/Kestrine.toml", kMissing, kNoBackup},
      {"Kestrine 用户配置", "Kestrine_local.toml", prefs().string() + "/Kestrine_local.toml", kMissing, kNoBackup},
      {"Mac 系统", "远程组件", p + "/Applications/Kestrine.app", kMissing, "Kestrine 程序"},
      {"Mac 系统", "开机服务", p + "/Library/LaunchDaemons/com.morvale.Kestrine_service.plist", kMissing,
       "开机后无人值守连接用"},
      {"Mac 系统", "开机服务", p + "/Library/LaunchAgents/com.morvale.Kestrine_server.plist", kMissing,
       "开机后无人值守连接用"},
      {"服务器", "后台里这台电脑的设备记录", "http://rs.example.net:21114/_admin/", kManualOnly,
       "要在管理后台的设备管理里手动删除"},
  };
  EXPECT_EQ(items, expected);
}

TEST_F(ManifestTest, SandboxTreeShowsWhatExistsAndWhatWeWrote) {
  write(support() / "yrm-remote-launcher/state.json", "{}");
  std::filesystem::create_directories(root_ / "tmp/YrmRemoteSetup");
  std::filesystem::create_directories(support() / "kestrine");
  std::filesystem::create_directories(root_ / "Applications/Kestrine.app");
  // A link to an existing folder counts; a dangling one does not.
  std::filesystem::create_directories(root_ / "Library/LaunchDaemons");
  std::filesystem::create_symlink(root_ / "tmp", root_ / "Library/LaunchDaemons/com.morvale.Kestrine_service.plist");
  std::filesystem::create_directories(root_ / "Library/LaunchAgents");
  std::filesystem::create_symlink(root_ / "gone", root_ / "Library/LaunchAgents/com.morvale.Kestrine_server.plist");
  // Only "key" in [options]: ours. A top-level "password" in Kestrine2.toml would not count, in Kestrine.toml it does.
  write(prefs() / "Kestrine2.toml", "password = 'x'\n[options]\nkey = 'abc'\n");
  write(prefs() / "Kestrine2.toml.yrm-absent", "");
  write(prefs() / "Kestrine.toml", "id = '1'\npassword = 'x'\n");
  // Our backup survives a deleted settings file.
  write(prefs() / "Kestrine_local.toml.yrm-backup", "[options]\n");

  const auto items = rows(Layout::rooted_at(root_));
  ASSERT_EQ(items.size(), 12u);
  std::vector<std::string> states, notes;
  for (const auto& item : items) states.push_back(item.state);
  EXPECT_EQ(states, (std::vector<std::string>{kExists, kExists, kMissing, kMissing, kExists, kWritten, kWritten,
                                              kMissing, kExists, kExists, kMissing, kManualOnly}));
  EXPECT_EQ(items[5].note, kBackedUp);
  EXPECT_EQ(items[6].note, kNoBackup);
  EXPECT_EQ(items[7].note, kBackedUp);

  const Json json = *get_manifest(CommandContext{Layout::rooted_at(root_), {}, nullptr, nullptr, nullptr, nullptr, {}});
  ASSERT_EQ(json.size(), 12u);
  EXPECT_EQ(json[5].dump(), R"({"group":"Kestrine 用户配置","name":"Kestrine2.toml","path":")" +
                                (prefs() / "Kestrine2.toml").string() +
                                R"(","state":"已写入我们的设置","note":"已备份原内容，清理时还原"})");
}

TEST_F(ManifestTest, SettingsFileWithoutOurKeysIsUntouched) {
  struct Case {
    std::string file;
    std::string text;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"Kestrine2.toml", "key = 'top level only'\n[options]\nother = 'x'\n", kUntouched},
      {"Kestrine2.toml", "[options\nkey = 'broken'\n", kUntouched},
      {"Kestrine2.toml", "options = 'not a table'\n", kUntouched},
      {"Kestrine2.toml", "[options]\nrelay-server = 'r'\n", kWritten},
      {"Kestrine.toml", "[options]\npassword = 'inside a table'\n", kUntouched},
      {"Kestrine_local.toml", "[options]\naccess_token = ''\n", kWritten},
      {"Kestrine_local.toml", "[options]\nuser_info = \"\xff\"\n", kUntouched},
  };
  const std::map<std::string, std::size_t> row = {{"Kestrine2.toml", 5}, {"Kestrine.toml", 6}, {"Kestrine_local.toml", 7}};
  for (const Case& c : cases) {
    write(prefs() / c.file, c.text);
    EXPECT_EQ(rows(Layout::rooted_at(root_))[row.at(c.file)].state, c.state) << c.file << ": " << c.text;
  }
}

TEST_F(ManifestTest, RowsWithoutTheirFolderAreLeftOut) {
  const auto items = rows(Layout::rooted_without_home(root_));
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  // Without a home: no state file, no Application Support rows, no product settings rows.
  EXPECT_EQ(names, (std::vector<std::string>{"临时文件", "远程组件", "开机服务", "开机服务", "后台里这台电脑的设备记录"}));
}

TEST_F(ManifestTest, CleanupRefusesAndChangesNothing) {
  write(prefs() / "Kestrine2.toml", "[options]\nkey = 'abc'\n");
  const auto before = rows(Layout::rooted_at(root_));
  for (int i = 0; i < 2; ++i) {
    auto answer = cleanup_all();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Mac 版暂不支持一键清理");
  }
  EXPECT_EQ(rows(Layout::rooted_at(root_)), before);
}

}  // namespace
}  // namespace launcher
