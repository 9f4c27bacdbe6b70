#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "qvb_common/config/config.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/permanent_password.h"
#include "qvb_common/log/log_throttle.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/config.h"
#include "trusted_devices/tests/trusted_devices_env.h"

namespace trusted_devices_test {
namespace {

namespace cfg = qvb_common::config;
namespace net = boost::asio;

constexpr const char* kSettingsOutOfSync =
    "Trusted-device authentication settings are out of sync; reconnect after configuration sync";

// Whether the stored permanent password is `candidate`, as the grants' password verifier sees it.
bool reactions_password_is(std::string_view candidate) {
  auto [stored, salt] = cfg::get_permanent_password_storage_and_salt();
  const auto verifier =
      libkestrine::trusted_devices::password_verifier({std::move(stored), salt}, false);
  const auto typed = cfg::salted_sha256(candidate, verifier.salt);
  return verifier.verifier &&
         std::equal(verifier.verifier->begin(), verifier.verifier->end(), typed.begin(), typed.end());
}

class ReactionsTest : public TrustedDevicesTest {
 protected:
  // Runs the option update the way the request handler does: as a task of a runtime.
  static Result<void> update_options(OptionValues options) {
    net::io_context io;
    Result<void> out = qvb_common::fail(error("never ran"));
    net::co_spawn(
        io, [&]() -> net::awaitable<void> { out = co_await schedule_trusted_device_policy(options); },
        net::detached);
    io.run();
    return out;
  }
  // Grants of the current scope with one active and one inactive record.
  Grants store_two() {
    return store_current({record(1, kNow - 10, 0), record(2, kNow - 10, kNow - 1)});
  }
  void expect_rescoped(const Grants& before) {
    auto after = stored_grants();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->records.empty());
    EXPECT_NE(after->generation, before.generation);
    EXPECT_EQ(after->scope, current_scope());
    EXPECT_EQ(disk_fields().trusted_devices, "");
  }
};

// ---- option updates ---------------------------------------------------------------------------

TEST_F(ReactionsTest, TwoFactorChangeRevokesAndRescopes) {
  write_trust_fields("", sealed_legacy("[]"));
  const Grants before = store_two();
  ASSERT_TRUE(update_options({{"2fa", "otp"}}).has_value());
  EXPECT_EQ(cfg::get_option("2fa"), "otp");
  expect_rescoped(before);
  EXPECT_NE(stored_grants()->scope, before.scope);
}

TEST_F(ReactionsTest, HandEditedSettingsRefuseTheChange) {
  store_two();
  const std::string grants = disk_fields().trusted_devices_v2;
  write_trust_fields(grants, "", "2fa = 'edited'\n");

  auto updated = update_options({{"2fa", "otp"}});
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().text(), kSettingsOutOfSync);
  EXPECT_EQ(cfg::get_option("2fa"), "");
  EXPECT_EQ(disk_fields().trusted_devices_v2, grants);
}

TEST_F(ReactionsTest, TwoFactorChangeWithoutGrantsOnlyStoresOptions) {
  ASSERT_TRUE(update_options({{"2fa", "otp"}}).has_value());
  EXPECT_EQ(cfg::get_option("2fa"), "otp");
  EXPECT_EQ(disk_fields(), (cfg::DiskTrustFields{"", ""}));
}

TEST_F(ReactionsTest, UnrelatedOptionsTakeNoStorageLock) {
  const Grants before = store_two();
  poison_lock();
  ASSERT_TRUE(update_options({{"custom-rendezvous-server", "example.net"}}).has_value());
  EXPECT_EQ(cfg::get_option("custom-rendezvous-server"), "example.net");
  EXPECT_EQ(stored_grants(), before);
  // A trust change does need it.
  auto refused = update_options({{"2fa", "otp"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Trusted-device storage lock is poisoned");
}

TEST_F(ReactionsTest, EnablingExplicitlyIsATrustChange) {
  const Grants before = store_two();
  ASSERT_TRUE(update_options({{"enable-trusted-devices", "Y"}}).has_value());
  expect_rescoped(before);
  EXPECT_EQ(stored_grants()->scope, before.scope);  // same meaning, same digest
}

TEST_F(ReactionsTest, ShorterPeriodRedatesGrantsOfTheCurrentScope) {
  const Grants before = store_current({record(1, kNow - 10, 0), record(2, kNow - 10, kNow - 1),
                                       record(3, kNow - 10, kNow + kDay)});
  ASSERT_TRUE(update_options({{"trusted-device-expiration-days", "7"}}).has_value());
  EXPECT_EQ(cfg::get_option("trusted-device-expiration-days"), "7");
  auto after = stored_grants();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->generation, before.generation);
  EXPECT_EQ(after->scope, before.scope);
  ASSERT_EQ(after->records.size(), 2u);
  EXPECT_EQ(after->records[0].info.expires_at, kNow + 7 * kDay);
  EXPECT_EQ(after->records[1].info.expires_at, kNow + kDay);
}

TEST_F(ReactionsTest, PeriodChangeLeavesGrantsOfAnotherScopeAlone) {
  auto steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  qvb_common::testing::set_throttle_clock([&] { return steady; });
  const Grants foreign{filled(9), filled(1), {record(1, kNow - 10, 0)}};
  store(foreign);
  for (const char* days : {"7", "30", "1"})
    ASSERT_TRUE(update_options({{"trusted-device-expiration-days", days}}).has_value());
  steady += std::chrono::seconds(30);
  ASSERT_TRUE(update_options({{"trusted-device-expiration-days", "90"}}).has_value());

  EXPECT_EQ(cfg::get_option("trusted-device-expiration-days"), "90");
  EXPECT_EQ(stored_grants(), foreign);
  const std::string warning =
      "Trusted-device grants remain out of sync; applying options without changing those grants";
  EXPECT_EQ(logs.count(warning), 2);
  EXPECT_EQ(logs.count(warning + " (x3)"), 1);
}

TEST_F(ReactionsTest, AWorkerThatThrowsBecomesAnError) {
  net::io_context io;
  Result<void> out;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        out = co_await detail::run_blocking<void>(
            []() -> Result<void> { throw std::runtime_error("disk vanished"); }, "Policy task");
      },
      net::detached);
  io.run();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "Policy task ended abnormally: disk vanished");
}

// ---- password and salt ------------------------------------------------------------------------

TEST_F(ReactionsTest, NewPasswordRevokesAndRescopes) {
  const Grants before = store_two();
  auto changed = set_permanent_password_revoking_grants("new-secret", true);
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(*changed);
  EXPECT_TRUE(reactions_password_is("new-secret"));
  expect_rescoped(before);
  EXPECT_NE(stored_grants()->scope, before.scope);
}

TEST_F(ReactionsTest, PasswordEqualToThePresetTakesNoLock) {
  apply_custom(R"({"password":"preset"})");
  const Grants before = store_two();
  poison_lock();
  auto changed = set_permanent_password_revoking_grants("preset", false);
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(stored_grants(), before);
}

TEST_F(ReactionsTest, PasswordChangeIsRefusedOutOfSync) {
  store_two();
  write_trust_fields(disk_fields().trusted_devices_v2, "", "2fa = 'edited'\n");
  auto changed = set_permanent_password_revoking_grants("new-secret", true);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().text(), kSettingsOutOfSync);
  EXPECT_FALSE(reactions_password_is("new-secret"));
}

TEST_F(ReactionsTest, RefusedSaltStillRevokes) {
  ASSERT_TRUE(cfg::set_permanent_password("secret"));
  const Grants before = store_two();
  const std::string salt = cfg::get_permanent_password_storage_and_salt().second;
  ASSERT_TRUE(set_salt_revoking_grants("another-salt", true).has_value());
  EXPECT_EQ(cfg::get_permanent_password_storage_and_salt().second, salt);  // refused
  expect_rescoped(before);
  EXPECT_EQ(stored_grants()->scope, before.scope);
}

TEST_F(ReactionsTest, SameSaltLeavesGrantsAlone) {
  cfg::set_salt("salt-one");
  const Grants before = store_two();
  poison_lock();
  ASSERT_TRUE(set_salt_revoking_grants("salt-one", false).has_value());
  EXPECT_EQ(stored_grants(), before);
}

// ---- configuration push and pull --------------------------------------------------------------

TEST_F(ReactionsTest, PushWritesTrustFieldsOnlyWhenSettingsAgree) {
  store_two();
  cfg::Config config = cfg::get_config();
  cfg::Config2 pushed = cfg::Config2ReadLock().record();
  pushed.options["custom-rendezvous-server"] = "pushed.example";
  pushed.trusted_devices_v2 = cfg::TomlValue("00pushed");

  // Another process changed the identity file behind this one's back.
  write_file("", "salt = 'edited'\n");
  auto refused = apply_synced_config(config, pushed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), kSettingsOutOfSync);
  EXPECT_EQ(cfg::get_option("custom-rendezvous-server"), "pushed.example");
  EXPECT_NE(disk_fields().trusted_devices_v2, "00pushed");

  std::filesystem::remove(settings_file(""));
  ASSERT_TRUE(apply_synced_config(config, pushed).has_value());
  EXPECT_EQ(disk_fields().trusted_devices_v2, "00pushed");
  EXPECT_EQ(cfg::Config2ReadLock().record().trusted_devices_v2, cfg::TomlValue("00pushed"));
}

TEST_F(ReactionsTest, PullCarriesTheTrustFieldsOfTheFile) {
  auto missing = read_config2_for_sync();
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->trusted_devices, "");
  EXPECT_EQ(missing->trusted_devices_v2, std::nullopt);

  write_trust_fields("00grants", "00legacy", "api-server = 'a'\n");
  auto pulled = read_config2_for_sync();
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ(pulled->trusted_devices_v2, cfg::TomlValue("00grants"));
  EXPECT_EQ(pulled->trusted_devices, "00legacy");

  write_file("2", "socks = 'not a record'\n");
  auto invalid = read_config2_for_sync();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().text(), "Invalid configuration file");
}

}  // namespace
}  // namespace trusted_devices_test
