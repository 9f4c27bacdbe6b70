// launcher.conf is placed by whoever deploys the launcher. Any text gives settings or an error
// naming the line and key; an error never repeats a value (the shared password may be among them).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto settings = launcher::parse_settings(text, launcher::LauncherSettings{});
  if (!settings) {
    // The error names a line and at most its key: nothing from the right of a "=" (the text for a
    // missing one quotes the sign itself).
    constexpr std::string_view kQuotedSign = "“=”";
    std::string error = settings.error();
    for (auto at = error.find(kQuotedSign); at != std::string::npos; at = error.find(kQuotedSign))
      error.erase(at, kQuotedSign.size());
    if (error.empty() || error.find('=') != std::string::npos) __builtin_trap();
    return 0;
  }
  if (!settings->shared_password.empty() && settings->shared_password.size() != 16) __builtin_trap();
  if (!settings->server_key.empty() && settings->server_key.size() != 44) __builtin_trap();
  if (!settings->update_public_key.empty() && settings->update_public_key.size() != 64) __builtin_trap();
  return 0;
}
