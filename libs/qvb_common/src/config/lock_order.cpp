#include "qvb_common/config/lock_order.h"

#include <atomic>
#include <cstdlib>

#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"

namespace qvb_common::config::detail {
namespace {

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

void report_lock_order_violation(LockRank held, LockRank taken) {
#ifndef NDEBUG
  auto handler = violation_handler.load();
  (handler ? handler : abort_on_violation)(held, taken);
#else
  (void)held;
  (void)taken;
#endif
}

LockOrderViolationHandler set_lock_order_violation_handler(LockOrderViolationHandler handler) {
  return violation_handler.exchange(handler);
}

}  // namespace qvb_common::config::detail
