// The manifest reads the product's settings files, which the product and the user write too.
// Any text answers whether it holds the keys, without a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<const char*> keys = {"custom-rendezvous-server", "key", "api-server"};
  const bool in_options = launcher::settings_text_holds_any_key(text, "options", keys);
  // A table named "options" is itself a key of the top level, so asking for it there finds it.
  if (in_options && !launcher::settings_text_holds_any_key(text, nullptr, {"options"})) __builtin_trap();
  // Text that is not UTF-8 is never read as settings.
  if (in_options && text.find('\xff') != std::string::npos) __builtin_trap();
  return 0;
}
