#pragma once
// The blackout platform on an X server: a display is an active RandR CRTC (its identity is the
// output's name and a digest of its EDID), gamma tables are the CRTC's gamma ramps, and the
// event tap grabs every physical input device through XInput 2 so that its events reach only
// this client. Software input arrives through the server's XTEST devices, which stay ungrabbed:
// X attributes no event to a process, so the tap cannot tell the product's injection from any
// other XTest client.
//
// X has no colour-profile store; restoring colour settings gives every display that still
// shows black a linear ramp.
//
// Calls run on the main thread, which must pump the main queue: while a reconfiguration
// callback or the tap is installed, a main-queue job reads the connection's events every
// poll interval and turns RandR notifications into display changes.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/blackout_platform.h"
#include "platform/main_queue.h"

namespace libkestrine::platform {

class X11BlackoutPlatform final : public BlackoutPlatform {
 public:
  // Connects on first use to the named display ($DISPLAY when empty). Without a server every
  // display list is empty and the tap cannot be created.
  X11BlackoutPlatform(std::string display_name, MainQueue& queue,
                      std::chrono::milliseconds poll_interval = std::chrono::milliseconds(50));
  ~X11BlackoutPlatform() override;
  X11BlackoutPlatform(const X11BlackoutPlatform&) = delete;
  X11BlackoutPlatform& operator=(const X11BlackoutPlatform&) = delete;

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

  // XInput device ids the tap holds grabbed.
  std::vector<int> grabbed_devices() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace libkestrine::platform
