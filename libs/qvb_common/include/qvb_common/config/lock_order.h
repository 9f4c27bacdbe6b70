#pragma once
// The configuration store's lock order: the Config2 lock, then the override option maps, then
// every other option map. A thread may take a lock only while every lock it holds comes earlier
// or at the same place; debug builds check this as each lock is taken.
#include <cstdint>

namespace qvb_common::config::detail {

enum class LockRank : std::uint8_t { none = 0, config2 = 1, override_map = 2, other_map = 3 };

// The highest rank this thread holds.
inline thread_local LockRank lock_rank_held = LockRank::none;

// Reports a lock taken out of order to the installed handler (debug builds only).
void report_lock_order_violation(LockRank held, LockRank taken);

// Declared before the lock it ranks, so the check runs before the lock is waited for and the
// thread's rank is given back only after the lock is released. Inline: every option read takes
// three of these, and a call out of line for each cost more than the check.
class LockRankCheck {
 public:
  explicit LockRankCheck(LockRank rank) : previous_(lock_rank_held) {
#ifndef NDEBUG
    if (rank < previous_) report_lock_order_violation(previous_, rank);
#endif
    if (rank > previous_) lock_rank_held = rank;
  }
  ~LockRankCheck() { lock_rank_held = previous_; }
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
