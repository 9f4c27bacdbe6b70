// Two WebRTC sessions on loopback, each figure next to plain loopback TCP in the same run:
// - streaming: one thread sends messages back to back (each send waits while the channel's
//   buffered amount is at its high-water mark) while another receives them, fragments and
//   reassembly included; TCP carries the same messages the same way;
// - latency: a 1 KiB ping-pong, reported as the one-way time (half a round trip).
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../libs/qvb_common/tests/support/stun_responder.h"
#include "bench_ratio.h"
#include "doubles/webrtc_answer.h"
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

int tcp_listener(sockaddr_in& addr) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  return listener;
}

// Two connected loopback TCP sockets with Nagle's delay off on both.
struct TcpSockets {
  TcpSockets() {
    sockaddr_in addr;
    const int listener = tcp_listener(addr);
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    b = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TcpSockets() {
    ::close(a);
    ::close(b);
  }
  int a = -1, b = -1;
};

void send_all(int fd, const std::vector<uint8_t>& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, 0);
    if (w <= 0) std::abort();
    off += static_cast<size_t>(w);
  }
}

void receive_all(int fd, std::vector<uint8_t>& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t r = ::recv(fd, bytes.data() + off, bytes.size() - off, 0);
    if (r <= 0) std::abort();
    off += static_cast<size_t>(r);
  }
}

// Sends `count` messages while a second thread receives them; returns once all arrived.
void stream_messages(WebRtcTransport& from, WebRtcTransport& to, const std::vector<uint8_t>& msg,
                     size_t count) {
  std::thread receiver([&] {
    for (size_t i = 0; i < count; ++i) {
      auto m = webrtc_stream_next(to);
      if (!m || !*m || (*m)->size() != msg.size()) std::abort();
      benchmark::DoNotOptimize((*m)->data());
    }
  });
  for (size_t i = 0; i < count; ++i)
    if (!webrtc_stream_send(from, msg)) std::abort();
  receiver.join();
}

void stream_tcp(TcpSockets& tcp, const std::vector<uint8_t>& msg, size_t count) {
  std::thread receiver([&] {
    std::vector<uint8_t> in(msg.size());
    for (size_t i = 0; i < count; ++i) receive_all(tcp.b, in);
  });
  for (size_t i = 0; i < count; ++i) send_all(tcp.a, msg);
  receiver.join();
}

std::vector<uint8_t> message_of(size_t size) {
  std::vector<uint8_t> msg(size);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7);
  return msg;
}

// About 1 MiB per timed call, so the receiving thread's start costs next to nothing.
void BM_DataChannelStreaming(benchmark::State& state) {
  Sessions& s = sessions();
  static TcpSockets* tcp = new TcpSockets();
  const auto msg = message_of(static_cast<size_t>(state.range(0)));
  const size_t count = std::max<size_t>(4, (size_t{1} << 20) / msg.size());
  kestrine_bench::run_paired(
      state, msg.size() * count, [&] { stream_messages(s.a, s.b, msg, count); },
      [&] { stream_tcp(*tcp, msg, count); });
}

// One ping-pong per exchange, both ends driven from this thread; the rate counts one-way trips.
constexpr int kExchanges = 16;

void BM_DataChannelPingPong(benchmark::State& state) {
  Sessions& s = sessions();
  static TcpSockets* tcp = new TcpSockets();
  const auto msg = message_of(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> in(msg.size());
  auto hop = [&](WebRtcTransport& from, WebRtcTransport& to) {
    if (!webrtc_stream_send(from, msg)) std::abort();
    auto m = webrtc_stream_next(to);
    if (!m || !*m || (*m)->size() != msg.size()) std::abort();
  };
  kestrine_bench::run_paired(
      state, 2 * kExchanges,
      [&] {
        for (int i = 0; i < kExchanges; ++i) {
          hop(s.a, s.b);
          hop(s.b, s.a);
        }
      },
      [&] {
        for (int i = 0; i < kExchanges; ++i) {
          send_all(tcp->a, msg);
          receive_all(tcp->b, in);
          send_all(tcp->b, msg);
          receive_all(tcp->a, in);
        }
      });
}

BENCHMARK(BM_DataChannelStreaming)->Arg(1 << 10)->Arg(60000)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_DataChannelPingPong)->Arg(1 << 10)->UseRealTime();

}  // namespace

// No target is set for the data channel: the figures are reported next to TCP only.
int main(int argc, char** argv) {
  std::vector<kestrine_bench::Comparison> comparisons;
  for (const auto& [size, name] : {std::pair{1 << 10, "1 KiB"}, std::pair{60000, "60000 B"},
                                   std::pair{1 << 16, "64 KiB"}, std::pair{1 << 20, "1 MiB"}})
    comparisons.push_back({std::string("streaming ") + name,
                           "BM_DataChannelStreaming/" + std::to_string(size) + "/real_time", 0.0, 1e6,
                           "MB/s", "tcp"});
  comparisons.push_back({"one-way latency 1 KiB", "BM_DataChannelPingPong/1024/real_time", 0.0, 1e-6, "us",
                         "tcp", true});
  return kestrine_bench::run_and_compare(argc, argv, comparisons);
}
