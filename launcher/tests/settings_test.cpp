/*
 * Checks how settings text and settings files turn into LauncherSettings: which values are taken,
 * which are refused, and with what message. parse_settings lays the text's values over the
 * defaults passed in, while load_settings is given a path. Results are either settings or an error
 * string, so has_value() is tested before the value is read in most places.
 */
#include <gtest/gtest.h>

#include "settings.h"
#include "test_support.h"

namespace launcher {
namespace {

const std::string kKey = "c3VwZXItcHVibGljLWtleS1mb3ItdGVzdHMtMTIzNDU=";
const std::string kHexKey(64, 'a');

TEST(Settings, NoSecretIsBuiltIn) { EXPECT_EQ(default_settings().shared_password, ""); }

TEST(Settings, FileValuesOverrideTheDefaults) {
  // A comment line, a blank line and spaces around the equals sign are mixed in, so the parser has
  // to accept them along with the plain lines.
  const std::string text = "# deployment\n\nSERVER_HOST = rs.test\nSERVER_KEY=" + kKey +
                           "\nSHARED_PASSWORD=Ab28Hc60Qx94Kx45\nUPDATE_BASE=https://upd.test/l\nUPDATE_PUBLIC_KEY=" +
                           kHexKey + "\n";
  auto settings = parse_settings(text, LauncherSettings{});
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->server_host, "rs.test");
  EXPECT_EQ(settings->server_key, kKey);
  EXPECT_EQ(settings->shared_password, "Ab28Hc60Qx94Kx45");
  EXPECT_EQ(settings->update_base, "https://upd.test/l");
  EXPECT_EQ(settings->update_public_key, kHexKey);
  EXPECT_EQ(settings->api_base, "http://rs.test:21114");  // follows the host unless given

  auto explicit_api = parse_settings("SERVER_HOST=rs.test\nAPI_BASE=https://api.test:21114\n", LauncherSettings{});
  EXPECT_EQ(explicit_api->api_base, "https://api.test:21114");
}

TEST(Settings, BadValuesAreRefusedWithoutEchoingThem) {
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {"SHARED_PASSWORD=short-secret!", "第 1 行的 SHARED_PASSWORD 格式不对"},
      {"SERVER_KEY=abc", "第 1 行的 SERVER_KEY 格式不对"},
      {"UPDATE_PUBLIC_KEY=" + std::string(64, 'g'), "第 1 行的 UPDATE_PUBLIC_KEY 格式不对"},
      {"API_BASE=http://api.test/", "第 1 行的 API_BASE 格式不对"},
      {"API_BASE=ftp://api.test", "第 1 行的 API_BASE 格式不对"},
      {"SERVER_HOST=a b", "第 1 行的 SERVER_HOST 格式不对"},
      {"PASSWORD=x", "第 1 行有未知的设置 PASSWORD"},
      {"SERVER_HOST", "第 1 行缺少“=”"},
  };
  // The 64 letters g have the length of a good key, so only the digit check can refuse them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto settings = parse_settings(c.line, LauncherSettings{});
    ASSERT_FALSE(settings.has_value());
    // Comparing the whole message proves that the rejected value is not repeated in it; only the
    // setting's name and line number appear.
    EXPECT_EQ(settings.error(), c.error);
  }
}

class SettingsFileTest : public launcher_test::TempDirTest {};

TEST_F(SettingsFileTest, MissingFileGivesTheDefaults) {
  auto settings = load_settings(root_ / "none.conf");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->shared_password, "");
  write(root_ / "empty.conf", "");
  EXPECT_TRUE(load_settings(root_ / "empty.conf").has_value());
  // A folder at that path exists but cannot be read as text, so it must be an error and not count
  // as missing.
  std::filesystem::create_directories(root_ / "dir.conf");
  EXPECT_FALSE(load_settings(root_ / "dir.conf").has_value());
}

}  // namespace
}  // namespace launcher
