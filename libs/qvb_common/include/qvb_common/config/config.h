#pragma once
// The identity record `Config` (device id, permanent-password storage, salt, Ed25519 key pair,
// key-confirmation flags), kept in the identity file "<app_name>.toml".
//
// The record lives as one process-wide instance behind a reader-writer lock, created on first use
// by init_config. Getters return copies; setters compare, change and store while holding the
// write lock. The key pair also has a process-wide cache behind its own mutex.
// Lock order: the Config lock before the key-pair cache lock, never the other way round.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "qvb_common/result.h"
#include "qvb_common/secret_bytes.h"

namespace qvb_common::config {

// (secret key, public key): 64 and 32 bytes as crypto_sign_keypair makes them.
struct KeyPair {
  SecretBytes secret_key;
  std::vector<std::uint8_t> public_key;

  bool operator==(const KeyPair& other) const;
};

struct Config {
  std::string id;       // in clear; never written to the file
  std::string enc_id;   // the id sealed ("00" form)
  std::string password; // permanent-password storage: "", legacy "00" sealed or "01" hash storage
  std::string salt;
  KeyPair key_pair;
  bool key_confirmed = false;
  std::map<std::string, bool> keys_confirmed;

  bool operator==(const Config& other) const;

  // Lenient: a value of the wrong type gives that field's default; never fails.
  static std::optional<Config> from_toml(const toml::table& table);
  toml::table to_toml() const;
  static std::span<const std::string_view> field_order();

  // Names every field; shows id, enc_id, key_confirmed and keys_confirmed, and for password,
  // salt and key_pair only whether they are empty.
  std::string debug_string() const;
};

// Reads the identity file anew (missing file: defaults silently).
Config load_config();
// Writes a copy of the record: invalid password storage cleared, legacy password sealed (reusing
// the file's text when unchanged), id sealed into enc_id, id left out.
void store_config(const Config& config);

Config get_config();

// The instance's read lock, held for as long as this lives.
class ConfigReadLock {
 public:
  ConfigReadLock();
  ConfigReadLock(const ConfigReadLock&) = delete;
  ConfigReadLock& operator=(const ConfigReadLock&) = delete;
  const Config& record() const { return *record_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const Config* record_;
};

// The instance's write lock, for setters in other files: change record(), then store() while
// still holding it.
class ConfigWriteLock {
 public:
  ConfigWriteLock();
  ConfigWriteLock(const ConfigWriteLock&) = delete;
  ConfigWriteLock& operator=(const ConfigWriteLock&) = delete;
  Config& record() { return *record_; }
  void store() { store_config(*record_); }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  Config* record_;
};
// Replaces and stores the instance when it differs; false when equal or refused (a secret longer
// than the stored-value limit is refused with an error line, and the instance stays).
bool set_config(Config config);

bool get_key_confirmed();
void set_key_confirmed(bool confirmed);

// The password-storage check of init_config and store_config; may replace `password` by the
// opened legacy password.
Result<void> validate_permanent_password_storage(Config& config);

// The device id; made (and stored) when empty; "" when none can be made.
std::string get_id();
// Makes the text the device id and stores it when it differs. A text longer than the
// stored-value limit is refused: the error is logged and returned, the id stays.
Result<void> set_id(std::string id);
std::optional<std::string> generate_id();
std::optional<std::string> generate_id_from_mac();

// The device key pair: the cached copy, else the identity file's, else a new pair (stored by a
// detached thread).
KeyPair get_key_pair();

namespace detail {
// For the machine-key fallback: the cached pair, else the identity file's pair (then cached);
// never generates one.
std::optional<KeyPair> cached_or_stored_key_pair();
// Blocks until every detached key-pair store has finished.
void wait_for_key_pair_stores();
}  // namespace detail

}  // namespace qvb_common::config
