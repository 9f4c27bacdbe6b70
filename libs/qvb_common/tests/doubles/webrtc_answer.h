#pragma once
// Completes a loopback session between two local WebRTC transports: tests and benchmarks play
// both sides, which this system never does (it offers only in answer to a peer that offered).
#include <string_view>

#include "qvb_common/io_error.h"
#include "qvb_common/webrtc/transport.h"

namespace qvb_common::webrtc {

inline constexpr std::string_view kNotOffering = "WebRTC answer given to a session that made no offer";

// Gives the offering session the answering one's endpoint text.
IoResult<void> webrtc_apply_answer(const WebRtcTransport& transport, std::string_view answer_endpoint);

}  // namespace qvb_common::webrtc
