// Round trips of small sealed messages over a loopback TCP stream and a loopback WebSocket
// stream, each timed next to a plain Asio TCP echo of the same sizes in the same run. The
// servers run on a thread of their own; each call makes kRoundTrips round trips. Every socket,
// as the plain echo's, sends without waiting for acknowledgements (no Nagle delay). A bare
// WebSocket echo (Beast at both ends, nothing sealed) is reported next to the same plain echo,
// without a goal: it shows what the WebSocket protocol alone costs against unframed TCP, which is
// the library's. The sealed WebSocket round trip is therefore held to that bare echo: what our
// layers add on top of the protocol; next to the plain echo it is reported only.
//
// The two ends of a real stream run on two machines. On loopback the kernel tends to wake the
// echo server on the sender's CPU, so whatever one end computes while its peer should be
// running (the key streams computed ahead) delays the peer instead. The server thread and the
// client thread are therefore kept on two different CPUs, for the plain echo alike.
#include <pthread.h>
#include <sched.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_ratio.h"
#include "qvb_common/stream/stream.h"
#include "qvb_common/tcp/transport_settings.h"

namespace {

namespace net = boost::asio;
namespace ws = boost::beast::websocket;
using namespace qvb_common;
using net::ip::tcp;

constexpr int kRoundTrips = 64;

stream::KeyExchangeParams params() {
  return {std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2), 1, 1};
}
stream::StreamKey secret() {
  stream::StreamKey k;
  k.fill(42);
  return k;
}

net::awaitable<void> tcp_sealed_echo(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  stream::Stream s{qvb_common::tcp::TcpTransport(std::make_unique<qvb_common::tcp::SocketStream>(std::move(socket)), {})};
  auto key = secret();
  stream::set_stream_key(s, key, false, params());
  while (true) {
    auto receiving = stream::stream_next(s);
    auto frame = co_await std::move(receiving);
    if (!frame || !*frame) co_return;
    auto echo = stream::stream_send_bytes(s, (*frame)->bytes());
    if (!co_await std::move(echo)) co_return;
  }
}

net::awaitable<void> ws_sealed_echo(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  ws::stream<tcp::socket> w(std::move(socket));
  auto handshake = w.async_accept(net::use_awaitable);
  co_await std::move(handshake);
  w.binary(true);
  auto key = secret();
  auto cipher = stream::make_stream_cipher(key, false, params());
  boost::beast::flat_buffer buffer;
  while (true) {
    // As the stream does before it waits for its peer.
    cipher->prepare_ahead();
    auto reading = w.async_read(buffer, net::use_awaitable);
    co_await std::move(reading);
    auto data = buffer.cdata();
    BytesMut frame(data.size());
    frame.append(std::span(static_cast<const uint8_t*>(data.data()), data.size()));
    buffer.clear();
    if (!stream::decrypt_frame(*cipher, frame)) co_return;
    auto sealed = stream::encrypt_frame(*cipher, frame.bytes());
    auto writing = w.async_write(net::buffer(sealed.data(), sealed.size()), net::use_awaitable);
    co_await std::move(writing);
  }
}

// The bare WebSocket echo: nothing sealed, none of our layers.
net::awaitable<void> ws_bare_echo(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  ws::stream<tcp::socket> w(std::move(socket));
  auto handshake = w.async_accept(net::use_awaitable);
  co_await std::move(handshake);
  w.binary(true);
  boost::beast::flat_buffer buffer;
  while (true) {
    auto reading = w.async_read(buffer, net::use_awaitable);
    co_await std::move(reading);
    auto writing = w.async_write(buffer.cdata(), net::use_awaitable);
    co_await std::move(writing);
    buffer.clear();
  }
}

net::awaitable<void> plain_echo(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  char data[65536];
  while (true) {
    auto reading = socket.async_read_some(net::buffer(data), net::use_awaitable);
    std::size_t n = co_await std::move(reading);
    auto writing = net::async_write(socket, net::buffer(data, n), net::use_awaitable);
    co_await std::move(writing);
  }
}

// Two different CPUs this process may run on, or nothing when it may use only one.
std::optional<std::pair<int, int>> two_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  if (cpus.size() < 2) return std::nullopt;
  return std::pair(cpus[cpus.size() / 2 - 1], cpus.back());
}

void pin_this_thread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
    std::fprintf(stderr, "could not keep a thread on CPU %d\n", cpu);
}

template <class Session>
uint16_t listen(net::io_context& ctx, Session session) {
  auto acceptor = std::make_shared<tcp::acceptor>(ctx, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  net::co_spawn(
      ctx,
      [acceptor, session]() -> net::awaitable<void> {
        while (true) {
          auto accepting = acceptor->async_accept(net::use_awaitable);
          net::co_spawn(acceptor->get_executor(), session(co_await std::move(accepting)), net::detached);
        }
      },
      net::detached);
  return acceptor->local_endpoint().port();
}

template <class T>
T run(net::io_context& ctx, net::awaitable<T> task) {
  std::optional<T> out;
  bool done = false;
  auto store = [](net::awaitable<T> t, std::optional<T>& slot) -> net::awaitable<void> { slot.emplace(co_await std::move(t)); };
  net::co_spawn(ctx, store(std::move(task), out), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    done = true;
  });
  while (!done) ctx.run_one();
  return std::move(*out);
}

struct Loopback {
  Loopback() {
    qvb_common::tcp::set_transport_settings(
        {[] { return std::optional<qvb_common::tcp::Socks5Server>(); }, [](std::string_view) { return std::string(); }});
    const auto tcp_port = listen(servers, tcp_sealed_echo);
    const auto ws_port = listen(servers, ws_sealed_echo);
    const auto plain_port = listen(servers, plain_echo);
    const auto ws_bare_port = listen(servers, ws_bare_echo);
    const auto cpus = two_cpus();
    if (cpus) {
      std::fprintf(stderr, "servers on CPU %d, client on CPU %d\n", cpus->second, cpus->first);
      pin_this_thread(cpus->first);
    }
    thread = std::thread([this, cpus] {
      if (cpus) pin_this_thread(cpus->second);
      servers.run();
    });
    tcp_stream = connect("127.0.0.1:" + std::to_string(tcp_port));
    ws_stream = connect("ws://127.0.0.1:" + std::to_string(ws_port) + "/ws/id");
    plain.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), plain_port));
    plain.set_option(tcp::no_delay(true));
    ws_bare.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), ws_bare_port));
    ws_bare.next_layer().set_option(tcp::no_delay(true));
    ws_bare.handshake("127.0.0.1:" + std::to_string(ws_bare_port), "/");
    ws_bare.binary(true);
  }
  ~Loopback() {
    servers.stop();
    thread.join();
  }
  std::unique_ptr<stream::Stream> connect(const std::string& target) {
    auto s = run(client, stream::connect_stream(target, 5000));
    if (!s) {
      std::fprintf(stderr, "connect %s: %s\n", target.c_str(), s.error().text.c_str());
      std::abort();
    }
    auto key = secret();
    stream::set_stream_key(*s, key, true, params());
    return std::make_unique<stream::Stream>(std::move(*s));
  }

  net::io_context servers;
  net::io_context client;
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(client);
  std::thread thread;
  std::unique_ptr<stream::Stream> tcp_stream, ws_stream;
  tcp::socket plain{client};
  ws::stream<tcp::socket> ws_bare{client};
};

Loopback& loopback() {
  static Loopback l;
  return l;
}

net::awaitable<bool> stream_round_trips(stream::Stream& s, const std::vector<uint8_t>& message) {
  for (int i = 0; i < kRoundTrips; ++i) {
    auto sending = stream::stream_send_bytes(s, message);
    if (!co_await std::move(sending)) co_return false;
    auto receiving = stream::stream_next(s);
    auto answer = co_await std::move(receiving);
    if (!answer || !*answer || (*answer)->size() != message.size()) co_return false;
  }
  co_return true;
}

net::awaitable<bool> plain_round_trips(tcp::socket& s, std::vector<uint8_t>& message) {
  for (int i = 0; i < kRoundTrips; ++i) {
    auto writing = net::async_write(s, net::buffer(message), net::use_awaitable);
    co_await std::move(writing);
    auto reading = net::async_read(s, net::buffer(message), net::use_awaitable);
    co_await std::move(reading);
  }
  co_return true;
}

net::awaitable<bool> ws_bare_round_trips(ws::stream<tcp::socket>& s, const std::vector<uint8_t>& message) {
  boost::beast::flat_buffer buffer;
  for (int i = 0; i < kRoundTrips; ++i) {
    auto writing = s.async_write(net::buffer(message), net::use_awaitable);
    co_await std::move(writing);
    buffer.clear();
    auto reading = s.async_read(buffer, net::use_awaitable);
    if (co_await std::move(reading) != message.size()) co_return false;
  }
  co_return true;
}

void round_trips(benchmark::State& state, bool websocket) {
  auto& l = loopback();
  std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 'm');
  std::vector<uint8_t> echo_buffer = message;
  stream::Stream& s = websocket ? *l.ws_stream : *l.tcp_stream;
  bool ok = true;
  kestrine_bench::run_paired(
      state, message.size() * kRoundTrips, [&] { ok = run(l.client, stream_round_trips(s, message)) && ok; },
      [&] { run(l.client, plain_round_trips(l.plain, echo_buffer)); });
  if (!ok) state.SkipWithError("round trip failed");
  state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRoundTrips,
                                                       benchmark::Counter::kIsRate);
}

void BM_BareWebSocketRoundTrip(benchmark::State& state) {
  auto& l = loopback();
  std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 'm');
  std::vector<uint8_t> echo_buffer = message;
  bool ok = true;
  kestrine_bench::run_paired(
      state, message.size() * kRoundTrips, [&] { ok = run(l.client, ws_bare_round_trips(l.ws_bare, message)) && ok; },
      [&] { run(l.client, plain_round_trips(l.plain, echo_buffer)); });
  if (!ok) state.SkipWithError("round trip failed");
}

// The sealed WebSocket round trip next to the bare WebSocket echo: what our layers (sealing
// included) add to the WebSocket protocol itself.
void BM_WebSocketStreamVsBare(benchmark::State& state) {
  auto& l = loopback();
  std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 'm');
  bool ok = true;
  kestrine_bench::run_paired(
      state, message.size() * kRoundTrips, [&] { ok = run(l.client, stream_round_trips(*l.ws_stream, message)) && ok; },
      [&] { ok = run(l.client, ws_bare_round_trips(l.ws_bare, message)) && ok; });
  if (!ok) state.SkipWithError("round trip failed");
}

void BM_TcpStreamRoundTrip(benchmark::State& state) { round_trips(state, false); }
void BM_WebSocketStreamRoundTrip(benchmark::State& state) { round_trips(state, true); }

BENCHMARK(BM_TcpStreamRoundTrip)->Arg(16)->Arg(256)->Arg(1024)->UseRealTime();
BENCHMARK(BM_WebSocketStreamRoundTrip)->Arg(16)->Arg(256)->Arg(1024)->UseRealTime();
BENCHMARK(BM_BareWebSocketRoundTrip)->Arg(16)->Arg(256)->Arg(1024)->UseRealTime();
BENCHMARK(BM_WebSocketStreamVsBare)->Arg(16)->Arg(256)->Arg(1024)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Goals: the baseline less the few microseconds sealing takes. A sealed TCP round trip at no
  // less than 0.9 times the rate of the plain echo; a sealed WebSocket round trip at no less
  // than 0.93 times the rate of the bare WebSocket echo.
  constexpr double kTcpGoal = 0.9;
  constexpr double kWebSocketGoal = 0.93;
  std::vector<kestrine_bench::Comparison> comparisons;
  for (int size : {16, 256, 1024}) {
    const std::string n = std::to_string(size);
    comparisons.push_back({"sealed TCP stream " + n + " B", "BM_TcpStreamRoundTrip/" + n + "/real_time", kTcpGoal,
                           1e6, "MB/s", "plain echo"});
  }
  for (int size : {16, 256, 1024}) {
    const std::string n = std::to_string(size);
    comparisons.push_back({"sealed WebSocket " + n + " B", "BM_WebSocketStreamVsBare/" + n + "/real_time",
                           kWebSocketGoal, 1e6, "MB/s", "bare WS   "});
  }
  // Reported only, see the top of the file.
  for (int size : {16, 256, 1024}) {
    const std::string n = std::to_string(size);
    comparisons.push_back({"sealed WebSocket " + n + " B", "BM_WebSocketStreamRoundTrip/" + n + "/real_time", 0,
                           1e6, "MB/s", "plain echo"});
    comparisons.push_back({"bare WebSocket " + n + " B", "BM_BareWebSocketRoundTrip/" + n + "/real_time",
                           0, 1e6, "MB/s", "plain echo"});
  }
  return kestrine_bench::run_and_compare(argc, argv, comparisons);
}
