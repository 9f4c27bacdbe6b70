#include "qvb_common/config/permanent_password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "qvb_common/config/config.h"
#include "qvb_common/config/config2.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/settings_file.h"
#include "support/config_env.h"

namespace {

using namespace qvb_common::config;
namespace ps = qvb_common::password_security;

constexpr const char* kStoreRefusal = "Refusing to set salt because permanent password is hashed";

bool all_in(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

std::string encoded_digest(std::string_view password, std::string_view salt) {
  return "00" + ps::encode_base64(salted_sha256(password, salt));
}

// Whether the stored hash is the digest of `password` under the stored salt.
bool permanent_password_hash_of(std::string_view password) {
  const auto [storage, salt] = get_permanent_password_storage_and_salt();
  const auto digest = ps::decode_stored_key32(storage);
  if (!digest) return false;
  const auto expected = salted_sha256(password, salt);
  return std::equal(digest->begin(), digest->end(), expected.begin(), expected.end());
}

class PermanentPasswordTest : public qvb_test::ConfigStoreTest {
 protected:
  ino_t identity_inode() const { return inode_of(""); }
  Config on_disk() const { return load_config(); }

  // Puts storage and salt into the in-memory record as another writer would.
  void put_in_memory(std::string password, std::string salt) {
    ConfigWriteLock config;
    config.record().password = std::move(password);
    config.record().salt = std::move(salt);
  }
};

TEST_F(PermanentPasswordTest, NewPasswordGivesHashStorageAndSaltThatLastAcrossARestart) {
  ASSERT_TRUE(set_permanent_password("s3cret"));
  const auto [storage, salt] = get_permanent_password_storage_and_salt();
  EXPECT_EQ(storage.size(), 118u);
  EXPECT_EQ(storage.substr(0, 2), "01");
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_TRUE(all_in(salt, password_alphabet));
  auto digest = ps::decode_stored_key32(storage);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(std::equal(digest->begin(), digest->end(), salted_sha256("s3cret", salt).begin()));

  // Both fields reach the file together.
  EXPECT_EQ(on_disk().password, storage);
  EXPECT_EQ(on_disk().salt, salt);
  EXPECT_TRUE(is_permanent_password_set());
  EXPECT_FALSE(is_permanent_password_preset());

  restart_process();
  EXPECT_TRUE(permanent_password_hash_of("s3cret"));
  EXPECT_EQ(get_permanent_password_storage_and_salt().second, salt);
}

TEST_F(PermanentPasswordTest, SamePasswordTwiceGivesTwoStoragesUnderOneSalt) {
  ASSERT_TRUE(set_permanent_password("same"));
  const auto first = get_permanent_password_storage_and_salt();
  const auto inode = identity_inode();
  ASSERT_TRUE(set_permanent_password("same"));
  const auto second = get_permanent_password_storage_and_salt();
  EXPECT_NE(first.first, second.first) << "every sealing draws a fresh nonce";
  EXPECT_EQ(first.second, second.second);
  EXPECT_NE(identity_inode(), inode);
  EXPECT_TRUE(classify_permanent_password_storage(first.first, first.second.size()));
  EXPECT_TRUE(classify_permanent_password_storage(second.first, second.second.size()));
  EXPECT_TRUE(permanent_password_hash_of("same"));
}

TEST_F(PermanentPasswordTest, EmptyPasswordClearsOnceAndKeepsTheSalt) {
  ASSERT_TRUE(set_permanent_password("pw"));
  const std::string salt = get_salt();
  ASSERT_TRUE(set_permanent_password(""));
  EXPECT_EQ(on_disk().password, "");
  EXPECT_EQ(on_disk().salt, salt);
  const auto inode = identity_inode();
  ASSERT_TRUE(set_permanent_password(""));
  EXPECT_EQ(identity_inode(), inode);
  EXPECT_FALSE(is_permanent_password_set());
}

TEST_F(PermanentPasswordTest, StorageClassification) {
  ASSERT_TRUE(set_permanent_password("p"));
  const std::string hash_storage = get_permanent_password_storage_and_salt().first;
  const std::string random15 = ps::encode_base64(std::vector<std::uint8_t>(15, 7));
  const std::string random16 = ps::encode_base64(std::vector<std::uint8_t>(16, 7));

  struct Case {
    std::string storage;
    std::size_t salt_length;
    bool usable;
    const char* logged;  // nullptr: nothing
  };
  const Case cases[] = {
      {"", 32, false, nullptr},
      {hash_storage, 32, true, nullptr},
      {hash_storage, 0, false, nullptr},
      {qvb_test::seal_under(qvb_test::kMachineId, "not a digest", "01"), 32, false,
       "looks current but cannot be decoded as a hash"},
      {qvb_test::seal_under("another-machine", encoded_digest("p", "s"), "01"), 32, true, nullptr},
      {"01", 32, true, nullptr},
      {"00" + random15, 32, true, nullptr},
      {"00" + random16, 32, false, "looks encrypted but cannot be decrypted"},
      {qvb_test::seal_under("another-machine", "pw"), 32, false,
       "looks encrypted but cannot be decrypted"},
      {qvb_test::seal_under(qvb_test::kMachineId, "legacy"), 0, true, nullptr},
      {"00not base64!", 32, true, nullptr},
      {"00", 0, true, nullptr},
      {"x", 0, true, nullptr},
      {"plain old password", 0, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storage);
    logs.clear();
    EXPECT_EQ(classify_permanent_password_storage(c.storage, c.salt_length), c.usable);
    if (c.logged) {
      EXPECT_EQ(logs.count(c.logged), 1);
      EXPECT_TRUE(logs.lines().front().rfind("qvb_common::config::permanent_password|error|", 0) ==
                  0);
    } else {
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

TEST_F(PermanentPasswordTest, LegacySealedPasswordStaysUsableUntilTheNextChange) {
  write_file("", "password = '" + qvb_test::seal_under(qvb_test::kMachineId, "oldpass") + "'\n");
  EXPECT_TRUE(is_permanent_password_set());
  EXPECT_EQ(read_file("").find("oldpass"), std::string::npos);

  // No hash depends on the salt yet, so one is made quietly.
  const std::string salt = get_salt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_FALSE(logs.contains("Salt is empty"));
  EXPECT_TRUE(is_permanent_password_set());
  auto file = on_disk();
  EXPECT_EQ(file.salt, salt);
  EXPECT_EQ(qvb_test::open_under(qvb_test::kMachineId, file.password), "oldpass")
      << "the older form stays sealed in the file";

  ASSERT_TRUE(set_permanent_password("newpass"));
  file = on_disk();
  EXPECT_TRUE(ps::decode_stored_key32(file.password));
  EXPECT_EQ(file.salt, salt);
  EXPECT_TRUE(permanent_password_hash_of("newpass"));
}

TEST_F(PermanentPasswordTest, SaltChangesThatAHashedPasswordForbids) {
  ASSERT_TRUE(set_permanent_password("pw"));
  const auto [storage, salt] = get_permanent_password_storage_and_salt();
  auto inode = identity_inode();

  set_salt(salt);
  EXPECT_EQ(identity_inode(), inode) << "the same salt writes nothing";
  EXPECT_FALSE(logs.contains(kStoreRefusal));

  set_salt("another salt");
  EXPECT_EQ(logs.count(kStoreRefusal), 1);
  EXPECT_EQ(get_salt(), salt);
  EXPECT_EQ(get_permanent_password_storage_and_salt().first, storage);
  EXPECT_EQ(identity_inode(), inode);
  EXPECT_TRUE(permanent_password_hash_of("pw"));

  // A "01" text that does not open counts as a password in clear, but still pins the salt;
  // so does a text sealed on another machine.
  for (const std::string& held :
       {std::string("01not-sealed"), qvb_test::seal_under("another-machine", "pw")}) {
    SCOPED_TRACE(held);
    put_in_memory(held, "old salt");
    logs.clear();
    set_salt("new salt");
    EXPECT_EQ(logs.count(kStoreRefusal), 1);
    EXPECT_EQ(get_permanent_password_storage_and_salt().second, "old salt");
  }
  EXPECT_FALSE(logs.contains("old salt"));
}

TEST_F(PermanentPasswordTest, SaltIsFreeWhenNoHashDependsOnIt) {
  for (const char* held : {"", "x", "legacy in clear"}) {
    SCOPED_TRACE(held);
    put_in_memory(held, "old salt");
    set_salt("new salt");
    EXPECT_EQ(on_disk().salt, "new salt");
    EXPECT_FALSE(logs.contains(kStoreRefusal));
  }
}

TEST_F(PermanentPasswordTest, HashWithoutSaltTakesASaltWithAWarning) {
  put_in_memory(qvb_test::seal_under(qvb_test::kMachineId, encoded_digest("pw", "lost"), "01"), "");
  EXPECT_FALSE(is_permanent_password_set()) << "a hash without its salt is not usable";
  const std::string salt = get_salt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(logs.count("Salt is empty but permanent password is hashed and salt is empty"), 1);
  EXPECT_EQ(on_disk().salt, salt);
}

TEST_F(PermanentPasswordTest, GetSaltMakesOneSaltForConcurrentCallers) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = get_salt(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(on_disk().salt, seen.front());
}

TEST_F(PermanentPasswordTest, PlainPresetAppliesWhileNothingIsStored) {
  apply_custom(R"({"password": "preset-pw"})");
  EXPECT_EQ(get_preset_password(), (std::pair<std::string, std::string>{"preset-pw", ""}));
  EXPECT_TRUE(is_preset_password_usable());
  EXPECT_TRUE(is_permanent_password_preset());
  EXPECT_TRUE(is_permanent_password_set());

  const auto identity = identity_inode();
  const auto settings = inode_of(kConfig2Suffix);
  EXPECT_TRUE(set_permanent_password("preset-pw"));
  EXPECT_EQ(identity_inode(), identity);
  EXPECT_EQ(inode_of(kConfig2Suffix), settings);
  EXPECT_EQ(get_permanent_password_storage_and_salt().first, "");

  // Once a password is stored, the preset text is hashed like any other.
  ASSERT_TRUE(set_permanent_password("mine"));
  EXPECT_FALSE(is_permanent_password_preset());
  EXPECT_TRUE(permanent_password_hash_of("mine"));
  ASSERT_TRUE(set_permanent_password("preset-pw"));
  EXPECT_TRUE(ps::decode_stored_key32(on_disk().password));
  EXPECT_TRUE(permanent_password_hash_of("preset-pw"));
}

TEST_F(PermanentPasswordTest, HashedPresetAndUnusablePresets) {
  const std::string digest = encoded_digest("hashed-pw", "pepper");
  apply_custom(
      (R"({"password": ")" + digest + R"(", "salt": "pepper"})").c_str());
  EXPECT_TRUE(is_preset_password_usable());
  EXPECT_TRUE(set_permanent_password("hashed-pw"));
  EXPECT_EQ(get_permanent_password_storage_and_salt().first, "");

  restart_process();
  apply_custom(R"({"password": "plain", "salt": "pepper"})");
  EXPECT_FALSE(is_preset_password_usable());
  EXPECT_FALSE(is_permanent_password_set());
}

TEST_F(PermanentPasswordTest, UnusableStoredPasswordDoesNotFallBackToThePreset) {
  apply_custom(R"({"password": "preset-pw"})");
  put_in_memory(qvb_test::seal_under("another-machine", "pw"), "salt");
  EXPECT_FALSE(is_permanent_password_set());
  EXPECT_FALSE(is_permanent_password_preset());
}

TEST_F(PermanentPasswordTest, DisabledChangeRefusesAndKeepsTheStoredPassword) {
  ASSERT_TRUE(set_permanent_password("kept"));
  const auto before = get_permanent_password_storage_and_salt();
  restart_process();
  apply_custom(R"({"override-settings": {"disable-change-permanent-password": "Y"}})");
  EXPECT_FALSE(set_permanent_password("other"));
  EXPECT_FALSE(set_permanent_password(""));
  EXPECT_EQ(get_permanent_password_storage_and_salt(), before);
}

TEST_F(PermanentPasswordTest, NoSecretReachesTheLog) {
  qvb_common::log::set_filter("trace");
  apply_custom(R"({"password": "preset-secret"})");
  ASSERT_TRUE(set_permanent_password("top-secret-pw"));
  const auto [storage, salt] = get_permanent_password_storage_and_salt();
  set_salt("refused-salt");
  restart_process();
  EXPECT_TRUE(is_permanent_password_set());
  ASSERT_TRUE(set_unlock_pin("pin-4711"));
  qvb_common::log::set_filter("debug");
  for (const std::string& secret : {std::string("preset-secret"), std::string("top-secret-pw"),
                                    storage, salt, std::string("refused-salt"), std::string("pin-4711")})
    EXPECT_FALSE(logs.contains(secret)) << secret;
}

TEST_F(PermanentPasswordTest, UnlockPin) {
  EXPECT_EQ(get_unlock_pin(), "");
  ASSERT_TRUE(set_unlock_pin("1234"));
  EXPECT_EQ(get_unlock_pin(), "1234");
  EXPECT_EQ(read_file(kConfig2Suffix).find("1234"), std::string::npos) << "sealed on disk";
  const auto inode = inode_of(kConfig2Suffix);
  ASSERT_TRUE(set_unlock_pin("1234"));
  EXPECT_EQ(inode_of(kConfig2Suffix), inode);

  EXPECT_FALSE(set_unlock_pin(std::string(129, '9')));
  EXPECT_EQ(get_unlock_pin(), "1234");
  EXPECT_EQ(inode_of(kConfig2Suffix), inode);

  restart_process();
  EXPECT_EQ(get_unlock_pin(), "1234");
  apply_custom(R"({"default-settings": {"disable-unlock-pin": "Y"}})");
  EXPECT_EQ(get_unlock_pin(), "");
  EXPECT_TRUE(set_unlock_pin("9999"));
  EXPECT_EQ(inode_of(kConfig2Suffix), inode);
  EXPECT_EQ(Config2ReadLock().record().unlock_pin, "1234");
}

TEST_F(PermanentPasswordTest, OneTimePasswordLengthAndAlphabet) {
  struct Case {
    const char* length;
    const char* numeric;
    std::size_t size;
    std::string_view alphabet;
  };
  const Case cases[] = {
      {"", "", 6, password_alphabet},      {"6", "N", 6, password_alphabet},
      {"7", "", 6, password_alphabet},     {"8", "Y", 8, digit_alphabet},
      {"10", "y", 10, password_alphabet},  {"10", "Y", 10, digit_alphabet},
      {" 8", "", 6, password_alphabet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.length) + "/" + c.numeric);
    set_option("temporary-password-length", c.length);
    set_option("allow-numeric-one-time-password", c.numeric);
    update_temporary_password();
    const std::string otp = get_temporary_password();
    EXPECT_EQ(otp.size(), c.size);
    EXPECT_TRUE(all_in(otp, c.alphabet)) << otp;
    EXPECT_EQ(get_temporary_password(), otp) << "kept until renewed";
  }
  EXPECT_EQ(read_file("").find(get_temporary_password()), std::string::npos);
}

TEST_F(PermanentPasswordTest, RandomTextUsesTheWholeAlphabet) {
  EXPECT_EQ(password_alphabet.size(), 32u);
  EXPECT_EQ(random_text(0, password_alphabet), "");
  const std::string text = random_text(4000, password_alphabet);
  EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), 32u);
  EXPECT_TRUE(all_in(text, password_alphabet));
  EXPECT_NE(random_text(32, password_alphabet), random_text(32, password_alphabet));
}

TEST_F(PermanentPasswordTest, HideCmNeedsAllThreeOptions) {
  struct Case {
    const char* approve;
    const char* method;
    const char* hide;
    bool allowed;
  };
  const Case cases[] = {
      {"password", "use-permanent-password", "Y", true},
      {"click", "use-permanent-password", "Y", false},
      {"", "use-permanent-password", "Y", false},
      {"password", "use-temporary-password", "Y", false},
      {"password", "use-permanent-password", "N", false},
      {"password", "use-permanent-password", "", false},
  };
  for (const auto& c : cases) {
    set_option("approve-mode", c.approve);
    set_option("verification-method", c.method);
    set_option("allow-hide-cm", c.hide);
    EXPECT_EQ(is_hide_cm_allowed(), c.allowed) << c.approve << c.method << c.hide;
  }
}

}  // namespace
