// A proxy's reply header is read from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qvb_common/proxy/http_response_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = qvb_common::proxy::parse_http_response_header(text);
  if (!r) (void)qvb_common::proxy::describe(r.error());
  return 0;
}
