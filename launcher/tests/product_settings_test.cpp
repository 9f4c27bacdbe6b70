#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "product_settings.h"
#include "state.h"
#include "test_support.h"
#include "toml_editor.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Absolute, so that neither the working folder nor how the compiler was given the path matters.
const fs::path kGolden = LAUNCHER_GOLDEN_DIR;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class ProductSettingsTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    layout = Layout::rooted_at(root_);
    settings.server_host = "rs.example.net";
    settings.api_base = "http://rs.example.net:21114";
    settings.server_key = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
  }
  fs::path prefs() const { return root_ / "home/Library/Preferences/com.morvale.Kestrine"; }
  fs::path user_file() const { return prefs() / "Kestrine2.toml"; }
  fs::path local_file() const { return prefs() / "Kestrine_local.toml"; }
  fs::path marker() const { return root_ / "home/Library/Application Support/yrm-remote-launcher/login-changed"; }
  void put(const fs::path& file, const std::string& text, unsigned mode) {
    write(file, text);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }

  Layout layout = Layout::rooted_at("/");
  LauncherSettings settings;
};

TEST_F(ProductSettingsTest, PathsOfTheProductsFiles) {
  EXPECT_EQ(user_settings_file(layout), user_file());
  EXPECT_EQ(kestrine_local_toml(layout), local_file());
  EXPECT_EQ(kestrine_settings_files(layout),
            (std::vector<fs::path>{user_file(), root_ / "home/Library/Application Support/Kestrine/config/Kestrine2.toml"}));
  EXPECT_EQ(login_marker(layout), marker());
  EXPECT_EQ(sibling(user_file(), ".yrm-backup"), prefs() / "Kestrine2.toml.yrm-backup");
  EXPECT_EQ(sibling(fs::path("/a/b\xff"), ".x"), fs::path("/a/b\xEF\xBF\xBD.x"));

  const Layout homeless = Layout::rooted_without_home(root_);
  EXPECT_EQ(user_settings_file(homeless), std::nullopt);
  EXPECT_EQ(kestrine_local_toml(homeless), std::nullopt);
  EXPECT_TRUE(kestrine_settings_files(homeless).empty());
  EXPECT_EQ(login_marker(homeless), std::nullopt);
}

TEST_F(ProductSettingsTest, NewSettingsFileGetsTheAbsentMarkerAndOnlyTheServerOptions) {
  // Whatever the umask, nothing the launcher creates for the product is open to other users.
  const mode_t old_umask = ::umask(0);
  auto written = write_user_options(layout, settings);
  ::umask(old_umask);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read(user_file()),
            "[options]\n"
            "custom-rendezvous-server = \"rs.example.net\"\n"
            "relay-server = \"rs.example.net\"\n"
            "api-server = \"http://rs.example.net:21114\"\n"
            "key = \"OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=\"\n");
  EXPECT_TRUE(fs::is_regular_file(prefs() / "Kestrine2.toml.yrm-absent"));
  EXPECT_EQ(read(prefs() / "Kestrine2.toml.yrm-absent"), "");
  EXPECT_FALSE(fs::exists(prefs() / "Kestrine2.toml.yrm-backup"));
  EXPECT_EQ(mode_of(user_file()), 0600u);
  for (fs::path folder = prefs(); folder != root_ / "home"; folder = folder.parent_path()) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

TEST_F(ProductSettingsTest, ServerOptionsGoldenEditKeepsCommentsOrderAndUnknownKeys) {
  const std::string before = read(kGolden / "kestrine2_before.toml");
  put(user_file(), before, 0640);
  ASSERT_TRUE(write_user_options(layout, settings).has_value());
  EXPECT_EQ(read(user_file()), read(kGolden / "kestrine2_after.toml"));
  // The backup is the file as it was, with the same bits; the edited file keeps its mode.
  EXPECT_EQ(read(prefs() / "Kestrine2.toml.yrm-backup"), before);
  EXPECT_EQ(mode_of(prefs() / "Kestrine2.toml.yrm-backup"), 0640u);
  EXPECT_EQ(mode_of(user_file()), 0640u);
  EXPECT_FALSE(fs::exists(prefs() / "Kestrine2.toml.yrm-absent"));
}

TEST_F(ProductSettingsTest, BackupIsMadeOnceAndTheFileIsRewrittenEveryTime) {
  put(user_file(), "[options]\nkey = 'original'\n", 0600);
  ASSERT_TRUE(write_user_options(layout, settings).has_value());
  const std::string first = read(user_file());
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(user_file(), old_time);

  ASSERT_TRUE(write_user_options(layout, settings).has_value());
  EXPECT_EQ(read(user_file()), first);
  EXPECT_NE(fs::last_write_time(user_file()), old_time);
  EXPECT_EQ(read(prefs() / "Kestrine2.toml.yrm-backup"), "[options]\nkey = 'original'\n");
  EXPECT_EQ(mode_of(prefs() / "Kestrine2.toml.yrm-backup"), 0600u);

  // Even after the product deleted its file, the old backup stays and no absent marker appears.
  fs::remove(user_file());
  ASSERT_TRUE(write_user_options(layout, settings).has_value());
  EXPECT_EQ(read(prefs() / "Kestrine2.toml.yrm-backup"), "[options]\nkey = 'original'\n");
  EXPECT_FALSE(fs::exists(prefs() / "Kestrine2.toml.yrm-absent"));
}

TEST_F(ProductSettingsTest, LoginAndLogoutGoldenEdits) {
  const std::string before = read(kGolden / "kestrine_local_before.toml");
  put(local_file(), before, 0644);
  ASSERT_TRUE(write_kestrine_login(layout, "amy", "tok-2").has_value());
  EXPECT_EQ(read(local_file()), read(kGolden / "kestrine_local_after_login.toml"));
  // The file now holds a token: owner only. The backup keeps the original bits, never more.
  EXPECT_EQ(mode_of(local_file()), 0600u);
  EXPECT_EQ(read(prefs() / "Kestrine_local.toml.yrm-backup"), before);
  EXPECT_EQ(mode_of(prefs() / "Kestrine_local.toml.yrm-backup"), 0644u);
  EXPECT_EQ(read(marker()), "login changed");

  ASSERT_TRUE(write_kestrine_login(layout, "", "").has_value());
  EXPECT_EQ(read(local_file()), read(kGolden / "kestrine_local_after_logout.toml"));
  EXPECT_EQ(read(prefs() / "Kestrine_local.toml.yrm-backup"), before);
}

TEST_F(ProductSettingsTest, NewLoginFileIsOwnerOnly) {
  const mode_t old_umask = ::umask(0);
  auto written = write_kestrine_login(layout, "amy", "secret-token");
  ::umask(old_umask);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(mode_of(local_file()), 0600u);
  EXPECT_EQ(mode_of(marker().parent_path()), 0700u);
  EXPECT_TRUE(fs::exists(prefs() / "Kestrine_local.toml.yrm-absent"));
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(prefs())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(ProductSettingsTest, ServerRepliesCannotInjectKeysOrSections) {
  put(local_file(), "[options]\ntheme = 'dark'\n", 0600);
  const std::string name = "amy\"}\n[options]\nkey = 'evil'\n\"\"\"'";
  const std::string token = "t\"\ncustom-rendezvous-server = \"evil.example\"\n[peer]\nx = 1 # \\";
  ASSERT_TRUE(write_kestrine_login(layout, name, token).has_value());

  auto document = TomlEditor::parse(read(local_file()));
  ASSERT_TRUE(document.has_value()) << document.error();
  EXPECT_EQ(document->string_value("options", "access_token"), token);
  const auto info = document->string_value("options", "user_info");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(nlohmann::json::parse(*info)["name"], name);
  EXPECT_EQ(document->string_value("options", "theme"), "dark");
  EXPECT_EQ(document->string_value("options", "key"), std::nullopt);
  EXPECT_EQ(document->string_value("options", "custom-rendezvous-server"), std::nullopt);
  EXPECT_EQ(document->string_value("peer", "x"), std::nullopt);
  // Header plus five keys, one line each.
  const std::string text = read(local_file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

TEST_F(ProductSettingsTest, LoginMarkerMovesOnlyWhenTheLoginOrAFlagChanged) {
  const struct {
    const char* name;
    std::string options;  // content of Kestrine_local.toml before the call
    std::string token;
    bool moved;
  } cases[] = {
      {"same token, flags in place", "[options]\naccess_token = 'tok'\nenable-check-update = 'N'\n"
                                     "allow-multi-edge-toolbar-dock = 'Y'\nuser_info = 'stale'\n",
       "tok", false},
      {"another token", "[options]\naccess_token = 'tok'\nenable-check-update = 'N'\n"
                        "allow-multi-edge-toolbar-dock = 'Y'\n",
       "tok-2", true},
      {"logout with the token already empty", "[options]\naccess_token = ''\nenable-check-update = 'N'\n"
                                              "allow-multi-edge-toolbar-dock = 'Y'\n",
       "", false},
      {"logout with no token key", "[options]\nenable-check-update = \"N\"\nallow-multi-edge-toolbar-dock = 'Y'\n", "",
       false},
      {"logout of a stored token", "[options]\naccess_token = 'tok'\nenable-check-update = 'N'\n"
                                   "allow-multi-edge-toolbar-dock = 'Y'\n",
       "", true},
      {"flag in lower case", "[options]\naccess_token = 'tok'\nenable-check-update = 'n'\n"
                             "allow-multi-edge-toolbar-dock = 'Y'\n",
       "tok", true},
      {"flag spelt No", "[options]\naccess_token = 'tok'\nenable-check-update = 'No'\n"
                        "allow-multi-edge-toolbar-dock = 'Y'\n",
       "tok", true},
      {"flag not a string", "[options]\naccess_token = 'tok'\nenable-check-update = 'N'\n"
                            "allow-multi-edge-toolbar-dock = true\n",
       "tok", true},
      {"token not a string counts as empty", "[options]\naccess_token = 0\nenable-check-update = 'N'\n"
                                             "allow-multi-edge-toolbar-dock = 'Y'\n",
       "", false},
      {"no options table", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(local_file(), c.options, 0600);
    write(marker(), "login changed");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(marker(), old_time);
    ASSERT_TRUE(write_kestrine_login(layout, "amy", c.token).has_value());
    EXPECT_EQ(fs::last_write_time(marker()) != old_time, c.moved);
    EXPECT_EQ(read(marker()), "login changed");
  }
  // An unchanged login still creates a missing marker.
  fs::remove(marker());
  ASSERT_TRUE(write_kestrine_login(layout, "amy", "tok-2").has_value());
  EXPECT_EQ(read(marker()), "login changed");
}

TEST_F(ProductSettingsTest, FailuresLeaveTheFileAsItWas) {
  using namespace product_text;
  // Not TOML.
  put(user_file(), "[options\nkey = 1\n", 0600);
  auto bad = write_user_options(layout, settings);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind(kReadFailed, 0), 0u) << bad.error();
  EXPECT_EQ(read(user_file()), "[options\nkey = 1\n");

  // An options entry that is not a table is refused rather than dropped.
  put(local_file(), "options = 'flat'\n", 0600);
  auto flat = write_kestrine_login(layout, "amy", "tok");
  ASSERT_FALSE(flat.has_value());
  EXPECT_EQ(flat.error().rfind(kReadFailed, 0), 0u) << flat.error();
  EXPECT_EQ(read(local_file()), "options = 'flat'\n");
  EXPECT_FALSE(fs::exists(marker()));

  // A folder where the file should be cannot be read.
  fs::remove(local_file());
  fs::create_directories(local_file() / "x");
  auto folder = write_kestrine_login(layout, "amy", "tok");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().rfind(kReadFailed, 0), 0u) << folder.error();
}

TEST_F(ProductSettingsTest, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  // A file where ~/Library/Preferences should be.
  write(root_ / "home/Library/Preferences", "not a folder");
  auto result = write_user_options(layout, settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("Not a directory"), std::string::npos) << result.error();
  EXPECT_EQ(result.error().rfind("Kestrine", 0), std::string::npos) << result.error();
}

TEST_F(ProductSettingsTest, WithoutAHomeFolderNothingIsWritten) {
  const Layout homeless = Layout::rooted_without_home(root_);
  EXPECT_EQ(write_user_options(homeless, settings).error(), product_text::kNoConfigFolder);
  EXPECT_EQ(write_kestrine_login(homeless, "amy", "tok").error(), product_text::kNoConfigFolder);
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(ProductSettingsTest, LogoutCommandClearsTheProductsLogin) {
  Log log;
  PrepProgress prep;
  KestrineLoginWriter writer(layout);
  CommandContext context{layout, settings, &log, &prep, nullptr, &writer, {}};
  ASSERT_TRUE(write_kestrine_login(layout, "amy", "tok-1").has_value());
  ASSERT_TRUE(save_state(layout, State{"amy", "tok-1", true, 3, true}).has_value());
  auto result = logout(context);
  ASSERT_TRUE(result.has_value()) << result.error();
  auto document = TomlEditor::parse(read(local_file()));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->string_value("options", "access_token"), "");
  EXPECT_EQ(document->string_value("options", "user_info"), "");
}

TEST(Base64, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(b64(bytes), text) << text;
}

TEST(UserInfo, CompactRecordInFixedOrder) {
  EXPECT_EQ(user_info_json("李 \"x\"/"), R"({"avatar":"","display_name":"","name":"李 \"x\"/","status":1})");
}

}  // namespace
}  // namespace launcher
