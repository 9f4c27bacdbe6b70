// The data-channel stream: fragments behind a one-byte header, the send gate, reassembly.
#include <cstring>

#include "qvb_common/log.h"
#include "qvb_common/webrtc/transport.h"

namespace qvb_common::webrtc {
namespace {

constexpr const char* kTarget = "qvb_common::webrtc";
constexpr std::string_view kReceiveTimeout = "WebRTC receive timeout";

IoError err(IoErrorKind k, std::string t) { return IoError{k, std::move(t), {}}; }

Deadline after_ms(uint64_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

enum class SendFailure { None, TimedOut, Other };

// Writes every fragment; `partial` tells whether one had gone out when a write failed.
IoResult<void> send_webrtc_fragments(WebRtcTransport& t, std::span<const uint8_t> msg, bool& partial,
                                     Deadline deadline, bool& timed_out) {
  if (msg.size() > kMaxMessageSize) return fail(err(IoErrorKind::InvalidInput, std::string(text::kOverflow)));
  if (auto r = wait_webrtc_open(t, deadline); !r) {
    timed_out = r.error().kind == IoErrorKind::TimedOut;
    return fail(r.error());
  }
  auto raw = webrtc_raw_channel(t);
  if (!raw) return fail(err(IoErrorKind::Other, raw.error()));
  bool written = false;
  size_t offset = 0;
  std::vector<uint8_t> frag;
  while (true) {
    const size_t end = std::min(offset + kMaxFragmentPayload, msg.size());
    const bool more = offset + kMaxFragmentPayload < msg.size();
    frag.resize(1 + end - offset);
    frag[0] = more ? FRAG_MORE : FRAG_END;
    if (end > offset) std::memcpy(frag.data() + 1, msg.data() + offset, end - offset);
    auto w = (*raw)->write(frag, deadline);
    if (!w) {
      partial = written;
      return fail(err(IoErrorKind::Other, w.error()));
    }
    if (!*w) {
      timed_out = true;
      return fail(err(IoErrorKind::TimedOut, std::string(text::kSendTimeout)));
    }
    written = true;
    offset = end;
    if (!more) return {};
  }
}

}  // namespace

IoResult<void> wait_webrtc_open(WebRtcTransport& t, Deadline deadline) {
  while (true) {
    auto [state, version] = t.open_state->current();
    t.open_version_seen = version;
    if (state.kind == WebRtcOpenState::Kind::Open) return {};
    if (state.kind == WebRtcOpenState::Kind::Closed)
      return fail(err(IoErrorKind::Other, std::string(text::kConnectionClosed) + state.reason));
    auto changed = t.open_state->wait_change(version, deadline);
    if (!changed) return fail(err(IoErrorKind::Other, std::string(text::kOpenStateGone)));
    if (!*changed) return fail(err(IoErrorKind::TimedOut, std::string(text::kConnectTimeout)));
  }
}

StackResult<std::shared_ptr<RawChannel>> webrtc_raw_channel(WebRtcTransport& t) {
  SessionShared& s = *t.shared;
  {
    std::lock_guard l(s.raw_mutex);
    if (s.raw) return s.raw;
  }
  std::shared_ptr<DataChannel> ch;
  {
    std::lock_guard l(s.slot->mutex);
    ch = s.slot->channel;
  }
  if (!ch) return fail(std::string("no data channel"));
  auto raw = ch->raw();
  if (!raw) return fail(raw.error());
  std::lock_guard l(s.raw_mutex);
  if (!s.raw) s.raw = *raw;
  return s.raw;
}

IoResult<void> webrtc_stream_send(WebRtcTransport& t, std::span<const uint8_t> msg) {
  const uint64_t T = t.operation_timeout_ms;
  auto peer = t.shared->peer;
  SendGate::Permit permit;
  bool partial = false;
  bool timed_out = false;
  if (T == 0) {
    (void)SendGate::acquire(t.shared->gate, std::nullopt, permit);  // without a deadline it always acquires
    auto r = send_webrtc_fragments(t, msg, partial, std::nullopt, timed_out);
    if (!r && partial) close_webrtc_peer_holding_gate(peer, std::move(permit));
    return r;
  }
  if (auto r = wait_webrtc_open(t, after_ms(T)); !r) return fail(r.error());
  switch (SendGate::acquire(t.shared->gate, after_ms(T), permit)) {
    case SendGate::Outcome::TimedOut: return fail(err(IoErrorKind::TimedOut, std::string(text::kGateTimeout)));
    case SendGate::Outcome::Acquired: break;
  }
  auto r = send_webrtc_fragments(t, msg, partial, after_ms(T), timed_out);
  if (!r && timed_out) {
    close_webrtc_peer_holding_gate(peer, std::move(permit));
    return fail(err(IoErrorKind::TimedOut, std::string(text::kSendTimeout)));
  }
  if (!r && partial) close_webrtc_peer_holding_gate(peer, std::move(permit));
  return r;
}

IoResult<std::optional<BytesMut>> webrtc_stream_next(WebRtcTransport& t, Deadline give_up_at) {
  SessionShared& s = *t.shared;
  auto peer = s.peer;
  if (auto r = wait_webrtc_open(t, give_up_at); !r) {
    if (r.error().kind == IoErrorKind::TimedOut)
      return fail(err(IoErrorKind::TimedOut, std::string(kReceiveTimeout)));
    close_webrtc_peer_later(peer);
    return fail(err(IoErrorKind::Other, r.error().text));
  }
  auto raw = webrtc_raw_channel(t);
  if (!raw) {
    close_webrtc_peer_later(peer);
    return fail(err(IoErrorKind::Other, raw.error()));
  }
  std::unique_lock<std::timed_mutex> lock(s.receive_mutex, std::defer_lock);
  if (give_up_at) {
    if (!lock.try_lock_until(*give_up_at)) return fail(err(IoErrorKind::TimedOut, std::string(kReceiveTimeout)));
  } else {
    lock.lock();
  }
  ReceiveState& rs = s.receive;
  const auto fail_closing = [&](IoErrorKind k, std::string text) -> IoResult<std::optional<BytesMut>> {
    rs.reassembly = BytesMut();
    close_webrtc_peer_later(peer);
    return fail(err(k, std::move(text)));
  };
  while (true) {
    if (rs.read_buffer.size() < kReadOffer) {
      const size_t old = rs.read_buffer.size();
      rs.read_buffer.reserve(kReadBufferSize - old);
      std::memset(rs.read_buffer.spare().data(), 0, kReadBufferSize - old);
      rs.read_buffer.commit(kReadBufferSize - old);
    }
    auto n_r = (*raw)->read(std::span<uint8_t>(rs.read_buffer.data(), kReadOffer), give_up_at);
    if (!n_r) return fail_closing(IoErrorKind::Other, std::string(text::kReadError) + n_r.error());
    if (!*n_r) return fail(err(IoErrorKind::TimedOut, std::string(kReceiveTimeout)));
    const size_t n = **n_r;
    if (n == 0) {
      QVB_DEBUG(kTarget, "WebRTC data channel ended (reset or empty message)");
      rs.reassembly = BytesMut();
      close_webrtc_peer_later(peer);
      return std::optional<BytesMut>();
    }
    s.received_bytes.fetch_add(n);
    const uint8_t header = rs.read_buffer[0];
    if (header == FRAG_MORE && n == 1)
      return fail_closing(IoErrorKind::InvalidData, "WebRTC " + std::string(text::kFragMoreEmpty));
    if (header != FRAG_MORE && header != FRAG_END)
      return fail_closing(IoErrorKind::InvalidData, "WebRTC fragment header " + std::to_string(header) +
                                                        " is neither FRAG_END nor FRAG_MORE");
    if (rs.reassembly.size() + n - 1 > s.max_frame_size)
      return fail_closing(IoErrorKind::InvalidData, std::string(text::kTooLarge));
    const std::span<const uint8_t> payload(rs.read_buffer.data() + 1, n - 1);
    if (header == FRAG_MORE) {
      rs.reassembly.append(payload);
      continue;
    }
    if (rs.reassembly.empty()) {
      BytesMut msg = rs.read_buffer.split_to(n);
      msg.advance(1);
      return std::optional<BytesMut>(std::move(msg));
    }
    rs.reassembly.append(payload);
    BytesMut msg = std::move(rs.reassembly);
    rs.reassembly = BytesMut();
    return std::optional<BytesMut>(std::move(msg));
  }
}

}  // namespace qvb_common::webrtc
