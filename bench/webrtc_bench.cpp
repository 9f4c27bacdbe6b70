// Data-channel throughput between two WebRTC sessions on loopback (one message sent and
// received per call, fragments and reassembly included), next to a plain loopback TCP socket
// carrying the same number of bytes.
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../libs/qvb_common/tests/support/stun_responder.h"
#include "bench_ratio.h"
#include "qvb_common/config/options.h"
#include "qvb_common/webrtc/transport.h"

namespace {

using namespace qvb_common::webrtc;

struct Sessions {
  qvb_test::StunResponder stun;
  WebRtcTransport a, b;
  Sessions() {
    // The option below is stored in a settings file: keep it out of the user's own.
    char home[] = "/tmp/kestrine-bench-XXXXXX";
    if (!mkdtemp(home)) std::abort();
    setenv("HOME", home, 1);
    set_gst_ice_local_addresses({"127.0.0.1"});
    qvb_common::config::set_option("ice-servers", "stun:127.0.0.1:" + std::to_string(stun.port()));
    auto ra = webrtc_connect("webrtc://", 20000, false);
    if (!ra) std::abort();
    auto rb = webrtc_connect(ra->local_endpoint(), 20000, false);
    if (!rb || !webrtc_apply_answer(*ra, rb->local_endpoint())) std::abort();
    a = std::move(*ra);
    b = std::move(*rb);
  }
};

Sessions& sessions() {
  static Sessions* s = new Sessions();
  return *s;
}

// A connected loopback TCP pair whose receiving end is drained by a thread of its own.
class TcpPair {
 public:
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    out_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(out_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    in_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    ::setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reader_ = std::thread([this] { drain(); });
  }
  ~TcpPair() {
    ::shutdown(out_, SHUT_WR);
    reader_.join();
    ::close(out_);
    ::close(in_);
  }
  // Sends n bytes and waits until the other end has read them.
  void transfer(const std::vector<uint8_t>& bytes) {
    {
      std::lock_guard l(mutex_);
      expected_ += bytes.size();
    }
    for (size_t off = 0; off < bytes.size();) {
      const ssize_t w = ::send(out_, bytes.data() + off, bytes.size() - off, 0);
      if (w <= 0) std::abort();
      off += static_cast<size_t>(w);
    }
    std::unique_lock l(mutex_);
    cv_.wait(l, [&] { return received_ >= expected_; });
  }

 private:
  void drain() {
    std::vector<uint8_t> buf(1 << 16);
    while (true) {
      const ssize_t r = ::recv(in_, buf.data(), buf.size(), 0);
      if (r <= 0) return;
      std::lock_guard l(mutex_);
      received_ += static_cast<size_t>(r);
      cv_.notify_all();
    }
  }
  int out_ = -1, in_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t expected_ = 0, received_ = 0;
};

void BM_DataChannelVsTcp(benchmark::State& state) {
  Sessions& s = sessions();
  static TcpPair* tcp = new TcpPair();
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7);
  kestrine_bench::run_paired(
      state, msg.size(),
      [&] {
        if (!webrtc_stream_send(s.a, msg)) std::abort();
        auto m = webrtc_stream_next(s.b);
        if (!m || !*m || (*m)->size() != msg.size()) std::abort();
        benchmark::DoNotOptimize((*m)->data());
      },
      [&] { tcp->transfer(msg); });
}

BENCHMARK(BM_DataChannelVsTcp)->Arg(1 << 10)->Arg(60000)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();

}  // namespace

// No target is set for the data channel: the figures are reported next to TCP only.
int main(int argc, char** argv) {
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"data channel 1 KiB", "BM_DataChannelVsTcp/1024/real_time", 0.0, 1e6, "MB/s", "tcp"},
       {"data channel 60000 B", "BM_DataChannelVsTcp/60000/real_time", 0.0, 1e6, "MB/s", "tcp"},
       {"data channel 64 KiB", "BM_DataChannelVsTcp/65536/real_time", 0.0, 1e6, "MB/s", "tcp"},
       {"data channel 1 MiB", "BM_DataChannelVsTcp/1048576/real_time", 0.0, 1e6, "MB/s", "tcp"}});
}
