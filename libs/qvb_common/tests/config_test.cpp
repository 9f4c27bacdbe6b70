#include "qvb_common/config/config.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "support/identity_env.h"

namespace {

namespace cfg = qvb_common::config;
namespace ps = qvb_common::password_security;
using qvb_common::platform::HardwareAddress;
using qvb_test::kMachineId;
using qvb_test::seal_under;

constexpr HardwareAddress kMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr const char* kMacId = "36914261";

class IdentityRecordTest : public qvb_test::IdentityTest {
 protected:
  void SetUp() override {
    IdentityTest::SetUp();
    machine->set_link_layer_addresses(std::vector<HardwareAddress>{kMac});
  }

  void write_identity_file(const std::string& text) {
    std::filesystem::create_directories(identity_file().parent_path());
    std::ofstream(identity_file()) << text;
  }
  toml::table read_identity_file() { return toml::parse_file(identity_file().string()); }
  // Changes whenever the file is replaced (stores rename a new file over it).
  ino_t identity_inode() {
    struct stat st {};
    return ::stat(identity_file().c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// ---- device id --------------------------------------------------------------------------------

struct MacCase {
  const char* name;
  std::vector<HardwareAddress> addresses;
  std::optional<std::string> id;
};

TEST_F(IdentityRecordTest, IdFromTheFirstNonZeroHardwareAddress) {
  const std::vector<MacCase> cases = {
      {"known address", {kMac}, kMacId},
      {"only the last four octets count, top 3 bits of b2 dropped",
       {{0xFF, 0xFF, 0xE0, 0x00, 0x00, 0x00}}, "0"},
      {"largest id", {{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}, "536870911"},
      {"all-zero entries skipped",
       {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, kMac, {0, 0, 0, 0, 0, 1}}, kMacId},
      {"no address", {}, std::nullopt},
      {"only zero addresses", {{0, 0, 0, 0, 0, 0}}, std::nullopt},
  };
  for (const auto& c : cases) {
    machine->set_link_layer_addresses(c.addresses);
    EXPECT_EQ(cfg::generate_id_from_mac(), c.id) << c.name;
  }
  EXPECT_TRUE(logs.contains("qvb_common::config|info|Generated id 36914261"));
  machine->set_link_layer_addresses(qvb_common::fail(std::string("getifaddrs failed")));
  EXPECT_EQ(cfg::generate_id_from_mac(), std::nullopt);
}

TEST_F(IdentityRecordTest, FreshInstallationMakesAndStoresTheIdSealed) {
  EXPECT_EQ(cfg::get_id(), kMacId);
  EXPECT_TRUE(logs.contains("warning|ID is invalid, generating new one"));
  auto file = read_identity_file();
  EXPECT_FALSE(file.contains("id"));
  const std::string enc_id = file["enc_id"].value_or(std::string());
  EXPECT_EQ(qvb_test::open_under(kMachineId, enc_id), kMacId);

  restart_process();
  logs.clear();
  machine->set_link_layer_addresses(std::vector<HardwareAddress>{{0, 0, 0, 0, 0, 9}});
  EXPECT_EQ(cfg::get_id(), kMacId);
  EXPECT_FALSE(logs.contains("Generated id"));
}

TEST_F(IdentityRecordTest, NoUsableHardwareAddressGivesNoIdAndWritesNothing) {
  machine->set_link_layer_addresses(std::vector<HardwareAddress>{{0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(cfg::get_id(), "");
  EXPECT_EQ(logs.count("error|Failed to generate new id"), 3);
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
}

TEST_F(IdentityRecordTest, IdSealedOnAnotherMachineIsRegenerated) {
  const std::string foreign = seal_under("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "123456789");
  write_identity_file("enc_id = '" + foreign + "'\n");
  EXPECT_EQ(cfg::get_id(), kMacId);
  EXPECT_EQ(logs.count("qvb_common::config|warning|ID is invalid, generating new one"), 1);
  const std::string enc_id = read_identity_file()["enc_id"].value_or(std::string());
  EXPECT_NE(enc_id, foreign);
  EXPECT_EQ(qvb_test::open_under(kMachineId, enc_id), kMacId);
}

TEST_F(IdentityRecordTest, IdInClearIsKeptAndSealedAtOnce) {
  write_identity_file("id = '123456789'\n");
  EXPECT_EQ(cfg::get_config().id, "123456789");
  auto file = read_identity_file();
  EXPECT_FALSE(file.contains("id"));
  EXPECT_EQ(qvb_test::open_under(kMachineId, file["enc_id"].value_or(std::string())), "123456789");
  EXPECT_FALSE(logs.contains("ID is invalid"));
}

TEST_F(IdentityRecordTest, IdThatIsItselfASealedValueIsInvalid) {
  write_identity_file("id = '" + seal_under(kMachineId, "42") + "'\nenc_id = ''\n");
  EXPECT_EQ(cfg::get_id(), kMacId);
  EXPECT_TRUE(logs.contains("ID is invalid, generating new one"));
}

TEST_F(IdentityRecordTest, OpenedEncIdIsUsedWithoutStoring) {
  write_identity_file("enc_id = '" + seal_under(kMachineId, "987654321") + "'\n");
  const auto inode = identity_inode();
  EXPECT_EQ(cfg::get_id(), "987654321");
  EXPECT_EQ(identity_inode(), inode);
}

TEST_F(IdentityRecordTest, HostNameAsIdOnlyWhenTheBuiltInOptionIsExactlyY) {
  machine->set_host_name(std::string("Office Mac mini"));
  struct Case {
    std::optional<std::string> option;
    std::string id;
  };
  for (const Case& c : {Case{"Y", "Office-Mac-mini"}, Case{"y", kMacId}, Case{"N", kMacId},
                        Case{std::nullopt, kMacId}}) {
    restart_process();
    if (c.option)
      cfg::route_custom_client_settings({{"override-settings", {{"allow-hostname-as-id", *c.option}}}});
    EXPECT_EQ(cfg::generate_id(), c.id) << c.option.value_or("<none>");
  }
}

TEST_F(IdentityRecordTest, UnreadableHostNameFallsBackToTheHardwareAddress) {
  cfg::route_custom_client_settings({{"override-settings", {{"allow-hostname-as-id", "Y"}}}});
  machine->set_host_name(qvb_common::fail(std::string("gethostname: EFAULT")));
  EXPECT_EQ(cfg::generate_id(), kMacId);
  EXPECT_TRUE(logs.contains(
      "warning|Failed to get hostname, \"gethostname: EFAULT\", fallback to auto id"));
  machine->set_host_name(std::string("caf\xE9"));
  EXPECT_EQ(cfg::generate_id(), kMacId);
  EXPECT_EQ(logs.count("fallback to auto id"), 2);
}

TEST_F(IdentityRecordTest, SetIdStoresOnlyWhenTheIdChanges) {
  ASSERT_EQ(cfg::get_id(), kMacId);
  const auto inode = identity_inode();
  ASSERT_TRUE(cfg::set_id(kMacId));
  EXPECT_EQ(identity_inode(), inode);
  ASSERT_TRUE(cfg::set_id("my-own-id"));
  EXPECT_EQ(cfg::get_id(), "my-own-id");
  EXPECT_EQ(qvb_test::open_under(kMachineId, read_identity_file()["enc_id"].value_or(std::string())),
            "my-own-id");
}

TEST_F(IdentityRecordTest, OverlongIdIsRefusedAndTheStoredIdStays) {
  ASSERT_EQ(cfg::get_id(), kMacId);
  const std::string stored = read_identity_file()["enc_id"].value_or(std::string());
  auto refused = cfg::set_id(std::string(129, '7'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The device id is longer than 128 characters");
  EXPECT_TRUE(logs.contains("qvb_common::config|error|Refused device id"));
  EXPECT_EQ(cfg::get_id(), kMacId);
  EXPECT_EQ(read_identity_file()["enc_id"].value_or(std::string()), stored);

  ASSERT_TRUE(cfg::set_id(std::string(128, '7')));
  EXPECT_EQ(cfg::get_id(), std::string(128, '7'));

  auto config = cfg::get_config();
  config.id = std::string(200, '8');
  EXPECT_FALSE(cfg::set_config(config));
  EXPECT_TRUE(logs.contains("Refused config: the device id is longer than 128 characters"));
  EXPECT_EQ(cfg::get_id(), std::string(128, '7'));
}

TEST_F(IdentityRecordTest, EmptyIdIsStoredAsEmptyEncId) {
  auto config = cfg::get_config();
  config.id = "";
  ASSERT_TRUE(cfg::set_config(config));
  auto file = read_identity_file();
  EXPECT_EQ(file["enc_id"].value_or(std::string("x")), "");
}

TEST_F(IdentityRecordTest, StoreFailureIsLoggedAndMemoryKeepsTheChange) {
  ASSERT_EQ(cfg::get_id(), kMacId);
  std::filesystem::remove(identity_file());
  std::filesystem::create_directory(identity_file());  // not writable as a file, even as root
  ASSERT_TRUE(cfg::set_id("555"));
  EXPECT_TRUE(logs.contains("qvb_common::config|error|Failed to store  config: "));
  EXPECT_EQ(cfg::get_id(), "555");
}

// ---- file form --------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string text;
  std::function<void(const cfg::Config&)> check;
};

TEST_F(IdentityRecordTest, WrongTypedValuesFallBackFieldByField) {
  const std::string public_key = "[" + std::string("1, ") + "2]";
  const std::vector<ReadCase> cases = {
      {"key_confirmed as a string",
       "salt = 's'\nkey_confirmed = 'true'\n[keys_confirmed]\na = true\n",
       [](const cfg::Config& c) {
         EXPECT_FALSE(c.key_confirmed);
         EXPECT_EQ(c.salt, "s");
         EXPECT_EQ(c.keys_confirmed, (std::map<std::string, bool>{{"a", true}}));
       }},
      {"key_pair with three arrays", "key_pair = [[1], [2], [3]]\nsalt = 's'\n",
       [](const cfg::Config& c) {
         EXPECT_TRUE(c.key_pair.secret_key.empty());
         EXPECT_TRUE(c.key_pair.public_key.empty());
         EXPECT_EQ(c.salt, "s");
       }},
      {"key_pair element 256", "key_pair = [[1, 256], [2]]\n",
       [](const cfg::Config& c) { EXPECT_TRUE(c.key_pair.public_key.empty()); }},
      {"key_pair element not an integer", "key_pair = [[1.0], [2]]\n",
       [](const cfg::Config& c) { EXPECT_TRUE(c.key_pair.public_key.empty()); }},
      {"key_pair read", "key_pair = [[1, 255], [0, 7]]\n",
       [](const cfg::Config& c) {
         EXPECT_EQ(c.key_pair.secret_key, (qvb_common::SecretBytes{1, 255}));
         EXPECT_EQ(c.key_pair.public_key, (std::vector<std::uint8_t>{0, 7}));
       }},
      {"keys_confirmed with a non-boolean", "[keys_confirmed]\na = true\nb = 1\n",
       [](const cfg::Config& c) { EXPECT_TRUE(c.keys_confirmed.empty()); }},
      {"texts of the wrong type and unknown keys",
       "password = 5\nsalt = 1979-05-27\nenc_id = []\nextra = 'x'\nkey_confirmed = true\n",
       [](const cfg::Config& c) {
         EXPECT_EQ(c.password, "");
         EXPECT_EQ(c.salt, "");
         EXPECT_EQ(c.enc_id, "");
         EXPECT_TRUE(c.key_confirmed);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_identity_file(c.text);
    c.check(cfg::load_config());
  }
  EXPECT_FALSE(logs.contains("error|")) << "wrong types are silent";
}

TEST_F(IdentityRecordTest, StoredFileHoldsTheFieldsInOrderWithoutId) {
  ASSERT_TRUE(cfg::set_id("123"));
  cfg::get_key_pair();
  cfg::detail::wait_for_key_pair_stores();
  cfg::set_key_confirmed(true);
  std::ifstream in(identity_file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::size_t> positions;
  for (const char* key : {"enc_id", "password", "salt", "key_pair", "key_confirmed", "[keys_confirmed]"}) {
    positions.push_back(text.find(key));
    EXPECT_NE(positions.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
  auto file = read_identity_file();
  EXPECT_FALSE(file.contains("id"));
  EXPECT_EQ(file["key_pair"][0].as_array()->size(), 64u);
  EXPECT_EQ(file["key_pair"][1].as_array()->size(), 32u);
}

TEST_F(IdentityRecordTest, DebugFormNeverShowsSecrets) {
  qvb_common::log::set_filter("trace");
  cfg::Config config;
  config.id = "123";
  config.password = "hunter2-in-clear";
  config.salt = "pepper-salt";
  config.key_pair = cfg::get_key_pair();
  config.keys_confirmed = {{"k", true}};
  const std::string text = config.debug_string();
  for (const char* field : {"id", "enc_id", "password", "salt", "key_pair", "key_confirmed", "keys_confirmed"})
    EXPECT_NE(text.find(field), std::string::npos) << field;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("pepper"), std::string::npos);
  EXPECT_NE(text.find("\"123\""), std::string::npos);
  EXPECT_NE(text.find("\"k\": true"), std::string::npos);

  ASSERT_TRUE(cfg::set_config(config));
  cfg::load_config();  // logs the record read at trace level
  qvb_common::log::set_filter("debug");
  ASSERT_TRUE(logs.contains("qvb_common::config|trace|Config {"));
  const auto& sk = config.key_pair.secret_key;
  const std::string secret_bytes = std::to_string(sk[0]) + ", " + std::to_string(sk[1]) + ", " +
                                   std::to_string(sk[2]);
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find(secret_bytes), std::string::npos) << line;
  }
}

// ---- the record in the process ------------------------------------------------------------------

TEST_F(IdentityRecordTest, SetConfigWithAnEqualRecordWritesNothing) {
  auto config = cfg::get_config();
  config.keys_confirmed = {{"b", true}, {"a", false}};
  ASSERT_TRUE(cfg::set_config(config));
  const auto inode = identity_inode();
  cfg::Config same = cfg::get_config();
  same.keys_confirmed.clear();
  same.keys_confirmed.emplace("a", false);
  same.keys_confirmed.emplace("b", true);
  EXPECT_FALSE(cfg::set_config(same));
  EXPECT_EQ(identity_inode(), inode);
}

TEST_F(IdentityRecordTest, KeyConfirmedFalseEmptiesTheMapOnlyOnChange) {
  auto config = cfg::get_config();
  config.keys_confirmed = {{"a", true}};
  ASSERT_TRUE(cfg::set_config(config));
  cfg::set_key_confirmed(false);  // already false
  EXPECT_EQ(cfg::get_config().keys_confirmed.size(), 1u);
  cfg::set_key_confirmed(true);
  EXPECT_TRUE(cfg::get_key_confirmed());
  EXPECT_EQ(cfg::get_config().keys_confirmed.size(), 1u);
  cfg::set_key_confirmed(false);
  EXPECT_FALSE(cfg::get_key_confirmed());
  EXPECT_TRUE(cfg::get_config().keys_confirmed.empty());
  EXPECT_FALSE(read_identity_file()["key_confirmed"].value_or(true));
}

// ---- key pair ---------------------------------------------------------------------------------

TEST_F(IdentityRecordTest, KeyPairIsCreatedOnceAndReused) {
  std::vector<cfg::KeyPair> pairs(4);
  std::vector<std::thread> threads;
  for (auto& pair : pairs) threads.emplace_back([&pair] { pair = cfg::get_key_pair(); });
  for (auto& t : threads) t.join();
  for (const auto& pair : pairs) EXPECT_EQ(pair, pairs[0]);
  EXPECT_EQ(pairs[0].secret_key.size(), 64u);
  EXPECT_EQ(pairs[0].public_key.size(), 32u);
  // The secret key is the seed followed by the public key.
  EXPECT_TRUE(std::equal(pairs[0].public_key.begin(), pairs[0].public_key.end(),
                         pairs[0].secret_key.begin() + 32));
  EXPECT_EQ(logs.count("info|Generated new keypair for id: "), 1);

  cfg::detail::wait_for_key_pair_stores();
  EXPECT_EQ(cfg::get_config().key_pair, pairs[0]);
  EXPECT_EQ(cfg::load_config().key_pair, pairs[0]);

  restart_process();
  EXPECT_EQ(cfg::get_key_pair(), pairs[0]);
  EXPECT_EQ(logs.count("Generated new keypair"), 1);
}

TEST_F(IdentityRecordTest, KeyPairWithoutSecretKeyIsReplacedWhole) {
  write_identity_file("id = '77'\nkey_pair = [[], [1, 2, 3]]\n");
  auto pair = cfg::get_key_pair();
  EXPECT_EQ(pair.secret_key.size(), 64u);
  EXPECT_EQ(pair.public_key.size(), 32u);
  EXPECT_TRUE(logs.contains("info|Generated new keypair for id: 77"));
}

TEST_F(IdentityRecordTest, SetConfigWithAnotherKeyPairInvalidatesTheCache) {
  const auto first = cfg::get_key_pair();
  cfg::detail::wait_for_key_pair_stores();

  auto config = cfg::get_config();
  config.key_confirmed = true;  // a change that keeps the pair
  ASSERT_TRUE(cfg::set_config(config));
  EXPECT_FALSE(logs.contains("key pair cache invalidated"));

  cfg::KeyPair other;
  other.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  other.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  crypto_sign_keypair(other.public_key.data(), other.secret_key.data());
  config.key_pair = other;
  ASSERT_TRUE(cfg::set_config(config));
  EXPECT_EQ(logs.count("qvb_common::config|info|key pair cache invalidated"), 1);
  EXPECT_EQ(cfg::get_key_pair(), other);
  EXPECT_FALSE(cfg::get_key_pair() == first);
}

// ---- permanent-password storage -----------------------------------------------------------------

std::string hash_storage(std::size_t hash_size) {
  std::vector<std::uint8_t> hash(hash_size, 0x5A);
  return seal_under(kMachineId, "00" + ps::encode_base64(hash), "01");
}

struct StorageCase {
  const char* name;
  std::string password;
  std::string salt;
  std::optional<std::string> error;
  std::optional<std::string> password_after;  // when the check passes
};

TEST_F(IdentityRecordTest, PermanentPasswordStorageCheck) {
  const std::string foreign_v0 = seal_under("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "pw");
  const std::string foreign_v1 = seal_under("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "00abc", "01");
  const std::string good = hash_storage(32);
  const std::vector<StorageCase> cases = {
      {"empty", "", "", std::nullopt, ""},
      {"two bytes", "ab", "", std::nullopt, "ab"},
      {"legacy sealed password opens", seal_under(kMachineId, "legacy"), "", std::nullopt, "legacy"},
      {"00 sealed elsewhere", foreign_v0, "", "Invalid permanent password encrypted hash storage",
       std::nullopt},
      {"00 then short", "00pin", "", std::nullopt, "00pin"},
      {"hash storage", good, "salt", std::nullopt, good},
      {"hash storage without salt", good, "",
       "Permanent password hash storage requires a non-empty salt", std::nullopt},
      {"hash of 31 bytes", hash_storage(31), "salt",
       "Invalid permanent password encrypted hash storage", std::nullopt},
      {"01 sealed elsewhere", foreign_v1, "", std::nullopt, foreign_v1},
      {"clear text", "clear-password", "", std::nullopt, "clear-password"},
  };
  for (const auto& c : cases) {
    cfg::Config config;
    config.password = c.password;
    config.salt = c.salt;
    auto result = cfg::validate_permanent_password_storage(config);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
      EXPECT_EQ(config.password, c.password) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(config.password, *c.password_after) << c.name;
    }
  }
}

TEST_F(IdentityRecordTest, HashStorageWithoutSaltIsReportedThenClearedOnStore) {
  const std::string storage = hash_storage(32);
  write_identity_file("enc_id = '" + seal_under(kMachineId, "1") + "'\npassword = '" + storage +
                      "'\nsalt = ''\n");
  EXPECT_EQ(cfg::get_config().password, storage);
  EXPECT_TRUE(logs.contains(
      "error|Failed to validate or decrypt permanent password storage: Permanent password hash "
      "storage requires a non-empty salt"));
  ASSERT_TRUE(cfg::set_id("2"));
  EXPECT_TRUE(logs.contains(
      "error|Clearing invalid permanent password storage before storing config: Permanent "
      "password hash storage requires a non-empty salt"));
  auto file = read_identity_file();
  EXPECT_EQ(file["password"].value_or(std::string("x")), "");
  EXPECT_EQ(file["salt"].value_or(std::string("x")), "");
  EXPECT_EQ(cfg::get_config().password, storage) << "memory keeps what it read";
}

TEST_F(IdentityRecordTest, LegacyPasswordIsHeldInClearAndItsStoredTextKept) {
  const std::string legacy = seal_under(kMachineId, "old-password");
  write_identity_file("enc_id = '" + seal_under(kMachineId, "1") + "'\npassword = '" + legacy + "'\n");
  EXPECT_EQ(cfg::get_config().password, "old-password");
  cfg::set_key_confirmed(true);
  EXPECT_EQ(read_identity_file()["password"].value_or(std::string()), legacy);

  auto config = cfg::get_config();
  config.password = "new-password";
  ASSERT_TRUE(cfg::set_config(config));
  const std::string resealed = read_identity_file()["password"].value_or(std::string());
  EXPECT_NE(resealed, legacy);
  EXPECT_EQ(qvb_test::open_under(kMachineId, resealed), "new-password");
}

TEST_F(IdentityRecordTest, HashStorageIsWrittenUnchanged) {
  auto config = cfg::get_config();
  config.password = hash_storage(32);
  config.salt = "0123456789abcdefghijkmnpqrstuvwx";
  ASSERT_TRUE(cfg::set_config(config));
  EXPECT_EQ(read_identity_file()["password"].value_or(std::string()), config.password);
}

TEST_F(IdentityRecordTest, OverlongPasswordIsRefusedNotEmptied) {
  auto config = cfg::get_config();
  config.password = "short-one";
  ASSERT_TRUE(cfg::set_config(config));
  const std::string stored = read_identity_file()["password"].value_or(std::string());
  config.password = std::string(129, 'p');
  EXPECT_FALSE(cfg::set_config(config));
  EXPECT_TRUE(logs.contains("Refused config: the permanent password is longer than 128 characters"));
  EXPECT_EQ(cfg::get_config().password, "short-one");
  EXPECT_EQ(read_identity_file()["password"].value_or(std::string()), stored);
}

}  // namespace
