#include "qvb_common/config/trust_fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/identity_env.h"

namespace {

using namespace qvb_common::config;
using ::testing::HasSubstr;
using ::testing::Not;

using TrustFieldsTest = qvb_test::SettingsFileTest;

// ---- reading ----------------------------------------------------------------------------------

struct DiskCase {
  const char* label;
  std::optional<const char*> disk;  // nullopt: no file
  std::optional<DiskTrustFields> fields;
  std::optional<bool> has_grants;
  const char* error;  // when fields or has_grants is nullopt
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.label; }

class TrustFieldsReadTest : public TrustFieldsTest,
                            public ::testing::WithParamInterface<DiskCase> {};

TEST_P(TrustFieldsReadTest, ReadsWhatTheFileHolds) {
  const auto& c = GetParam();
  if (c.disk) write_file(*c.disk);
  auto fields = read_disk_trusted_devices_v2();
  if (c.fields) {
    ASSERT_TRUE(fields.has_value()) << fields.error().text();
    EXPECT_EQ(*fields, *c.fields);
  } else {
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(fields.error().text(), c.error);
  }
  auto grants = disk_config2_has_grants();
  if (c.has_grants) {
    ASSERT_TRUE(grants.has_value()) << grants.error().text();
    EXPECT_EQ(*grants, *c.has_grants);
  } else {
    ASSERT_FALSE(grants.has_value());
    EXPECT_EQ(grants.error().text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrustFieldsReadTest,
    ::testing::Values(
        DiskCase{"no file", std::nullopt, DiskTrustFields{"", ""}, false, ""},
        DiskCase{"grants and legacy", "trusted_devices_v2 = '00g'\ntrusted_devices = 'old'\n",
                 DiskTrustFields{"00g", "old"}, true, ""},
        DiskCase{"empty grants text", "trusted_devices_v2 = ''\n", DiskTrustFields{"", ""}, false,
                 ""},
        DiskCase{"legacy list only", "trusted_devices = 'old'\n", DiskTrustFields{"", "old"},
                 false, ""},
        DiskCase{"grants not a text", "trusted_devices_v2 = [1, 2]\n", std::nullopt, true,
                 "Invalid trusted-device grants field"},
        DiskCase{"not a settings record", "socks = 'h'\n", std::nullopt, std::nullopt,
                 "Invalid configuration file"},
        DiskCase{"not TOML", "= =", std::nullopt, std::nullopt, "Invalid configuration file"},
        DiskCase{"not UTF-8", "serial = '\xfe'\n", std::nullopt, std::nullopt,
                 "Failed to read configuration file"}));

TEST_F(TrustFieldsTest, ReadConfig2FileKeepsSealedTextsAsStored) {
  write_file("unlock_pin = '00notopened'\n");
  auto record = read_config2_file(file());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->unlock_pin, "00notopened");
}

// ---- writing ----------------------------------------------------------------------------------

TEST_F(TrustFieldsTest, SameGrantsAndEmptyLegacyListWriteNothing) {
  write_file("serial = 3\ntrusted_devices_v2 = '00g'\n");
  const auto before = inode();
  ASSERT_TRUE(set_disk_trusted_devices_v2("00g").has_value());
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(Config2ReadLock().record().trusted_devices_v2, TomlValue("00g"));
}

TEST_F(TrustFieldsTest, WritingGrantsEmptiesTheLegacyList) {
  write_file("trusted_devices_v2 = '00g'\ntrusted_devices = 'old'\n");
  ASSERT_TRUE(set_disk_trusted_devices_v2("00g").has_value());
  auto fields = read_disk_trusted_devices_v2();
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(*fields, (DiskTrustFields{"00g", ""}));
  EXPECT_THAT(file_text(), Not(HasSubstr("trusted_devices =")));
  EXPECT_EQ(Config2ReadLock().record().trusted_devices, "");
}

TEST_F(TrustFieldsTest, EmptyGrantsRemoveTheField) {
  write_file("trusted_devices_v2 = '00g'\n");
  ASSERT_TRUE(set_disk_trusted_devices_v2("").has_value());
  EXPECT_THAT(file_text(), Not(HasSubstr("trusted_devices_v2")));
  EXPECT_FALSE(Config2ReadLock().record().trusted_devices_v2.has_value());
  EXPECT_EQ(disk_config2_has_grants(), false);
}

TEST_F(TrustFieldsTest, NoFileIsCreatedWithTheGrants) {
  ASSERT_TRUE(set_disk_trusted_devices_v2("00new").has_value());
  auto fields = read_disk_trusted_devices_v2();
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->trusted_devices_v2, "00new");
}

TEST_F(TrustFieldsTest, FileChangedByAnotherProcessKeepsItsOtherValues) {
  write_file("serial = 1\n");
  Config2ReadLock().record();  // memory now has serial 1
  const std::string pin = qvb_test::seal_under(qvb_test::kMachineId, "1234");
  write_file("rendezvous_server = 'other'\nserial = 9\nunlock_pin = '" + pin +
             "'\n[socks]\nproxy = 'h'\nusername = 'u'\npassword = '00sealed'\n[options]\nk = 'v'\n");

  ASSERT_TRUE(set_disk_trusted_devices_v2("00g").has_value());

  auto disk = read_config2_file(file());
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->rendezvous_server, "other");
  EXPECT_EQ(disk->serial, 9);
  EXPECT_EQ(disk->unlock_pin, pin);
  EXPECT_EQ(disk->socks, (Socks5Server{"h", "u", "00sealed"}));
  EXPECT_EQ(disk->options, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(disk->trusted_devices_v2, TomlValue("00g"));
  // Memory takes only the trust fields.
  auto memory = Config2ReadLock().record();
  EXPECT_EQ(memory.serial, 1);
  EXPECT_EQ(memory.trusted_devices_v2, TomlValue("00g"));
}

TEST_F(TrustFieldsTest, InvalidFileOrGrantsAreRefusedWithoutWriting) {
  write_file("not = = toml");
  auto result = set_disk_trusted_devices_v2("00g");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Invalid configuration file");
  EXPECT_EQ(file_text(), "not = = toml");

  Config2 wanted;
  wanted.trusted_devices_v2 = TomlValue(TomlValue::Storage{std::int64_t{1}});
  result = update_config2_trust_fields(wanted);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Invalid trusted-device grants field");
}

TEST_F(TrustFieldsTest, WriteFailureLeavesMemoryUnchanged) {
  // A directory where the temporary file's folder should be makes the store fail at creation.
  std::filesystem::create_directories(home() / "Library");
  std::ofstream(home() / "Library/Preferences") << "a file, not a folder";
  auto result = set_disk_trusted_devices_v2("00g");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TrustFieldError::Kind::SettingsFile);
  EXPECT_FALSE(Config2ReadLock().record().trusted_devices_v2.has_value());
}

// ---- whole-record replacement -----------------------------------------------------------------

TEST_F(TrustFieldsTest, SetConfig2StoresOnlyWhenAFieldDiffers) {
  Config2 record;
  record.serial = 4;
  record.options = {{"k", "v"}};
  EXPECT_EQ(set_config2(record), true);
  const auto before = inode();
  EXPECT_EQ(set_config2(record), false);
  EXPECT_EQ(inode(), before);

  record.options["k"] = "w";
  EXPECT_EQ(set_config2(record), true);
  EXPECT_NE(inode(), before);
  auto disk = read_config2_file(file());
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->options, (std::map<std::string, std::string>{{"k", "w"}}));
}

TEST_F(TrustFieldsTest, SetConfig2NeverWritesTrustFieldsFromThePush) {
  write_file("trusted_devices_v2 = '00disk'\n");
  Config2 pushed;
  pushed.trusted_devices_v2 = TomlValue("00pushed");
  pushed.trusted_devices = "pushed";
  pushed.serial = 2;
  EXPECT_EQ(set_config2(pushed), true);
  auto disk = read_config2_file(file());
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->serial, 2);
  EXPECT_EQ(disk->trusted_devices_v2, TomlValue("00disk"));
  EXPECT_EQ(disk->trusted_devices, "");
}

TEST_F(TrustFieldsTest, SetConfig2RefusesASecretTooLongToSealAndChangesNothing) {
  Config2 kept;
  kept.unlock_pin = "1234";
  kept.socks = Socks5Server{"http://p:1", "u", "short"};
  ASSERT_EQ(set_config2(kept), true);
  const auto before = inode();
  const std::string too_long(129, 'x');

  struct Case {
    const char* label;
    void (*spoil)(Config2&, const std::string&);
    const char* error;
  };
  const Case cases[] = {
      {"unlock PIN", [](Config2& r, const std::string& v) { r.unlock_pin = v; },
       "The unlock PIN is longer than 128 characters"},
      {"proxy password", [](Config2& r, const std::string& v) { r.socks->password = v; },
       "The proxy password is longer than 128 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Config2 pushed = kept;
    pushed.serial = 9;
    c.spoil(pushed, too_long);
    auto result = set_config2(pushed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(Config2ReadLock().record(), kept);
    EXPECT_EQ(inode(), before);
    EXPECT_FALSE(logs.contains(too_long));
  }

  // The longest value that seals is taken and survives a restart.
  Config2 longest = kept;
  longest.unlock_pin = std::string(128, '7');
  longest.socks->password = std::string(128, 'p');
  ASSERT_EQ(set_config2(longest), true);
  restart_process();
  EXPECT_EQ(Config2ReadLock().record().unlock_pin, longest.unlock_pin);
  EXPECT_EQ(Config2ReadLock().record().socks, longest.socks);
}

}  // namespace
