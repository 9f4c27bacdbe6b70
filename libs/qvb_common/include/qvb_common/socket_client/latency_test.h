#pragma once
// The rendezvous latency test: opens one connection to every configured rendezvous server at
// once and lets the configuration store make the fastest the rendezvous server. It runs on a
// thread of its own with its own single-threaded runtime and reports nothing to its starter.
#include <utility>

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace qvb_common::socket_client {

inline constexpr std::uint64_t kLatencyConnectTimeoutMs = 18'000;

// The body of the test's thread: builds the runtime, runs the test to its end.
void rendezvous_latency_test_thread();
// Starts the test on a new detached thread and returns at once.
void start_rendezvous_latency_test();

// Probes every server concurrently (nothing with fewer than two), then empties the latency table.
boost::asio::awaitable<void> measure_server_latencies();
// Times one connection to `server` (port 21116 when it names none) and records it under the
// text as given: microseconds, or -1 when the connection failed.
boost::asio::awaitable<void> probe_server_latency(std::string server);

}  // namespace qvb_common::socket_client
