#include "qvb_common/config/permanent_password.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "config/config2_instance.h"
#include "qvb_common/config/config.h"
#include "qvb_common/config/config2.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/password_security.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::config {
namespace {

namespace ps = password_security;

constexpr std::size_t kMinSealedBytes = 16;

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }

// Equal texts, in time that depends on neither content nor length.
bool texts_equal(std::string_view a, std::string_view b) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> da{}, db{};
  crypto_hash_sha256(da.data(), reinterpret_cast<const unsigned char*>(a.data()), a.size());
  crypto_hash_sha256(db.data(), reinterpret_cast<const unsigned char*>(b.data()), b.size());
  const bool equal = sodium_memcmp(da.data(), db.data(), da.size()) == 0;
  sodium_memzero(da.data(), da.size());
  sodium_memzero(db.data(), db.size());
  return equal;
}

bool digests_equal(const SecretBytes& a, const SecretBytes& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// "00" + base64 of exactly 32 bytes, not sealed: a preset digest.
std::optional<SecretBytes> decode_key32(std::string_view text) {
  if (!has_prefix(text, "00")) return std::nullopt;
  auto bytes = ps::decode_base64(text.substr(2));
  std::optional<SecretBytes> key;
  if (bytes && bytes->size() == 32) key.emplace(bytes->begin(), bytes->end());
  if (bytes) sodium_memzero(bytes->data(), bytes->size());
  return key;
}

// Begins "00" and holds base64 of at least 16 bytes that do not open here: sealed elsewhere.
bool is_unreadable_sealed_text(std::string_view storage) {
  if (storage.size() <= 2 || !has_prefix(storage, "00")) return false;
  auto opened = ps::decrypt_stored_value(storage);
  wipe(opened.text);
  if (opened.opened) return false;
  auto bytes = ps::decode_base64(storage.substr(2));
  return bytes && bytes->size() >= kMinSealedBytes;
}

// Whether the stored password depends on the salt, so that the salt must not change.
bool is_protected_by_salt(std::string_view storage) {
  if (storage.size() <= 1) return false;
  if (ps::decode_stored_key32(storage)) return true;
  if (has_prefix(storage, "01")) return true;
  return is_unreadable_sealed_text(storage);
}

bool preset_matches(std::string_view password, std::string_view preset,
                    std::string_view preset_salt) {
  if (password.empty() || preset.empty()) return false;
  if (preset_salt.empty()) return texts_equal(password, preset);
  auto digest = decode_key32(preset);
  return digest && digests_equal(salted_sha256(password, preset_salt), *digest);
}

// The hash storage of a password under a salt, or nothing when sealing fails.
std::optional<std::string> hash_storage(std::string_view password, std::string_view salt) {
  std::string inner = ps::password_digest_text(password, salt);
  auto sealed = ps::machine_key_crypt(
      std::span(reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size()),
      ps::CryptDirection::Seal);
  wipe(inner);
  if (!sealed) return std::nullopt;
  return std::string(ps::kHashStoragePrefix) + ps::encode_base64(*sealed);
}

// The salt rules, under the caller's write lock.
void set_salt_locked(ConfigWriteLock& config, std::string salt) {
  auto& record = config.record();
  if (salt == record.salt) return;
  if (is_protected_by_salt(record.password)) {
    if (!record.salt.empty()) {
      QVB_ERROR(kLogTarget, "Refusing to set salt because permanent password is hashed");
      return;
    }
    QVB_WARN(kLogTarget, "Salt is empty but permanent password is hashed and salt is empty");
  }
  record.salt = std::move(salt);
  config.store();
}

struct TemporaryPassword {
  std::shared_mutex mutex;
  std::optional<std::string> value;
};

TemporaryPassword& temporary_password() {
  static TemporaryPassword t;
  return t;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_temporary_password{[] {
  auto& t = temporary_password();
  std::unique_lock lock(t.mutex);
  if (t.value) wipe(*t.value);
  t.value.reset();
}};
#endif

}  // namespace

bool set_permanent_password(std::string_view password) {
  if (is_disable_change_permanent_password()) return false;
  const auto [preset, preset_salt] = get_preset_password();
  if (preset_matches(password, preset, preset_salt) && ConfigReadLock().record().password.empty())
    return true;  // the preset stays in force

  ConfigWriteLock config;
  auto& record = config.record();
  std::string storage;
  if (!password.empty()) {
    if (record.salt.empty()) record.salt = random_text(kSaltLength, password_alphabet);
    auto built = hash_storage(password, record.salt);
    if (!built) {
      // A salt made above stays in memory and reaches the file with the next store.
      QVB_ERROR(kLogTarget, "Failed to compute permanent password storage; refusing update");
      return false;
    }
    storage = std::move(*built);
  }
  if (storage == record.password) return true;
  record.password = std::move(storage);
  config.store();
  return true;
}

std::pair<std::string, std::string> get_permanent_password_storage_and_salt() {
  ConfigReadLock config;
  return {config.record().password, config.record().salt};
}

bool classify_permanent_password_storage(std::string_view storage, std::size_t salt_length) {
  if (storage.empty()) return false;
  if (ps::decode_stored_key32(storage)) return salt_length != 0;
  if (has_prefix(storage, "01")) {
    auto opened = ps::decrypt_stored_value_v1(storage);
    wipe(opened.text);
    if (opened.opened) {
      QVB_ERROR(kPermanentPasswordLogTarget,
                "Permanent password storage looks current but cannot be decoded as a hash");
      return false;
    }
  }
  if (is_unreadable_sealed_text(storage)) {
    QVB_ERROR(kPermanentPasswordLogTarget,
              "Permanent password storage looks encrypted but cannot be decrypted");
    return false;
  }
  return true;
}

bool is_permanent_password_set() {
  auto [storage, salt] = get_permanent_password_storage_and_salt();
  const bool set = storage.empty() ? is_preset_password_usable()
                                   : classify_permanent_password_storage(storage, salt.size());
  wipe(storage);
  return set;
}

std::pair<std::string, std::string> get_preset_password() {
  OptionMapReadLock hard(OptionMap::hard_settings);
  return {hard.find("password").value_or(std::string()),
          hard.find("salt").value_or(std::string())};
}

bool is_preset_password_usable() {
  auto [preset, preset_salt] = get_preset_password();
  const bool usable = !preset.empty() && (preset_salt.empty() || decode_key32(preset));
  wipe(preset);
  return usable;
}

bool is_permanent_password_preset() {
  return ConfigReadLock().record().password.empty() && is_preset_password_usable();
}

std::string get_salt() {
  {
    ConfigReadLock config;
    if (!config.record().salt.empty()) return config.record().salt;
  }
  std::string fresh = random_text(kSaltLength, password_alphabet);
  ConfigWriteLock config;
  // Another caller may have stored one meanwhile; that one is the salt.
  if (config.record().salt.empty()) set_salt_locked(config, std::move(fresh));
  return config.record().salt;
}

void set_salt(std::string salt) {
  ConfigWriteLock config;
  set_salt_locked(config, std::move(salt));
}

std::string get_unlock_pin() {
  if (is_disable_unlock_pin()) return {};
  return Config2ReadLock().record().unlock_pin;
}

Result<void> set_unlock_pin(std::string pin) {
  if (is_disable_unlock_pin()) return {};
  if (auto refused = detail::refuse_unsealable(pin, "unlock PIN", "Refused unlock PIN"); !refused)
    return refused;
  Config2WriteLock config2;
  if (config2.record().unlock_pin == pin) return {};
  config2.record().unlock_pin = std::move(pin);
  config2.store();
  return {};
}

void update_temporary_password() {
  std::string fresh = new_temporary_password();
  auto& t = temporary_password();
  std::unique_lock lock(t.mutex);
  if (t.value) wipe(*t.value);
  t.value = std::move(fresh);
}

std::string get_temporary_password() {
  auto& t = temporary_password();
  {
    std::shared_lock lock(t.mutex);
    if (t.value) return *t.value;
  }
  // Drawn outside the lock: drawing reads options, whose locks come first.
  std::string fresh = new_temporary_password();
  std::unique_lock lock(t.mutex);
  if (!t.value) t.value = std::move(fresh);
  return *t.value;
}

std::string new_temporary_password() {
  const std::string length_option = get_option("temporary-password-length");
  const std::size_t length = length_option == "10" ? 10 : length_option == "8" ? 8 : 6;
  const bool numeric = get_option("allow-numeric-one-time-password") == "Y";
  return random_text(length, numeric ? digit_alphabet : password_alphabet);
}

bool is_hide_cm_allowed() {
  return get_option("approve-mode") == "password" &&
         get_option("verification-method") == "use-permanent-password" &&
         get_option("allow-hide-cm") == "Y";
}

std::string random_text(std::size_t n, std::string_view alphabet) {
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::string text;
  text.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    text.push_back(alphabet[value % alphabet.size()]);
  }
  return text;
}

}  // namespace qvb_common::config
