#include "platform/tests/support/fake_blackout_platform.h"

#include <algorithm>

namespace libkestrine::platform::fakes {

GammaRamp rising_ramp(uint32_t capacity, float top) {
  GammaRamp ramp;
  for (uint32_t i = 0; i < capacity; ++i) {
    const float v = top * static_cast<float>(i + 1) / static_cast<float>(capacity);
    ramp.red.push_back(v);
    ramp.green.push_back(v);
    ramp.blue.push_back(v);
  }
  return ramp;
}

void FakeBlackoutPlatform::note_thread() {
  if (!queue_.is_main_thread()) ++off_main_;
}

FakeDisplay* FakeBlackoutPlatform::find(DisplayId id) {
  auto it = std::find_if(displays_.begin(), displays_.end(), [&](const FakeDisplay& d) { return d.id == id; });
  return it == displays_.end() ? nullptr : &*it;
}

const FakeDisplay* FakeBlackoutPlatform::find(DisplayId id) const {
  return const_cast<FakeBlackoutPlatform*>(this)->find(id);
}

void FakeBlackoutPlatform::add_display(FakeDisplay display) {
  if (display.gamma.red.empty()) display.gamma = rising_ramp(display.capacity);
  if (display.profile.red.empty()) display.profile = display.gamma;
  std::lock_guard lock(mutex_);
  displays_.push_back(std::move(display));
}

void FakeBlackoutPlatform::remove_display(DisplayId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(displays_, [&](const FakeDisplay& d) { return d.id == id; });
}

void FakeBlackoutPlatform::set_gamma(DisplayId id, GammaRamp ramp) {
  std::lock_guard lock(mutex_);
  if (auto* d = find(id)) d->gamma = std::move(ramp);
}

void FakeBlackoutPlatform::set_read_fails(DisplayId id, bool fails) {
  std::lock_guard lock(mutex_);
  if (auto* d = find(id)) d->read_fails = fails;
}

void FakeBlackoutPlatform::set_write_error(DisplayId id, int32_t error) {
  std::lock_guard lock(mutex_);
  if (auto* d = find(id)) d->write_error = error;
}

void FakeBlackoutPlatform::set_tap_fails(bool fails) {
  std::lock_guard lock(mutex_);
  tap_fails_ = fails;
}

std::optional<GammaRamp> FakeBlackoutPlatform::gamma(DisplayId id) const {
  std::lock_guard lock(mutex_);
  const auto* d = find(id);
  if (!d) return std::nullopt;
  return d->gamma;
}

bool FakeBlackoutPlatform::is_black(DisplayId id) const {
  auto g = gamma(id);
  return g && !g->red.empty() && !ramp_exceeds(*g, 0.0f);
}

bool FakeBlackoutPlatform::tap_installed() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(tap_);
}

bool FakeBlackoutPlatform::callback_registered() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(callback_);
}

int FakeBlackoutPlatform::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int FakeBlackoutPlatform::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int FakeBlackoutPlatform::color_profile_restores() const {
  std::lock_guard lock(mutex_);
  return restores_;
}

int FakeBlackoutPlatform::tap_enables() const {
  std::lock_guard lock(mutex_);
  return enables_;
}

void FakeBlackoutPlatform::emit_change(DisplayId id, uint32_t flags) {
  ReconfigurationCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
  }
  if (callback) callback(id, flags);
}

TapVerdict FakeBlackoutPlatform::deliver(const TapEvent& event) {
  TapFilter tap;
  {
    std::lock_guard lock(mutex_);
    tap = tap_;
  }
  return tap ? tap(event) : TapVerdict::pass;
}

std::vector<DisplayId> FakeBlackoutPlatform::online_displays() {
  note_thread();
  std::lock_guard lock(mutex_);
  std::vector<DisplayId> ids;
  for (const auto& d : displays_) ids.push_back(d.id);
  return ids;
}

std::string FakeBlackoutPlatform::display_uuid(DisplayId display) {
  note_thread();
  std::lock_guard lock(mutex_);
  const auto* d = find(display);
  return d ? d->uuid : std::string();
}

uint32_t FakeBlackoutPlatform::gamma_capacity(DisplayId display) {
  note_thread();
  std::lock_guard lock(mutex_);
  const auto* d = find(display);
  return d ? d->capacity : 0;
}

std::optional<GammaRamp> FakeBlackoutPlatform::read_gamma(DisplayId display, uint32_t capacity) {
  note_thread();
  std::lock_guard lock(mutex_);
  ++reads_;
  const auto* d = find(display);
  if (!d || d->read_fails) return std::nullopt;
  GammaRamp ramp = d->gamma;
  for (auto* channel : {&ramp.red, &ramp.green, &ramp.blue})
    if (channel->size() > capacity) channel->resize(capacity);
  return ramp;
}

int32_t FakeBlackoutPlatform::write_gamma(DisplayId display, const GammaRamp& ramp) {
  note_thread();
  std::lock_guard lock(mutex_);
  ++writes_;
  auto* d = find(display);
  if (!d) return 1001;  // no such display
  if (d->write_error != 0) return d->write_error;
  d->gamma = ramp;
  return 0;
}

void FakeBlackoutPlatform::restore_color_profiles() {
  note_thread();
  std::lock_guard lock(mutex_);
  ++restores_;
  for (auto& d : displays_) d.gamma = d.profile;
}

void FakeBlackoutPlatform::register_reconfiguration(ReconfigurationCallback callback) {
  note_thread();
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void FakeBlackoutPlatform::unregister_reconfiguration() {
  note_thread();
  std::lock_guard lock(mutex_);
  callback_ = nullptr;
}

bool FakeBlackoutPlatform::create_event_tap(uint64_t mask, TapFilter filter) {
  note_thread();
  std::lock_guard lock(mutex_);
  if (tap_fails_ || mask != kPrivacyTapEventMask) return false;
  tap_ = std::move(filter);
  return true;
}

void FakeBlackoutPlatform::enable_event_tap() {
  note_thread();
  std::lock_guard lock(mutex_);
  ++enables_;
}

void FakeBlackoutPlatform::remove_event_tap() {
  note_thread();
  std::lock_guard lock(mutex_);
  tap_ = nullptr;
}

}  // namespace libkestrine::platform::fakes
