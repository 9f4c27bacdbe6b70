// The launcher's state file is read at every start; damage must give nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto state = launcher::parse_state(std::string(reinterpret_cast<const char*>(data), size));
  if (state) (void)launcher::state_json(*state);
  return 0;
}
