#pragma once
// The process-wide Config2 instance, shared by the record, the options and the trust fields.
#include <atomic>
#include <shared_mutex>
#include <string_view>

#include "qvb_common/config/config2.h"
#include "qvb_common/config/option_index.h"
#include "qvb_common/result.h"

namespace qvb_common::config::detail {

struct Config2Instance {
  std::shared_mutex mutex;
  std::atomic<bool> created{false};
  Config2 value;
  // Of value.options; rebuilt under the write lock whenever the record may have changed.
  OptionIndex options_index;
};

Config2Instance& config2_instance();
// Runs load_config2 once; later callers return at once.
void ensure_config2_created();

// Refuses a secret too long to be sealed (it would be stored empty), logging why under the
// caller's heading; `what` names the value, as in "The unlock PIN is longer than ...".
Result<void> refuse_unsealable(std::string_view secret, std::string_view what,
                               std::string_view heading);

}  // namespace qvb_common::config::detail
