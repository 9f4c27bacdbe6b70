#include "common/custom_client.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/app_name_rule.h"
#include "common/unicode_trim.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/password_security.h"
#include "signing_key.h"
#include "support/test_env.h"

namespace libkestrine::common {
namespace {

namespace fs = std::filesystem;
namespace cfg = qvb_common::config;
namespace ps = qvb_common::password_security;

constexpr cfg::OptionMap kAllMaps[] = {
    cfg::OptionMap::default_settings,         cfg::OptionMap::override_settings,
    cfg::OptionMap::default_local_settings,   cfg::OptionMap::override_local_settings,
    cfg::OptionMap::default_display_settings, cfg::OptionMap::override_display_settings,
    cfg::OptionMap::buildin_settings,         cfg::OptionMap::hard_settings,
};

using testing::SigningKey;

class CustomClientTest : public qvb_test::TempHomeTest {
 protected:
  void expect_stock_product() const {
    EXPECT_EQ(cfg::app_name(), "Kestrine");
    for (auto map : kAllMaps) EXPECT_TRUE(cfg::copy_of(map).empty()) << static_cast<int>(map);
  }

  SigningKey key_;
};

struct RejectCase {
  const char* label;
  std::string text;
  CustomClientOutcome outcome;
  std::string_view logged;
};

TEST_F(CustomClientTest, EveryFailedCheckIsLoggedAndChangesNothing) {
  const SigningKey other;
  std::string signed_text = key_.sign(R"({"app-name": "Sample"})");
  std::string tampered = signed_text;
  tampered[70] = tampered[70] == 'A' ? 'B' : 'A';
  std::string with_line_break = signed_text;
  with_line_break.insert(40, "\n");
  std::string unpadded = key_.sign(R"({"app-name":"Sample"})");  // 85 bytes end in "=="
  ASSERT_EQ(unpadded.substr(unpadded.size() - 2), "==");
  unpadded.resize(unpadded.size() - 2);

  const RejectCase cases[] = {
      {"empty text decodes to zero bytes", "", CustomClientOutcome::OpenFailed, kCustomClientOpenFailed},
      {"line break inside", with_line_break, CustomClientOutcome::DecodeFailed, kCustomClientDecodeFailed},
      {"padding missing", unpadded, CustomClientOutcome::DecodeFailed, kCustomClientDecodeFailed},
      {"not base64", "@@@@", CustomClientOutcome::DecodeFailed, kCustomClientDecodeFailed},
      {"shorter than a signature", ps::encode_base64(std::vector<std::uint8_t>(63, 1)),
       CustomClientOutcome::OpenFailed, kCustomClientOpenFailed},
      {"signed with another key", other.sign(R"({"app-name": "Sample"})"), CustomClientOutcome::OpenFailed,
       kCustomClientOpenFailed},
      {"one byte changed", tampered, CustomClientOutcome::OpenFailed, kCustomClientOpenFailed},
      {"array payload", key_.sign(R"([{"app-name": "Sample"}])"), CustomClientOutcome::ParseFailed,
       kCustomClientParseFailed},
      {"object followed by text", key_.sign(R"({"app-name": "Sample"} x)"), CustomClientOutcome::ParseFailed,
       kCustomClientParseFailed},
      {"two objects", key_.sign(R"({} {})"), CustomClientOutcome::ParseFailed, kCustomClientParseFailed},
      {"invalid UTF-8 in a string", key_.sign("{\"app-name\": \"\xff\"}"), CustomClientOutcome::ParseFailed,
       kCustomClientParseFailed},
      {"name that leaves the folder", key_.sign(R"({"app-name": "../../etc", "password": "p"})"),
       CustomClientOutcome::BadAppName, kCustomClientBadAppName},
      {"empty name", key_.sign(R"({"app-name": "", "default-settings": {"theme": "dark"}})"),
       CustomClientOutcome::BadAppName, kAppNameEmpty},
      {"name with a space", key_.sign(R"({"app-name": "Sample Desk"})"), CustomClientOutcome::BadAppName,
       kAppNameBadCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    logs.clear();
    EXPECT_EQ(apply_custom_client_config(c.text, key_.verify_key()), c.outcome);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].rfind("libkestrine::common|error|", 0), 0u) << logs.lines()[0];
    EXPECT_TRUE(logs.contains(c.logged)) << logs.lines()[0];
    expect_stock_product();
  }
}

TEST_F(CustomClientTest, BuiltInKeyThatIsNotThirtyTwoBytesIsRefused) {
  const std::string text = key_.sign(R"({"app-name": "Sample"})");
  for (std::string bad_key : {std::string("not base64!"), ps::encode_base64(std::vector<std::uint8_t>(31, 7))}) {
    logs.clear();
    EXPECT_EQ(apply_custom_client_config(text, bad_key), CustomClientOutcome::BadVerifyKey);
    EXPECT_TRUE(logs.contains(kCustomClientBadKey));
    expect_stock_product();
  }
}

TEST_F(CustomClientTest, SignedConfigurationRenamesAndFillsTheMaps) {
  const std::string payload = R"({
      "app-name": "Other", "app-name": "Sample",
      "default-settings": {"view-only": "Y", "enable-audio": true},
      "override-settings": {"access-mode": "view", "hide-tray": "Y"},
      "password": "preset", "extra": {"nested": "x"}})";
  EXPECT_EQ(apply_custom_client_config(key_.sign(payload), key_.verify_key()), CustomClientOutcome::Applied);
  EXPECT_EQ(cfg::app_name(), "Sample");  // the later of two members wins
  EXPECT_EQ(cfg::copy_of(cfg::OptionMap::default_display_settings), (cfg::OptionValues{{"view_only", "Y"}}));
  EXPECT_TRUE(cfg::copy_of(cfg::OptionMap::default_settings).empty());
  EXPECT_EQ(cfg::copy_of(cfg::OptionMap::override_settings), (cfg::OptionValues{{"access-mode", "view"}}));
  EXPECT_EQ(cfg::copy_of(cfg::OptionMap::buildin_settings), (cfg::OptionValues{{"hide-tray", "Y"}}));
  EXPECT_EQ(cfg::copy_of(cfg::OptionMap::hard_settings), (cfg::OptionValues{{"password", "preset"}}));
  EXPECT_EQ(cfg::ipc_socket_dir(501, "_service"), "/tmp/Sample-service");
  EXPECT_EQ(cfg::ipc_socket_dir(501, ""), "/tmp/Sample-501");
}

TEST_F(CustomClientTest, NameThatIsNotATextIsIgnored) {
  EXPECT_EQ(apply_custom_client_config(key_.sign(R"({"app-name": 5, "theme": "x"})"), key_.verify_key()),
            CustomClientOutcome::Applied);
  EXPECT_EQ(cfg::app_name(), "Kestrine");
  EXPECT_EQ(cfg::copy_of(cfg::OptionMap::hard_settings), (cfg::OptionValues{{"theme", "x"}}));
}

TEST_F(CustomClientTest, PresetPasswordInClearIsTakenWithAWarning) {
  struct Case {
    const char* payload;
    bool warned;
  } cases[] = {
      {R"({"password": "s3cr3t-pass"})", true},
      {R"({"password": "s3cr3t-pass", "salt": ""})", true},
      {R"({"password": "FhL9K6Xy6l4Zb1GE2x9TEq5cOzJbeKyoVnWmKqW3XkM=", "salt": "s4lt"})", false},
      {R"({"salt": "s4lt"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    qvb_common::testing::reset_process_state();
    logs.clear();
    EXPECT_EQ(apply_custom_client_config(key_.sign(c.payload), key_.verify_key()), CustomClientOutcome::Applied);
    EXPECT_EQ(logs.contains(kCustomClientClearPresetPassword), c.warned);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
    EXPECT_FALSE(cfg::copy_of(cfg::OptionMap::hard_settings).empty());
  }
}

class CustomClientFileTest : public CustomClientTest {
 protected:
  fs::path bundle() const { return home() / "Sample.app"; }
  fs::path executable() const { return bundle() / "Contents/MacOS/service"; }
  fs::path custom_txt() const { return bundle() / "Contents/Resources/custom.txt"; }
  void make_bundle() const {
    fs::create_directories(executable().parent_path());
    fs::create_directories(custom_txt().parent_path());
  }
  void write(const fs::path& path, std::string_view bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(CustomClientFileTest, FileBesideTheExecutableIsTrimmedAndApplied) {
  make_bundle();
  EXPECT_EQ(custom_client_config_path(executable()), bundle() / "Contents/MacOS/../Resources/custom.txt");
  write(custom_txt(), "\xE3\x80\x80 \n" + key_.sign(R"({"app-name": "Sample"})") + "\r\n\t\xC2\xA0");
  EXPECT_EQ(load_custom_client_config(executable(), key_.verify_key()), CustomClientOutcome::Applied);
  EXPECT_EQ(cfg::app_name(), "Sample");
}

TEST_F(CustomClientFileTest, MissingOrUnreadableFile) {
  make_bundle();
  EXPECT_EQ(load_custom_client_config(executable(), key_.verify_key()), CustomClientOutcome::NotFound);
  EXPECT_EQ(load_custom_client_config(fs::path("service"), key_.verify_key()), CustomClientOutcome::NotFound);
  EXPECT_TRUE(logs.lines().empty());

  write(custom_txt(), "\xff\xfe");
  EXPECT_EQ(load_custom_client_config(executable(), key_.verify_key()), CustomClientOutcome::ReadFailed);
  fs::remove(custom_txt());
  fs::create_directory(custom_txt());
  EXPECT_EQ(load_custom_client_config(executable(), key_.verify_key()), CustomClientOutcome::ReadFailed);
  EXPECT_EQ(logs.count(kCustomClientReadFailed), 2);

  fs::remove(custom_txt());
  write(custom_txt(), " \n\t ");
  EXPECT_EQ(load_custom_client_config(executable(), key_.verify_key()), CustomClientOutcome::OpenFailed);
  expect_stock_product();
}

// The bundle's program reads the file beside itself when it starts and names its socket
// folder after the application.
TEST_F(CustomClientFileTest, BundleStartedOnceUsesTheNameInItsSocketFolder) {
  make_bundle();
  fs::copy_file(KESTRINE_CUSTOM_CLIENT_PROBE, executable());
  write(custom_txt(), key_.sign(R"({"app-name": "Sample"})") + "\n");
  const std::string command = "'" + executable().string() + "' '" + key_.verify_key() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string printed;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), out)) printed += buffer.data();
  const int status = ::pclose(out);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  EXPECT_EQ(printed, "Sample\n/tmp/Sample-service\n");

  // Without a verifying file the same program is the stock product.
  write(custom_txt(), SigningKey().sign(R"({"app-name": "Sample"})"));
  out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  printed.clear();
  while (std::fgets(buffer.data(), buffer.size(), out)) printed += buffer.data();
  ::pclose(out);
  EXPECT_NE(printed.find("Kestrine\n/tmp/Kestrine-service\n"), std::string::npos) << printed;
}

TEST(AppNameRuleTest, LettersDigitsUnderscoreAndInnerHyphens) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> error;
  } cases[] = {
      {"Kestrine", std::nullopt},  {"_x-1", std::nullopt},       {"9-lives_", std::nullopt},
      {"", kAppNameEmpty},         {"-x", kAppNameBadCharacter}, {"a b", kAppNameBadCharacter},
      {"a/b", kAppNameBadCharacter}, {"..", kAppNameBadCharacter}, {"a.b", kAppNameBadCharacter},
      {"a<b&", kAppNameBadCharacter}, {"caf\xC3\xA9", kAppNameBadCharacter},
  };
  for (const auto& c : cases) {
    auto result = validate_app_name(c.name);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

TEST(UnicodeTrimTest, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {" \t\r\nabc\n", "abc"},
      {"\xC2\x85\xC2\xA0" "a b" "\xE2\x80\xA8\xE3\x80\x80", "a b"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // a zero-width space is not white space
      {"\xC0\xA0" "a", "\xC0\xA0" "a"},          // an overlong space is not a character
      {"a\xff ", "a\xff"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out);
}

}  // namespace
}  // namespace libkestrine::common
