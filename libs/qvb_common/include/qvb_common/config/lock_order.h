#pragma once
// The configuration store's lock order: the Config2 lock, then the override option maps, then
// every other option map. A thread may take a lock only while every lock it holds comes earlier
// or at the same place; debug builds check this as each lock is taken.
#include <cstdint>

namespace qvb_common::config::detail {

enum class LockRank : std::uint8_t { none = 0, config2 = 1, override_map = 2, other_map = 3 };

// Declared before the lock it ranks, so the check runs before the lock is waited for and the
// thread's rank is given back only after the lock is released.
class LockRankCheck {
 public:
  explicit LockRankCheck(LockRank rank);
  ~LockRankCheck();
  LockRankCheck(const LockRankCheck&) = delete;
  LockRankCheck& operator=(const LockRankCheck&) = delete;

 private:
  LockRank previous_;
};

// What a debug build does on a lock taken out of order; by default it logs and aborts.
using LockOrderViolationHandler = void (*)(LockRank held, LockRank taken);
// Installs `handler` (nullptr: the default) and gives back the one it replaces.
LockOrderViolationHandler set_lock_order_violation_handler(LockOrderViolationHandler handler);

}  // namespace qvb_common::config::detail
