#include "doubles/recording_keyboard_backend.h"

namespace keyloom {

std::u16string TableKeyLayout::translate(uint16_t keycode, uint32_t&) const {
  ++translations_;
  auto it = keys_.find(keycode);
  return it == keys_.end() ? std::u16string() : it->second;
}

std::optional<InputSource> RecordingKeyboardBackend::copy_input_source(InputSourceKind kind) {
  auto it = sources_.find(kind);
  if (it == sources_.end()) return std::nullopt;
  return it->second;
}

void RecordingKeyboardBackend::set_input_source(InputSourceKind kind, std::optional<InputSource> source) {
  if (source) sources_[kind] = std::move(*source);
  else sources_.erase(kind);
}

std::optional<KeyEvent> RecordingKeyboardBackend::create_keyboard_event(uint16_t keycode, bool down) {
  if (refuse_creation_) return std::nullopt;
  auto it = creation_flags_.find(keycode);
  return KeyEvent{keycode, down, it == creation_flags_.end() ? 0 : it->second, 0};
}

}  // namespace keyloom
