#include "trusted_devices/policy.h"

#include <gtest/gtest.h>

#include "qvb_common/log/log_throttle.h"
#include "trusted_devices/tests/trusted_devices_env.h"

namespace trusted_devices_test {
namespace {

// ---- expiration period ------------------------------------------------------------------------

struct PeriodCase {
  const char* label;
  std::optional<std::string> value;  // nullopt: key absent
  std::uint32_t days;
  bool warns;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.label; }

class ExpirationDaysTest : public TrustedDevicesTest,
                           public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(ExpirationDaysTest, ReadsTheOption) {
  const auto& c = GetParam();
  OptionValues options{{"other", "x"}};
  if (c.value) options.emplace("trusted-device-expiration-days", *c.value);
  EXPECT_EQ(trusted_device_expiration_days(options), c.days);
  EXPECT_EQ(logs.count("Invalid trusted-device expiration period; using the default of 90 days"),
            c.warns ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ExpirationDaysTest,
    ::testing::Values(PeriodCase{"absent", std::nullopt, 90, false},
                      PeriodCase{"empty", "", 90, false}, PeriodCase{"zero", "0", 0, false},
                      PeriodCase{"one", "1", 1, false}, PeriodCase{"seven", "7", 7, false},
                      PeriodCase{"thirty", "30", 30, false},
                      PeriodCase{"ninety", "90", 90, false},
                      PeriodCase{"365", "365", 90, true},
                      PeriodCase{"trailing space", "7 ", 90, true},
                      PeriodCase{"leading zero", "07", 90, true},
                      PeriodCase{"word", "week", 90, true}));

TEST_F(TrustedDevicesTest, InvalidPeriodWarningIsThrottledWithItsCount) {
  auto steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  qvb_common::testing::set_throttle_clock([&] { return steady; });
  const OptionValues bad{{"trusted-device-expiration-days", "365"}};
  for (int i = 0; i < 3; ++i) trusted_device_expiration_days(bad);
  steady += std::chrono::seconds(29);
  trusted_device_expiration_days(bad);
  EXPECT_EQ(logs.count("Invalid trusted-device expiration period"), 1);
  steady += std::chrono::seconds(1);
  trusted_device_expiration_days(bad);
  EXPECT_EQ(logs.count("Invalid trusted-device expiration period; using the default of 90 days (x4)"),
            1);
}

// ---- pruning ----------------------------------------------------------------------------------

std::vector<std::string> ids_of(const Grants& grants) {
  std::vector<std::string> out;
  for (const auto& r : grants.records) out.push_back(r.info.id);
  return out;
}

TEST(PruneGrants, DropsInactiveRecordsAndOrdersByTime) {
  Grants grants{std::nullopt, filled(0),
                {record(1, kNow + 1, 0),              // issued in the future
                 record(2, kNow - 9, kNow),           // expires now
                 record(3, kNow, 0),                  // never expires, issued now
                 record(4, kNow - 9, std::nullopt),   // not active
                 record(5, kNow - 20, kNow + 1),      // expires in a millisecond
                 record(6, kNow - 20, 0)}};
  EXPECT_TRUE(prune_grants(grants, kNow));
  EXPECT_EQ(ids_of(grants), (std::vector<std::string>{"dev5", "dev6", "dev3"}));

  // Reordering alone is no change.
  Grants unordered{std::nullopt, filled(0), {record(1, kNow, 0), record(2, kNow - 1, 0)}};
  EXPECT_FALSE(prune_grants(unordered, kNow));
  EXPECT_EQ(ids_of(unordered), (std::vector<std::string>{"dev2", "dev1"}));
}

TEST(PruneGrants, KeepsTheNewest128NonLegacyRecords) {
  Grants grants;
  for (int i = 0; i < 130; ++i)
    grants.records.push_back(record(static_cast<std::uint8_t>(i), kNow - 1000 + i, 0));
  for (int i = 0; i < 5; ++i)
    grants.records.push_back(record(static_cast<std::uint8_t>(200 + i), kNow - 2000 + i, 0, true));

  EXPECT_TRUE(prune_grants(grants, kNow));
  ASSERT_EQ(grants.records.size(), 133u);
  std::size_t legacy = 0;
  for (const auto& r : grants.records) {
    legacy += r.legacy;
    EXPECT_NE(r.info.id, "dev0");
    EXPECT_NE(r.info.id, "dev1");
  }
  EXPECT_EQ(legacy, 5u);
  EXPECT_EQ(grants.records[5].info.id, "dev2");

  // Exactly 128 is within the cap.
  EXPECT_FALSE(prune_grants(grants, kNow));
}

TEST(PruneGrants, StoredOrderDecidesAmongEqualTimes) {
  Grants grants;
  for (int i = 0; i < 129; ++i) grants.records.push_back(record(static_cast<std::uint8_t>(i), kNow, 0));
  EXPECT_TRUE(prune_grants(grants, kNow));
  ASSERT_EQ(grants.records.size(), 128u);
  EXPECT_EQ(grants.records.front().info.id, "dev1");
}

// ---- applying the period ----------------------------------------------------------------------

TEST(ApplyExpirationDays, ShortensExpiriesToThePeriod) {
  Grants grants{std::nullopt, filled(0),
                {record(1, kNow - 5, 0), record(2, kNow - 5, kNow + 3 * kDay),
                 record(3, kNow - 5, kNow + 30 * kDay)}};
  EXPECT_TRUE(apply_expiration_days(grants, 7, kNow));
  EXPECT_EQ(grants.records[0].info.expires_at, kNow + 7 * kDay);
  EXPECT_EQ(grants.records[1].info.expires_at, kNow + 3 * kDay);
  EXPECT_EQ(grants.records[2].info.expires_at, kNow + 7 * kDay);
  EXPECT_FALSE(apply_expiration_days(grants, 7, kNow));
}

TEST(ApplyExpirationDays, PeriodZeroMakesGrantsNeverExpire) {
  Grants grants{std::nullopt, filled(0), {record(1, kNow - 5, 0), record(2, kNow - 5, kNow + 1)}};
  EXPECT_TRUE(apply_expiration_days(grants, 0, kNow));
  EXPECT_EQ(grants.records[1].info.expires_at, 0);
  Grants never{std::nullopt, filled(0), {record(1, kNow - 5, 0)}};
  EXPECT_FALSE(apply_expiration_days(never, 0, kNow));
}

TEST(ApplyExpirationDays, DeadlineSaturatesNearTheLargestTime) {
  const std::int64_t late = INT64_MAX - 1000;
  Grants grants{std::nullopt, filled(0), {record(1, late, 0)}};
  EXPECT_TRUE(apply_expiration_days(grants, 90, late));
  EXPECT_EQ(grants.records[0].info.expires_at, INT64_MAX);
  EXPECT_EQ(expiration_deadline(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(expiration_deadline(kNow, 90), kNow + 90 * kDay);
}

TEST(ApplyExpirationDays, CountsPruningAsAChange) {
  Grants grants{std::nullopt, filled(0), {record(1, kNow - 5, 0), record(2, kNow - 5, kNow)}};
  EXPECT_TRUE(apply_expiration_days(grants, 0, kNow));
  EXPECT_EQ(ids_of(grants), std::vector<std::string>{"dev1"});
}

// ---- walking the devices ----------------------------------------------------------------------

TEST(ActiveDevices, ReturnsTheFirstActiveRecordOfEachId) {
  Record twin = record(1, kNow - 1, 0);
  twin.info.name = "second";
  Grants grants{std::nullopt, filled(0),
                {record(2, kNow - 9, kNow), record(1, kNow - 5, 0), twin, record(3, kNow - 1, 0)}};
  ActiveDevices devices(grants, kNow);
  std::vector<std::string> names;
  while (auto next = devices.next_active_device()) {
    EXPECT_EQ(next->second, record_id(*next->first));
    names.push_back(next->first->info.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"dev1-name", "dev3-name"}));
}

// ---- trust options ----------------------------------------------------------------------------

TEST(TrustOptionsChanged, ComparesPresenceAndBytes) {
  struct Case {
    OptionValues a, b;
    bool changed;
  };
  for (const auto& c : {
           Case{{}, {}, false},
           Case{{{"api-server", "x"}}, {{"api-server", "y"}}, false},
           Case{{{"2fa", "s"}}, {{"2fa", "s"}}, false},
           Case{{}, {{"2fa", ""}}, true},
           Case{{{"2fa", "s"}}, {{"2fa", "S"}}, true},
           Case{{}, {{"enable-trusted-devices", "Y"}}, true},
           Case{{{"enable-trusted-devices", "N"}}, {}, true},
       }) {
    EXPECT_EQ(trust_options_changed(c.a, c.b), c.changed);
    EXPECT_EQ(trust_options_changed(c.b, c.a), c.changed);
  }
}

}  // namespace
}  // namespace trusted_devices_test
