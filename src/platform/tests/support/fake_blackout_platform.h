#pragma once
// A scripted window system for the blackout layer: displays with gamma tables that can fail to
// read or write, hot-plug, and input events that go through the installed tap. It records how
// often each facility was used and whether a call came from a thread other than the main one.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/blackout_platform.h"
#include "platform/main_queue.h"

namespace libkestrine::platform::fakes {

struct FakeDisplay {
  DisplayId id = 0;
  std::string uuid;            // empty: the display has none
  uint32_t capacity = 4;       // gamma samples per channel
  GammaRamp gamma{};           // what the display shows
  bool read_fails = false;
  int32_t write_error = 0;     // returned by every write
  GammaRamp profile{};         // what restoring the colour settings shows; the first gamma by default
};

// A ramp of `capacity` samples per channel rising from 0 to `top`.
GammaRamp rising_ramp(uint32_t capacity, float top = 1.0f);

class FakeBlackoutPlatform final : public BlackoutPlatform {
 public:
  explicit FakeBlackoutPlatform(const MainQueue& queue) : queue_(queue) {}

  // Script. Safe from any thread.
  void add_display(FakeDisplay display);  // gamma defaults to a rising ramp of its capacity
  void remove_display(DisplayId id);
  void set_gamma(DisplayId id, GammaRamp ramp);  // as the system does behind our back
  void set_read_fails(DisplayId id, bool fails);
  void set_write_error(DisplayId id, int32_t error);
  void set_tap_fails(bool fails);

  // What the displays show; nothing for a display that is gone.
  std::optional<GammaRamp> gamma(DisplayId id) const;
  bool is_black(DisplayId id) const;
  bool tap_installed() const;
  bool callback_registered() const;
  int writes() const;
  int reads() const;
  int color_profile_restores() const;
  int tap_enables() const;
  int calls_off_main_thread() const { return off_main_; }

  // Delivers a display change or an input event the way the system would: to the registered
  // callback or the tap, on the calling thread. An event with no tap passes.
  void emit_change(DisplayId id, uint32_t flags);
  TapVerdict deliver(const TapEvent& event);

  std::vector<DisplayId> online_displays() override;
  std::string display_uuid(DisplayId display) override;
  uint32_t gamma_capacity(DisplayId display) override;
  std::optional<GammaRamp> read_gamma(DisplayId display, uint32_t capacity) override;
  int32_t write_gamma(DisplayId display, const GammaRamp& ramp) override;
  void restore_color_profiles() override;
  void register_reconfiguration(ReconfigurationCallback callback) override;
  void unregister_reconfiguration() override;
  bool create_event_tap(uint64_t mask, TapFilter filter) override;
  void enable_event_tap() override;
  void remove_event_tap() override;

 private:
  void note_thread();
  FakeDisplay* find(DisplayId id);
  const FakeDisplay* find(DisplayId id) const;

  const MainQueue& queue_;
  mutable std::mutex mutex_;
  std::vector<FakeDisplay> displays_;
  ReconfigurationCallback callback_;
  TapFilter tap_;
  bool tap_fails_ = false;
  int writes_ = 0;
  int reads_ = 0;
  int restores_ = 0;
  int enables_ = 0;
  std::atomic<int> off_main_{0};
};

}  // namespace libkestrine::platform::fakes
