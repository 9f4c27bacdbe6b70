#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "process_runner.h"

namespace launcher {

// The stand-in tools with a record of every call handed to them, in order, for a test to look at. Thread-safe,
// as the stand-in is.
class RecordingProcessRunner : public StandInProcessRunner {
 public:
  using StandInProcessRunner::StandInProcessRunner;

  std::vector<ProcessCall> calls() const;
  void clear_calls();

  tl::expected<ProcessResult, std::string> run(const ProcessCall& call) override;

 private:
  mutable std::mutex calls_mutex_;
  std::vector<ProcessCall> calls_;
};

}  // namespace launcher
