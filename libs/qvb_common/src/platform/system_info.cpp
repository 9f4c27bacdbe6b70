#include "qvb_common/platform/system_info.h"

#include <mutex>

#include "qvb_common/platform/linux_system_info.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::platform {
namespace {

struct Current {
  std::mutex mutex;
  std::shared_ptr<SystemInfo> info = std::make_shared<LinuxSystemInfo>();
};

Current& current() {
  static Current c;
  return c;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] { set_system_info(std::make_shared<LinuxSystemInfo>()); }};
#endif

}  // namespace

std::shared_ptr<SystemInfo> system_info() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  return c.info;
}

std::shared_ptr<SystemInfo> set_system_info(std::shared_ptr<SystemInfo> info) {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  std::swap(c.info, info);
  return info;
}

}  // namespace qvb_common::platform
