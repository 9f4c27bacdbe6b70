#include "doubles/webrtc_answer.h"

#include <future>
#include <memory>
#include <string>

#include "qvb_common/webrtc/endpoint.h"

namespace qvb_common::webrtc {

IoResult<void> webrtc_apply_answer(const WebRtcTransport& transport, std::string_view answer_endpoint) {
  if (!transport.shared->offering) return fail(IoError{IoErrorKind::InvalidInput, std::string(kNotOffering), {}});
  auto decoded = decode_webrtc_endpoint(answer_endpoint);
  if (!decoded) return fail(decoded.error());
  auto desc = read_session_description(*decoded);
  if (!desc) return fail(IoError{IoErrorKind::InvalidData, desc.error().display(), {}});
  auto pc = transport.shared->peer;
  auto done = std::make_shared<std::promise<StackResult<void>>>();
  auto fut = done->get_future();
  if (!webrtc_post([pc, done, d = std::move(*desc)] { done->set_value(pc->set_remote_description(d)); }))
    return fail(IoError{IoErrorKind::Other, std::string(text::kRuntimeUnavailable), {}});
  auto r = fut.get();
  if (!r) return fail(IoError{IoErrorKind::Other, r.error(), {}});
  return {};
}

}  // namespace qvb_common::webrtc
