#include "qvb_common/config/config.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/password_security.h"
#include "qvb_common/platform/system_info.h"
#include "qvb_common/testing/reset_hooks.h"
#include "config/settings_file_internal.h"

namespace qvb_common::config {
namespace {

namespace ps = password_security;

constexpr std::string_view kSuffix = "";
constexpr int kIdGenerationAttempts = 3;
constexpr std::uint32_t kMacIdMask = 0x1FFFFFFF;
constexpr std::string_view kInvalidHashStorage = "Invalid permanent password encrypted hash storage";
constexpr std::string_view kSaltRequired = "Permanent password hash storage requires a non-empty salt";

// The process-wide record, created by init_config on first use.
struct Instance {
  std::shared_mutex mutex;
  std::atomic<bool> created{false};
  Config value;
};

Instance& instance() {
  static Instance i;
  return i;
}

struct KeyPairCache {
  std::mutex mutex;
  std::optional<KeyPair> pair;
};

KeyPairCache& key_pair_cache() {
  static KeyPairCache c;
  return c;
}

// Detached key-pair stores still running; tests wait for them before the next case.
struct PendingStores {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

PendingStores& pending_stores() {
  static PendingStores p;
  return p;
}

Config init_config();

void ensure_created() {
  auto& i = instance();
  if (i.created.load(std::memory_order_acquire)) return;
  std::unique_lock lock(i.mutex);
  if (i.created.load(std::memory_order_relaxed)) return;
  i.value = init_config();
  i.created.store(true, std::memory_order_release);
}

template <class F>
auto with_read(F&& f) {
  ensure_created();
  auto& i = instance();
  std::shared_lock lock(i.mutex);
  return f(static_cast<const Config&>(i.value));
}

template <class F>
auto with_write(F&& f) {
  ensure_created();
  auto& i = instance();
  std::unique_lock lock(i.mutex);
  return f(i.value);
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] {
  detail::wait_for_key_pair_stores();
  {
    auto& i = instance();
    std::unique_lock lock(i.mutex);
    i.value = Config{};
    i.created = false;
  }
  {
    auto& c = key_pair_cache();
    std::lock_guard lock(c.mutex);
    c.pair.reset();
  }
}};
#endif

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool decodes_to_at_least(std::string_view base64, std::size_t size) {
  auto bytes = ps::decode_base64(base64);
  return bytes && bytes->size() >= size;
}

// An inner hash text: "00" + base64 of exactly 32 bytes.
bool is_encoded_key32(std::string_view text) {
  if (!has_prefix(text, "00")) return false;
  auto bytes = ps::decode_base64(text.substr(2));
  const bool ok = bytes && bytes->size() == 32;
  if (bytes) sodium_memzero(bytes->data(), bytes->size());
  return ok;
}

bool opens_as_stored_value(std::string_view text) {
  auto opened = ps::decrypt_stored_value(text);
  sodium_memzero(opened.text.data(), opened.text.size());
  return opened.opened;
}

// The secret that store_config would seal beyond the length limit, if any.
std::optional<std::string_view> oversized_secret(const Config& config) {
  if (ps::exceeds_stored_value_limit(config.id)) return "device id";
  Config copy = config;
  if (validate_permanent_password_storage(copy) && !copy.password.empty() &&
      !ps::decode_stored_key32(copy.password) && ps::exceeds_stored_value_limit(copy.password))
    return "permanent password";
  return std::nullopt;
}

// Settles the device id of a freshly read record.
void settle_id(Config& config) {
  auto enc = ps::decrypt_stored_value(config.enc_id);
  if (enc.opened) {
    config.id = std::move(enc.text);
    return;
  }
  if (config.enc_id.empty() && !config.id.empty() && !opens_as_stored_value(config.id)) {
    store_config(config);
    return;
  }
  QVB_WARN(kLogTarget, "ID is invalid, generating new one");
  for (int attempt = 0; attempt < kIdGenerationAttempts; ++attempt) {
    if (auto id = generate_id()) {
      config.id = std::move(*id);
      store_config(config);
      return;
    }
    QVB_ERROR(kLogTarget, "Failed to generate new id");
  }
}

Config init_config() {
  detail::remove_stale_temporaries(config_file_path(kSuffix));
  Config config = load_config();
  if (auto valid = validate_permanent_password_storage(config); !valid)
    QVB_ERROR(kLogTarget, "Failed to validate or decrypt permanent password storage: {}",
              valid.error());
  settle_id(config);
  return config;
}

void store_generated_key_pair(KeyPair pair) {
  with_write([&](Config& config) {
    config.key_pair = std::move(pair);
    store_config(config);
  });
}

void start_key_pair_store(const KeyPair& pair) {
  auto& p = pending_stores();
  {
    std::lock_guard lock(p.mutex);
    ++p.count;
  }
  auto finished = [] {
    auto& p = pending_stores();
    std::lock_guard lock(p.mutex);
    --p.count;
    p.done.notify_all();
  };
  try {
    // Detached: the caller may hold the Config write lock, which this thread needs.
    std::thread([pair, finished] {
      store_generated_key_pair(pair);
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    finished();
    // The pair stays in the cache for this process; it is not persisted.
    QVB_ERROR(kLogTarget, "Failed to start storing the new key pair: {}", e.what());
  }
}

std::optional<std::string> host_name_id() {
  auto name = platform::system_info()->host_name();
  std::string error;
  if (!name) error = name.error();
  else if (!detail::is_valid_utf8(*name)) error = "host name is not valid UTF-8";
  if (error.empty()) {
    std::replace(name->begin(), name->end(), ' ', '-');
    return std::move(*name);
  }
  QVB_WARN(kLogTarget, "Failed to get hostname, \"{}\", fallback to auto id", error);
  return std::nullopt;
}

bool hostname_as_id_allowed() {
  return lookup(OptionMap::buildin_settings, "allow-hostname-as-id") == "Y";
}

}  // namespace

Config load_config() {
  const auto path = config_file_path(kSuffix);
  auto record = read_settings_file<Config>(path);
  if (record) {
    QVB_TRACE(kLogTarget, "{}", record->debug_string());
    return std::move(*record);
  }
  if (!record.error().is_not_found()) detail::log_load_failure(path, record.error());
  return Config{};
}

Result<void> validate_permanent_password_storage(Config& config) {
  const std::string_view password = config.password;
  if (password.size() <= 2) return {};
  if (has_prefix(password, "00")) {
    auto opened = ps::decrypt_stored_value(password);
    if (opened.opened) {
      config.password = std::move(opened.text);
      return {};
    }
    if (decodes_to_at_least(password.substr(2), 16)) return fail(std::string(kInvalidHashStorage));
    return {};
  }
  auto opened = ps::decrypt_stored_value_v1(password);
  if (!opened.opened) return {};
  Result<void> result;
  if (config.salt.empty()) result = fail(std::string(kSaltRequired));
  else if (!is_encoded_key32(opened.text))
    result = fail(std::string(kInvalidHashStorage));
  sodium_memzero(opened.text.data(), opened.text.size());
  return result;
}

void store_config(const Config& config) {
  Config copy = config;
  if (auto valid = validate_permanent_password_storage(copy); !valid) {
    QVB_ERROR(kLogTarget, "Clearing invalid permanent password storage before storing config: {}",
              valid.error());
    copy.password.clear();
    copy.salt.clear();
  } else if (!copy.password.empty() && !ps::decode_stored_key32(copy.password)) {
    const Config on_disk = load_config();
    copy.password = ps::reuse_or_encrypt_stored_value(copy.password, on_disk.password);
  }
  auto enc = ps::decrypt_stored_value(copy.enc_id);
  if (!(enc.opened && enc.text == copy.id)) copy.enc_id = ps::encrypt_stored_value(copy.id);
  copy.id.clear();
  store_settings_file(config_file_path(kSuffix), copy, kSuffix);
}

Config get_config() {
  return with_read([](const Config& config) { return config; });
}

ConfigReadLock::ConfigReadLock()
    : lock_((ensure_created(), instance().mutex)), record_(&instance().value) {}

ConfigWriteLock::ConfigWriteLock()
    : lock_((ensure_created(), instance().mutex)), record_(&instance().value) {}

bool set_config(Config config) {
  if (auto field = oversized_secret(config)) {
    QVB_ERROR(kLogTarget, "Refused config: the {} is longer than {} characters", *field,
              ps::kMaxStoredValueChars);
    return false;
  }
  const KeyPair new_pair = config.key_pair;
  const bool changed = with_write([&](Config& current) {
    if (current == config) return false;
    current = std::move(config);
    store_config(current);
    return true;
  });
  if (!changed) return false;
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.pair && !(*cache.pair == new_pair)) {
    cache.pair.reset();
    QVB_INFO(kLogTarget, "key pair cache invalidated");
  }
  return true;
}

bool get_key_confirmed() {
  return with_read([](const Config& config) { return config.key_confirmed; });
}

void set_key_confirmed(bool confirmed) {
  with_write([&](Config& config) {
    if (config.key_confirmed == confirmed) return;
    config.key_confirmed = confirmed;
    if (!confirmed) config.keys_confirmed.clear();
    store_config(config);
  });
}

std::string get_id() {
  std::string id = with_read([](const Config& config) { return config.id; });
  if (!id.empty()) return id;
  auto generated = generate_id();
  if (!generated) return {};
  if (!set_id(*generated)) return {};
  return std::move(*generated);
}

Result<void> set_id(std::string id) {
  if (ps::exceeds_stored_value_limit(id)) {
    std::string error = fmt::format("The device id is longer than {} characters",
                                    ps::kMaxStoredValueChars);
    QVB_ERROR(kLogTarget, "Refused device id: {}", error);
    return fail(std::move(error));
  }
  with_write([&](Config& config) {
    if (config.id == id) return;
    config.id = std::move(id);
    store_config(config);
  });
  return {};
}

std::optional<std::string> generate_id() {
  if (hostname_as_id_allowed()) {
    if (auto id = host_name_id()) return id;
  }
  return generate_id_from_mac();
}

std::optional<std::string> generate_id_from_mac() {
  auto addresses = platform::system_info()->link_layer_addresses();
  if (!addresses) return std::nullopt;
  for (const auto& b : *addresses) {
    if (std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; })) continue;
    const std::uint32_t number = ((std::uint32_t{b[2]} << 24) | (std::uint32_t{b[3]} << 16) |
                                  (std::uint32_t{b[4]} << 8) | std::uint32_t{b[5]}) &
                                 kMacIdMask;
    QVB_INFO(kLogTarget, "Generated id {}", number);
    return std::to_string(number);
  }
  return std::nullopt;
}

KeyPair get_key_pair() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.pair) return *cache.pair;
  Config on_disk = load_config();
  KeyPair pair;
  if (!on_disk.key_pair.secret_key.empty()) {
    pair = std::move(on_disk.key_pair);
  } else {
    QVB_INFO(kLogTarget, "Generated new keypair for id: {}", on_disk.id);
    [[maybe_unused]] static const int sodium_ready = sodium_init();
    pair.secret_key.resize(crypto_sign_SECRETKEYBYTES);  // wiped when released
    pair.public_key.resize(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
    start_key_pair_store(pair);
  }
  cache.pair = pair;
  return pair;
}

namespace detail {

std::optional<KeyPair> cached_or_stored_key_pair() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.pair) return cache.pair;
  Config on_disk = load_config();
  if (on_disk.key_pair.secret_key.empty()) return std::nullopt;
  cache.pair = std::move(on_disk.key_pair);
  return cache.pair;
}

void wait_for_key_pair_stores() {
  auto& p = pending_stores();
  std::unique_lock lock(p.mutex);
  p.done.wait(lock, [&] { return p.count == 0; });
}

}  // namespace detail

}  // namespace qvb_common::config
