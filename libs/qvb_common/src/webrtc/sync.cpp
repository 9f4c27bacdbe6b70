#include "qvb_common/webrtc/transport.h"

namespace qvb_common::webrtc {

std::string_view peer_state_name(PeerState s) {
  switch (s) {
    case PeerState::New: return "new";
    case PeerState::Connecting: return "connecting";
    case PeerState::Connected: return "connected";
    case PeerState::Disconnected: return "disconnected";
    case PeerState::Failed: return "failed";
    case PeerState::Closed: return "closed";
    case PeerState::Unspecified: break;
  }
  return "Unspecified";
}

OpenStateChannel::Writer::~Writer() { channel->writer_gone(); }

std::shared_ptr<OpenStateChannel> OpenStateChannel::make() { return std::make_shared<OpenStateChannel>(); }

std::shared_ptr<OpenStateChannel::Writer> OpenStateChannel::writer() {
  {
    std::lock_guard l(mutex_);
    ++writers_;
  }
  auto w = std::make_shared<Writer>();
  w->channel = shared_from_this();
  return w;
}

void OpenStateChannel::set(const std::shared_ptr<Writer>& writer, WebRtcOpenState value) {
  if (!writer) return;
  std::lock_guard l(mutex_);
  // A channel that opens late (its event raced the peer's failure) must not revive the session.
  if (value_.kind == WebRtcOpenState::Kind::Closed && value.kind != WebRtcOpenState::Kind::Closed) return;
  value_ = std::move(value);
  ++version_;
  cv_.notify_all();
}

std::pair<WebRtcOpenState, uint64_t> OpenStateChannel::current() {
  std::lock_guard l(mutex_);
  return {value_, version_};
}

std::optional<bool> OpenStateChannel::wait_change(uint64_t seen, Deadline deadline) {
  std::unique_lock l(mutex_);
  const auto ready = [&] { return version_ != seen || writers_ == 0; };
  if (deadline) {
    if (!cv_.wait_until(l, *deadline, ready)) return false;
  } else {
    cv_.wait(l, ready);
  }
  if (version_ != seen) return true;
  return std::nullopt;
}

void OpenStateChannel::writer_gone() {
  std::lock_guard l(mutex_);
  --writers_;
  cv_.notify_all();
}

void SendGate::Permit::release() {
  if (!gate_) return;
  {
    std::lock_guard l(gate_->mutex_);
    ++gate_->permits_;
  }
  gate_->cv_.notify_one();
  gate_.reset();
}

SendGate::Outcome SendGate::acquire(const std::shared_ptr<SendGate>& gate, Deadline deadline, Permit& out) {
  std::unique_lock l(gate->mutex_);
  const auto ready = [&] { return gate->permits_ > 0; };
  if (deadline) {
    if (!gate->cv_.wait_until(l, *deadline, ready)) return Outcome::TimedOut;
  } else {
    gate->cv_.wait(l, ready);
  }
  --gate->permits_;
  l.unlock();
  out = Permit(gate);
  return Outcome::Acquired;
}

int SendGate::available() {
  std::lock_guard l(mutex_);
  return permits_;
}

}  // namespace qvb_common::webrtc
