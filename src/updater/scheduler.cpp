#include "updater/scheduler.h"

#include "qvb_common/log.h"

namespace libkestrine::updater {

void run_update_scheduler() { QVB_INFO(kUpdaterTarget, "{}", kUpdatesNotChecked); }

}  // namespace libkestrine::updater
