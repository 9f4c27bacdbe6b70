#pragma once
// WebRTC streams: the session set-up behind a "webrtc://" endpoint text, the session cache that
// reuses a live session for the same remote offer, and the data-channel stream that cuts every
// message into fragments behind a one-byte header.
//
// All calls block their calling thread and may be made from any thread; the stack's work, the
// callbacks and the background closes run on the process-wide "webrtc-io" runtime.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "qvb_common/bytes.h"
#include "qvb_common/io_error.h"
#include "qvb_common/webrtc/stack.h"

namespace qvb_common::webrtc {

inline constexpr uint8_t FRAG_END = 0;
inline constexpr uint8_t FRAG_MORE = 1;
inline constexpr size_t kMaxFragmentPayload = 60000;
inline constexpr uint64_t kMaxMessageSize = 1073741823;  // 2^30 - 1
inline constexpr size_t kReadBufferSize = 262144;
inline constexpr size_t kReadOffer = 65536;
inline constexpr size_t kEndpointUdpBudget = 1024;
inline constexpr std::string_view kBootstrapLabel = "bootstrap";

namespace text {
inline constexpr std::string_view kRuntimeUnavailable = "WebRTC I/O runtime unavailable";
inline constexpr std::string_view kSetupTaskFailed = "WebRTC setup task failed: ";
inline constexpr std::string_view kHandoffEmpty = "WebRTC setup handoff was empty";
inline constexpr std::string_view kConnectionClosed = "WebRTC connection closed: ";
inline constexpr std::string_view kConnectTimeout = "WebRTC connect timeout";
inline constexpr std::string_view kGateTimeout = "WebRTC send gate timeout";
inline constexpr std::string_view kSendTimeout = "WebRTC send timeout";
inline constexpr std::string_view kOverflow = "Overflow";
inline constexpr std::string_view kReadError = "data channel read error: ";
inline constexpr std::string_view kFragMoreEmpty = "FRAG_MORE fragment carries no payload";
inline constexpr std::string_view kTooLarge = "WebRTC reassembled message exceeded maximum frame size";
inline constexpr std::string_view kOpenStateGone = "open state channel closed";
inline constexpr std::string_view kSetupWaitTimeout = "WebRTC setup timed out";
}  // namespace text

// ---- shared session objects -------------------------------------------------------------

struct WebRtcOpenState {
  enum class Kind { NotOpen, Open, Closed };
  Kind kind = Kind::NotOpen;
  std::string reason;  // Closed only
};

// A single-value channel: writers replace the value and wake every waiter; once every writer
// has gone, a wait for a change that never comes fails. Closed is final: only another Closed
// replaces it.
class OpenStateChannel : public std::enable_shared_from_this<OpenStateChannel> {
 public:
  // A writer's token; the channel counts live tokens.
  struct Writer {
    std::shared_ptr<OpenStateChannel> channel;
    ~Writer();
  };
  static std::shared_ptr<OpenStateChannel> make();
  std::shared_ptr<Writer> writer();
  void set(const std::shared_ptr<Writer>& writer, WebRtcOpenState value);
  // The value and its version, now.
  std::pair<WebRtcOpenState, uint64_t> current();
  // Waits for a version newer than `seen`: false when the deadline passed; nullopt when every
  // writer has gone.
  std::optional<bool> wait_change(uint64_t seen, Deadline deadline);

 private:
  void writer_gone();
  std::mutex mutex_;
  std::condition_variable cv_;
  WebRtcOpenState value_;
  uint64_t version_ = 0;
  int writers_ = 0;
};

// A counting semaphore.
class SendGate {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<SendGate> gate) : gate_(std::move(gate)) {}
    Permit(Permit&& o) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      release();
      gate_ = std::move(o.gate_);
      return *this;
    }
    ~Permit() { release(); }
    void release();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    std::shared_ptr<SendGate> gate_;
  };
  enum class Outcome { Acquired, TimedOut };
  explicit SendGate(int permits) : permits_(permits) {}
  static Outcome acquire(const std::shared_ptr<SendGate>& gate, Deadline deadline, Permit& out);
  int available();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int permits_;
};

struct ChannelSlot {
  std::mutex mutex;
  std::shared_ptr<DataChannel> channel;
};

struct SessionUse {
  std::atomic<uint64_t> users{0};
  std::atomic<bool> claimed{false};
  bool abandoned = false;  // under the session-cache lock
};

struct ReceiveState {
  BytesMut reassembly;
  BytesMut read_buffer;
};

// Every object here is reached from every copy of one session's transport.
struct SessionShared {
  std::shared_ptr<PeerConnection> peer;
  std::shared_ptr<ChannelSlot> slot = std::make_shared<ChannelSlot>();
  std::mutex raw_mutex;
  std::shared_ptr<RawChannel> raw;
  std::shared_ptr<SendGate> gate = std::make_shared<SendGate>(1);
  std::timed_mutex receive_mutex;
  ReceiveState receive;
  SessionUse use;
  std::string local_endpoint;
  std::atomic<uint64_t> received_bytes{0};
  std::shared_ptr<std::atomic<bool>> disconnected = std::make_shared<std::atomic<bool>>(false);
  uint64_t max_frame_size = kMaxMessageSize;
  std::atomic<bool> key_set{false};
  bool offering = false;
  // Receiving end of the local candidate queue; nothing reads it.
  std::mutex candidates_mutex;
  std::shared_ptr<struct CandidateQueue> candidates;
};

// The queue of local ICE candidate texts ({"candidate":..,"sdpMid":"",...}); closed when its
// last sender has gone.
struct CandidateQueue {
  std::mutex mutex;
  std::vector<std::string> items;
  int senders = 0;
  bool closed() {
    std::lock_guard l(mutex);
    return senders == 0;
  }
};

// One handle on a session. Copies share the session's objects; the open-state version seen is
// the copy's own.
struct WebRtcTransport {
  std::shared_ptr<SessionShared> shared;
  std::shared_ptr<OpenStateChannel> open_state;
  uint64_t open_version_seen = 0;
  std::string fingerprint;
  uint64_t operation_timeout_ms = 0;
  bool relay_only = false;

  const std::string& local_endpoint() const { return shared->local_endpoint; }
  uint64_t received_bytes() const { return shared->received_bytes.load(); }
  // Set by the stream layer after a key exchange; no cipher runs on WebRTC streams.
  void set_key_set(bool v) { shared->key_set.store(v); }
  bool key_set() const { return shared->key_set.load(); }
};

// ---- operations ---------------------------------------------------------------------------

// Opens (or reuses) a session for the endpoint text. `give_up_at` lets the caller stop
// waiting; the set-up then runs on and its result is dealt with as abandoned.
IoResult<WebRtcTransport> webrtc_connect(std::string_view endpoint, uint64_t timeout_ms, bool relay_only,
                                         Deadline give_up_at = std::nullopt);

IoResult<void> webrtc_stream_send(WebRtcTransport& transport, std::span<const uint8_t> message);
// A message, or nullopt at the end of the channel. `give_up_at` abandons the wait (kind timed
// out); fragments gathered so far stay for the next call.
IoResult<std::optional<BytesMut>> webrtc_stream_next(WebRtcTransport& transport,
                                                     Deadline give_up_at = std::nullopt);

// What the stream layer does when it drops a WebRTC stream: the session's peer connection is
// closed in the background, for every copy.
void webrtc_transport_drop(WebRtcTransport&& transport);

IoResult<void> wait_webrtc_open(WebRtcTransport& transport, Deadline deadline);
StackResult<std::shared_ptr<RawChannel>> webrtc_raw_channel(WebRtcTransport& transport);

// ---- runtime and teardown ------------------------------------------------------------------

class WebRtcRuntime;
// nullptr when the runtime could not be built (logged once, never retried).
WebRtcRuntime* webrtc_runtime_or_unavailable();
// Runs `task` on the runtime; false when the runtime is unavailable.
bool webrtc_post(std::function<void()> task);
void close_webrtc_peer_later(std::shared_ptr<PeerConnection> peer);
void close_webrtc_peer_holding_gate(std::shared_ptr<PeerConnection> peer, SendGate::Permit permit);

// ---- process-wide state --------------------------------------------------------------------

// The stack new sessions are built on (GStreamer unless replaced).
std::shared_ptr<WebRtcStack> webrtc_stack();
void set_webrtc_stack(std::shared_ptr<WebRtcStack> stack);

bool webrtc_congestion_control_disabled();

// Copies of the cached transports, by key ("offer:<fp>" / "answer:<fp>").
std::unordered_map<std::string, WebRtcTransport> webrtc_session_cache_snapshot();

#ifdef KESTRINE_TEST_HOOKS
namespace testing {
// The next build of the runtime fails with this error (until the state is reset).
void fail_webrtc_runtime_build(std::string error);
// How the runtime starts its threads (empty: std::thread), for a build that finds none.
void set_webrtc_thread_starter(std::function<std::thread(std::function<void()>)> starter);
}  // namespace testing
#endif

}  // namespace qvb_common::webrtc
