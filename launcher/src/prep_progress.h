#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace launcher {

// The preparation's step (0 to 4) and status text, written by the preparation and read by
// get_prepare_status from any thread.
class PrepProgress {
 public:
  std::uint8_t step() const { return step_.load(); }
  void set_step(std::uint8_t step) { step_.store(step); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void set_text(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  std::atomic<std::uint8_t> step_{0};
  mutable std::mutex mutex_;
  std::string text_;
};

// The process-wide instance.
PrepProgress& prep_progress();

}  // namespace launcher
