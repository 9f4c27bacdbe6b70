#pragma once
// The process-wide Config2 instance, shared by the record, the options and the trust fields.
#include <atomic>
#include <shared_mutex>

#include "qvb_common/config/config2.h"

namespace qvb_common::config::detail {

struct Config2Instance {
  std::shared_mutex mutex;
  std::atomic<bool> created{false};
  Config2 value;
};

Config2Instance& config2_instance();
// Runs load_config2 once; later callers return at once.
void ensure_config2_created();

}  // namespace qvb_common::config::detail
