#pragma once
// The process-wide Config2 instance, shared by the record, the options and the trust fields.
#include <atomic>
#include <shared_mutex>
#include <string_view>

#include "qvb_common/config/config2.h"
#include "qvb_common/config/lock_order.h"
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

// Inline, as every option read asks for it.
inline Config2Instance& config2_instance() {
  static Config2Instance i;
  return i;
}

// The first load, out of line: the slow path of ensure_config2_created.
void create_config2(Config2Instance& instance);

// Runs load_config2 once; later callers return at once.
inline Config2Instance& ensure_config2_created() {
  auto& i = config2_instance();
  if (!i.created.load(std::memory_order_acquire)) create_config2(i);
  return i;
}

// Config2ReadLock for the option reads, which need the stored options' index too: inline, so
// the read makes no call but the lock's.
class Config2OptionsReadLock {
 public:
  Config2OptionsReadLock() : instance_(ensure_config2_created()), lock_(instance_.mutex) {}
  Config2OptionsReadLock(const Config2OptionsReadLock&) = delete;
  Config2OptionsReadLock& operator=(const Config2OptionsReadLock&) = delete;
  const OptionIndex& options_index() const { return instance_.options_index; }

 private:
  LockRankCheck rank_{LockRank::config2};  // before the first load, which takes the write lock
  Config2Instance& instance_;
  std::shared_lock<std::shared_mutex> lock_;
};

// Refuses a secret too long to be sealed (it would be stored empty), logging why under the
// caller's heading; `what` names the value, as in "The unlock PIN is longer than ...".
Result<void> refuse_unsealable(std::string_view secret, std::string_view what,
                               std::string_view heading);

}  // namespace qvb_common::config::detail
