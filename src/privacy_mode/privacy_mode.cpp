#include "privacy_mode/privacy_mode.h"

#include "platform/linux/x11_blackout_platform.h"
#include "qvb_common/config/options.h"

namespace libkestrine::privacy_mode {

using qvb_common::fail;

MacPrivacyMode::MacPrivacyMode(std::string impl_key, platform::BlackoutSwitch& blackout)
    : impl_key_(std::move(impl_key)), blackout_(blackout) {}

MacPrivacyMode::~MacPrivacyMode() {
  blackout_.set_privacy_mode(false);
  owner_ = 0;
}

void MacPrivacyMode::privacy_clear() {
  blackout_.set_privacy_mode(false);
  owner_ = 0;
}

Result<bool> MacPrivacyMode::privacy_turn_on(int32_t conn) {
  if (owner_ == conn) return true;
  if (owner_ != 0) return fail(std::string(text::kOccupied));
  if (!blackout_.set_privacy_mode(true)) return fail(std::string(text::kTurnOnFailed));
  owner_ = conn;
  return true;
}

Result<void> MacPrivacyMode::privacy_turn_off(int32_t conn, std::optional<PrivacyModeState>) {
  if (owned_by_other(conn)) return fail(std::string(text::kNotOwner));
  if (!blackout_.set_privacy_mode(false)) return fail(std::string(text::kTurnOffFailed));
  owner_ = 0;
  return {};
}

Result<bool> MacPrivacyMode::privacy_check_on(int32_t conn) const {
  if (owner_ != 0 && owner_ != conn) return fail(std::string(text::kOccupied));
  return owner_ == conn;
}

Result<void> MacPrivacyMode::privacy_check_off(int32_t conn) const {
  if (owned_by_other(conn)) return fail(std::string(text::kNotOwner));
  return {};
}

platform::BlackoutLayer& process_blackout_layer() {
  // Lives as long as the process: jobs on the main queue may still refer to it at exit.
  static auto* layer = [] {
    auto& queue = platform::MainQueue::main();
    auto* platform = new platform::X11BlackoutPlatform("", queue);
    return new platform::BlackoutLayer(*platform, queue);
  }();
  return *layer;
}

std::unique_ptr<PrivacyModeImpl> new_mac_privacy_mode(std::string_view key, platform::BlackoutSwitch& blackout) {
  return std::make_unique<MacPrivacyMode>(std::string(key), blackout);
}

PrivacyModes::PrivacyModes(platform::BlackoutSwitch& blackout, OptionsLoader load_options)
    : load_options_(std::move(load_options)) {
  registry_.emplace(std::string(kDefaultImplKey),
                    [&blackout](std::string_view key) { return new_mac_privacy_mode(key, blackout); });
}

PrivacyModes& PrivacyModes::process() {
  static auto* modes = new PrivacyModes(process_blackout_layer(), &qvb_common::config::get_options);
  return *modes;
}

std::string PrivacyModes::cached_option(std::string_view key) {
  std::lock_guard lock(options_mutex_);
  if (!options_) options_ = load_options_();
  auto it = options_->find(std::string(key));
  return it == options_->end() ? std::string() : it->second;
}

PrivacyModeImpl* PrivacyModes::current_locked() {
  if (!current_) {
    std::string key = cached_option(kImplKeyOption);
    if (key != kDefaultImplKey) key = kDefaultImplKey;
    std::lock_guard lock(registry_mutex_);
    if (auto it = registry_.find(key); it != registry_.end()) current_ = it->second(key);
  }
  return current_.get();
}

void PrivacyModes::switch_privacy_impl(std::string_view key) {
  std::lock_guard lock(current_mutex_);
  if (current_ && current_->privacy_impl_key() == key) return;
  std::lock_guard registry_lock(registry_mutex_);
  auto it = registry_.find(key);
  if (it == registry_.end()) return;
  auto made = it->second(key);
  current_.reset();  // the old one switches the blackout off first
  current_ = std::move(made);
}

std::optional<Result<void>> PrivacyModes::turn_off_privacy_mode(int32_t conn, std::optional<PrivacyModeState> state) {
  return with_current([&](PrivacyModeImpl* impl) -> std::optional<Result<void>> {
    if (!impl) return std::nullopt;
    return impl->privacy_turn_off(conn, state);
  });
}

void switch_privacy_impl(std::string_view key) { PrivacyModes::process().switch_privacy_impl(key); }

std::optional<Result<void>> turn_off_privacy_mode(int32_t conn, std::optional<PrivacyModeState> state) {
  return PrivacyModes::process().turn_off_privacy_mode(conn, state);
}

}  // namespace libkestrine::privacy_mode
