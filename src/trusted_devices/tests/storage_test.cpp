#include "trusted_devices/storage.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "qvb_common/log/log_throttle.h"
#include "qvb_common/password_security.h"
#include "trusted_devices/tests/trusted_devices_env.h"

namespace trusted_devices_test {
namespace {

namespace ps = qvb_common::password_security;
using StorageTest = TrustedDevicesTest;

TEST_F(StorageTest, TwoSealsOfTheSameGrantsDifferAndOpenAlike) {
  const Grants grants{filled(1), filled(2), {record(3, kNow, 0), record(4, kNow, std::nullopt)}};
  store(grants);
  const std::string first = disk_fields().trusted_devices_v2;
  store(grants);
  const std::string second = disk_fields().trusted_devices_v2;

  EXPECT_TRUE(first.starts_with("00"));
  EXPECT_NE(first, second);
  for (const auto& text : {first, second}) {
    auto json = qvb_test::open_under(qvb_test::kMachineId, text);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(read_grants_json(*json), grants);
  }
  auto opened = open_grants_store();
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(*opened, grants);
}

TEST_F(StorageTest, SavingEmptiesTheLegacyList) {
  write_trust_fields("", sealed_legacy("[]"));
  store(Grants{});
  EXPECT_EQ(disk_fields().trusted_devices, "");
  EXPECT_FALSE(disk_fields().trusted_devices_v2.empty());
}

TEST_F(StorageTest, ResetStartsAFreshGeneration) {
  Grants grants{filled(1), filled(0), {record(1, kNow, 0)}};
  ASSERT_TRUE(reset_grants(grants, std::nullopt).has_value());
  EXPECT_EQ(grants.scope, std::nullopt);
  EXPECT_TRUE(grants.records.empty());
  EXPECT_NE(grants.generation, Digest{});

  Grants other;
  ASSERT_TRUE(reset_grants(other, filled(5)).has_value());
  EXPECT_EQ(other.scope, filled(5));
  EXPECT_NE(other.generation, grants.generation);
}

TEST_F(StorageTest, AnEscapedFailurePoisonsTheLockForGood) {
  { ASSERT_TRUE(lock_trusted_device_storage().has_value()); }
  { ASSERT_TRUE(lock_trusted_device_storage().has_value()); }  // released by the first guard

  EXPECT_THROW(
      {
        auto guard = lock_trusted_device_storage();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    auto again = lock_trusted_device_storage();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "Trusted-device storage lock is poisoned");
  }
}

TEST_F(StorageTest, RecordIdAndActivity) {
  Record plain = record(1, kNow, 0);
  EXPECT_EQ(record_id(plain), sha256(filled(1)));
  plain.origin = filled(2);
  EXPECT_EQ(record_id(plain), sha256(filled(2)));

  struct Case {
    std::int64_t time;
    std::optional<std::int64_t> expires_at;
    bool active;
  };
  for (auto c : {Case{kNow, 0, true}, Case{kNow + 1, 0, false}, Case{kNow, kNow, false},
                 Case{kNow, kNow + 1, true}, Case{kNow - 5, std::nullopt, false}}) {
    EXPECT_EQ(is_active(DeviceInfo{c.time, c.expires_at, "", "", ""}, kNow), c.active)
        << c.time - kNow << " " << c.expires_at.value_or(-1);
  }
}

// ---- opening ----------------------------------------------------------------------------------

TEST_F(StorageTest, OpeningNothingWritesNothing) {
  auto opened = open_grants_store();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, Grants{});
  EXPECT_EQ(inode_of("2"), 0u);

  write_file("2", "trusted_devices_v2 = ''\n");
  const auto before = inode_of("2");
  opened = open_grants_store();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, Grants{});
  EXPECT_EQ(inode_of("2"), before);
}

struct UnreadableCase {
  const char* label;
  std::string (*stored)();
  const char* reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.label; }

std::string sealed_grants_text(std::string_view machine, std::string_view json) {
  return qvb_test::seal_under(machine, json);
}

class UnreadableStoreTest : public TrustedDevicesTest,
                            public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableStoreTest, IsRevokedWithBothFieldsEmptied) {
  const auto& c = GetParam();
  write_trust_fields(c.stored(), sealed_legacy("[]"));
  auto opened = open_grants_store();
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(*opened, Grants{});
  EXPECT_EQ(disk_fields(), (qvb_common::config::DiskTrustFields{"", ""}));
  EXPECT_EQ(logs.count(std::string("Revoking unreadable trusted-device grants: ") + c.reason), 1);
}

const std::string kGrantsJson = write_grants_json(Grants{});

INSTANTIATE_TEST_SUITE_P(
    Texts, UnreadableStoreTest,
    ::testing::Values(
        UnreadableCase{"one character", [] { return std::string("0"); },
                       "Invalid encrypted trusted-device grants"},
        UnreadableCase{"other prefix",
                       [] { return "01" + sealed_grants_text(qvb_test::kMachineId, kGrantsJson).substr(2); },
                       "Invalid encrypted trusted-device grants"},
        UnreadableCase{"line break in base64",
                       [] {
                         auto t = sealed_grants_text(qvb_test::kMachineId, kGrantsJson);
                         return t.insert(10, "\n");
                       },
                       "Invalid encrypted trusted-device grants"},
        UnreadableCase{"padding missing",
                       [] {
                         // 1 + 24 + 16 + JSON bytes: choose a length that needs padding.
                         std::string json = kGrantsJson;
                         while ((41 + json.size()) % 3 == 0) json += " ";
                         auto t = sealed_grants_text(qvb_test::kMachineId, json);
                         while (t.ends_with("=")) t.pop_back();
                         return t;
                       },
                       "Invalid encrypted trusted-device grants"},
        UnreadableCase{"sealed on another machine",
                       [] { return sealed_grants_text("another-machine", kGrantsJson); },
                       "Could not decrypt trusted-device grants"},
        UnreadableCase{"not grants JSON",
                       [] { return sealed_grants_text(qvb_test::kMachineId, "{\"scope\":null}"); },
                       "Invalid trusted-device grants"}));

TEST_F(StorageTest, RevocationWarningIsThrottledWithItsCount) {
  auto steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  qvb_common::testing::set_throttle_clock([&] { return steady; });
  for (int i = 0; i < 3; ++i) {
    write_trust_fields("0", "");
    ASSERT_TRUE(open_grants_store().has_value());
  }
  EXPECT_EQ(logs.count("Revoking unreadable trusted-device grants"), 1);
  steady += std::chrono::seconds(30);
  write_trust_fields("0", "");
  ASSERT_TRUE(open_grants_store().has_value());
  EXPECT_EQ(logs.count("Revoking unreadable trusted-device grants: Invalid encrypted "
                       "trusted-device grants (x3)"),
            1);
}

// ---- legacy migration -------------------------------------------------------------------------

TEST_F(StorageTest, MigratesActiveLegacyDevicesOnce) {
  const std::vector<std::uint8_t> hwid = {1, 2, 3};
  const std::string list =
      "[" + legacy_entry(hwid, kNow - kDay, std::nullopt, "kept") + "," +
      legacy_entry({}, kNow - kDay, std::nullopt, "no hwid") + "," +
      legacy_entry({4}, kNow - 90 * kDay, std::nullopt, "too old") + "," +
      legacy_entry({5}, kNow + 1, std::nullopt, "future") + "," +
      legacy_entry(hwid, kNow - kDay, std::nullopt, "kept") + "," +
      legacy_entry({6}, kNow - kDay, kNow + 2 * kDay, "own expiry") + "]";
  write_trust_fields("", sealed_legacy(list));
  const Digest scope = current_scope();

  auto opened = open_grants_store();
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(opened->scope, scope);
  EXPECT_NE(opened->generation, Digest{});
  const Digest origin = *legacy_device_origin(hwid, "kept", "n", "Mac OS");
  const Record expected_kept{origin, DeviceInfo{kNow - kDay, kNow + 89 * kDay, "kept", "n", "Mac OS"},
                             true, std::nullopt};
  ASSERT_EQ(opened->records.size(), 2u);
  EXPECT_EQ(opened->records[0], expected_kept);
  EXPECT_EQ(record_id(opened->records[0]), sha256(origin));
  EXPECT_EQ(opened->records[1].info.id, "own expiry");
  EXPECT_EQ(opened->records[1].info.expires_at, kNow + 2 * kDay);

  EXPECT_EQ(disk_fields().trusted_devices, "");
  EXPECT_EQ(stored_grants(), *opened);
}

TEST_F(StorageTest, MigrationAppliesTheConfiguredPeriod) {
  write_trust_fields("", sealed_legacy("[" + legacy_entry({1}, kNow - kDay, 0, "x") + "]"),
                     "trusted-device-expiration-days = '7'\n");
  auto opened = open_grants_store();
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_EQ(opened->records.size(), 1u);
  EXPECT_EQ(opened->records[0].info.expires_at, kNow + 7 * kDay);
}

TEST_F(StorageTest, LegacyBesideGrantsOfAnotherScopeIsDiscarded) {
  const Grants foreign{filled(9), filled(1), {record(1, kNow - 5, 0)}};
  store(foreign);
  const std::string before = disk_fields().trusted_devices_v2;
  write_trust_fields(before, sealed_legacy("[" + legacy_entry({1}, kNow - kDay, 0, "x") + "]"));

  auto opened = open_grants_store();
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(*opened, foreign);
  const auto after = disk_fields();
  EXPECT_EQ(after.trusted_devices, "");
  EXPECT_NE(after.trusted_devices_v2, before);
  EXPECT_EQ(stored_grants(), foreign);
}

TEST_F(StorageTest, UnreadableLegacyListFailsWithoutWriting) {
  struct Case {
    std::string legacy;
    const char* error;
  };
  const std::string entry = legacy_entry({1}, kNow - kDay, 0, "x");
  for (const auto& c :
       {Case{"[" + entry + "]", "Could not decrypt legacy trusted devices"},
        Case{"01" + sealed_legacy("[" + entry + "]").substr(2),
             "Could not decrypt legacy trusted devices"},
        Case{sealed_legacy("[[1,2]]"), "Invalid legacy trusted devices"},
        Case{sealed_legacy(entry), "Invalid legacy trusted devices"}}) {
    write_trust_fields("", c.legacy);
    const auto before = inode_of("2");
    auto opened = open_grants_store();
    ASSERT_FALSE(opened.has_value()) << c.legacy;
    EXPECT_EQ(opened.error().text(), c.error);
    EXPECT_EQ(inode_of("2"), before);
  }
}

}  // namespace
}  // namespace trusted_devices_test
