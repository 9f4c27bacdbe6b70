// Small texts the service reads from files and peers: a uid and the user list printed by system
// tools, the pid in
// a pid file and a switch-sides UUID. Each either gives a value that prints back to an accepted
// text or nothing.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/fs.h"
#include "ipc/switch_sides.h"
#include "updater/gui_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto uid = libkestrine::updater::parse_uid_text(text)) {
    if (text.empty()) __builtin_trap();
    if (libkestrine::updater::parse_uid_text(std::to_string(*uid)) != uid) __builtin_trap();
  }

  for (const std::string& name : libkestrine::updater::logged_in_user_names(text)) {
    if (name.empty() || name.find_first_of(" \t\n") != std::string::npos) __builtin_trap();
  }

  if (const auto pid = libkestrine::ipc::parse_pid_file_text(text)) {
    if (*pid == 0) __builtin_trap();
    if (libkestrine::ipc::parse_pid_file_text(std::to_string(*pid)) != pid) __builtin_trap();
  }

  if (const auto uuid = libkestrine::ipc::parse_uuid(text)) {
    const std::string canonical = libkestrine::ipc::uuid_text(*uuid);
    if (canonical.size() != 36 || libkestrine::ipc::parse_uuid(canonical) != uuid) __builtin_trap();
    if (text.size() != 32 && text.size() != 36 && text.size() != 38 && text.size() != 45) __builtin_trap();
  }
  return 0;
}
