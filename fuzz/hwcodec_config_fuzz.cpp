// Feeds arbitrary bytes to the hardware-codec configuration reader. A configuration that reads
// must read back from both of its JSON layouts, and its file document must be TOML holding the
// pretty layout exactly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <toml++/toml.h>

#include "pixmill/common/hwcodec_config.h"

using namespace pixmill::common::hwcodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = read_hwcodec_config(text);
  if (!config) return 0;
  if (read_hwcodec_config(hwcodec_config_to_json(*config)) != config) std::abort();
  const auto pretty = hwcodec_config_to_pretty_json(*config);
  if (read_hwcodec_config(pretty) != config) std::abort();
  auto document = hwcodec_file_document(pretty);
  if (!document) std::abort();
  try {
    auto table = toml::parse(*document);
    if (table["config"].value<std::string>() != pretty) std::abort();
  } catch (const toml::parse_error&) {
    std::abort();
  }
  return 0;
}
