// The WebRTC stack on GStreamer's webrtcbin. Its signals arrive on GStreamer's own threads;
// the handlers installed by the transport only post work to the "webrtc-io" runtime.
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "qvb_common/webrtc/stack.h"

namespace qvb_common::webrtc {
namespace {

std::mutex g_addr_mutex;
std::vector<std::string> g_local_addresses;

// Messages waiting in the channel beyond this make writers wait.
constexpr guint64 kHighWater = 8u << 20;

std::string take_error(GError* e) {
  std::string t = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

// The handler's state lives as long as the connection: GStreamer may still emit while a
// wrapper goes away.
template <class F>
gulong connect_shared(gpointer instance, const char* signal, std::shared_ptr<F> state, GCallback cb) {
  auto* data = new std::shared_ptr<F>(std::move(state));
  return g_signal_connect_data(instance, signal, cb, data,
                               [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<F>*>(d); },
                               GConnectFlags(0));
}

// ---- data channel ----

struct ChanState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> inbox;
  bool ended = false;
  bool opened = false;
  std::function<void()> open_handler;
};

class GstRaw;

class GstChannel final : public DataChannel, public std::enable_shared_from_this<GstChannel> {
 public:
  explicit GstChannel(GstWebRTCDataChannel* ch) : ch_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch))) {
    using S = ChanState;
    handlers_.push_back(connect_shared(ch_, "on-open", state_, G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
                     auto& st = **static_cast<std::shared_ptr<S>*>(d);
                     std::function<void()> h;
                     {
                       std::lock_guard l(st.mutex);
                       st.opened = true;
                       h = st.open_handler;
                     }
                     if (h) h();
                   })));
    handlers_.push_back(connect_shared(ch_, "on-message-data", state_, G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* b, gpointer d) {
                     auto& st = **static_cast<std::shared_ptr<S>*>(d);
                     gsize n = 0;
                     const auto* p = b ? static_cast<const uint8_t*>(g_bytes_get_data(b, &n)) : nullptr;
                     std::lock_guard l(st.mutex);
                     st.inbox.emplace_back(p, p + n);
                     st.cv.notify_all();
                   })));
    handlers_.push_back(connect_shared(ch_, "on-message-string", state_, G_CALLBACK(+[](GstWebRTCDataChannel*, const gchar* s, gpointer d) {
                     auto& st = **static_cast<std::shared_ptr<S>*>(d);
                     std::string_view v = s ? s : "";
                     std::lock_guard l(st.mutex);
                     st.inbox.emplace_back(v.begin(), v.end());
                     st.cv.notify_all();
                   })));
    auto ended = G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
      auto& st = **static_cast<std::shared_ptr<S>*>(d);
      std::lock_guard l(st.mutex);
      st.ended = true;
      st.cv.notify_all();
    });
    handlers_.push_back(connect_shared(ch_, "on-close", state_, ended));
    GstWebRTCDataChannelState rs;
    g_object_get(ch_, "ready-state", &rs, nullptr);
    std::lock_guard l(state_->mutex);
    if (rs == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) state_->opened = true;
  }
  ~GstChannel() override {
    for (gulong id : handlers_) g_signal_handler_disconnect(ch_, id);
    gst_object_unref(ch_);
  }

  std::string label() const override {
    gchar* l = nullptr;
    g_object_get(ch_, "label", &l, nullptr);
    std::string s = l ? l : "";
    g_free(l);
    return s;
  }
  bool ordered() const override {
    gboolean o = TRUE;
    g_object_get(ch_, "ordered", &o, nullptr);
    return o;
  }
  std::optional<int> max_retransmits() const override { return int_prop("max-retransmits"); }
  std::optional<int> max_packet_lifetime() const override { return int_prop("max-packet-lifetime"); }
  void on_open(std::function<void()> handler) override {
    bool now;
    {
      std::lock_guard l(state_->mutex);
      state_->open_handler = handler;
      now = state_->opened;
    }
    if (now && handler) handler();
  }
  StackResult<void> close() override {
    gst_webrtc_data_channel_close(ch_);
    return {};
  }
  StackResult<std::shared_ptr<RawChannel>> raw() override;

  GstWebRTCDataChannel* ch_;
  std::shared_ptr<ChanState> state_ = std::make_shared<ChanState>();

 private:
  std::vector<gulong> handlers_;
  std::optional<int> int_prop(const char* name) const {
    gint v = -1;
    g_object_get(ch_, name, &v, nullptr);
    if (v < 0) return std::nullopt;
    return v;
  }
};

class GstRaw final : public RawChannel {
 public:
  explicit GstRaw(std::shared_ptr<GstChannel> ch) : ch_(std::move(ch)) {}
  StackResult<std::optional<size_t>> read(std::span<uint8_t> buf, Deadline deadline) override {
    ChanState& st = *ch_->state_;
    std::unique_lock l(st.mutex);
    const auto ready = [&] { return !st.inbox.empty() || st.ended; };
    if (deadline) {
      if (!st.cv.wait_until(l, *deadline, ready)) return std::optional<size_t>();
    } else {
      st.cv.wait(l, ready);
    }
    if (st.inbox.empty()) return std::optional<size_t>(0);
    std::vector<uint8_t> m = std::move(st.inbox.front());
    st.inbox.pop_front();
    if (m.size() > buf.size()) return fail(std::string("data channel message larger than the read buffer"));
    std::copy(m.begin(), m.end(), buf.begin());
    return std::optional<size_t>(m.size());
  }
  StackResult<bool> write(std::span<const uint8_t> bytes, Deadline deadline) override {
    while (true) {
      guint64 buffered = 0;
      g_object_get(ch_->ch_, "buffered-amount", &buffered, nullptr);
      if (buffered < kHighWater) break;
      // A channel that closes with data still queued never drains; without a deadline the
      // wait would never end.
      GstWebRTCDataChannelState rs;
      g_object_get(ch_->ch_, "ready-state", &rs, nullptr);
      if (rs != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return fail(std::string("data channel is not open"));
      if (deadline && Clock::now() >= *deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    GError* e = nullptr;
    const gboolean ok = gst_webrtc_data_channel_send_data_full(ch_->ch_, b, &e);
    g_bytes_unref(b);
    if (!ok) return fail(take_error(e));
    return true;
  }

 private:
  std::shared_ptr<GstChannel> ch_;
};

StackResult<std::shared_ptr<RawChannel>> GstChannel::raw() {
  GstWebRTCDataChannelState rs;
  g_object_get(ch_, "ready-state", &rs, nullptr);
  if (rs != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return fail(std::string("data channel is not open"));
  return std::shared_ptr<RawChannel>(std::make_shared<GstRaw>(shared_from_this()));
}

// ---- peer connection ----

struct PeerHooks {
  std::mutex mutex;
  std::condition_variable cv;
  std::function<void(std::optional<std::string>)> candidate;
  std::function<void(std::shared_ptr<DataChannel>)> channel;
  std::function<void(PeerState)> state;
  std::vector<std::string> gathered;
  bool gathering_done = false;
  bool closed_reported = false;
};

PeerState map_state(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerState::Closed;
  }
  return PeerState::Unspecified;
}

std::string percent(std::string_view s) {
  gchar* e = g_uri_escape_string(std::string(s).c_str(), nullptr, FALSE);
  std::string r = e;
  g_free(e);
  return r;
}

class GstPeer final : public PeerConnection {
 public:
  GstPeer(GstElement* pipeline, GstElement* webrtc) : pipeline_(pipeline), webrtc_(webrtc) {
    using H = PeerHooks;
    connect_shared(webrtc_, "on-ice-candidate", hooks_, G_CALLBACK(+[](GstElement*, guint, gchar* c, gpointer d) {
                     auto& h = **static_cast<std::shared_ptr<H>*>(d);
                     std::function<void(std::optional<std::string>)> f;
                     std::string cand = c ? c : "";
                     {
                       std::lock_guard l(h.mutex);
                       if (cand.empty()) return;
                       h.gathered.push_back(cand);
                       f = h.candidate;
                     }
                     if (f) f(cand);
                   }));
    connect_shared(webrtc_, "notify::ice-gathering-state", hooks_,
                   G_CALLBACK(+[](GstElement* el, GParamSpec*, gpointer d) {
                     auto& h = **static_cast<std::shared_ptr<H>*>(d);
                     GstWebRTCICEGatheringState s;
                     g_object_get(el, "ice-gathering-state", &s, nullptr);
                     if (s != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
                     std::function<void(std::optional<std::string>)> f;
                     {
                       std::lock_guard l(h.mutex);
                       if (h.gathering_done) return;
                       h.gathering_done = true;
                       f = h.candidate;
                       h.cv.notify_all();
                     }
                     if (f) f(std::nullopt);
                   }));
    connect_shared(webrtc_, "notify::connection-state", hooks_,
                   G_CALLBACK(+[](GstElement* el, GParamSpec*, gpointer d) {
                     auto& h = **static_cast<std::shared_ptr<H>*>(d);
                     GstWebRTCPeerConnectionState s;
                     g_object_get(el, "connection-state", &s, nullptr);
                     std::function<void(PeerState)> f;
                     {
                       std::lock_guard l(h.mutex);
                       if (h.closed_reported) return;
                       if (s == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) h.closed_reported = true;
                       f = h.state;
                     }
                     if (f) f(map_state(s));
                   }));
    connect_shared(webrtc_, "on-data-channel", hooks_,
                   G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, gpointer d) {
                     auto& h = **static_cast<std::shared_ptr<H>*>(d);
                     auto wrapped = std::make_shared<GstChannel>(ch);
                     std::function<void(std::shared_ptr<DataChannel>)> f;
                     {
                       std::lock_guard l(h.mutex);
                       f = h.channel;
                     }
                     if (f) f(wrapped);
                   }));
  }
  ~GstPeer() override {
    shutdown();
    gst_object_unref(pipeline_);
  }

  void on_ice_candidate(std::function<void(std::optional<std::string>)> h) override {
    std::lock_guard l(hooks_->mutex);
    hooks_->candidate = std::move(h);
  }
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> h) override {
    std::lock_guard l(hooks_->mutex);
    hooks_->channel = std::move(h);
  }
  void on_state(std::function<void(PeerState)> h) override {
    std::lock_guard l(hooks_->mutex);
    hooks_->state = std::move(h);
  }

  StackResult<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label) override {
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), nullptr, &ch);
    if (!ch) return fail(std::string("could not create data channel"));
    auto wrapped = std::make_shared<GstChannel>(ch);
    gst_object_unref(ch);
    return std::shared_ptr<DataChannel>(wrapped);
  }
  StackResult<SessionDescription> create_offer() override { return create("create-offer", "offer"); }
  StackResult<SessionDescription> create_answer() override { return create("create-answer", "answer"); }
  StackResult<void> set_local_description(const SessionDescription& d) override {
    return set("set-local-description", d);
  }
  StackResult<void> set_remote_description(const SessionDescription& d) override {
    return set("set-remote-description", d);
  }

  StackResult<SessionDescription> local_description_with_candidates(Deadline deadline) override {
    std::vector<std::string> cands;
    bool complete;
    {
      std::unique_lock l(hooks_->mutex);
      const auto ready = [&] { return hooks_->gathering_done; };
      if (deadline) hooks_->cv.wait_until(l, *deadline, ready);
      else hooks_->cv.wait(l, ready);
      cands = hooks_->gathered;
      complete = hooks_->gathering_done;
    }
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(webrtc_, "local-description", &desc, nullptr);
    if (!desc) return fail(std::string("no local description"));
    SessionDescription out = to_desc(desc);
    gst_webrtc_session_description_free(desc);
    if (out.sdp.find("a=candidate:") == std::string::npos) {
      if (!out.sdp.empty() && !out.sdp.ends_with("\n")) out.sdp += "\r\n";
      for (auto& c : cands) out.sdp += "a=" + c + "\r\n";
      if (complete) out.sdp += "a=end-of-candidates\r\n";
    }
    return out;
  }

  StackResult<void> close() override {
    shutdown();
    std::function<void(PeerState)> f;
    {
      std::lock_guard l(hooks_->mutex);
      if (!hooks_->closed_reported) {
        hooks_->closed_reported = true;
        f = hooks_->state;
      }
    }
    if (f) f(PeerState::Closed);
    return {};
  }

 private:
  void shutdown() {
    std::lock_guard l(shutdown_mutex_);
    if (down_) return;
    down_ = true;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

  static SessionDescription to_desc(GstWebRTCSessionDescription* d) {
    SessionDescription out;
    switch (d->type) {
      case GST_WEBRTC_SDP_TYPE_OFFER: out.type = SdpType::Offer; break;
      case GST_WEBRTC_SDP_TYPE_PRANSWER: out.type = SdpType::Pranswer; break;
      case GST_WEBRTC_SDP_TYPE_ANSWER: out.type = SdpType::Answer; break;
      case GST_WEBRTC_SDP_TYPE_ROLLBACK: out.type = SdpType::Rollback; break;
    }
    gchar* t = gst_sdp_message_as_text(d->sdp);
    out.sdp = t ? t : "";
    g_free(t);
    return out;
  }

  StackResult<SessionDescription> create(const char* signal, const char* field) {
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc_, signal, nullptr, p);
    StackResult<SessionDescription> out = fail(std::string(signal) + " failed");
    if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(p);
      GstWebRTCSessionDescription* d = nullptr;
      GError* e = nullptr;
      if (reply && gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr) && d) {
        out = to_desc(d);
        gst_webrtc_session_description_free(d);
      } else if (reply && gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr)) {
        out = fail(take_error(e));
      }
    }
    gst_promise_unref(p);
    return out;
  }

  StackResult<void> set(const char* signal, const SessionDescription& d) {
    GstWebRTCSDPType type;
    switch (d.type) {
      case SdpType::Offer: type = GST_WEBRTC_SDP_TYPE_OFFER; break;
      case SdpType::Pranswer: type = GST_WEBRTC_SDP_TYPE_PRANSWER; break;
      case SdpType::Answer: type = GST_WEBRTC_SDP_TYPE_ANSWER; break;
      case SdpType::Rollback: type = GST_WEBRTC_SDP_TYPE_ROLLBACK; break;
      default: return fail(std::string("unsupported session description type"));
    }
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(d.sdp.c_str(), &msg) != GST_SDP_OK || !msg)
      return fail(std::string("could not parse SDP"));
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, msg);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc_, signal, desc, p);
    StackResult<void> out;
    if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(p);
      GError* e = nullptr;
      if (reply && gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr)) out = fail(take_error(e));
    } else {
      out = fail(std::string(signal) + " failed");
    }
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    return out;
  }

  GstElement* pipeline_;
  GstElement* webrtc_;
  std::shared_ptr<PeerHooks> hooks_ = std::make_shared<PeerHooks>();
  std::mutex shutdown_mutex_;
  bool down_ = false;
};

class GstStack final : public WebRtcStack {
 public:
  StackResult<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfig& config) override {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
      if (pipeline) gst_object_unref(pipeline);
      if (webrtc) gst_object_unref(webrtc);
      return fail(std::string("GStreamer webrtcbin is not available"));
    }
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
                 config.relay_only ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
    // webrtcbin takes one STUN server; TURN servers each.
    bool stun_set = false;
    for (const IceServer& s : config.ice_servers) {
      for (const std::string& u : s.urls) {
        const size_t colon = u.find(':');
        const std::string scheme = u.substr(0, colon), rest = u.substr(colon + 1);
        if (scheme == "stun" && !stun_set) {
          g_object_set(webrtc, "stun-server", ("stun://" + rest).c_str(), nullptr);
          stun_set = true;
        } else if (scheme == "turn" || scheme == "turns") {
          const std::string url = scheme + "://" + percent(s.username) + ":" + percent(s.credential) + "@" + rest;
          gboolean ok = FALSE;
          g_signal_emit_by_name(webrtc, "add-turn-server", url.c_str(), &ok);
        }
      }
    }
    std::vector<std::string> addrs;
    {
      std::lock_guard l(g_addr_mutex);
      addrs = g_local_addresses;
    }
    if (!addrs.empty()) {
      GObject* ice = nullptr;
      g_object_get(webrtc, "ice-agent", &ice, nullptr);
      if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        for (auto& a : addrs) {
          NiceAddress* na = nice_address_new();
          if (agent && nice_address_set_from_string(na, a.c_str())) nice_agent_add_local_address(agent, na);
          nice_address_free(na);
        }
        if (agent) g_object_unref(agent);
      }
      if (ice) g_object_unref(ice);
    }
    auto peer = std::make_shared<GstPeer>(pipeline, webrtc);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      return fail(std::string("could not start webrtcbin"));
    return std::shared_ptr<PeerConnection>(peer);
  }
};

}  // namespace

std::shared_ptr<WebRtcStack> make_gst_webrtc_stack() { return std::make_shared<GstStack>(); }

void set_gst_ice_local_addresses(std::vector<std::string> addresses) {
  std::lock_guard l(g_addr_mutex);
  g_local_addresses = std::move(addresses);
}

}  // namespace qvb_common::webrtc
