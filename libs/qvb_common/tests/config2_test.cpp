#include "qvb_common/config/config2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "qvb_common/config/settings_file.h"
#include "qvb_common/log/log_throttle.h"
#include "support/identity_env.h"

namespace {

using namespace qvb_common::config;
using ::testing::HasSubstr;
using ::testing::Not;

class Config2Test : public qvb_test::SettingsFileTest {
 protected:
  void TearDown() override {
    qvb_common::testing::set_throttle_clock({});
    SettingsFileTest::TearDown();
  }

  Config2 file_record() const {
    auto record = read_settings_file<Config2>(file());
    EXPECT_TRUE(record.has_value());
    return record ? *record : Config2{};
  }
  std::string seal(std::string_view plain) const { return qvb_test::seal_under(qvb_test::kMachineId, plain); }
  std::optional<std::string> open(std::string_view stored) const {
    return qvb_test::open_under(qvb_test::kMachineId, stored);
  }
};

// ---- reading rules ----------------------------------------------------------------------------

struct ReadCase {
  const char* label;
  const char* text;
  std::optional<Config2> expected;  // nullopt: the whole file fails with BadData
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

Config2 with(auto&& change) {
  Config2 record;
  change(record);
  return record;
}

class Config2ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Config2ReadTest, FieldsFollowTheirReadingRule) {
  const auto& c = GetParam();
  auto record = parse_settings_text<Config2>(c.text);
  if (!c.expected) {
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind, SettingsFileErrorKind::BadData);
    return;
  }
  ASSERT_TRUE(record.has_value()) << record.error().text();
  EXPECT_EQ(*record, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Config2ReadTest,
    ::testing::Values(
        ReadCase{"empty file", "", Config2{}},
        ReadCase{"all fields",
                 "rendezvous_server = 'rs:21116'\nnat_type = 1\nserial = 7\nunlock_pin = 'p'\n"
                 "trusted_devices = 'legacy'\ntrusted_devices_v2 = '00abc'\n"
                 "[socks]\nproxy = 'h:1080'\nusername = 'u'\npassword = 'pw'\n"
                 "[options]\nk = 'v'\n",
                 with([](Config2& r) {
                   r.rendezvous_server = "rs:21116";
                   r.nat_type = 1;
                   r.serial = 7;
                   r.unlock_pin = "p";
                   r.trusted_devices = "legacy";
                   r.trusted_devices_v2 = TomlValue("00abc");
                   r.socks = Socks5Server{"h:1080", "u", "pw"};
                   r.options = {{"k", "v"}};
                 })},
        ReadCase{"text of wrong type is empty", "rendezvous_server = 5\nunlock_pin = true\n",
                 Config2{}},
        ReadCase{"nat_type as string", "nat_type = '1'\nserial = 3\n",
                 with([](Config2& r) { r.serial = 3; })},
        ReadCase{"integer beyond 32 bits", "nat_type = 2147483648\nserial = -2147483649\n",
                 Config2{}},
        ReadCase{"integer at 32-bit bounds", "nat_type = 2147483647\nserial = -2147483648\n",
                 with([](Config2& r) {
                   r.nat_type = 2147483647;
                   r.serial = -2147483647 - 1;
                 })},
        ReadCase{"float integer", "serial = 1.0\n", Config2{}},
        ReadCase{"options with one number lose every entry", "[options]\na = 'x'\nb = 1\n",
                 Config2{}},
        ReadCase{"options not a table", "options = 'x'\n", Config2{}},
        ReadCase{"unknown key skipped", "whatever = [1, 2]\nserial = 4\n",
                 with([](Config2& r) { r.serial = 4; })},
        ReadCase{"socks without password", "[socks]\nproxy = 'h'\nextra = 1\n",
                 with([](Config2& r) { r.socks = Socks5Server{"h", "", ""}; })},
        ReadCase{"socks sub-field of wrong type", "[socks]\nproxy = 1\nusername = 'u'\n",
                 with([](Config2& r) { r.socks = Socks5Server{"", "u", ""}; })},
        ReadCase{"socks as short array", "socks = ['h', 'u']\n",
                 with([](Config2& r) { r.socks = Socks5Server{"h", "u", ""}; })},
        ReadCase{"socks as array of three", "socks = ['h', 'u', 'p']\n",
                 with([](Config2& r) { r.socks = Socks5Server{"h", "u", "p"}; })},
        ReadCase{"socks as array of four", "socks = ['h', 'u', 'p', 'x']\n", std::nullopt},
        ReadCase{"socks as string", "socks = 'h:1080'\n", std::nullopt},
        ReadCase{"socks as number", "socks = 1080\n", std::nullopt},
        ReadCase{"socks as boolean", "socks = true\n", std::nullopt},
        ReadCase{"grants as integer kept", "trusted_devices_v2 = 3\n",
                 with([](Config2& r) {
                   r.trusted_devices_v2 = TomlValue(TomlValue::Storage{std::int64_t{3}});
                 })}));

TEST(Config2RecordTest, GenericGrantsValueSurvivesARoundTripUnchanged) {
  const char* text =
      "trusted_devices_v2 = [1979-05-27T07:32:00-08:00, 1979-05-27, 07:32:00, 1.5, "
      "{ b = 'x', a = [true] }]\n";
  auto record = parse_settings_text<Config2>(text);
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(record->trusted_devices_v2.has_value());
  EXPECT_FALSE(record->trusted_devices_v2->is_text());
  const auto& items = std::get<TomlValue::Array>(record->trusted_devices_v2->value());
  ASSERT_EQ(items.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<toml::date_time>(items[0].value()));
  EXPECT_TRUE(std::holds_alternative<toml::date>(items[1].value()));
  EXPECT_TRUE(std::holds_alternative<toml::time>(items[2].value()));

  auto written = detail::serialize_settings_table(record->to_toml(), Config2::field_order());
  ASSERT_TRUE(written.has_value());
  EXPECT_THAT(*written, HasSubstr("1979-05-27T07:32:00-08:00"));
  auto again = parse_settings_text<Config2>(*written);
  ASSERT_TRUE(again.has_value()) << *written;
  EXPECT_EQ(*again, *record);

  Config2 copy = clone_config2(*record);
  EXPECT_EQ(copy, *record);
  copy.trusted_devices_v2 = TomlValue("x");
  EXPECT_NE(copy, *record);
}

TEST(Config2RecordTest, FileFormHasFieldsInOrderAndLeavesOutEmptyTrustFields) {
  Config2 record;
  record.rendezvous_server = "rs";
  record.options = {{"b", "2"}, {"a", "1"}};
  auto text = detail::serialize_settings_table(record.to_toml(), Config2::field_order());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "rendezvous_server = 'rs'\nnat_type = 0\nserial = 0\nunlock_pin = ''\n\n"
            "[options]\na = '1'\nb = '2'\n");

  record.trusted_devices = "legacy";
  record.trusted_devices_v2 = TomlValue("00g");
  record.socks = Socks5Server{"h", "u", ""};
  text = detail::serialize_settings_table(record.to_toml(), Config2::field_order());
  ASSERT_TRUE(text.has_value());
  const auto at = [&](std::string_view s) { return text->find(s); };
  EXPECT_LT(at("unlock_pin"), at("trusted_devices = "));
  EXPECT_LT(at("trusted_devices = "), at("trusted_devices_v2"));
  EXPECT_LT(at("trusted_devices_v2"), at("[socks]"));
  EXPECT_LT(at("[socks]"), at("[options]"));
  EXPECT_THAT(*text, HasSubstr("password = ''"));
}

// ---- load and its write-back ------------------------------------------------------------------

TEST_F(Config2Test, ClearSecretsAreSealedOnFirstLoadAndNotRewrittenLater) {
  write_file("unlock_pin = '1234'\n[socks]\nproxy = 'h:1080'\nusername = 'u'\npassword = 'pw'\n");
  const auto before = inode();

  auto record = Config2ReadLock().record();
  EXPECT_EQ(record.unlock_pin, "1234");
  ASSERT_TRUE(record.socks.has_value());
  EXPECT_EQ(record.socks->password, "pw");

  EXPECT_NE(inode(), before);
  auto disk = file_record();
  EXPECT_EQ(open(disk.unlock_pin), "1234");
  ASSERT_TRUE(disk.socks.has_value());
  EXPECT_EQ(open(disk.socks->password), "pw");
  EXPECT_THAT(file_text(), Not(HasSubstr("'1234'")));

  restart_process();
  const auto sealed = inode();
  EXPECT_EQ(Config2ReadLock().record().unlock_pin, "1234");
  EXPECT_EQ(Config2ReadLock().record().socks->password, "pw");
  EXPECT_EQ(inode(), sealed);
}

TEST_F(Config2Test, UnchangedSecretsKeepTheirExactSealedText) {
  const auto pin = seal("1234");
  const auto password = seal("pw");
  write_file("unlock_pin = '" + pin + "'\nserial = 1\n[socks]\nproxy = 'h'\nusername = ''\npassword = '" +
             password + "'\n");
  {
    Config2WriteLock config2;
    EXPECT_EQ(config2.record().unlock_pin, "1234");
    config2.record().serial = 2;
    config2.store();
  }
  auto disk = file_record();
  EXPECT_EQ(disk.serial, 2);
  EXPECT_EQ(disk.unlock_pin, pin);
  EXPECT_EQ(disk.socks->password, password);

  {
    Config2WriteLock config2;
    config2.record().unlock_pin = "5678";
    config2.store();
  }
  disk = file_record();
  EXPECT_NE(disk.unlock_pin, pin);
  EXPECT_EQ(open(disk.unlock_pin), "5678");
  EXPECT_EQ(disk.socks->password, password);
}

TEST_F(Config2Test, SocksWithoutPasswordIsWrittenWithAnEmptyOne) {
  write_file("serial = 1\n[socks]\nproxy = 'h'\n");
  {
    Config2WriteLock config2;
    config2.record().serial = 5;
    config2.store();
  }
  EXPECT_EQ(file_record().socks, (Socks5Server{"h", "", ""}));
  EXPECT_THAT(file_text(), HasSubstr("password = ''"));
}

TEST_F(Config2Test, UnreadableRecordLoadsDefaultsWithOneErrorLine) {
  write_file("socks = 'h:1080'\nserial = 9\n");
  EXPECT_EQ(Config2ReadLock().record(), Config2{});
  EXPECT_EQ(logs.count("Failed to load config '" + file().string() + "': Bad TOML data"), 1);
  EXPECT_EQ(file_text(), "socks = 'h:1080'\nserial = 9\n");
}

TEST_F(Config2Test, UnknownKeysAreDroppedByTheNextStore) {
  write_file("other = 'x'\nserial = 3\n");
  {
    Config2WriteLock config2;
    config2.record().serial = 4;
    config2.store();
  }
  EXPECT_THAT(file_text(), Not(HasSubstr("other")));
}

// ---- trust fields carried over from disk ------------------------------------------------------

struct CarryCase {
  const char* label;
  std::optional<const char*> disk;  // nullopt: no file
  const char* expected_trusted_devices;
  std::optional<const char*> expected_v2;
  const char* expected_log;  // "" when nothing is logged
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.label; }

class Config2CarryTest : public Config2Test, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(Config2CarryTest, StoreWritesTrustFieldsFoundOnDiskNeverMemorys) {
  const auto& c = GetParam();
  {
    Config2WriteLock config2;  // created while the file is absent: memory has no trust fields
    config2.record().trusted_devices = "memory-legacy";
    config2.record().trusted_devices_v2 = TomlValue("00memory");
    config2.record().serial = 42;
    if (c.disk) write_file(*c.disk);
    logs.clear();
    config2.store();
  }
  auto disk = file_record();
  EXPECT_EQ(disk.serial, 42);
  EXPECT_EQ(disk.trusted_devices, c.expected_trusted_devices);
  if (c.expected_v2) { EXPECT_EQ(disk.trusted_devices_v2, TomlValue(*c.expected_v2)); }
  else EXPECT_FALSE(disk.trusted_devices_v2.has_value());
  EXPECT_THAT(file_text(), Not(HasSubstr("memory")));
  if (*c.expected_log) { EXPECT_EQ(logs.count(c.expected_log), 1); }
  else EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
}

INSTANTIATE_TEST_SUITE_P(
    Disk, Config2CarryTest,
    ::testing::Values(
        CarryCase{"file deleted", std::nullopt, "", std::nullopt, ""},
        CarryCase{"file valid", "trusted_devices = 'disk-legacy'\ntrusted_devices_v2 = '00disk'\n",
                  "disk-legacy", "00disk", ""},
        CarryCase{"file valid without trust fields", "serial = 1\n", "", std::nullopt, ""},
        CarryCase{"file not TOML", "this is = = not toml", "", std::nullopt,
                  "Invalid configuration file; saving settings without trust credentials"},
        CarryCase{"file not UTF-8", "serial = '\xff'\n", "", std::nullopt,
                  "Invalid configuration file; saving settings without trust credentials"},
        CarryCase{"grants field not a text",
                  "trusted_devices = 'disk-legacy'\ntrusted_devices_v2 = 1979-05-27\n",
                  "disk-legacy", std::nullopt,
                  "Invalid trusted-device grants field; saving settings without V2 trust "
                  "credentials"}));

TEST_F(Config2Test, FileUnreadableForAnotherReasonIsNotWritten) {
  std::filesystem::create_directories(file());  // a directory where the file should be
  {
    Config2WriteLock config2;
    config2.record().serial = 1;
    config2.store();
  }
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_EQ(logs.count("Failed to read config2; skipping save: Failed to read configuration file"),
            1);
}

TEST_F(Config2Test, InvalidFileWarningIsThrottledAndCountsTheEvents) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  qvb_common::testing::set_throttle_clock([&] { return now; });
  const std::string warning = "Invalid configuration file; saving settings without trust credentials";
  Config2 record;
  for (int i = 0; i < 10; ++i) {
    write_file("not = = toml");
    record.serial = i;
    store_config2(record);
    now += std::chrono::seconds(2);
  }
  EXPECT_EQ(logs.count(warning), 1);
  EXPECT_EQ(logs.count(" (x"), 0);

  now += std::chrono::seconds(30);
  write_file("not = = toml");
  store_config2(record);
  EXPECT_EQ(logs.count(warning), 2);
  EXPECT_EQ(logs.count(warning + " (x10)"), 1);
}

}  // namespace
