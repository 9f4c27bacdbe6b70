#include <utility>

#include "qvb_common/socket_client/latency_test.h"

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/config/servers.h"
#include "qvb_common/log.h"
#include "qvb_common/socket_client/host_port.h"
#include "qvb_common/stream/stream.h"

namespace qvb_common::socket_client {

namespace net = boost::asio;

net::awaitable<void> probe_server_latency(std::string server) {
  const auto start = std::chrono::steady_clock::now();
  bool connected = false;
  {
    // Closed again as soon as it is open; no data is exchanged.
    auto stream = co_await stream::connect_stream(add_default_port(server, kDefaultRendezvousPort),
                                                  kLatencyConnectTimeoutMs);
    connected = stream.has_value();
  }
  std::int64_t latency = -1;
  if (connected) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    latency = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  }
  config::update_rendezvous_latency(std::move(server), latency);
}

net::awaitable<void> measure_server_latencies() {
  const auto servers = config::get_rendezvous_servers();
  if (servers.size() < 2) co_return;
  auto executor = co_await net::this_coro::executor;
  using Probe = decltype(net::co_spawn(executor, probe_server_latency(std::string()), net::deferred));
  std::vector<Probe> probes;
  for (const auto& server : servers) probes.push_back(net::co_spawn(executor, probe_server_latency(server), net::deferred));
  // A probe that failed in an unexpected way counts like any other that ended.
  co_await net::experimental::make_parallel_group(std::move(probes))
      .async_wait(net::experimental::wait_for_all(), net::use_awaitable);
  config::reset_rendezvous_latencies();
}

void rendezvous_latency_test_thread() {
  try {
    net::io_context runtime(1);
    net::co_spawn(runtime, measure_server_latencies(), [](std::exception_ptr) {});
    runtime.run();
  } catch (const std::exception& e) {
    // The system refused the runtime's resources: leave the settings alone.
    QVB_ERROR("qvb_common", "Failed building the Runtime: {}", e.what());
  }
}

void start_rendezvous_latency_test() { std::thread(rendezvous_latency_test_thread).detach(); }

}  // namespace qvb_common::socket_client
