#pragma once
// The input simulator: turns a Key into a keycode and posts its key release, stamped with the
// injected-input marker. Layout keys are looked up in the character map of the current input
// source, built once per source id; a few characters always use the US key positions.
//
// One simulator per process, behind one mutex (SharedInputSimulator); every call is made with
// that mutex held. Failures are logged (rate-limited) and never returned.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "keyloom/key.h"
#include "keyloom/keyboard_backend.h"

namespace keyloom {

using CharMap = std::unordered_map<char32_t, uint16_t>;

class InputSimulator {
 public:
  explicit InputSimulator(std::unique_ptr<KeyboardBackend> backend);
  InputSimulator(InputSimulator&&) = default;
  InputSimulator& operator=(InputSimulator&&) = default;

  uint16_t key_to_keycode(const Key& key);
  uint16_t char_to_keycode(char32_t c);
  void key_up(const Key& key);

  bool has_event_source() const { return event_source_; }
  uint32_t double_click_interval_ms() const { return double_click_interval_ms_; }
  const std::map<std::string, CharMap>& layout_maps() const { return layout_maps_; }
  KeyboardBackend& backend() { return *backend_; }

 private:
  std::optional<uint16_t> layout_keycode(char32_t c);

  std::unique_ptr<KeyboardBackend> backend_;
  bool event_source_ = false;
  std::map<std::string, CharMap> layout_maps_;
  uint64_t held_flags_ = 0;
  bool ignore_flags_ = false;
  uint32_t double_click_interval_ms_ = 500;
};

// A simulator on the platform's back end (XTest on $DISPLAY here).
InputSimulator new_input_simulator();
InputSimulator new_input_simulator(std::unique_ptr<KeyboardBackend> backend);

// The keycode of a named key, kNoKeycode for keys a Mac keyboard lacks.
uint16_t named_key_keycode(KeyName key);
// The US ANSI key that types the character without modifiers, or kNoKeycode.
uint16_t us_fallback_keycode(char32_t c);
CharMap build_keyboard_map(std::string_view source_id, const KeyLayoutData& layout);
// Sets the held flags (unless ignored; an F11 event keeps its own while none are held), stamps
// the injected-input marker and posts the event.
void post_marked_event(KeyboardBackend& backend, uint64_t held_flags, bool ignore_flags,
                       KeyEvent event, uint16_t keycode);

// The simulator behind its mutex, created on first use.
class SharedInputSimulator {
 public:
  using Factory = std::function<InputSimulator()>;
  explicit SharedInputSimulator(Factory factory) : factory_(std::move(factory)) {}
  SharedInputSimulator(const SharedInputSimulator&) = delete;
  SharedInputSimulator& operator=(const SharedInputSimulator&) = delete;

  // Runs `fn` with the simulator while holding the mutex.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (!simulator_) simulator_.emplace(factory_());
    return std::forward<F>(fn)(*simulator_);
  }

 private:
  std::mutex mutex_;
  Factory factory_;
  std::optional<InputSimulator> simulator_;
};

// The process's simulator, on the platform's back end.
SharedInputSimulator& process_input_simulator();

}  // namespace keyloom
