// The service reads /proc/<pid>/stat, status and cmdline of processes it does not control (a
// process names itself, and the name sits inside the stat line). Any text gives a value or
// nothing, and the command line splits into exactly the pieces its zero bytes mark.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace platform = libkestrine::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (platform::parse_proc_stat_start_time(text) && text.find(')') == std::string_view::npos) __builtin_trap();
  if (platform::parse_proc_status_uid(text) && text.find("Uid:") == std::string_view::npos) __builtin_trap();

  const auto args = platform::split_proc_cmdline(text);
  const auto zeros = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
  const std::size_t pieces = text.empty() ? 0 : zeros + (text.back() == '\0' ? 0 : 1);
  if (args.size() != pieces) __builtin_trap();
  std::size_t total = 0;
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) __builtin_trap();
    total += arg.size();
  }
  if (total + zeros != size) __builtin_trap();
  return 0;
}
