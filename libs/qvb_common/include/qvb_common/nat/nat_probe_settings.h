#pragma once
// Every deadline, wait, clock and outside address of the NAT-type test and the public IPv6
// probe, in one process-wide record. The defaults are the product's; tests install short
// deadlines, loopback servers and scripted seams so that nothing outside the machine is asked.
// A seam left empty uses the real facility.
#include <utility>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "qvb_common/result.h"

namespace qvb_common::nat {

namespace net = boost::asio;

// "host:port" of every STUN entry of the built-in ICE server list.
std::vector<std::string> builtin_stun_hosts();

struct NatProbeSettings {
  // NAT-type test.
  std::uint64_t connect_timeout_ms = 18000;
  std::uint64_t read_timeout_ms = 18000;
  std::chrono::seconds max_retry_wait{300};
  // Sleeps between attempts; empty: the thread sleeps.
  std::function<void(std::chrono::seconds)> sleep;
  // Starts a detached thread; empty: std::thread(...).detach().
  std::function<void(std::function<void()>)> start_thread;

  // Public IPv6 probe. The STUN servers are the STUN entries of the built-in ICE server list.
  std::vector<std::string> stun_servers = builtin_stun_hosts();
  // A public DNS resolver: only the destination of an unsent UDP connect that picks the route.
  net::ip::udp::endpoint route_probe_target{net::ip::make_address("2606:4700:4700::1111"), 53};
  std::uint64_t stun_deadline_ms = 5000;
  std::uint64_t stun_retransmit_ms = 1000;
  std::uint64_t stun_give_up_ms = 10000;
  std::chrono::seconds probe_spacing{60};
  // The monotonic clock; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The local IPv6 source address towards route_probe_target; empty: query_ipv6_source_address.
  std::function<Result<net::ip::udp::endpoint>()> ipv6_source_address;
};

// Replaces the settings process-wide; callable from any thread. Each run takes a copy at its start.
void set_nat_probe_settings(NatProbeSettings settings);
NatProbeSettings nat_probe_settings();

}  // namespace qvb_common::nat
