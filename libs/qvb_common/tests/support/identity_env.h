#pragma once
// Test support for the stored-secret and identity tests: a scripted machine, no real pauses, and
// helpers that seal under an arbitrary machine id the way another process would.
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/config/config.h"
#include "qvb_common/config/user_database.h"
#include "qvb_common/password_security.h"
#include "doubles/fake_system_info.h"
#include "qvb_common/platform/system_info.h"
#include "support/test_env.h"

namespace qvb_test {

inline constexpr const char* kMachineId = "4C4C4544-0042-3510-8057-B7C04F4D3732";

// The machine key another process derives from a machine id.
inline std::array<std::uint8_t, 32> key_from(std::string_view machine_id) {
  std::array<std::uint8_t, 32> key{};
  std::copy_n(machine_id.begin(), std::min<std::size_t>(machine_id.size(), 32), key.begin());
  return key;
}

// "00"/"01" + base64 of a sealed box made under `machine_id`, in the current layout or the
// older one (whole box under the zero nonce).
inline std::string seal_under(std::string_view machine_id, std::string_view plain,
                              std::string_view prefix = "00", bool older_layout = false) {
  auto key = key_from(machine_id);
  std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
  // Sized once: GCC 12 misreads a vector grown piecewise here as written past its end.
  const std::size_t at = older_layout ? 0 : 1 + nonce.size();
  std::vector<std::uint8_t> out(at + plain.size() + crypto_secretbox_MACBYTES);
  if (!older_layout) {
    randombytes_buf(nonce.data(), nonce.size());
    out[0] = 0x01;
    std::copy(nonce.begin(), nonce.end(), out.begin() + 1);
  }
  crypto_secretbox_easy(out.data() + at, reinterpret_cast<const std::uint8_t*>(plain.data()),
                        plain.size(), nonce.data(), key.data());
  return std::string(prefix) + qvb_common::password_security::encode_base64(out);
}

// Opens a stored "00"/"01" text under `machine_id` in the current layout; nullopt when it does
// not open.
inline std::optional<std::string> open_under(std::string_view machine_id, std::string_view stored) {
  auto bytes = qvb_common::password_security::decode_base64(stored.substr(2));
  if (!bytes || bytes->size() < 41 || (*bytes)[0] != 0x01) return std::nullopt;
  auto key = key_from(machine_id);
  std::string plain(bytes->size() - 41, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<std::uint8_t*>(plain.data()), bytes->data() + 25,
                                 bytes->size() - 25, bytes->data() + 1, key.data()) != 0)
    return std::nullopt;
  return plain;
}

// A temp HOME, a FakeSystemInfo as the machine, a user who is not root, and recorded (not
// slept) retry pauses.
class IdentityTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    install_machine();
  }
  void TearDown() override {
    qvb_common::config::detail::wait_for_key_pair_stores();
    TempHomeTest::TearDown();
  }

  // Process-wide state as a new process on the same machine (same HOME) would find it.
  void restart_process() {
    qvb_common::config::detail::wait_for_key_pair_stores();
    qvb_common::testing::reset_process_state();
    install_machine(machine);
  }

  int pauses() {
    std::lock_guard lock(pause_mutex_);
    return static_cast<int>(pauses_.size());
  }
  std::vector<std::chrono::milliseconds> pause_lengths() {
    std::lock_guard lock(pause_mutex_);
    return pauses_;
  }

  std::filesystem::path identity_file() const {
    return home() / "Library/Preferences/com.morvale.Kestrine/Kestrine.toml";
  }

  std::shared_ptr<qvb_common::platform::FakeSystemInfo> machine;

 private:
  void install_machine(std::shared_ptr<qvb_common::platform::FakeSystemInfo> keep = nullptr) {
    if (keep) {
      machine = std::move(keep);
    } else {
      machine = std::make_shared<qvb_common::platform::FakeSystemInfo>();
      machine->set_machine_id(kMachineId);
    }
    qvb_common::platform::set_system_info(machine);
    // Not root, whoever runs the tests: 8 start-up attempts unless a test says otherwise.
    qvb_common::config::set_user_lookup_for_testing(
        [home = home().string()](uid_t) -> std::optional<qvb_common::config::UserEntry> {
          return qvb_common::config::UserEntry{"tester", home};
        });
    qvb_common::password_security::detail::set_machine_uid_retry_pause(
        [this](std::chrono::milliseconds ms) {
          std::lock_guard lock(pause_mutex_);
          pauses_.push_back(ms);
        });
  }

  std::mutex pause_mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// IdentityTest with the settings file (Kestrine2.toml) at hand.
class SettingsFileTest : public IdentityTest {
 protected:
  std::filesystem::path file() const {
    return home() / "Library/Preferences/com.morvale.Kestrine/Kestrine2.toml";
  }
  void write_file(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A rename gives the file a new inode: this tells whether a store wrote it.
  std::optional<ino_t> inode() const {
    struct stat st {};
    if (::stat(file().c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
  }
};

}  // namespace qvb_test
