#include "trusted_devices/authority.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qvb_common/config/options.h"
#include "qvb_common/config/permanent_password.h"
#include "qvb_common/password_security.h"
#include "trusted_devices/tests/trusted_devices_env.h"

namespace trusted_devices_test {
namespace {

namespace cfg = qvb_common::config;
namespace ps = qvb_common::password_security;
using AuthorityTest = TrustedDevicesTest;

Digest digest_of(const qvb_common::SecretBytes& bytes) {
  Digest d;
  std::copy_n(bytes.begin(), d.size(), d.begin());
  return d;
}

std::string array_of(int n, const std::string& element) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + element;
  return out + "]";
}

TEST(ScopeText, IsTheCompactFourItemArray) {
  EXPECT_EQ(scope_text(PasswordVerifier{}, "", true), R"([null,"","",true])");
  EXPECT_EQ(scope_text(PasswordVerifier{filled(1), "s\\"}, "a\"b\nc\x01\x1f\xc3\xa9", false),
            "[" + array_of(32, "1") + R"(,"s\\","a\"b\nc\u0001\u001fé",false])");
}

TEST_F(AuthorityTest, SettingsCarryTheDigestOfTheScopeText) {
  struct Case {
    OptionValues options;
    std::string text;
    bool enabled;
    std::uint32_t days;
  };
  for (const auto& c : {
           Case{{}, R"([null,"","",true])", true, 90},
           Case{{{"enable-trusted-devices", "N"}, {"2fa", "x\"y"}}, R"([null,"","x\"y",false])",
                false, 90},
           Case{{{"enable-trusted-devices", "n"}}, R"([null,"","",true])", true, 90},
           Case{{{"enable-trusted-devices", "No"}}, R"([null,"","",true])", true, 90},
           Case{{{"enable-trusted-devices", ""}, {"trusted-device-expiration-days", "30"}},
                R"([null,"","",true])", true, 30},
       }) {
    auto settings = trusted_device_auth_settings(Password{}, c.options, false);
    EXPECT_EQ(settings.scope, sha256(c.text)) << c.text;
    EXPECT_EQ(settings.enabled, c.enabled);
    EXPECT_EQ(settings.expiration_days, c.days);
  }
}

TEST_F(AuthorityTest, VerifierOfStoredPasswords) {
  const std::string salt = "saltsaltsalt";
  const Digest salted = digest_of(cfg::salted_sha256("secret", salt));

  // The same legacy password decoded in memory and sealed in the file.
  const std::string sealed = qvb_test::seal_under(qvb_test::kMachineId, "secret");
  EXPECT_EQ(password_verifier({"secret", salt}, false).verifier, salted);
  EXPECT_EQ(password_verifier({sealed, salt}, true).verifier, salted);
  EXPECT_EQ(password_verifier({"secret", ""}, false).verifier, sha256("secret"));

  // The hash storage holds the digest itself, and needs its salt.
  ASSERT_TRUE(cfg::set_permanent_password("secret"));
  auto [storage, stored_salt] = cfg::get_permanent_password_storage_and_salt();
  ASSERT_TRUE(storage.starts_with("01"));
  EXPECT_EQ(password_verifier({storage, stored_salt}, false).verifier,
            digest_of(cfg::salted_sha256("secret", stored_salt)));
  EXPECT_EQ(password_verifier({storage, ""}, false).verifier, std::nullopt);

  // Sealed on another machine: no verifier.
  const std::string foreign = qvb_test::seal_under("another-machine", "a longer secret text");
  EXPECT_EQ(password_verifier({foreign, salt}, true).verifier, std::nullopt);
  EXPECT_EQ(password_verifier({"", salt}, false).verifier, std::nullopt);
}

TEST_F(AuthorityTest, PresetPasswordStandsInWhenNoneIsStored) {
  std::vector<std::uint8_t> key(32, 0x42);
  const std::string preset_digest = "00" + ps::encode_base64(key);
  apply_custom(("{\"password\":\"" + preset_digest + "\",\"salt\":\"preset-salt\"}").c_str());
  auto from_preset = password_verifier({"", "record-salt"}, false);
  EXPECT_EQ(from_preset.verifier, filled(0x42));
  EXPECT_EQ(from_preset.salt, "preset-salt");
  EXPECT_EQ(scope_text(from_preset, "", true),
            "[" + array_of(32, "66") + R"(,"preset-salt","",true])");
}

TEST_F(AuthorityTest, PresetPlainPasswordUsesTheRecordSalt) {
  apply_custom(R"({"password":"plain"})");
  auto v = password_verifier({"", "record-salt"}, false);
  EXPECT_EQ(v.verifier, digest_of(cfg::salted_sha256("plain", "record-salt")));
  EXPECT_EQ(v.salt, "record-salt");
}

TEST_F(AuthorityTest, PresetThatIsNoDigestGivesNoVerifier) {
  std::vector<std::uint8_t> short_key(31, 1);
  apply_custom(("{\"password\":\"00" + ps::encode_base64(short_key) + "\",\"salt\":\"p\"}").c_str());
  auto v = password_verifier({"", "record-salt"}, false);
  EXPECT_EQ(v.verifier, std::nullopt);
  EXPECT_EQ(v.salt, "record-salt");
}

// ---- memory against the settings files --------------------------------------------------------

TEST_F(AuthorityTest, EmptySettingsAgree) {
  auto settings = read_trusted_device_auth_settings();
  ASSERT_TRUE(settings.has_value()) << settings.error().text();
  EXPECT_EQ(settings->scope, sha256(R"([null,"","",true])"));
  EXPECT_EQ(settings->expiration_days, 90u);
  EXPECT_EQ(inode_of(""), 0u);
  EXPECT_EQ(inode_of("2"), 0u);
}

TEST_F(AuthorityTest, StoredPasswordAgreesWithItsFile) {
  ASSERT_TRUE(cfg::set_permanent_password("secret"));
  auto settings = read_trusted_device_auth_settings();
  ASSERT_TRUE(settings.has_value()) << settings.error().text();
  auto [storage, salt] = cfg::get_permanent_password_storage_and_salt();
  EXPECT_EQ(settings->verifier, digest_of(cfg::salted_sha256("secret", salt)));
}

struct SyncCase {
  const char* label;
  const char* custom;        // custom-client configuration, or nullptr
  const char* memory;        // options of the file when memory loads it
  const char* disk;          // options the file holds afterwards
  const char* error;         // nullptr: the read succeeds
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.label; }

class SettingsSyncTest : public TrustedDevicesTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SettingsSyncTest, ComparesMemoryWithTheFiles) {
  const auto& c = GetParam();
  if (c.custom) apply_custom(c.custom);
  write_file("2", c.memory);
  cfg::get_options();  // memory loads the file as it is now
  write_file("2", c.disk);
  auto settings = read_trusted_device_auth_settings();
  if (!c.error) {
    EXPECT_TRUE(settings.has_value()) << settings.error().text();
  } else {
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().text(), c.error);
  }
}

constexpr const char* kOutOfSync =
    "Trusted-device authentication settings are out of sync; reconnect after configuration sync";

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSyncTest,
    ::testing::Values(
        SyncCase{"same options", nullptr, "[options]\n2fa = 's'\n", "[options]\n2fa = 's'\n",
                 nullptr},
        SyncCase{"two-factor edited by hand", nullptr, "[options]\n2fa = 's'\n",
                 "[options]\n2fa = 't'\n", kOutOfSync},
        SyncCase{"only the period differs", nullptr,
                 "[options]\ntrusted-device-expiration-days = '30'\n",
                 "[options]\ntrusted-device-expiration-days = '90'\n", kOutOfSync},
        SyncCase{"an option outside the scope differs", nullptr,
                 "[options]\ncustom-rendezvous-server = 'a'\n",
                 "[options]\ncustom-rendezvous-server = 'b'\n", nullptr},
        SyncCase{"the override decides on both sides",
                 R"({"override-settings":{"enable-trusted-devices":"N"}})",
                 "[options]\nenable-trusted-devices = 'Y'\n", "", nullptr},
        SyncCase{"without the override the same files disagree", nullptr,
                 "[options]\nenable-trusted-devices = 'N'\n", "", kOutOfSync},
        SyncCase{"options written as a text", nullptr, "", "options = 'x'\n",
                 "Read trusted-device authentication settings"},
        SyncCase{"an option that is no text", nullptr, "", "[options]\n2fa = 1\n",
                 "Read trusted-device authentication settings"},
        SyncCase{"not TOML", nullptr, "", "[options\n",
                 "Read trusted-device authentication settings"}));

TEST_F(AuthorityTest, IdentityFileOfTheWrongShapeOrUnreadable) {
  write_file("", "password = 5\n");
  auto wrong = read_trusted_device_auth_settings();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "Read trusted-device authentication settings");

  std::filesystem::remove(settings_file(""));
  std::filesystem::create_directories(settings_file(""));
  auto unreadable = read_trusted_device_auth_settings();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().text(), "Open trusted-device authentication settings");
  EXPECT_FALSE(unreadable.error().cause.empty());
}

// ---- password change test ---------------------------------------------------------------------

TEST_F(AuthorityTest, PermanentPasswordDiffers) {
  EXPECT_FALSE(permanent_password_differs(""));
  EXPECT_TRUE(permanent_password_differs("new"));
  ASSERT_TRUE(cfg::set_permanent_password("secret"));
  EXPECT_TRUE(permanent_password_differs(""));
  EXPECT_TRUE(permanent_password_differs("secret"));  // a stored password is always replaced
}

TEST_F(AuthorityTest, PresetPasswordDoesNotDiffer) {
  apply_custom(R"({"password":"preset"})");
  EXPECT_FALSE(permanent_password_differs("preset"));
  EXPECT_TRUE(permanent_password_differs("other"));
}

TEST_F(AuthorityTest, NothingDiffersWhileChangingIsDisabled) {
  apply_custom(R"({"default-settings":{"disable-change-permanent-password":"Y"}})");
  EXPECT_FALSE(permanent_password_differs("new"));
}

}  // namespace
}  // namespace trusted_devices_test
