// Versions are compared with what update sites and bundles name. A text parses only when it
// prints back unchanged from its parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto version = launcher::parse_semantic_version(text);
  if (!version) return 0;
  std::string printed =
      std::to_string(version->major) + "." + std::to_string(version->minor) + "." + std::to_string(version->patch);
  if (!version->pre_release.empty()) printed += "-" + version->pre_release;
  if (!version->build.empty()) printed += "+" + version->build;
  if (printed != text) __builtin_trap();
  return 0;
}
