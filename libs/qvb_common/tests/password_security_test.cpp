#include "qvb_common/password_security.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "qvb_common/config/user_database.h"
#include "support/identity_env.h"

namespace {

namespace ps = qvb_common::password_security;
using qvb_test::kMachineId;
using qvb_test::seal_under;

class StoredSecretsTest : public qvb_test::IdentityTest {};

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

std::string random_base64(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  randombytes_buf(bytes.data(), n);
  return ps::encode_base64(bytes);
}

TEST_F(StoredSecretsTest, SealedValueOpensAndEverySealingUsesAFreshNonce) {
  const std::string first = ps::encrypt_stored_value("hunter2");
  const std::string second = ps::encrypt_stored_value("hunter2");
  EXPECT_NE(first, second);
  for (const auto& stored : {first, second}) {
    ASSERT_EQ(stored.substr(0, 2), "00");
    auto opened = ps::decrypt_stored_value(stored);
    EXPECT_TRUE(opened.opened);
    EXPECT_FALSE(opened.should_store);
    EXPECT_EQ(opened.text, "hunter2");
  }
}

TEST_F(StoredSecretsTest, SealedBoxLayoutIsMarkerNonceAndSecretBoxUnderTheMachineId) {
  const std::string stored = ps::encrypt_stored_value("pin-1234");
  auto bytes = ps::decode_base64(std::string_view(stored).substr(2));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), std::string("pin-1234").size() + 41);
  EXPECT_EQ((*bytes)[0], 0x01);
  // Another process of the product, knowing only the machine id, opens it.
  EXPECT_EQ(qvb_test::open_under(kMachineId, stored), "pin-1234");
}

TEST_F(StoredSecretsTest, ValuesSealedByOtherWritersOpenInBothLayouts) {
  EXPECT_EQ(ps::decrypt_stored_value(seal_under(kMachineId, "current")).text, "current");
  auto older = ps::decrypt_stored_value(seal_under(kMachineId, "older", "00", true));
  EXPECT_TRUE(older.opened);
  EXPECT_EQ(older.text, "older");
}

TEST_F(StoredSecretsTest, ValueOfAnotherMachineStaysAsStoredAndIsNotSealedAgain) {
  const std::string foreign = seal_under("11111111-2222-3333-4444-555555555555", "secret");
  auto opened = ps::decrypt_stored_value(foreign);
  EXPECT_FALSE(opened.opened);
  EXPECT_FALSE(opened.should_store);
  EXPECT_EQ(opened.text, foreign);

  EXPECT_EQ(ps::encrypt_stored_value(foreign), foreign);
  EXPECT_EQ(logs.count("qvb_common::password_security|error|Duplicate encryption!"), 1);
}

struct DecryptCase {
  const char* name;
  std::string stored;
  bool should_store;
};

TEST_F(StoredSecretsTest, TextsThatDoNotOpenComeBackUnchanged) {
  const std::vector<DecryptCase> cases = {
      {"clear text", "plain-password", true},
      {"00 then not base64", "00pin", true},
      {"00 then base64 of 15 bytes", "00" + random_base64(15), true},
      {"00 then base64 of 16 bytes", "00" + random_base64(16), false},
      {"00 then base64 of 20 bytes", "00" + random_base64(20), false},
      {"trailing newline is not base64", "00" + random_base64(20) + "\n", true},
      {"missing padding", "00" + random_base64(20).substr(0, 27), true},
      {"01 form is not version 00", seal_under(kMachineId, "x", "01"), true},
      {"just the prefix", "00", true},
  };
  for (const auto& c : cases) {
    auto opened = ps::decrypt_stored_value(c.stored);
    EXPECT_FALSE(opened.opened) << c.name;
    EXPECT_EQ(opened.text, c.stored) << c.name;
    EXPECT_EQ(opened.should_store, c.should_store) << c.name;
  }
  EXPECT_TRUE(logs.lines().empty()) << "opening never logs";
}

TEST_F(StoredSecretsTest, EmptyTextIsNeitherSealedNorOpened) {
  EXPECT_EQ(ps::encrypt_stored_value(""), "");
  auto opened = ps::decrypt_stored_value("");
  EXPECT_EQ(opened.text, "");
  EXPECT_FALSE(opened.opened);
  EXPECT_FALSE(opened.should_store);
}

TEST_F(StoredSecretsTest, LookalikeOfASealedValueIsLoggedAndKept) {
  const std::string lookalike = "00" + random_base64(20);
  EXPECT_EQ(ps::encrypt_stored_value(lookalike), lookalike);
  EXPECT_TRUE(logs.contains("Duplicate encryption!"));
  // Too short to be a sealed box: a secret like any other.
  const std::string short_one = "00" + random_base64(15);
  EXPECT_NE(ps::encrypt_stored_value(short_one), short_one);
  EXPECT_EQ(logs.count("Duplicate encryption!"), 1);
}

TEST_F(StoredSecretsTest, LengthLimitCountsCharactersNotBytes) {
  const std::string at_limit = repeat("\xC3\xA9", 128);  // 128 characters, 256 bytes
  const std::string over_limit = repeat("\xC3\xA9", 129);
  EXPECT_FALSE(ps::exceeds_stored_value_limit(at_limit));
  EXPECT_TRUE(ps::exceeds_stored_value_limit(over_limit));
  EXPECT_EQ(ps::decrypt_stored_value(ps::encrypt_stored_value(at_limit)).text, at_limit);
  EXPECT_EQ(ps::encrypt_stored_value(over_limit), "");
  EXPECT_EQ(ps::encrypt_stored_value(repeat("a", 129)), "");
}

TEST_F(StoredSecretsTest, ReusingAnUnchangedSecretKeepsTheStoredTextByteForByte) {
  const std::string stored = ps::encrypt_stored_value("1234");
  EXPECT_EQ(ps::reuse_or_encrypt_stored_value("1234", stored), stored);
  const std::string changed = ps::reuse_or_encrypt_stored_value("5678", stored);
  EXPECT_NE(changed, stored);
  EXPECT_EQ(ps::decrypt_stored_value(changed).text, "5678");
  // A clear value on disk is sealed.
  EXPECT_EQ(ps::decrypt_stored_value(ps::reuse_or_encrypt_stored_value("1234", "1234")).text,
            "1234");
}

TEST_F(StoredSecretsTest, OpenedBytesThatAreNotUtf8AreReplaced) {
  EXPECT_EQ(ps::decrypt_stored_value(seal_under(kMachineId, "a\xFF" "b\xE2\x82")).text,
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(ps::decrypt_stored_value_v1(seal_under(kMachineId, "\xC0\xAF", "01")).text,
            "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(StoredSecretsTest, VersionOneOpensOnlyItsOwnPrefix) {
  auto v1 = ps::decrypt_stored_value_v1(seal_under(kMachineId, "inner", "01"));
  EXPECT_TRUE(v1.opened);
  EXPECT_EQ(v1.text, "inner");
  const std::string v0 = seal_under(kMachineId, "inner", "00");
  EXPECT_FALSE(ps::decrypt_stored_value_v1(v0).opened);
  EXPECT_EQ(ps::decrypt_stored_value_v1(v0).text, v0);
  EXPECT_FALSE(ps::decrypt_stored_value_v1("01").opened);
}

TEST_F(StoredSecretsTest, DecodeStoredKey32WantsExactlyThirtyTwoBytes) {
  auto hash_storage = [](std::size_t n) {
    std::vector<std::uint8_t> hash(n, 0xAB);
    return seal_under(kMachineId, "00" + ps::encode_base64(hash), "01");
  };
  auto key = ps::decode_stored_key32(hash_storage(32));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ((*key)[0], 0xAB);
  EXPECT_FALSE(ps::decode_stored_key32(hash_storage(31)));
  EXPECT_FALSE(ps::decode_stored_key32(hash_storage(33)));
  EXPECT_FALSE(ps::decode_stored_key32(
      seal_under("99999999-2222-3333-4444-555555555555", "00" + random_base64(32), "01")));
  EXPECT_FALSE(ps::decode_stored_key32(seal_under(kMachineId, "00" + random_base64(32), "00")));
  EXPECT_FALSE(ps::decode_stored_key32(seal_under(kMachineId, "XX" + random_base64(32), "01")));
  EXPECT_FALSE(ps::decode_stored_key32(""));
}

TEST_F(StoredSecretsTest, MachineKeyPadsShortIdsAndCutsLongOnes) {
  struct Case {
    std::string machine_id;
    std::string key_source;  // what another process would use as the 32-byte key
  };
  for (const Case& c : {Case{"short", std::string("short") + std::string(27, '\0')},
                        Case{kMachineId, std::string(kMachineId).substr(0, 32)}}) {
    restart_process();
    machine->set_machine_id(c.machine_id);
    const std::string stored = ps::encrypt_stored_value("value");
    EXPECT_EQ(qvb_test::open_under(c.key_source, stored), "value") << c.machine_id;
  }
}

TEST_F(StoredSecretsTest, BaseSixtyFourIsStrict) {
  EXPECT_EQ(ps::decode_base64("aGk="), (std::vector<std::uint8_t>{'h', 'i'}));
  // The last two: bytes above 0x7f that libsodium 1.0.18 alone reads as digits.
  for (const char* bad : {"aGk", "aG k=", "aGk=\n", " aGk=", "aGk==", "aGl=", "aG-=", "\x8b\x8d\x8e\xc9", "aGk\xcb"}) {
    EXPECT_FALSE(ps::decode_base64(bad)) << bad;
  }
}

class MachineUidTest : public qvb_test::IdentityTest {};

TEST_F(MachineUidTest, ReadOnceAndCached) {
  auto id = ps::get_machine_uid();
  EXPECT_EQ(std::string(id.begin(), id.end()), kMachineId);
  ps::get_machine_uid();
  ps::encrypt_stored_value("x");
  EXPECT_EQ(machine->machine_id_reads(), 1);
  EXPECT_EQ(pauses(), 0);
}

TEST_F(MachineUidTest, StartUpReadingRetriesEightTimesOrSixteenAsRoot) {
  struct Case {
    std::optional<std::string> user;  // nullopt: no entry in the user database
    int attempts;
  };
  for (const Case& c : {Case{"tester", 8}, Case{"root", 16}, Case{std::string("root\0\0", 6), 16},
                        Case{"rootless", 8}, Case{std::nullopt, 8}}) {
    restart_process();
    logs.clear();
    const int reads_before = machine->machine_id_reads();
    qvb_common::config::set_user_lookup_for_testing(
        [&](uid_t) -> std::optional<qvb_common::config::UserEntry> {
          if (!c.user) return std::nullopt;
          return qvb_common::config::UserEntry{*c.user, home().string()};
        });
    machine->set_machine_id(kMachineId, -1, "no platform expert");
    ps::get_machine_uid();
    // The start-up attempts, then the one more attempt of the call itself.
    EXPECT_EQ(machine->machine_id_reads() - reads_before, c.attempts + 1) << c.user.value_or("-");
    EXPECT_EQ(logs.count("Failed to get machine uid in macOS retry #"), c.attempts);
    EXPECT_TRUE(logs.contains(
        "qvb_common|error|Failed to get machine uid in macOS retry #0: no platform expert"));
    EXPECT_TRUE(logs.contains("Failed to get machine uid in macOS retry #" +
                              std::to_string(c.attempts - 1) + ": "));
    EXPECT_TRUE(logs.contains("qvb_common|error|Failed to get machine uid: no platform expert"));
  }
  for (auto pause : pause_lengths()) EXPECT_EQ(pause, std::chrono::milliseconds(50));
  EXPECT_EQ(pauses(), 8 + 16 + 16 + 8 + 8);
}

TEST_F(MachineUidTest, FirstSuccessfulAttemptEndsTheReading) {
  machine->set_machine_id(kMachineId, 3);
  auto id = ps::get_machine_uid();
  EXPECT_EQ(std::string(id.begin(), id.end()), kMachineId);
  EXPECT_EQ(machine->machine_id_reads(), 4);
  EXPECT_EQ(pauses(), 3);
  EXPECT_TRUE(logs.contains("retry #2: "));
  EXPECT_FALSE(logs.contains("retry #3: "));
}

TEST_F(MachineUidTest, EmptyReadingCountsAsFailureAndNeverGivesAZeroKey) {
  machine->set_machine_id("");
  const std::string stored = ps::encrypt_stored_value("secret");
  EXPECT_EQ(logs.count("Failed to get machine uid in macOS retry #"), 8);
  EXPECT_TRUE(logs.contains("Failed to get machine uid: machine id is empty"));
  EXPECT_FALSE(qvb_test::open_under(std::string(32, '\0'), stored));
  const auto public_key = qvb_common::config::get_key_pair().public_key;
  EXPECT_EQ(qvb_test::open_under(std::string(public_key.begin(), public_key.end()), stored),
            "secret");
}

TEST_F(MachineUidTest, LaterFailuresAreLoggedAtMostThirtyTimesAndNotCached) {
  machine->set_machine_id(kMachineId, -1);
  for (int i = 0; i < 35; ++i) ps::get_machine_uid();
  EXPECT_EQ(logs.count("Failed to get machine uid: "), 30);
  // Readable again: the next call reads it and keeps it.
  machine->set_machine_id(kMachineId);
  auto id = ps::get_machine_uid();
  EXPECT_EQ(std::string(id.begin(), id.end()), kMachineId);
  const int reads = machine->machine_id_reads();
  ps::get_machine_uid();
  EXPECT_EQ(machine->machine_id_reads(), reads);
}

TEST_F(MachineUidTest, ConcurrentFirstCallersWaitForTheOneReading) {
  machine->set_machine_id(kMachineId, 2);
  std::vector<std::thread> threads;
  std::vector<std::string> seen(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      auto id = ps::get_machine_uid();
      seen[i] = std::string(id.begin(), id.end());
    });
  for (auto& t : threads) t.join();
  for (const auto& id : seen) EXPECT_EQ(id, kMachineId);
  EXPECT_EQ(machine->machine_id_reads(), 3);
}

TEST_F(MachineUidTest, ValueSealedWithoutMachineIdOpensOnceItIsReadableAgain) {
  machine->set_machine_id(kMachineId, -1);
  const std::string stored = ps::encrypt_stored_value("sealed-under-public-key");
  EXPECT_EQ(qvb_test::open_under(kMachineId, stored), std::nullopt);

  // A later process reads the machine id; the key pair is in the identity file by then.
  restart_process();
  machine->set_machine_id(kMachineId);
  auto opened = ps::decrypt_stored_value(stored);
  EXPECT_TRUE(opened.opened);
  EXPECT_EQ(opened.text, "sealed-under-public-key");
}

TEST_F(MachineUidTest, PublicKeyFallbackNeedsAKeyPairInTheFile) {
  const auto pair = qvb_common::config::get_key_pair();
  const std::string under_public_key =
      seal_under(std::string(pair.public_key.begin(), pair.public_key.end()), "x");
  restart_process();  // the detached store has written the pair by now
  EXPECT_TRUE(ps::decrypt_stored_value(under_public_key).opened);

  std::filesystem::remove(identity_file());
  restart_process();
  EXPECT_FALSE(ps::decrypt_stored_value(under_public_key).opened);
  EXPECT_FALSE(std::filesystem::exists(identity_file())) << "opening never makes a key pair";
}

}  // namespace
