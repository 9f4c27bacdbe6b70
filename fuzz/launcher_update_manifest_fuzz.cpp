// The update envelope comes from the network; only a valid signature may make it a release.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // A key whose secret half nobody has: nothing the fuzzer writes can verify.
  constexpr std::string_view kKey = "c40553e222ba2572155b886efb8f6b4045418feb6c736e96f43230a32e294f9b";
  if (launcher::update::verify_manifest(body, kKey)) std::abort();
  return 0;
}
