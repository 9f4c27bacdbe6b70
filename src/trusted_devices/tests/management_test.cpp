#include "trusted_devices/management.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "trusted_devices/mod.h"
#include "trusted_devices/tests/trusted_devices_env.h"

namespace trusted_devices_test {
namespace {

namespace command = libkestrine::ipc::trusted_device_command;
namespace reply = libkestrine::ipc::trusted_device_reply;
using libkestrine::ipc::Outcome;
using libkestrine::ipc::TrustedDeviceReply;

constexpr const char* kGrantsOutOfSync =
    "Trusted-device grants are out of sync; restart the host to synchronize";

class ManagementTest : public TrustedDevicesTest {
 protected:
  static Outcome<TrustedDeviceReply> run(libkestrine::ipc::TrustedDeviceCommand c) {
    return run_trusted_device_management(c);
  }
  static void expect_done(const Outcome<TrustedDeviceReply>& r) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(std::holds_alternative<reply::Done>(*r));
  }
  static void expect_error(const Outcome<TrustedDeviceReply>& r, std::string_view text) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), text);
  }
  static std::string devices_of(const Outcome<TrustedDeviceReply>& r) {
    EXPECT_TRUE(r.has_value()) << r.error();
    if (!r) return {};
    auto* devices = std::get_if<reply::Devices>(&*r);
    EXPECT_NE(devices, nullptr);
    return devices ? devices->c : std::string();
  }
  // Two-factor on and a period of 30 days, in memory and on disk alike.
  void enable_two_factor(const std::string& extra = "") {
    write_file("2", "[options]\n2fa = 'otp-secret'\ntrusted-device-expiration-days = '30'\n" + extra);
  }
  void make_settings_unreadable() {
    std::filesystem::create_directories(settings_file(""));  // a folder where the file should be
  }
};

std::string id_json(const Digest& id) {
  std::string out;
  qvb_common::json::write_json_device_id(out, id);
  return out;
}

// ---- List -------------------------------------------------------------------------------------

TEST_F(ManagementTest, ListWithNothingStoredReadsNothingElse) {
  make_settings_unreadable();
  EXPECT_EQ(devices_of(run(command::List{})), R"({"devices":[]})");
  EXPECT_EQ(inode_of("2"), 0u);
}

TEST_F(ManagementTest, ListShowsTheFirstActiveRecordOfEachId) {
  Record twin = record(1, kNow - 5, 0);
  twin.info.name = "second";
  store_current({twin, record(1, kNow - 10, 0),
                 record(2, kNow - 7, kNow + kDay, false, filled(5)), record(3, kNow - 9, kNow)});
  const std::string expected =
      R"({"devices":[{"expires_at":0,"id":"dev1","name":"dev1-name","platform":"Linux","record_id":)" +
      id_json(sha256(filled(1))) + R"(,"time":)" + std::to_string(kNow - 10) +
      R"(},{"expires_at":)" + std::to_string(kNow + kDay) +
      R"(,"id":"dev2","name":"dev2-name","platform":"Linux","record_id":)" +
      id_json(sha256(filled(5))) + R"(,"time":)" + std::to_string(kNow - 7) + "}]}";
  EXPECT_EQ(devices_of(run(command::List{})), expected);

  // The expired record was pruned and the store saved before the list was built.
  auto stored = stored_grants();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->records.size(), 3u);
}

TEST_F(ManagementTest, ListRefusesGrantsOfAnotherScope) {
  store(Grants{filled(9), filled(1), {record(1, kNow - 10, kNow)}});
  const std::string before = disk_fields().trusted_devices_v2;
  expect_error(run(command::List{}), kGrantsOutOfSync);
  EXPECT_EQ(disk_fields().trusted_devices_v2, before);  // not even pruned
}

TEST_F(ManagementTest, ListMigratesALegacyList) {
  write_trust_fields("", sealed_legacy("[" + legacy_entry({7}, kNow - kDay, 0, "old") + "]"));
  const std::string text = devices_of(run(command::List{}));
  EXPECT_NE(text.find(R"("id":"old")"), std::string::npos) << text;
  EXPECT_EQ(disk_fields().trusted_devices, "");
}

TEST_F(ManagementTest, EveryCommandFailsOnAPoisonedLock) {
  store_current({record(1, kNow - 10, 0)});
  poison_lock();
  for (libkestrine::ipc::TrustedDeviceCommand c :
       {libkestrine::ipc::TrustedDeviceCommand{command::List{}},
        libkestrine::ipc::TrustedDeviceCommand{command::Clear{}},
        libkestrine::ipc::TrustedDeviceCommand{command::Remove{{sha256(filled(1))}}},
        libkestrine::ipc::TrustedDeviceCommand{command::Renew{{sha256(filled(1))}}}}) {
    expect_error(run(c), "Trusted-device storage lock is poisoned");
  }
}

// ---- Clear ------------------------------------------------------------------------------------

TEST_F(ManagementTest, ClearWithNothingStoredWritesNothing) {
  expect_done(run(command::Clear{}));
  EXPECT_EQ(inode_of("2"), 0u);
}

TEST_F(ManagementTest, ClearReplacesEvenUnreadableGrants) {
  const Digest scope = current_scope();
  write_trust_fields("00not-base64", sealed_legacy("[]"));
  expect_done(run(command::Clear{}));
  auto stored = stored_grants();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->scope, scope);
  EXPECT_TRUE(stored->records.empty());
  EXPECT_NE(stored->generation, Digest{});
  EXPECT_EQ(disk_fields().trusted_devices, "");
  EXPECT_FALSE(logs.contains("Revoking unreadable"));
  EXPECT_EQ(devices_of(run(command::List{})), R"({"devices":[]})");
}

TEST_F(ManagementTest, ClearWithUnreadableSettingsRevokesWithoutScope) {
  store_current({record(1, kNow - 10, 0)});
  make_settings_unreadable();
  expect_done(run(command::Clear{}));
  auto stored = stored_grants();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->scope, std::nullopt);
  EXPECT_TRUE(stored->records.empty());
  EXPECT_EQ(logs.count("Cannot read trusted-device authentication settings; revoking grants "
                       "without an authentication scope: Open trusted-device authentication "
                       "settings"),
            1);

  std::filesystem::remove(settings_file(""));
  expect_error(run(command::List{}), kGrantsOutOfSync);
}

// ---- Remove -----------------------------------------------------------------------------------

TEST_F(ManagementTest, RemoveDeletesMatchingRecordsOfAnyState) {
  store(Grants{filled(9), filled(1),
               {record(1, kNow - 10, kNow - 1), record(1, kNow - 8, 0), record(2, kNow - 9, 0)}});
  expect_done(run(command::Remove{{sha256(filled(1)), sha256(filled(42))}}));
  auto stored = stored_grants();
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->records.size(), 1u);
  EXPECT_EQ(stored->records[0].info.id, "dev2");
  EXPECT_EQ(stored->scope, filled(9));
}

TEST_F(ManagementTest, RemoveOfNothingWritesNothing) {
  store_current({record(1, kNow - 10, 0)});
  const auto before = inode_of("2");
  expect_done(run(command::Remove{{}}));
  expect_done(run(command::Remove{{sha256(filled(42))}}));
  EXPECT_EQ(inode_of("2"), before);
}

// ---- Renew ------------------------------------------------------------------------------------

TEST_F(ManagementTest, RenewNeedsASelectionBeforeAnythingElse) {
  poison_lock();
  expect_error(run(command::Renew{{}}), "Select at least one trusted device");
}

TEST_F(ManagementTest, RenewChecksTwoFactorBeforeThePeriod) {
  struct Case {
    std::string options;
    const char* error;
  };
  constexpr const char* kTwoFactor = "Trusted devices require two-factor authentication to be enabled";
  for (const auto& c : {
           Case{"", kTwoFactor},
           Case{"trusted-device-expiration-days = '0'\n", kTwoFactor},
           Case{"2fa = 'x'\nenable-trusted-devices = 'N'\n", kTwoFactor},
           Case{"2fa = 'x'\ntrusted-device-expiration-days = '0'\n",
                "Trusted devices are configured to never expire"},
       }) {
    restart_process();  // memory loads the options below afresh
    write_file("2", "[options]\n" + c.options);
    expect_error(run(command::Renew{{sha256(filled(1))}}), c.error);
  }
}

TEST_F(ManagementTest, RenewExtendsToTheFullPeriod) {
  enable_two_factor();
  Record twin = record(1, kNow - 5, kNow + kDay);
  store_current({record(1, kNow - 10, 0), twin, record(2, kNow - 9, kNow + kDay)});
  now = kNow + 1000;
  expect_done(run(command::Renew{{sha256(filled(1))}}));
  auto stored = stored_grants();
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->records.size(), 3u);
  EXPECT_EQ(stored->records[0].info.expires_at, now + 30 * kDay);
  EXPECT_EQ(stored->records[1].info.expires_at, kNow + kDay);  // dev2 untouched
  EXPECT_EQ(stored->records[2].info.expires_at, now + 30 * kDay);
}

TEST_F(ManagementTest, RenewSavesEvenWhenNothingChanges) {
  enable_two_factor();
  store_current({record(1, kNow - 10, kNow + 30 * kDay)});
  const std::string before = disk_fields().trusted_devices_v2;
  expect_done(run(command::Renew{{sha256(filled(1))}}));
  EXPECT_NE(disk_fields().trusted_devices_v2, before);
  EXPECT_EQ(stored_grants()->records[0].info.expires_at, kNow + 30 * kDay);
}

TEST_F(ManagementTest, RenewOfAnUnknownOrExpiredIdChangesNothing) {
  enable_two_factor();
  store_current({record(1, kNow - 10, kNow + kDay), record(2, kNow - 10, kNow - 1)});
  for (const Digest& missing : {sha256(filled(42)), sha256(filled(2))}) {
    expect_error(run(command::Renew{{sha256(filled(1)), missing}}),
                 "Trusted device expired or was revoked; refresh the list");
    auto stored = stored_grants();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->records[0].info.expires_at, kNow + kDay);
  }
}

TEST_F(ManagementTest, RenewRefusesGrantsOfAnotherScope) {
  enable_two_factor();
  store(Grants{filled(9), filled(1), {record(1, kNow - 10, 0)}});
  expect_error(run(command::Renew{{sha256(filled(1))}}), kGrantsOutOfSync);
}

// ---- loading the current grants ---------------------------------------------------------------

TEST_F(ManagementTest, LoadingAnEmptyStoreStartsAScopedGeneration) {
  auto guard = lock_trusted_device_storage();
  ASSERT_TRUE(guard.has_value());
  auto loaded = load_current_grants(filled(3));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->scope, filled(3));
  EXPECT_TRUE(loaded->records.empty());
  EXPECT_EQ(stored_grants(), *loaded);
}

}  // namespace
}  // namespace trusted_devices_test
