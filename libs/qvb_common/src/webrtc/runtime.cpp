// The process-wide "webrtc-io" runtime and the background closes.
#include <utility>

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <thread>
#include <vector>

#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/webrtc/transport.h"

namespace qvb_common::webrtc {

namespace {

using ThreadStarter = std::function<std::thread(std::function<void()>)>;

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

ThreadStarter& thread_starter() {
  static ThreadStarter starter = start_thread;
  return starter;
}

}  // namespace

class WebRtcRuntime {
 public:
  // A thread that cannot be started ends the build with its error; threads already running
  // are stopped and joined first.
  WebRtcRuntime() : guard_(boost::asio::make_work_guard(ctx_)) {
    try {
      for (int i = 0; i < 2; ++i) {
        threads_.push_back(thread_starter()([this] {
          pthread_setname_np(pthread_self(), "webrtc-io");
          ctx_.run();
        }));
      }
    } catch (...) {
      guard_.reset();
      ctx_.stop();
      for (auto& t : threads_) t.join();
      throw;
    }
  }
  // Lives until the process ends.
  void post(std::function<void()> task) { boost::asio::post(ctx_, std::move(task)); }

 private:
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

namespace {

constexpr const char* kTarget = "qvb_common::webrtc";

enum class SlotState { NotBuilt, Available, Unavailable };

struct RuntimeSlot {
  std::mutex mutex;
  SlotState state = SlotState::NotBuilt;
  WebRtcRuntime* runtime = nullptr;
  std::optional<std::string> injected_failure;
};

RuntimeSlot& slot() {
  static RuntimeSlot s;
  return s;
}

// The threads are built once per process; a test that makes the build fail only hides them.
// Called under the slot's lock; a build that failed is tried again only after a reset.
WebRtcRuntime* real_runtime() {
  static WebRtcRuntime* rt = nullptr;
  if (!rt) rt = new WebRtcRuntime();
  return rt;
}

#ifdef KESTRINE_TEST_HOOKS
qvb_common::testing::ResetHook reset_runtime_slot{[] {
  std::lock_guard lock(slot().mutex);
  slot().state = SlotState::NotBuilt;
  slot().injected_failure.reset();
  thread_starter() = start_thread;
}};
#endif

}  // namespace

WebRtcRuntime* webrtc_runtime_or_unavailable() {
  RuntimeSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.state == SlotState::NotBuilt) {
    std::optional<std::string> error = s.injected_failure;
    if (!error) {
      try {
        s.runtime = real_runtime();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (error) {
      QVB_ERROR(kTarget, "failed to build the WebRTC I/O runtime: {}", *error);
      s.state = SlotState::Unavailable;
      s.runtime = nullptr;
    } else {
      s.state = SlotState::Available;
    }
  }
  return s.runtime;
}

bool webrtc_post(std::function<void()> task) {
  WebRtcRuntime* rt = webrtc_runtime_or_unavailable();
  if (!rt) return false;
  rt->post(std::move(task));
  return true;
}

void close_webrtc_peer_later(std::shared_ptr<PeerConnection> peer) {
  if (!peer) return;
  webrtc_post([peer = std::move(peer)] {
    if (auto r = peer->close(); !r) QVB_DEBUG(kTarget, "WebRTC close failed: {}", r.error());
  });
}

void close_webrtc_peer_holding_gate(std::shared_ptr<PeerConnection> peer, SendGate::Permit permit) {
  auto held = std::make_shared<SendGate::Permit>(std::move(permit));
  // Unavailable runtime: the permit goes back at once when `held` is dropped here.
  webrtc_post([peer = std::move(peer), held] {
    if (peer)
      if (auto r = peer->close(); !r) QVB_DEBUG(kTarget, "WebRTC close failed: {}", r.error());
    held->release();
  });
}

#ifdef KESTRINE_TEST_HOOKS
namespace testing {
void fail_webrtc_runtime_build(std::string error) {
  std::lock_guard lock(slot().mutex);
  slot().injected_failure = std::move(error);
  slot().state = SlotState::NotBuilt;
}

void set_webrtc_thread_starter(std::function<std::thread(std::function<void()>)> starter) {
  std::lock_guard lock(slot().mutex);
  thread_starter() = starter ? std::move(starter) : start_thread;
}
}  // namespace testing
#endif

}  // namespace qvb_common::webrtc
