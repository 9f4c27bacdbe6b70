#pragma once
// A keyboard back end for tests and benchmarks: records every posted event, serves scripted
// input sources and can be told to refuse the event source or event creation.
#include <map>
#include <vector>

#include "keyloom/keyboard_backend.h"

namespace keyloom {

// A fixed layout: keycode -> UTF-16 text typed without modifiers. Counts its translations.
class TableKeyLayout final : public KeyLayoutData {
 public:
  explicit TableKeyLayout(std::map<uint16_t, std::u16string> keys) : keys_(std::move(keys)) {}
  std::u16string translate(uint16_t keycode, uint32_t& dead_key_state) const override;
  size_t translations() const { return translations_; }

 private:
  std::map<uint16_t, std::u16string> keys_;
  mutable size_t translations_ = 0;
};

class RecordingKeyboardBackend final : public KeyboardBackend {
 public:
  std::optional<double> double_click_interval_seconds() override { return double_click_interval_; }
  bool open_event_source() override { return event_source_available_; }
  std::optional<InputSource> copy_input_source(InputSourceKind kind) override;
  std::optional<KeyEvent> create_keyboard_event(uint16_t keycode, bool down) override;
  void post(const KeyEvent& event) override { posted_.push_back(event); }

  void set_double_click_interval(std::optional<double> seconds) { double_click_interval_ = seconds; }
  void set_event_source_available(bool available) { event_source_available_ = available; }
  void set_input_source(InputSourceKind kind, std::optional<InputSource> source);
  void set_creation_flags(uint16_t keycode, uint64_t flags) { creation_flags_[keycode] = flags; }
  void refuse_creation(bool refuse) { refuse_creation_ = refuse; }
  const std::vector<KeyEvent>& posted() const { return posted_; }
  void clear() { posted_.clear(); }

 private:
  std::optional<double> double_click_interval_;
  bool event_source_available_ = true;
  std::map<InputSourceKind, InputSource> sources_;
  std::map<uint16_t, uint64_t> creation_flags_;
  bool refuse_creation_ = false;
  std::vector<KeyEvent> posted_;
};

}  // namespace keyloom
