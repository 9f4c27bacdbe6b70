#include "recording_process_runner.h"

namespace launcher {

std::vector<ProcessCall> RecordingProcessRunner::calls() const {
  std::lock_guard lock(calls_mutex_);
  return calls_;
}

void RecordingProcessRunner::clear_calls() {
  std::lock_guard lock(calls_mutex_);
  calls_.clear();
}

// The stand-in's spawn runs through here too, so each call is recorded once.
tl::expected<ProcessResult, std::string> RecordingProcessRunner::run(const ProcessCall& call) {
  {
    std::lock_guard lock(calls_mutex_);
    calls_.push_back(call);
  }
  return StandInProcessRunner::run(call);
}

}  // namespace launcher
