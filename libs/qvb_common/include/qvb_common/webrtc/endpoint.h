#pragma once
// "webrtc://" endpoint texts: one side's session description as a single printable token,
// base64 of a compact JSON object {"ice_policy"?,"sdp","type"}.
#include <string>
#include <string_view>

#include "qvb_common/io_error.h"
#include "qvb_common/json/json_reader.h"
#include "qvb_common/result.h"

namespace qvb_common::webrtc {

inline constexpr std::string_view kEndpointPrefix = "webrtc://";

namespace text {
inline constexpr std::string_view kInvalidEndpoint = "Invalid WebRTC endpoint format";
inline constexpr std::string_view kBadBase64 = "Failed to decode Base64 SDP";
inline constexpr std::string_view kBadUtf8 = "Failed to convert decoded bytes to UTF-8";
inline constexpr std::string_view kNoFingerprint = "SDP fingerprint attribute not found";
}  // namespace text

// Numbered 0..4 in this order, as the stack numbers them.
enum class SdpType { Unspecified, Offer, Pranswer, Answer, Rollback };
std::string_view sdp_type_name(SdpType type);

struct SessionDescription {
  SdpType type = SdpType::Unspecified;
  std::string sdp;
  bool operator==(const SessionDescription&) const = default;
};

// Candidate lines are normally stripped. A session's own endpoint keeps them, because the
// texts are all that two sides exchange and ICE cannot start without any candidate.
enum class CandidateLines { Strip, Keep };

IoResult<std::string> encode_webrtc_endpoint(const SessionDescription& desc, bool relay_only,
                                             CandidateLines candidates = CandidateLines::Strip);

// The JSON text carried by an endpoint text (UTF-8 checked, not parsed); empty for "webrtc://".
IoResult<std::string> decode_webrtc_endpoint(std::string_view endpoint);

// Reads {"type":..,"sdp":..} in any order, other members ignored.
json::JsonResult<SessionDescription> read_session_description(std::string_view json_text);

// The DTLS certificate fingerprint ("sha-256 AB:CD:..."), taken verbatim.
Result<std::string> sdp_fingerprint(std::string_view sdp);

}  // namespace qvb_common::webrtc
