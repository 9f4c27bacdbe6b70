// IPC channel round trip: a small message sent with ipc_send and answered through ipc_next /
// ipc_send by a server on another thread, over the real Unix socket of a listener; next to a
// plain blocking Unix-socket echo of the same frame bytes, timed in the same iterations.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_ratio.h"
#include "ipc/connection.h"
#include "ipc/listener.h"
#include "ipc/send_frame.h"
#include "qvb_common/config/settings_file.h"

namespace {

namespace net = boost::asio;
using namespace libkestrine::ipc;

Data small_message() { return kind::Config{std::pair{std::string("temporary-password"), std::nullopt}}; }

// Runs a task on a context that has no other work, to its end.
template <class T>
T run_on(net::io_context& io, net::awaitable<T> task) {
  std::optional<T> result;
  net::co_spawn(io, [&]() -> net::awaitable<void> { result.emplace(co_await std::move(task)); }, net::detached);
  io.restart();
  io.run();
  return std::move(*result);
}

// Echoes every message of every connection back to its sender.
net::awaitable<void> echo_server(IpcListener& listener) {
  while (true) {
    auto accepting = listener.accept();
    auto connection = co_await std::move(accepting);
    if (!connection) co_return;
    net::co_spawn(
        co_await net::this_coro::executor,
        [](IpcConnection c) -> net::awaitable<void> {
          while (true) {
            auto receiving = ipc_next(c);
            auto message = co_await std::move(receiving);
            if (!message) co_return;
            if (*message) {
              auto echo = ipc_send(c, **message);
              if (!co_await std::move(echo)) co_return;
            }
          }
        }(std::move(*connection)),
        net::detached);
  }
}

void BM_RoundTrip_Small(benchmark::State& state) {
  const std::string app = "KsIpcBench" + std::to_string(::getpid());
  qvb_common::config::set_app_name(app);
  const std::string folder = "/tmp/" + app + "-" + std::to_string(::geteuid());

  net::io_context server_io;
  auto bound = run_on(server_io, new_ipc_listener(""));
  if (!bound) {
    state.SkipWithError(bound.error().text.c_str());
    return;
  }
  net::co_spawn(server_io, echo_server(*bound), net::detached);
  auto guard = net::make_work_guard(server_io);
  server_io.restart();
  std::thread server([&] { server_io.run(); });

  net::io_context client_io;
  auto connection = run_on(client_io, ipc_connect(1000, ""));
  if (!connection) {
    state.SkipWithError(connection.error().text.c_str());
  }

  // The baseline: the same frame bytes through a socket pair, echoed by a blocking thread.
  const Data message = small_message();
  std::vector<uint8_t> frame;
  (void)encode_data_frame(message, frame);
  int pair[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  std::thread echo([fd = pair[1], size = frame.size()] {
    std::vector<uint8_t> buffer(size);
    while (true) {
      size_t got = 0;
      while (got < size) {
        const ssize_t n = ::read(fd, buffer.data() + got, size - got);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      if (::write(fd, buffer.data(), size) != static_cast<ssize_t>(size)) return;
    }
  });
  std::vector<uint8_t> answer(frame.size());

  if (connection) {
    kestrine_bench::run_paired(
        state, 1,
        [&] {
          const bool answered = run_on(client_io, [&]() -> net::awaitable<bool> {
            auto sending = ipc_send(*connection, message);
            if (!co_await std::move(sending)) co_return false;
            auto receiving = ipc_next(*connection);
            auto reply = co_await std::move(receiving);
            co_return reply && *reply;
          }());
          if (!answered) state.SkipWithError("round trip failed");
        },
        [&] {
          if (::write(pair[0], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return;
          size_t got = 0;
          while (got < answer.size()) {
            const ssize_t n = ::read(pair[0], answer.data() + got, answer.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
          }
          benchmark::DoNotOptimize(answer.data());
        });
  }

  ::close(pair[0]);
  echo.join();
  ::close(pair[1]);
  connection = qvb_common::fail(qvb_common::IoError{});
  net::post(server_io, [&] { bound->acceptor().close(); });
  guard.reset();
  server_io.stop();
  server.join();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_RoundTrip_Small)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"IPC round trip (small)", "BM_RoundTrip_Small/real_time", 0.5, 1e3, "k/s", "socket echo"}});
}
