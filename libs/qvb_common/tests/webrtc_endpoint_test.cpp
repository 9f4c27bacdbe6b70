#include <gtest/gtest.h>

#include <sodium.h>

#include "qvb_common/webrtc/endpoint.h"

using namespace qvb_common::webrtc;

namespace {

std::string b64(std::string_view s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string json_of(const std::string& endpoint) { return *decode_webrtc_endpoint(endpoint); }

TEST(WebRtcEndpoint, EncodingDropsCandidateLinesAndWritesCrLf) {
  struct Case {
    const char* name;
    std::string sdp;
    bool relay_only;
    SdpType type;
    std::string json;
  } cases[] = {
      {"candidates dropped, look-alike kept", "v=0\r\na=candidate:1 1 udp 1 1.2.3.4 5 typ host\r\na=candidateX\r\na=end-of-candidates\r\n",
       false, SdpType::Offer, R"({"ice_policy":"all","sdp":"v=0\r\na=candidateX\r\n","type":"offer"})"},
      {"LF only and missing final break", "v=0\ns=-\n\nt=0 0", true, SdpType::Answer,
       R"({"sdp":"v=0\r\ns=-\r\n\r\nt=0 0\r\n","type":"answer"})"},
      {"default type", "v=0\r\n", true, SdpType::Unspecified, R"({"sdp":"v=0\r\n","type":"Unspecified"})"},
      {"pranswer and rollback names", "", true, SdpType::Rollback, R"({"sdp":"","type":"rollback"})"},
  };
  for (const auto& c : cases) {
    auto ep = encode_webrtc_endpoint({c.type, c.sdp}, c.relay_only);
    ASSERT_TRUE(ep) << c.name;
    EXPECT_TRUE(ep->starts_with("webrtc://")) << c.name;
    EXPECT_EQ(json_of(*ep), c.json) << c.name;
  }
}

TEST(WebRtcEndpoint, OwnEndpointMayKeepCandidates) {
  auto ep = encode_webrtc_endpoint({SdpType::Offer, "v=0\na=candidate:1 x\na=end-of-candidates\n"}, true,
                                   CandidateLines::Keep);
  EXPECT_EQ(json_of(*ep), R"({"sdp":"v=0\r\na=candidate:1 x\r\na=end-of-candidates\r\n","type":"offer"})");
}

TEST(WebRtcEndpoint, DecodeRefusesBadTexts) {
  const std::string good = "webrtc://" + b64("{}");
  struct Case {
    std::string text;
    std::string error;  // empty: succeeds
    std::string value;
  } cases[] = {
      {"webrtc://", "", ""},
      {good, "", "{}"},
      {"webrtc:/", "Invalid WebRTC endpoint format", ""},
      {"WEBRTC://" + b64("{}"), "Invalid WebRTC endpoint format", ""},
      {"http://xx", "Invalid WebRTC endpoint format", ""},
      {"webrtc://e30", "Failed to decode Base64 SDP", ""},
      {"webrtc://e30=x", "Failed to decode Base64 SDP", ""},
      {"webrtc://e31=", "Failed to decode Base64 SDP", ""},  // unused bits set
      {"webrtc://" + b64("\xff\xfe"), "Failed to convert decoded bytes to UTF-8", ""},
  };
  for (const auto& c : cases) {
    auto r = decode_webrtc_endpoint(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text, c.error) << c.text;
      EXPECT_EQ(r.error().kind, qvb_common::IoErrorKind::InvalidInput);
    }
  }
}

TEST(WebRtcEndpoint, RoundTripsThroughTheReader) {
  SessionDescription d{SdpType::Pranswer, "v=0\r\ns=\"quoted\"\r\n"};
  auto ep = encode_webrtc_endpoint(d, false);
  auto back = read_session_description(json_of(*ep));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
}

TEST(WebRtcEndpoint, ReaderRules) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"sdp":"x","extra":[1,{"a":2}],"type":"answer","ice_policy":"relay"})", ""},
      {R"({"type":"offer"})", "missing field `sdp`"},
      {R"({"sdp":"x"})", "missing field `type`"},
      {R"({"sdp":"x","sdp":"y","type":"offer"})", "duplicate field `sdp`"},
      {R"({"sdp":"x","type":"Offer"})", "unknown variant `Offer`"},
      {R"([1])", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = read_session_description(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
    }
  }
}

TEST(WebRtcEndpoint, FingerprintLookup) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  struct Case {
    const char* name;
    std::string sdp;
    std::string want;  // "!" + error text for failures
  } cases[] = {
      {"session level, verbatim", head + "a=fingerprint:sha-256 AB:CD\r\nm=application 9 x\r\na=fingerprint:sha-1 00\r\n",
       "sha-256 AB:CD"},
      {"valueless session level falls to application", head + "a=fingerprint\r\nm=application 9 x\r\na=fingerprint:sha-256 EF\r\n",
       "sha-256 EF"},
      {"audio only", head + "m=audio 9 x\r\na=fingerprint:sha-256 11\r\n", "!SDP fingerprint attribute not found"},
      {"valueless in one application section, value in the next",
       head + "m=application 9 x\r\na=fingerprint\r\na=fingerprint:sha-1 22\r\nm=application 9 y\r\na=fingerprint:sha-1 33\r\n",
       "sha-1 33"},
  };
  for (const auto& c : cases) {
    auto r = sdp_fingerprint(c.sdp);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.want.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.want) << c.name;
    }
  }
  EXPECT_FALSE(sdp_fingerprint("not an sdp"));
}

}  // namespace
