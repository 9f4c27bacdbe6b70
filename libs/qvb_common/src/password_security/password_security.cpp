#include "qvb_common/password_security.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "qvb_common/config/config.h"
#include "qvb_common/config/user_database.h"
#include "qvb_common/log.h"
#include "qvb_common/platform/system_info.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/text/utf8.h"

namespace qvb_common::password_security {
namespace {

constexpr int kMachineUidAttempts = 8;
constexpr int kMachineUidAttemptsAsRoot = 16;
constexpr auto kMachineUidRetryPause = std::chrono::milliseconds(50);
constexpr int kMaxMachineUidFailureLogs = 30;
constexpr std::size_t kSealedMinSize = 16;  // base64 of fewer bytes cannot be a secret box

struct MachineUidState {
  std::mutex reading_mutex;  // the one-time start-up reading; later callers wait on it
  bool reading_done = false;
  std::mutex cell_mutex;
  std::optional<SecretBytes> cell;
  std::atomic<int> failure_logs{0};
  std::mutex pause_mutex;
  std::function<void(std::chrono::milliseconds)> pause;
};

MachineUidState& uid_state() {
  static MachineUidState s;
  return s;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] {
  // A detached key-pair store may still be sealing with the current state.
  config::detail::wait_for_key_pair_stores();
  auto& s = uid_state();
  {
    std::lock_guard lock(s.reading_mutex);
    s.reading_done = false;
  }
  {
    std::lock_guard lock(s.cell_mutex);
    s.cell.reset();
  }
  s.failure_logs = 0;
  std::lock_guard lock(s.pause_mutex);
  s.pause = nullptr;
}};
#endif

void pause_before_retry() {
  auto& s = uid_state();
  std::function<void(std::chrono::milliseconds)> pause;
  {
    std::lock_guard lock(s.pause_mutex);
    pause = s.pause;
  }
  if (pause) pause(kMachineUidRetryPause);
  else std::this_thread::sleep_for(kMachineUidRetryPause);
}

// One reading; an empty machine id is a failure, so nothing is ever sealed under a zero key.
Result<SecretBytes> read_machine_uid_once() {
  auto reading = platform::system_info()->read_machine_id();
  if (!reading) return fail(reading.error());
  if (reading->empty()) return fail(std::string("machine id is empty"));
  SecretBytes bytes(reading->begin(), reading->end());
  sodium_memzero(reading->data(), reading->size());
  return bytes;
}

void fill_cell_once(const SecretBytes& id) {
  auto& s = uid_state();
  std::lock_guard lock(s.cell_mutex);
  if (!s.cell) s.cell = id;
}

void run_start_up_reading() {
  auto& s = uid_state();
  std::lock_guard lock(s.reading_mutex);
  if (s.reading_done) return;
  auto entry = config::lookup_user(::geteuid());
  std::string user = entry ? entry->name : "Unknown";
  while (!user.empty() && user.back() == '\0') user.pop_back();
  const int attempts = user == "root" ? kMachineUidAttemptsAsRoot : kMachineUidAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto id = read_machine_uid_once();
    if (id) {
      fill_cell_once(*id);
      break;
    }
    QVB_ERROR(kMachineUidLogTarget, "Failed to get machine uid in macOS retry #{}: {}", attempt,
              id.error());
    pause_before_retry();
  }
  s.reading_done = true;
}

void log_machine_uid_failure(const std::string& error) {
  auto& counter = uid_state().failure_logs;
  int seen = counter.load();
  while (seen < kMaxMachineUidFailureLogs) {
    if (counter.compare_exchange_weak(seen, seen + 1)) {
      QVB_ERROR(kMachineUidLogTarget, "Failed to get machine uid: {}", error);
      return;
    }
  }
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return text::to_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// "00"/"01" + base64 of at least a secret box's worth of bytes.
bool looks_sealed(std::string_view text, std::string_view prefix) {
  if (text.size() < 3 || !has_prefix(text, prefix)) return false;
  auto decoded = decode_base64(text.substr(2));
  return decoded && decoded->size() >= kSealedMinSize;
}

// Opens "<prefix>" + base64(sealed); the text must be longer than the prefix.
std::optional<std::string> open_prefixed(std::string_view stored, std::string_view prefix) {
  if (stored.size() < 3 || !has_prefix(stored, prefix)) return std::nullopt;
  auto decoded = decode_base64(stored.substr(2));
  if (!decoded) return std::nullopt;
  auto opened = machine_key_crypt(*decoded, CryptDirection::Open);
  if (!opened) return std::nullopt;
  std::string text = as_text(*opened);
  sodium_memzero(opened->data(), opened->size());
  return text;
}

}  // namespace

SecretBytes get_machine_uid() {
  run_start_up_reading();
  auto& s = uid_state();
  {
    std::lock_guard lock(s.cell_mutex);
    if (s.cell) return *s.cell;
  }
  auto id = read_machine_uid_once();
  if (id) {
    fill_cell_once(*id);
    return std::move(*id);
  }
  log_machine_uid_failure(id.error());
  auto public_key = config::get_key_pair().public_key;
  return SecretBytes(public_key.begin(), public_key.end());
}

std::optional<std::vector<std::uint8_t>> machine_key_crypt(std::span<const std::uint8_t> data,
                                                           CryptDirection direction) {
  // The key is built before any opening, so the key-pair cache lock that get_machine_uid may take
  // is released before the fallback below takes it again.
  const SecretBytes machine_id = get_machine_uid();
  // No machine id and no public key: refuse rather than use a zero key.
  if (machine_id.empty()) return std::nullopt;
  const SealKey machine(machine_id);

  if (direction == CryptDirection::Seal) return seal_with_key(data, machine);

  std::vector<std::uint8_t> out;
  if (open_with_key(data, machine, out)) return out;

  // Values sealed while the machine id was unreadable used the device's public key.
  auto pair = config::detail::cached_or_stored_key_pair();
  if (!pair || pair->public_key.empty()) return std::nullopt;
  if (std::equal(pair->public_key.begin(), pair->public_key.end(), machine_id.begin(),
                 machine_id.end()))
    return std::nullopt;
  const SealKey fallback(pair->public_key);
  if (open_with_key(data, fallback, out)) return out;
  return std::nullopt;
}

bool exceeds_stored_value_limit(std::string_view text) {
  return text::count_scalar_values(text) > kMaxStoredValueChars;
}

std::string encrypt_stored_value(std::string_view text) {
  if (text.empty()) return {};
  if (looks_sealed(text, "00")) {
    QVB_ERROR(kLogTarget, "Duplicate encryption!");
    return std::string(text);
  }
  if (exceeds_stored_value_limit(text)) return {};
  auto sealed = machine_key_crypt(as_bytes(text), CryptDirection::Seal);
  if (!sealed) {
    QVB_ERROR(kLogTarget, "No machine key to seal a stored value with");
    return {};
  }
  return "00" + encode_base64(*sealed);
}

DecryptedValue decrypt_stored_value(std::string_view stored) {
  if (stored.empty()) return {};
  if (auto opened = open_prefixed(stored, "00")) return {std::move(*opened), true, false};
  // A sealed value of another machine is kept as it is, never re-sealed as if it were clear.
  return {std::string(stored), false, !looks_sealed(stored, "00")};
}

DecryptedValueV1 decrypt_stored_value_v1(std::string_view stored) {
  if (auto opened = open_prefixed(stored, "01")) return {std::move(*opened), true};
  return {std::string(stored), false};
}

std::string reuse_or_encrypt_stored_value(std::string_view plain, std::string_view stored) {
  auto current = decrypt_stored_value(stored);
  const bool same = current.opened && current.text == plain;
  sodium_memzero(current.text.data(), current.text.size());
  if (same) return std::string(stored);
  return encrypt_stored_value(plain);
}

std::optional<SecretBytes> decode_stored_key32(std::string_view stored) {
  if (stored.size() < 2 || !has_prefix(stored, "01")) return std::nullopt;
  auto inner = decrypt_stored_value_v1(stored);
  if (!inner.opened) return std::nullopt;
  std::optional<SecretBytes> result;
  if (inner.text.size() >= 2 && has_prefix(inner.text, "00")) {
    auto decoded = decode_base64(std::string_view(inner.text).substr(2));
    if (decoded && decoded->size() == 32) result.emplace(decoded->begin(), decoded->end());
    if (decoded) sodium_memzero(decoded->data(), decoded->size());
  }
  sodium_memzero(inner.text.data(), inner.text.size());
  return result;
}

namespace detail {
void set_machine_uid_retry_pause(std::function<void(std::chrono::milliseconds)> pause) {
  auto& s = uid_state();
  std::lock_guard lock(s.pause_mutex);
  s.pause = std::move(pause);
}
}  // namespace detail

}  // namespace qvb_common::password_security
