#pragma once
// The entry of the root daemon `service`. "service --write-plists" writes the launchd job files
// and exits; any other start runs the daemon: logger, update thread, and the protected
// "_service" IPC channel on the main thread until its listener cannot be set up.
#include <string>
#include <string_view>

#include "platform/launchd_jobs.h"

namespace libkestrine::platform {

inline constexpr std::string_view kWritePlistsSwitch = "--write-plists";
inline constexpr std::string_view kServiceProcessName = "service";
inline constexpr std::string_view kUpdateThreadName = "kestrine-auto-update";

// What a start depends on besides its arguments. The program passes the product's values;
// tests point the job folders elsewhere and sign custom.txt with a key of their own.
struct ServiceSetup {
  LaunchdLayout launchd;
  std::string custom_client_verify_key;  // empty: the built-in key
};

// Returns the process's exit status.
int service_main(int argc, char** argv, const ServiceSetup& setup = {});

// Logger started: user-name line, update thread, then the "_service" server until it fails.
void start_service_mode();

// The login name of the effective uid, or "unknown".
std::string current_username();

}  // namespace libkestrine::platform
