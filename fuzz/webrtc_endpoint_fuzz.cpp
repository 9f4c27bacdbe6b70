// "webrtc://" endpoint texts come from peers: decode, read the description, take the
// fingerprint, and check that what reads also writes back to the same description type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qvb_common/webrtc/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvb_common::webrtc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = decode_webrtc_endpoint(text);
  if (!json) return 0;
  auto desc = read_session_description(*json);
  if (!desc) return 0;
  (void)sdp_fingerprint(desc->sdp);
  auto again = encode_webrtc_endpoint(*desc, false);
  if (!again) std::abort();
  auto back = read_session_description(*decode_webrtc_endpoint(*again));
  if (!back || back->type != desc->type) std::abort();
  return 0;
}
