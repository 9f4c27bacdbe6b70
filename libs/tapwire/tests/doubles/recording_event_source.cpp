#include "doubles/recording_event_source.h"

namespace tapwire {

std::optional<PlatformEvent> RecordingEventSource::create_keyboard_event(uint16_t keycode, bool down) {
  std::lock_guard lock(mutex_);
  if (refuse_) return std::nullopt;
  auto it = creation_flags_.find(keycode);
  return key_event(keycode, down, it == creation_flags_.end() ? 0 : it->second);
}

std::optional<PlatformEvent> RecordingEventSource::create_mouse_event(EventType type, Point location) {
  std::lock_guard lock(mutex_);
  if (refuse_) return std::nullopt;
  return mouse_event(type, location);
}

std::optional<PlatformEvent> RecordingEventSource::create_scroll_wheel_event(int32_t vertical,
                                                                             int32_t horizontal) {
  std::lock_guard lock(mutex_);
  if (refuse_) return std::nullopt;
  return scroll_wheel_event(vertical, horizontal);
}

std::optional<Point> RecordingEventSource::pointer_location() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

void RecordingEventSource::post(const PlatformEvent& event, TapLocation tap) {
  std::lock_guard lock(mutex_);
  posted_.push_back({event, tap});
}

void RecordingEventSource::set_creation_flags(uint16_t keycode, uint64_t flags) {
  std::lock_guard lock(mutex_);
  creation_flags_[keycode] = flags;
}

void RecordingEventSource::set_pointer(std::optional<Point> location) {
  std::lock_guard lock(mutex_);
  pointer_ = location;
}

void RecordingEventSource::refuse_creation(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

std::vector<RecordingEventSource::Posted> RecordingEventSource::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void RecordingEventSource::clear() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

}  // namespace tapwire
