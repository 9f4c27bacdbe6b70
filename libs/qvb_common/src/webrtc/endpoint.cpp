#include "qvb_common/webrtc/endpoint.h"

#include <sodium.h>

#include <array>
#include <optional>

#include "qvb_common/json/json_writer.h"
#include "qvb_common/text/utf8.h"

namespace qvb_common::webrtc {
namespace {

constexpr std::array<std::string_view, 5> kTypeNames = {"Unspecified", "offer", "pranswer",
                                                         "answer", "rollback"};

IoError invalid_input(std::string_view t) { return IoError{IoErrorKind::InvalidInput, std::string(t), {}}; }

// Lines split at LF, a CR before the LF dropped; an empty rest after the last LF is no line.
template <class F>
void for_each_line(std::string_view sdp, F&& f) {
  while (!sdp.empty()) {
    const size_t lf = sdp.find('\n');
    std::string_view line = sdp.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (lf == std::string_view::npos) break;
    sdp.remove_prefix(lf + 1);
  }
}

bool is_candidate_line(std::string_view line) {
  return line.starts_with("a=candidate:") || line.starts_with("a=end-of-candidates");
}

bool valid_utf8(std::string_view bytes) { return qvb_common::text::to_utf8_lossy(bytes) == bytes; }

}  // namespace

std::string_view sdp_type_name(SdpType type) { return kTypeNames[static_cast<size_t>(type)]; }

IoResult<std::string> encode_webrtc_endpoint(const SessionDescription& desc, bool relay_only,
                                             CandidateLines candidates) {
  std::string sdp;
  sdp.reserve(desc.sdp.size() + 64);
  for_each_line(desc.sdp, [&](std::string_view line) {
    if (candidates == CandidateLines::Strip && is_candidate_line(line)) return;
    sdp.append(line);
    sdp.append("\r\n");
  });

  std::string json;
  json::ObjectWriter w = json::write_json_object_begin(json);
  if (!relay_only) json::write_json_field_string(w, "ice_policy", "all");
  json::write_json_field_string(w, "sdp", sdp);
  json::write_json_field_string(w, "type", sdp_type_name(desc.type));
  json::write_json_object_end(w);

  const size_t b64_len = sodium_base64_encoded_len(json.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(kEndpointPrefix);
  const size_t head = out.size();
  out.resize(head + b64_len);
  sodium_bin2base64(out.data() + head, b64_len, reinterpret_cast<const unsigned char*>(json.data()),
                    json.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

IoResult<std::string> decode_webrtc_endpoint(std::string_view endpoint) {
  if (endpoint.size() < kEndpointPrefix.size() || !endpoint.starts_with(kEndpointPrefix))
    return fail(invalid_input(text::kInvalidEndpoint));
  const std::string_view b64 = endpoint.substr(kEndpointPrefix.size());
  if (b64.empty()) return std::string();
  std::string bytes(b64.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(),
                        b64.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size())
    return fail(invalid_input(text::kBadBase64));
  bytes.resize(len);
  if (!valid_utf8(bytes)) return fail(invalid_input(text::kBadUtf8));
  return bytes;
}

json::JsonResult<SessionDescription> read_session_description(std::string_view json_text) {
  using namespace json;
  JsonTextReader r(json_text);
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(json::text::kEofValue));
  if (c != '{') return fail(r.peek_invalid_type("struct RTCSessionDescription"));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  std::optional<SdpType> type;
  std::optional<std::string> sdp;
  bool first = true;
  while (true) {
    auto key = r.next_key(first);
    if (!key) return fail(key.error());
    if (!*key) break;
    if (**key == "type") {
      if (type) return fail(r.fix_position(duplicate_field("type")));
      auto v = read_json_field_string(r);
      if (!v) return fail(v.error());
      size_t i = 0;
      while (i < kTypeNames.size() && kTypeNames[i] != *v) ++i;
      if (i == kTypeNames.size())
        return fail(r.fix_position(unknown_variant(*v, kTypeNames)));
      type = static_cast<SdpType>(i);
    } else if (**key == "sdp") {
      if (sdp) return fail(r.fix_position(duplicate_field("sdp")));
      auto v = read_json_field_string(r);
      if (!v) return fail(v.error());
      sdp = std::move(*v);
    } else {
      if (auto e = r.object_colon(); !e) return fail(e.error());
      if (auto e = r.skip_value(); !e) return fail(e.error());
    }
  }
  if (auto e = r.end_object(); !e) return fail(e.error());
  r.leave_nesting();
  if (!type) return fail(r.fix_position(missing_field("type")));
  if (!sdp) return fail(r.fix_position(missing_field("sdp")));
  if (r.peek_ws() >= 0) return fail(r.peek_error(json::text::kTrailingCharacters));
  return SessionDescription{*type, std::move(*sdp)};
}

Result<std::string> sdp_fingerprint(std::string_view sdp) {
  struct Attr {
    std::string_view name;
    std::optional<std::string_view> value;
  };
  struct Media {
    std::string_view type;
    std::vector<Attr> attrs;
  };
  std::vector<Attr> session;
  std::vector<Media> media;
  std::optional<std::string> error;
  size_t line_no = 0;
  for_each_line(sdp, [&](std::string_view line) {
    ++line_no;
    if (error) return;
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      error = "SdpInvalidSyntax(" + std::string(line) + ")";
      return;
    }
    if (line_no == 1 && line[0] != 'v') {
      error = "SdpInvalidSyntax(" + std::string(line) + ")";
      return;
    }
    const std::string_view body = line.substr(2);
    if (line[0] == 'm') {
      media.push_back({body.substr(0, body.find(' ')), {}});
    } else if (line[0] == 'a') {
      const size_t colon = body.find(':');
      Attr a{body.substr(0, colon), std::nullopt};
      if (colon != std::string_view::npos) a.value = body.substr(colon + 1);
      (media.empty() ? session : media.back().attrs).push_back(a);
    }
  });
  if (error) return fail(*error);
  if (line_no == 0) return fail(std::string("SdpEmpty"));
  for (const Attr& a : session) {
    if (a.name != "fingerprint") continue;
    if (a.value) return std::string(*a.value);
    break;
  }
  for (const Media& m : media) {
    if (m.type != "application") continue;
    for (const Attr& a : m.attrs) {
      if (a.name != "fingerprint") continue;
      if (a.value) return std::string(*a.value);
      break;
    }
  }
  return fail(std::string(text::kNoFingerprint));
}

}  // namespace qvb_common::webrtc
