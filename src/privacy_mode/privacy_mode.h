#pragma once
// Who owns privacy mode. One connection at a time owns it, by connection id; only the owner,
// or a caller that forces it with connection id 0, turns it off. Implementations are chosen by
// key from a registry that holds one entry; one current implementation exists per process.
//
// Every call into the current implementation runs under its mutex, and switching the blackout
// waits for the main thread: the main thread must never wait for that mutex, so privacy mode
// is driven from other threads (the per-user server's connections), not from the main thread.
// Lock order: the current implementation's mutex, then the registry mutex.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/data.h"
#include "platform/blackout_layer.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/result.h"

namespace libkestrine::privacy_mode {

using ipc::PrivacyModeState;
using qvb_common::Result;

inline constexpr std::string_view kDefaultImplKey = "privacy_mode_impl_macos";
inline constexpr std::string_view kImplKeyOption = "privacy-mode-impl-key";

namespace text {
inline constexpr std::string_view kOccupied = "Privacy occupied by another one.";
inline constexpr std::string_view kTurnOnFailed = "Failed to turn on privacy mode";
inline constexpr std::string_view kTurnOffFailed = "Failed to turn off privacy mode";
inline constexpr std::string_view kNotOwner = "Failed to turn off privacy mode that belongs to someone else.";
}  // namespace text

class PrivacyModeImpl {
 public:
  virtual ~PrivacyModeImpl() = default;
  virtual bool privacy_is_async() const = 0;
  virtual Result<void> privacy_init() = 0;
  virtual void privacy_clear() = 0;
  virtual Result<bool> privacy_turn_on(int32_t conn) = 0;
  virtual Result<void> privacy_turn_off(int32_t conn, std::optional<PrivacyModeState> state) = 0;
  virtual int32_t privacy_owner() const = 0;
  virtual std::string privacy_impl_key() const = 0;
  virtual Result<bool> privacy_check_on(int32_t conn) const = 0;
  virtual Result<void> privacy_check_off(int32_t conn) const = 0;
};

// Privacy mode through the blackout layer.
class MacPrivacyMode final : public PrivacyModeImpl {
 public:
  MacPrivacyMode(std::string impl_key, platform::BlackoutSwitch& blackout);
  // Switches the blackout off and forgets the owner.
  ~MacPrivacyMode() override;
  MacPrivacyMode(const MacPrivacyMode&) = delete;
  MacPrivacyMode& operator=(const MacPrivacyMode&) = delete;

  bool privacy_is_async() const override { return false; }
  Result<void> privacy_init() override { return {}; }
  void privacy_clear() override;
  Result<bool> privacy_turn_on(int32_t conn) override;
  // The state is not used.
  Result<void> privacy_turn_off(int32_t conn, std::optional<PrivacyModeState> state) override;
  int32_t privacy_owner() const override { return owner_; }
  std::string privacy_impl_key() const override { return impl_key_; }
  Result<bool> privacy_check_on(int32_t conn) const override;
  Result<void> privacy_check_off(int32_t conn) const override;

 private:
  bool owned_by_other(int32_t conn) const { return conn != 0 && owner_ != 0 && conn != owner_; }

  const std::string impl_key_;
  platform::BlackoutSwitch& blackout_;
  int32_t owner_ = 0;  // 0: nobody
};

// The process's blackout layer: X on $DISPLAY, switched on the process's main queue.
platform::BlackoutLayer& process_blackout_layer();

std::unique_ptr<PrivacyModeImpl> new_mac_privacy_mode(std::string_view key,
                                                      platform::BlackoutSwitch& blackout = process_blackout_layer());

// The registry, the current implementation and the cached option map of one process.
class PrivacyModes {
 public:
  using Constructor = std::function<std::unique_ptr<PrivacyModeImpl>(std::string_view key)>;
  using OptionsLoader = std::function<qvb_common::config::OptionValues()>;

  // The registry's one entry makes MacPrivacyMode objects over `blackout`; the option map is
  // loaded on first use.
  PrivacyModes(platform::BlackoutSwitch& blackout, OptionsLoader load_options);
  PrivacyModes(const PrivacyModes&) = delete;
  PrivacyModes& operator=(const PrivacyModes&) = delete;

  // The process's: the process blackout layer and the effective options.
  static PrivacyModes& process();

  // Runs `f` with the current implementation (null when there is none) under its mutex,
  // creating it on first use from the option "privacy-mode-impl-key".
  template <class F>
  decltype(auto) with_current(F&& f) {
    std::lock_guard lock(current_mutex_);
    return std::forward<F>(f)(current_locked());
  }

  // Replaces the current implementation with one made under `key`; the same key as the
  // current one, or a key the registry lacks, changes nothing.
  void switch_privacy_impl(std::string_view key);
  // Nothing when there is no current implementation.
  std::optional<Result<void>> turn_off_privacy_mode(int32_t conn, std::optional<PrivacyModeState> state);

 private:
  PrivacyModeImpl* current_locked();
  std::string cached_option(std::string_view key);

  std::mutex current_mutex_;
  std::unique_ptr<PrivacyModeImpl> current_;

  std::mutex registry_mutex_;
  std::map<std::string, Constructor, std::less<>> registry_;

  std::mutex options_mutex_;
  OptionsLoader load_options_;
  std::optional<qvb_common::config::OptionValues> options_;
};

// The process's privacy modes.
void switch_privacy_impl(std::string_view key);
std::optional<Result<void>> turn_off_privacy_mode(int32_t conn, std::optional<PrivacyModeState> state);

}  // namespace libkestrine::privacy_mode
