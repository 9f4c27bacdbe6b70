// A one-shot timer on the bundle's clock, owned by its model: once stopped or destroyed, its
// action never runs, so nothing acts on a session whose model is gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "utils/ui_clock.h"

namespace kestrine::ui::model {

class ModelTimer {
 public:
  ModelTimer() = default;
  ~ModelTimer() { stop(); }
  ModelTimer(const ModelTimer&) = delete;
  ModelTimer& operator=(const ModelTimer&) = delete;

  // Replaces a running arm. The clock must outlive the wait (the instance's clock does).
  void start(utils::UiClock& clock, std::chrono::milliseconds delay, std::function<void()> onExpiry);
  void stop();
  bool isActive() const { return armed_ != nullptr; }

 private:
  // True while this arm may still fire; shared with the waiting task.
  std::shared_ptr<bool> armed_;
  // Ends the running arm's wait early, so that a stopped timer leaves no wait behind.
  std::shared_ptr<std::function<void()>> endWait_;
};

}  // namespace kestrine::ui::model
