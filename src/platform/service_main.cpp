#include "platform/service_main.h"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "common/custom_client.h"
#include "ipc/server.h"
#include "platform/main_queue.h"
#include "qvb_common/log.h"
#include "qvb_common/log/init_logger.h"
#include "qvb_common/text/utf8.h"
#include "updater/scheduler.h"

namespace libkestrine::platform {

namespace {

void load_custom_client(const ServiceSetup& setup) {
  if (setup.custom_client_verify_key.empty()) {
    common::load_custom_client_config();
    return;
  }
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) common::load_custom_client_config(executable, setup.custom_client_verify_key);
}

void* update_thread_main(void*) {
  updater::run_update_scheduler();
  return nullptr;
}

}  // namespace

std::string current_username() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return "unknown";
  }
  std::string name = found->pw_name;
  if (name.empty() || !qvb_common::text::is_valid_utf8(name)) return "unknown";
  return name;
}

void start_service_mode() {
  if (qvb_common::log::logger(kPlatformTarget)->should_log(spdlog::level::info)) {
    QVB_INFO(kPlatformTarget, "Username: {}", current_username());
  }

  pthread_t thread{};
  if (const int error = ::pthread_create(&thread, nullptr, update_thread_main, nullptr); error != 0) {
    QVB_ERROR(updater::kUpdaterTarget, "[root-update] Failed to start scheduler thread: {}",
              std::error_code(error, std::generic_category()).message());
  } else {
    // Linux keeps 15 characters of a thread name.
    ::pthread_setname_np(thread, std::string(kUpdateThreadName.substr(0, 15)).c_str());
    ::pthread_detach(thread);
  }

  // The main thread runs the IPC runtime from here on and never pumps the main queue.
  MainQueue::main().mark_unpumped();
  const auto error = ipc::start_ipc_server("_service");
  QVB_ERROR(kPlatformTarget, "Failed to start ipc_service: {}", error.text);
}

int service_main(int argc, char** argv, const ServiceSetup& setup) {
  std::vector<std::string> args(argv, argv + argc);
  // First, so that a custom application name already holds for job files, paths and sockets.
  load_custom_client(setup);

  if (args.size() > 1 && args[1] == kWritePlistsSwitch) {
    if (auto written = write_plists(setup.launchd); !written) {
      std::cerr << "Failed to write plists: " << written.error() << "\n";
      return 1;
    }
    return 0;
  }

  auto logger = qvb_common::log::init_logger(kServiceProcessName, false);
  common::warn_if_clear_preset_password();
  start_service_mode();
  if (logger) logger->flush();
  return 0;
}

}  // namespace libkestrine::platform
