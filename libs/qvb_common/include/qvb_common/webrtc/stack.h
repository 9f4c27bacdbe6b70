#pragma once
// The small interface the transport needs of a WebRTC stack: peer connections with data
// channels only, the offer/answer calls, a raw (whole-message) read and write on a channel,
// and the handlers the stack calls on its own threads. The GStreamer stack implements it for
// real; tests use an in-memory one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qvb_common/result.h"
#include "qvb_common/webrtc/endpoint.h"
#include "qvb_common/webrtc/ice_servers.h"

namespace qvb_common::webrtc {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: no deadline

// Errors of the stack are its own texts.
template <class T>
using StackResult = Result<T, std::string>;

enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed, Unspecified };
std::string_view peer_state_name(PeerState s);

// A data channel used directly, below the stack's event layer.
class RawChannel {
 public:
  virtual ~RawChannel() = default;
  // One whole data-channel message into buf: its length, 0 when the channel was reset or ended,
  // nullopt when the deadline passed first (nothing consumed).
  virtual StackResult<std::optional<size_t>> read(std::span<uint8_t> buf, Deadline deadline) = 0;
  // One binary data-channel message: true once handed to the channel, false when the deadline
  // passed first.
  virtual StackResult<bool> write(std::span<const uint8_t> bytes, Deadline deadline) = 0;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual bool ordered() const = 0;
  virtual std::optional<int> max_retransmits() const = 0;
  virtual std::optional<int> max_packet_lifetime() const = 0;
  // Called on a stack thread when the channel opens (at once if already open).
  virtual void on_open(std::function<void()> handler) = 0;
  virtual StackResult<void> close() = 0;
  // Fails while the channel is not open.
  virtual StackResult<std::shared_ptr<RawChannel>> raw() = 0;
};

struct PeerConfig {
  std::vector<IceServer> ice_servers;
  bool relay_only = false;
  bool congestion_control_disabled = false;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  // "candidate:..." texts; nullopt at the end of gathering.
  virtual void on_ice_candidate(std::function<void(std::optional<std::string>)> handler) = 0;
  virtual void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;
  virtual void on_state(std::function<void(PeerState)> handler) = 0;

  virtual StackResult<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label) = 0;
  virtual StackResult<SessionDescription> create_offer() = 0;
  virtual StackResult<SessionDescription> create_answer() = 0;
  virtual StackResult<void> set_local_description(const SessionDescription& desc) = 0;
  virtual StackResult<void> set_remote_description(const SessionDescription& desc) = 0;
  // The local description with the candidates gathered until gathering ended or the deadline.
  virtual StackResult<SessionDescription> local_description_with_candidates(Deadline deadline) = 0;
  // Closes the connection; the state handler then sees Closed.
  virtual StackResult<void> close() = 0;
};

class WebRtcStack {
 public:
  virtual ~WebRtcStack() = default;
  virtual StackResult<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfig& config) = 0;
};

// The GStreamer stack (webrtcbin).
std::shared_ptr<WebRtcStack> make_gst_webrtc_stack();

// Extra local addresses for ICE gathering; the stack then gathers on these only. Loopback is
// never gathered otherwise, so tests and loopback benchmarks add "127.0.0.1".
void set_gst_ice_local_addresses(std::vector<std::string> addresses);

}  // namespace qvb_common::webrtc
