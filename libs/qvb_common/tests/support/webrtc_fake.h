#pragma once
// An in-memory WebRTC stack: peers whose offers carry a fingerprint of their own, channels whose
// raw side the test feeds and reads, and handles to fire the stack's events by hand.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvb_common/webrtc/stack.h"

namespace qvb_test {

namespace w = qvb_common::webrtc;

class FakeRaw final : public w::RawChannel {
 public:
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> inbox;
  std::vector<std::vector<uint8_t>> written;
  bool ended = false;
  int fail_write_at = -1;      // index of the write that fails
  int block_write_at = -1;     // index of the write that waits until its deadline
  int reads = 0;

  void push(std::vector<uint8_t> m) {
    std::lock_guard l(mutex);
    inbox.push_back(std::move(m));
    cv.notify_all();
  }
  void end() {
    std::lock_guard l(mutex);
    ended = true;
    cv.notify_all();
  }
  std::vector<std::vector<uint8_t>> writes() {
    std::lock_guard l(mutex);
    return written;
  }

  w::StackResult<std::optional<size_t>> read(std::span<uint8_t> buf, w::Deadline deadline) override {
    std::unique_lock l(mutex);
    const auto ready = [&] { return !inbox.empty() || ended; };
    if (deadline) {
      if (!cv.wait_until(l, *deadline, ready)) return std::optional<size_t>();
    } else {
      cv.wait(l, ready);
    }
    ++reads;
    if (inbox.empty()) return std::optional<size_t>(0);
    auto m = std::move(inbox.front());
    inbox.pop_front();
    if (m.size() > buf.size()) return qvb_common::fail(std::string("too big"));
    std::copy(m.begin(), m.end(), buf.begin());
    return std::optional<size_t>(m.size());
  }
  w::StackResult<bool> write(std::span<const uint8_t> bytes, w::Deadline deadline) override {
    std::unique_lock l(mutex);
    const int index = static_cast<int>(written.size());
    if (index == fail_write_at) return qvb_common::fail(std::string("write refused"));
    if (index == block_write_at) {
      if (deadline) cv.wait_until(l, *deadline, [] { return false; });
      return false;
    }
    written.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
};

class FakeChannel final : public w::DataChannel {
 public:
  explicit FakeChannel(std::string l, bool ord = true, std::optional<int> rtx = {}, std::optional<int> life = {})
      : label_(std::move(l)), ordered_(ord), rtx_(rtx), life_(life) {}
  std::string label() const override { return label_; }
  bool ordered() const override { return ordered_; }
  std::optional<int> max_retransmits() const override { return rtx_; }
  std::optional<int> max_packet_lifetime() const override { return life_; }
  void on_open(std::function<void()> h) override {
    bool now;
    {
      std::lock_guard l(mutex_);
      handler_ = h;
      now = open_;
    }
    if (now && h) h();
  }
  void open() {
    std::function<void()> h;
    {
      std::lock_guard l(mutex_);
      open_ = true;
      h = handler_;
    }
    if (h) h();
  }
  w::StackResult<void> close() override {
    std::lock_guard l(mutex_);
    ++closes;
    ++*closes_seen;
    return {};
  }
  // Outlives the channel, for tests that let go of it.
  std::shared_ptr<std::atomic<int>> closes_seen = std::make_shared<std::atomic<int>>(0);
  int close_count() {
    std::lock_guard l(mutex_);
    return closes;
  }
  w::StackResult<std::shared_ptr<w::RawChannel>> raw() override {
    std::lock_guard l(mutex_);
    if (!open_) return qvb_common::fail(std::string("channel not open"));
    return std::shared_ptr<w::RawChannel>(raw_side);
  }
  std::shared_ptr<FakeRaw> raw_side = std::make_shared<FakeRaw>();

 private:
  std::mutex mutex_;
  std::string label_;
  bool ordered_;
  std::optional<int> rtx_, life_;
  bool open_ = false;
  int closes = 0;
  std::function<void()> handler_;
};

inline std::string fake_sdp(int n) {
  return "v=0\r\no=- " + std::to_string(n) + " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
         "a=fingerprint:sha-256 FA:KE:" + std::to_string(n) + "\r\n";
}

// The end of ICE gathering as a test lets it happen: waits for candidates last until it opens.
struct GatheringGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool opened = false;
  int waiting = 0;

  void open() {
    std::lock_guard l(mutex);
    opened = true;
    cv.notify_all();
  }
  int waiters() {
    std::lock_guard l(mutex);
    return waiting;
  }
  // True when gathering ended before the deadline.
  bool wait(w::Deadline deadline) {
    std::unique_lock l(mutex);
    ++waiting;
    const bool done = deadline ? cv.wait_until(l, *deadline, [&] { return opened; })
                               : (cv.wait(l, [&] { return opened; }), true);
    --waiting;
    return done;
  }
};

class FakePeer final : public w::PeerConnection {
 public:
  explicit FakePeer(int id, w::PeerConfig cfg) : id(id), config(std::move(cfg)) {}
  const int id;
  const w::PeerConfig config;
  std::mutex mutex;
  std::function<void(std::optional<std::string>)> candidate_handler;
  std::function<void(std::shared_ptr<w::DataChannel>)> channel_handler;
  std::function<void(w::PeerState)> state_handler;
  std::vector<std::shared_ptr<FakeChannel>> channels;
  std::optional<w::SessionDescription> local, remote;
  int closes = 0;
  std::string extra_local_sdp;  // appended to the local description (to grow the endpoint)
  std::string gathered_sdp;     // candidate lines the local description gains once gathering ends
  std::shared_ptr<GatheringGate> gathering;  // none: gathering has ended already

  void on_ice_candidate(std::function<void(std::optional<std::string>)> h) override {
    std::lock_guard l(mutex);
    candidate_handler = std::move(h);
  }
  void on_data_channel(std::function<void(std::shared_ptr<w::DataChannel>)> h) override {
    std::lock_guard l(mutex);
    channel_handler = std::move(h);
  }
  void on_state(std::function<void(w::PeerState)> h) override {
    std::lock_guard l(mutex);
    state_handler = std::move(h);
  }
  w::StackResult<std::shared_ptr<w::DataChannel>> create_data_channel(const std::string& label) override {
    auto ch = std::make_shared<FakeChannel>(label);
    std::lock_guard l(mutex);
    channels.push_back(ch);
    return std::shared_ptr<w::DataChannel>(ch);
  }
  w::StackResult<w::SessionDescription> create_offer() override {
    return w::SessionDescription{w::SdpType::Offer, fake_sdp(id) + extra_local_sdp};
  }
  w::StackResult<w::SessionDescription> create_answer() override {
    return w::SessionDescription{w::SdpType::Answer, fake_sdp(id) + extra_local_sdp};
  }
  w::StackResult<void> set_local_description(const w::SessionDescription& d) override {
    std::lock_guard l(mutex);
    local = d;
    return {};
  }
  w::StackResult<void> set_remote_description(const w::SessionDescription& d) override {
    std::lock_guard l(mutex);
    if (!local && d.type != w::SdpType::Offer) return qvb_common::fail(std::string("remote answer in stable state"));
    remote = d;
    return {};
  }
  w::StackResult<w::SessionDescription> local_description_with_candidates(w::Deadline deadline) override {
    const bool ended = !gathering || gathering->wait(deadline);
    std::lock_guard l(mutex);
    w::SessionDescription out = *local;
    if (ended) out.sdp += gathered_sdp;
    return out;
  }
  w::StackResult<void> close() override {
    std::function<void(w::PeerState)> h;
    {
      std::lock_guard l(mutex);
      ++closes;
      h = state_handler;
    }
    if (h) h(w::PeerState::Closed);
    return {};
  }
  int close_count() {
    std::lock_guard l(mutex);
    return closes;
  }
  void fire_state(w::PeerState s) {
    std::function<void(w::PeerState)> h;
    {
      std::lock_guard l(mutex);
      h = state_handler;
    }
    if (h) h(s);
  }
  void fire_candidate(std::optional<std::string> c) {
    std::function<void(std::optional<std::string>)> h;
    {
      std::lock_guard l(mutex);
      h = candidate_handler;
    }
    if (h) h(std::move(c));
  }
  void fire_remote_channel(std::shared_ptr<FakeChannel> ch) {
    std::function<void(std::shared_ptr<w::DataChannel>)> h;
    {
      std::lock_guard l(mutex);
      h = channel_handler;
    }
    if (h) h(ch);
  }
  std::shared_ptr<FakeChannel> channel(size_t i = 0) {
    std::lock_guard l(mutex);
    return channels.at(i);
  }
};

class FakeStack final : public w::WebRtcStack {
 public:
  std::mutex mutex;
  std::vector<std::shared_ptr<FakePeer>> peers;
  int next_id = 1;
  std::string extra_local_sdp;
  std::string gathered_sdp;
  std::shared_ptr<GatheringGate> gathering;
  std::function<void()> before_create;  // runs first in every creation, e.g. to hold a set-up

  w::StackResult<std::shared_ptr<w::PeerConnection>> create_peer_connection(const w::PeerConfig& c) override {
    if (before_create) before_create();
    std::lock_guard l(mutex);
    auto p = std::make_shared<FakePeer>(next_id++, c);
    p->extra_local_sdp = extra_local_sdp;
    p->gathered_sdp = gathered_sdp;
    p->gathering = gathering;
    peers.push_back(p);
    return std::shared_ptr<w::PeerConnection>(p);
  }
  std::shared_ptr<FakePeer> peer(size_t i) {
    std::lock_guard l(mutex);
    return peers.at(i);
  }
  size_t count() {
    std::lock_guard l(mutex);
    return peers.size();
  }
};

// Polls until the condition holds (work posted to the runtime lands asynchronously).
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

}  // namespace qvb_test
