// Feeds arbitrary bytes to the readers of the trusted-device grants and of the legacy device
// list. Grants that read must write back to a text that reads to the same grants.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trusted_devices/grants_json.h"

using namespace libkestrine::trusted_devices;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto grants = read_grants_json(text)) {
    if (read_grants_json(write_grants_json(*grants)) != grants) std::abort();
  }
  (void)read_legacy_devices_json(text);
  return 0;
}
