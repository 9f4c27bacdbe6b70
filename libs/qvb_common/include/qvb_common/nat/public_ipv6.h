#pragma once
// The public IPv6 probe: the IPv6 source address the system would use towards a public host,
// then a race of STUN binding requests to several public servers over IPv6, the first usable
// answer winning within a deadline. The finding goes into the process-wide PublicIpv6State,
// which also spaces probes at least one probe_spacing apart.
//
// detect_public_ipv6 is a thread body: it runs on a single-threaded io_context of its own that
// it creates. No lock is held across network waits. Deadlines, servers and the clock come from
// NatProbeSettings.
#include <utility>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "qvb_common/result.h"

namespace qvb_common::nat {

namespace net = boost::asio;

struct PublicIpv6State {
  // The public IPv6 address found last, port 0.
  std::optional<net::ip::udp::endpoint> public_address;
  // When the last probe passed the spacing check.
  std::optional<std::chrono::steady_clock::time_point> last_probe;
};

// A copy of the process-wide record.
PublicIpv6State public_ipv6_state();

// The probe thread body.
void detect_public_ipv6();

// Asks the STUN servers and stores the winner's address.
net::awaitable<void> probe_public_ipv6();

// One STUN server "host:port" over IPv6: (server text, mapped address) or an error text.
net::awaitable<Result<std::pair<std::string, net::ip::udp::endpoint>>> query_stun_ipv6(std::string server);

// The local address of an IPv6 UDP socket connected (no packet is sent) to `target`.
Result<net::ip::udp::endpoint> query_ipv6_source_address(const net::ip::udp::endpoint& target);

// An IPv6 global unicast address (2000::/3).
bool is_public_ipv6(const net::ip::address& address);

}  // namespace qvb_common::nat
