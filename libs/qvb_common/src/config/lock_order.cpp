#include "qvb_common/config/lock_order.h"

#include <atomic>
#include <cstdlib>

#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"

namespace qvb_common::config::detail {
namespace {

thread_local LockRank highest_held = LockRank::none;

// The order is only checked in debug builds, so the default handler exists only there.
#ifndef NDEBUG
void abort_on_violation(LockRank held, LockRank taken) {
  QVB_ERROR(kLogTarget, "Lock order violated: rank {} taken while holding rank {}",
            static_cast<int>(taken), static_cast<int>(held));
  std::abort();
}
#endif

std::atomic<LockOrderViolationHandler> violation_handler{nullptr};

}  // namespace

LockRankCheck::LockRankCheck(LockRank rank) : previous_(highest_held) {
#ifndef NDEBUG
  if (rank < previous_) {
    auto handler = violation_handler.load();
    (handler ? handler : abort_on_violation)(previous_, rank);
  }
#endif
  if (rank > highest_held) highest_held = rank;
}

LockRankCheck::~LockRankCheck() { highest_held = previous_; }

LockOrderViolationHandler set_lock_order_violation_handler(LockOrderViolationHandler handler) {
  return violation_handler.exchange(handler);
}

}  // namespace qvb_common::config::detail
