// Session set-up, the session cache and the peer-connection callbacks.
#include <condition_variable>
#include <future>

#include "qvb_common/config/options.h"
#include "qvb_common/json/json_writer.h"
#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/webrtc/transport.h"

namespace qvb_common::webrtc {
namespace {

constexpr const char* kTarget = "qvb_common::webrtc";
// How long a set-up waits for ICE gathering before it writes its endpoint with what it has.
constexpr auto kGatherWait = std::chrono::seconds(5);

IoError other(std::string t) { return IoError{IoErrorKind::Other, std::move(t), {}}; }

struct SessionCache {
  std::mutex mutex;
  std::unordered_map<std::string, WebRtcTransport> map;
};

SessionCache& cache() {
  static SessionCache c;
  return c;
}

struct StackSlot {
  std::mutex mutex;
  std::shared_ptr<WebRtcStack> stack;
};
StackSlot& stack_slot() {
  static StackSlot s;
  return s;
}

std::atomic<bool> g_congestion_control_disabled{false};

#ifdef KESTRINE_TEST_HOOKS
qvb_common::testing::ResetHook reset_session_state{[] {
  std::unordered_map<std::string, WebRtcTransport> old;
  {
    std::lock_guard lock(cache().mutex);
    old.swap(cache().map);
  }
  std::lock_guard lock(stack_slot().mutex);
  stack_slot().stack.reset();
  g_congestion_control_disabled = false;
}};
#endif

// The sending end of the local candidate queue.
struct CandidateSender {
  std::shared_ptr<CandidateQueue> queue;
  explicit CandidateSender(std::shared_ptr<CandidateQueue> q) : queue(std::move(q)) {
    std::lock_guard l(queue->mutex);
    ++queue->senders;
  }
  ~CandidateSender() {
    std::lock_guard l(queue->mutex);
    --queue->senders;
  }
};

struct SenderHolder {
  std::mutex mutex;
  std::shared_ptr<CandidateSender> sender;
};

// Placeholder of an answering session until the peer's channel is accepted.
class PlaceholderChannel final : public DataChannel {
 public:
  std::string label() const override { return ""; }
  bool ordered() const override { return true; }
  std::optional<int> max_retransmits() const override { return std::nullopt; }
  std::optional<int> max_packet_lifetime() const override { return std::nullopt; }
  void on_open(std::function<void()>) override {}
  StackResult<void> close() override { return {}; }
  StackResult<std::shared_ptr<RawChannel>> raw() override {
    return fail(std::string("data channel is not opened yet"));
  }
};

bool reusable(const WebRtcTransport& t, bool relay_only) {
  return t.relay_only == relay_only && !t.shared->use.abandoned && !t.shared->disconnected->load() &&
         t.open_state->current().first.kind != WebRtcOpenState::Kind::Closed;
}

// ---- callbacks, each run as a task on the runtime ----

void on_local_ice_candidate(const std::shared_ptr<SenderHolder>& holder, std::optional<std::string> candidate) {
  std::shared_ptr<CandidateSender> sender;
  {
    std::lock_guard l(holder->mutex);
    if (!candidate) {
      holder->sender.reset();
      return;
    }
    sender = holder->sender;
  }
  if (!sender) return;
  std::string attr = *candidate;
  if (!attr.starts_with("candidate:")) attr = "candidate:" + attr;
  std::string text;
  json::ObjectWriter w = json::write_json_object_begin(text);
  json::write_json_field_string(w, "candidate", attr);
  json::write_json_field_string(w, "sdpMid", "");
  json::write_json_field_u32(w, "sdpMLineIndex", 0);
  json::write_json_field_opt_string(w, "usernameFragment", std::nullopt);
  json::write_json_object_end(w);
  std::lock_guard l(sender->queue->mutex);
  sender->queue->items.push_back(std::move(text));
}

void install_candidate_handler(PeerConnection& pc, std::shared_ptr<SenderHolder> holder) {
  pc.on_ice_candidate([holder](std::optional<std::string> c) {
    webrtc_post([holder, c = std::move(c)]() mutable { on_local_ice_candidate(holder, std::move(c)); });
  });
}

// Nothing else keeps a handle on a channel we turn down, so its open handler holds it until it
// opens and then lets go of it (the handler lives inside the channel).
void close_rejected_data_channel(const std::shared_ptr<DataChannel>& ch) {
  struct Held {
    std::mutex mutex;
    std::shared_ptr<DataChannel> channel;
  };
  auto held = std::make_shared<Held>();
  held->channel = ch;
  ch->on_open([held] {
    std::shared_ptr<DataChannel> c;
    {
      std::lock_guard l(held->mutex);
      c = std::move(held->channel);
    }
    if (!c) return;
    webrtc_post([c] {
      if (auto r = c->close(); !r) QVB_DEBUG(kTarget, "failed to close rejected data channel: {}", r.error());
    });
  });
}

void on_webrtc_peer_state(PeerState state, const std::shared_ptr<ChannelSlot>& slot,
                          const std::shared_ptr<OpenStateChannel::Writer>& writer,
                          const std::weak_ptr<PeerConnection>& weak_pc,
                          const std::shared_ptr<std::atomic<bool>>& disconnected) {
  const std::string_view name = peer_state_name(state);
  QVB_DEBUG(kTarget, "WebRTC session peer connection state: {}", name);
  if (state == PeerState::Disconnected) disconnected->store(true);
  if (state == PeerState::Connected) disconnected->store(false);
  if (state != PeerState::Failed && state != PeerState::Closed) return;
  writer->channel->set(writer, WebRtcOpenState{WebRtcOpenState::Kind::Closed, std::string(name)});
  QVB_DEBUG(kTarget, "WebRTC session closing due to {}", name);
  std::shared_ptr<DataChannel> ch;
  {
    std::lock_guard l(slot->mutex);
    ch = slot->channel;
  }
  if (ch) (void)ch->close();
  QVB_DEBUG(kTarget, "WebRTC session stream closed");
  auto pc = weak_pc.lock();
  if (!pc) return;
  pc->on_ice_candidate([](std::optional<std::string>) {});  // ignore_local_ice_candidate
  std::vector<std::string> removed;
  {
    std::lock_guard lock(cache().mutex);
    for (auto it = cache().map.begin(); it != cache().map.end();) {
      if (it->second.shared->peer.get() == pc.get()) {
        removed.push_back(it->first);
        it = cache().map.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& k : removed) QVB_DEBUG(kTarget, "WebRTC session removed key: {}", k);
}

void on_remote_data_channel(const std::shared_ptr<DataChannel>& ch, const std::shared_ptr<std::atomic<bool>>& accepted,
                            const std::shared_ptr<ChannelSlot>& slot,
                            const std::shared_ptr<OpenStateChannel::Writer>& writer) {
  const bool acceptable = ch->ordered() && !ch->max_retransmits() && !ch->max_packet_lifetime();
  if (!acceptable) {
    QVB_WARN(kTarget, "Rejecting WebRTC data channel {}: not ordered and fully reliable", ch->label());
    close_rejected_data_channel(ch);
    return;
  }
  if (accepted->exchange(true)) {
    QVB_WARN(kTarget, "Ignoring extra WebRTC data channel {}", ch->label());
    close_rejected_data_channel(ch);
    return;
  }
  QVB_DEBUG(kTarget, "Remote data channel {} ready", ch->label());
  {
    std::lock_guard l(slot->mutex);
    slot->channel = ch;
  }
  ch->on_open([writer] {
    webrtc_post([writer] { writer->channel->set(writer, WebRtcOpenState{WebRtcOpenState::Kind::Open, {}}); });
  });
}

// ---- abandonment ----

void close_abandoned_webrtc_peer(WebRtcTransport t) {
  webrtc_post([t = std::move(t)]() mutable {
    {
      std::lock_guard lock(cache().mutex);
      if (t.shared->use.users.load() > 0 || t.shared->use.claimed.load()) return;
      t.shared->use.abandoned = true;
    }
    if (auto r = t.shared->peer->close(); !r)
      QVB_DEBUG(kTarget, "WebRTC close of an abandoned peer failed: {}", r.error());
  });
}

// A set-up result that no caller received.
void discard_setup_result(WebRtcTransport t) {
  const uint64_t left = t.shared->use.users.fetch_sub(1) - 1;
  if (left == 0 && !t.shared->use.claimed.load()) close_abandoned_webrtc_peer(std::move(t));
}

IoError stack_error(std::string t) { return other(std::move(t)); }

// A new session whose local description is set; its endpoint text still waits for the
// candidates, which the caller's thread waits for, never a "webrtc-io" one.
struct Gathering {
  std::shared_ptr<PeerConnection> pc;
  WebRtcTransport transport;  // all but the local endpoint text
  std::string key;
  Clock::time_point until;
};

// What the task on the runtime hands over: a session ready for use (a reused one), or a new
// one that gathers its candidates.
struct SetupResult {
  std::optional<WebRtcTransport> ready;
  std::optional<Gathering> gathering;
};

// The set-up of a task whose caller is gone: a reused session is discarded, a new one closed.
void discard_setup(SetupResult r) {
  if (r.ready) discard_setup_result(std::move(*r.ready));
  if (r.gathering) close_webrtc_peer_later(r.gathering->pc);
}

IoResult<SetupResult> webrtc_setup_task(const std::string& endpoint, uint64_t timeout_ms, bool relay_only) {
  QVB_DEBUG(kTarget, "New webrtc stream (remote endpoint: {} bytes)", endpoint.size());

  std::optional<SessionDescription> remote;
  std::string remote_fp;
  if (!endpoint.empty()) {
    auto decoded = decode_webrtc_endpoint(endpoint);
    if (!decoded) return fail(decoded.error());
    if (!decoded->empty()) {
      auto desc = read_session_description(*decoded);
      if (!desc) return fail(IoError{IoErrorKind::InvalidData, desc.error().display(), {}});
      auto fp = sdp_fingerprint(desc->sdp);
      if (!fp) return fail(other(fp.error()));
      remote = std::move(*desc);
      remote_fp = std::move(*fp);
    }
  }

  if (remote) {
    std::lock_guard lock(cache().mutex);
    auto it = cache().map.find("answer:" + remote_fp);
    if (it != cache().map.end()) {
      if (reusable(it->second, relay_only)) {
        WebRtcTransport copy = it->second;
        copy.shared->use.users.fetch_add(1);
        QVB_DEBUG(kTarget, "Start webrtc with cached peer");
        return SetupResult{std::move(copy), std::nullopt};
      }
      QVB_DEBUG(kTarget, "Ignoring cached webrtc peer (relay_only {}, wanted {})", it->second.relay_only,
                relay_only);
    }
  }

  g_congestion_control_disabled = config::get_option("allow-webrtc-congestion-control") != "Y";
  PeerConfig config;
  config.ice_servers = parse_ice_servers(config::get_option("ice-servers"));
  config.relay_only = relay_only;
  config.congestion_control_disabled = webrtc_congestion_control_disabled();

  auto open = OpenStateChannel::make();
  auto queue = std::make_shared<CandidateQueue>();
  auto holder = std::make_shared<SenderHolder>();
  holder->sender = std::make_shared<CandidateSender>(queue);

  auto pc_r = webrtc_stack()->create_peer_connection(config);
  if (!pc_r) return fail(stack_error(pc_r.error()));
  std::shared_ptr<PeerConnection> pc = *pc_r;
  install_candidate_handler(*pc, holder);

  auto shared = std::make_shared<SessionShared>();
  shared->peer = pc;
  shared->candidates = queue;
  shared->offering = !remote;
  auto fail_closed = [&](std::string e) -> IoResult<SetupResult> {
    (void)pc->close();
    return fail(stack_error(std::move(e)));
  };

  if (!remote) {
    auto dc = pc->create_data_channel(std::string(kBootstrapLabel));
    if (!dc) return fail_closed(dc.error());
    auto w = open->writer();
    (*dc)->on_open([w] {
      webrtc_post([w] {
        QVB_DEBUG(kTarget, "Local data channel bootstrap open.");
        w->channel->set(w, WebRtcOpenState{WebRtcOpenState::Kind::Open, {}});
      });
    });
    shared->slot->channel = *dc;
  } else {
    shared->slot->channel = std::make_shared<PlaceholderChannel>();
    auto accepted = std::make_shared<std::atomic<bool>>(false);
    auto w = open->writer();
    auto slot = shared->slot;
    pc->on_data_channel([accepted, slot, w](std::shared_ptr<DataChannel> ch) {
      webrtc_post([ch = std::move(ch), accepted, slot, w] { on_remote_data_channel(ch, accepted, slot, w); });
    });
  }
  {
    auto w = open->writer();
    auto slot = shared->slot;
    std::weak_ptr<PeerConnection> weak = pc;
    auto disconnected = shared->disconnected;
    pc->on_state([w, slot, weak, disconnected](PeerState s) {
      webrtc_post([s, w, slot, weak, disconnected] { on_webrtc_peer_state(s, slot, w, weak, disconnected); });
    });
  }

  std::string fingerprint;
  std::string role;
  std::size_t endpoint_size = 0;
  if (!remote) {
    auto offer = pc->create_offer();
    if (!offer) return fail_closed(offer.error());
    auto ep = encode_webrtc_endpoint(*offer, relay_only);
    if (!ep) return fail_closed(ep.error().text);
    endpoint_size = ep->size();
    if (auto r = pc->set_local_description(*offer); !r) return fail_closed(r.error());
    QVB_DEBUG(kTarget, "local offer SDP built ({} bytes, endpoint {} bytes)", offer->sdp.size(), ep->size());
    auto fp = sdp_fingerprint(offer->sdp);
    if (!fp) return fail_closed(fp.error());
    fingerprint = *fp;
    QVB_DEBUG(kTarget, "Start webrtc with local key: {}", fingerprint);
    role = "offer";
  } else {
    if (auto r = pc->set_remote_description(*remote); !r) return fail_closed(r.error());
    auto answer = pc->create_answer();
    if (!answer) return fail_closed(answer.error());
    auto ep = encode_webrtc_endpoint(*answer, relay_only);
    if (!ep) return fail_closed(ep.error().text);
    endpoint_size = ep->size();
    if (auto r = pc->set_local_description(*answer); !r) return fail_closed(r.error());
    QVB_DEBUG(kTarget, "remote offer SDP received ({} bytes), local answer endpoint {} bytes", remote->sdp.size(),
              ep->size());
    fingerprint = remote_fp;
    QVB_DEBUG(kTarget, "Start webrtc with remote key: {}", fingerprint);
    role = "answer";
  }

  // The budget is that of the endpoint text itself; the candidates added below are not counted.
  if (endpoint_size > kEndpointUdpBudget)
    QVB_WARN(kTarget,
             "WebRTC endpoint is {} bytes, over the {} byte UDP budget; a peer reached over UDP may never receive it",
             endpoint_size, kEndpointUdpBudget);

  WebRtcTransport t;
  t.shared = shared;
  t.open_state = open;
  t.fingerprint = fingerprint;
  t.operation_timeout_ms = timeout_ms;
  t.relay_only = relay_only;
  Clock::duration wait = kGatherWait;
  if (timeout_ms > 0) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(timeout_ms));
  return SetupResult{std::nullopt, Gathering{pc, std::move(t), role + ":" + fingerprint, Clock::now() + wait}};
}

// The endpoint texts are the only thing the two sides exchange, so the session's own text
// carries the candidates gathered so far. Then the session is stored and handed out.
IoResult<WebRtcTransport> finish_setup(Gathering g) {
  auto fail_closed = [&g](std::string e) -> IoResult<WebRtcTransport> {
    (void)g.pc->close();
    return fail(stack_error(std::move(e)));
  };
  auto local = g.pc->local_description_with_candidates(g.until);
  if (!local) return fail_closed(local.error());
  auto local_ep = encode_webrtc_endpoint(*local, g.transport.relay_only, CandidateLines::Keep);
  if (!local_ep) return fail_closed(local_ep.error().text);
  WebRtcTransport t = std::move(g.transport);
  t.shared->local_endpoint = std::move(*local_ep);

  std::optional<WebRtcTransport> winner;
  {
    std::lock_guard lock(cache().mutex);
    auto it = cache().map.find(g.key);
    if (it != cache().map.end() && reusable(it->second, t.relay_only)) {
      winner = it->second;
      winner->shared->use.users.fetch_add(1);
    } else {
      cache().map.insert_or_assign(g.key, t);
      t.shared->use.users.fetch_add(1);
    }
  }
  if (winner) {
    close_webrtc_peer_later(g.pc);
    return std::move(*winner);
  }
  return t;
}

struct Handoff {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool receiver_gone = false;
  std::optional<IoResult<SetupResult>> result;
};

}  // namespace

std::shared_ptr<WebRtcStack> webrtc_stack() {
  std::lock_guard l(stack_slot().mutex);
  if (!stack_slot().stack) stack_slot().stack = make_gst_webrtc_stack();
  return stack_slot().stack;
}

void set_webrtc_stack(std::shared_ptr<WebRtcStack> stack) {
  std::lock_guard l(stack_slot().mutex);
  stack_slot().stack = std::move(stack);
}

bool webrtc_congestion_control_disabled() { return g_congestion_control_disabled.load(); }

std::unordered_map<std::string, WebRtcTransport> webrtc_session_cache_snapshot() {
  std::lock_guard lock(cache().mutex);
  return cache().map;
}

IoResult<WebRtcTransport> webrtc_connect(std::string_view endpoint, uint64_t timeout_ms, bool relay_only,
                                         Deadline give_up_at) {
  if (!webrtc_runtime_or_unavailable()) return fail(other(std::string(text::kRuntimeUnavailable)));
  auto h = std::make_shared<Handoff>();
  const bool posted = webrtc_post([h, e = std::string(endpoint), timeout_ms, relay_only] {
    IoResult<SetupResult> r;
    try {
      r = webrtc_setup_task(e, timeout_ms, relay_only);
    } catch (const std::exception& ex) {
      r = fail(other(std::string(text::kSetupTaskFailed) + ex.what()));
    }
    std::unique_lock l(h->mutex);
    if (h->receiver_gone) {
      l.unlock();
      if (r) discard_setup(std::move(*r));
      return;
    }
    h->result = std::move(r);
    h->done = true;
    h->cv.notify_all();
  });
  if (!posted) return fail(other(std::string(text::kRuntimeUnavailable)));

  std::unique_lock l(h->mutex);
  if (give_up_at) {
    if (!h->cv.wait_until(l, *give_up_at, [&] { return h->done; })) {
      h->receiver_gone = true;
      return fail(IoError{IoErrorKind::TimedOut, std::string(text::kSetupWaitTimeout), {}});
    }
  } else {
    h->cv.wait(l, [&] { return h->done; });
  }
  IoResult<SetupResult> r = std::move(*h->result);
  l.unlock();
  if (!r) return fail(r.error());
  std::optional<WebRtcTransport> ready = std::move(r->ready);
  if (r->gathering) {
    if (give_up_at) r->gathering->until = std::min(r->gathering->until, *give_up_at);
    auto finished = finish_setup(std::move(*r->gathering));
    if (!finished) return fail(finished.error());
    if (give_up_at && Clock::now() >= *give_up_at) {
      discard_setup_result(std::move(*finished));
      return fail(IoError{IoErrorKind::TimedOut, std::string(text::kSetupWaitTimeout), {}});
    }
    ready = std::move(*finished);
  }
  if (!ready) return fail(other(std::string(text::kHandoffEmpty)));
  WebRtcTransport t = std::move(*ready);
  t.shared->use.claimed.store(true);
  t.shared->use.users.fetch_sub(1);
  return t;
}

void webrtc_transport_drop(WebRtcTransport&& transport) {
  if (transport.shared) close_webrtc_peer_later(transport.shared->peer);
  transport = WebRtcTransport{};
}

}  // namespace qvb_common::webrtc
