#include "platform/console.h"

#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "qvb_common/testing/reset_hooks.h"

namespace libkestrine::platform {

namespace {

std::mutex& device_mutex() {
  static std::mutex m;
  return m;
}

std::string& device_path() {
  static std::string path = kConsoleDevice;
  return path;
}

#ifdef KESTRINE_TEST_HOOKS
qvb_common::testing::ResetHook reset_device{[] { set_console_device(kConsoleDevice); }};
#endif

}  // namespace

std::optional<std::uint32_t> console_owner_uid() {
  std::string path;
  {
    std::lock_guard lock(device_mutex());
    path = device_path();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_uid);
}

std::string set_console_device(std::string path) {
  std::lock_guard lock(device_mutex());
  return std::exchange(device_path(), std::move(path));
}

}  // namespace libkestrine::platform
