#pragma once
// The NAT-type test: two TCP connections from the same local address and port, to the rendezvous
// server's port and to the port below it, each asking the server which source port it saw. Equal
// ports make the NAT ASYMMETRIC, different ones SYMMETRIC; the answer is stored with set_nat_type.
//
// test_nat_type runs on the request handler's task and only starts threads. run_nat_test is the
// body of the NAT-test thread: one such thread works at a time (a process-wide atomic flag), and
// it creates a single-threaded io_context for the IPC request and one for each attempt. Deadlines,
// waits and seams come from NatProbeSettings.
#include <utility>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/rendezvous/rendezvous_message.h"
#include "qvb_common/result.h"
#include "qvb_common/stream/stream.h"

namespace qvb_common::nat {

namespace net = boost::asio;

inline constexpr std::string_view kLogTarget = "libkestrine::common";

enum class NatType : std::int32_t { UNKNOWN_NAT = 0, ASYMMETRIC = 1, SYMMETRIC = 2 };
std::string_view to_string(NatType type);

// Starts the public IPv6 probe thread and then the NAT-test thread when the mode changed between
// direct and proxy-or-WebSocket: when was_direct equals (a proxy is configured, or the option
// allow-websocket is exactly "Y").
void test_nat_type(bool was_direct);

// The NAT-test thread body: asks the main IPC server for its proxy settings, stores SYMMETRIC
// when a proxy or WebSocket is in force, else runs attempts until one decides or a type is stored.
void run_nat_test();

// One attempt: true when a type was found and stored, false when the replies did not decide,
// or the text of a connect or send error.
net::awaitable<Result<bool>> nat_test_task();

// The next rendezvous message on the stream within the timeout (default: the settings' read
// timeout), skipping one KeyExchange. Nothing on a time-out, end of stream, receive error, a
// frame that does not decode or a second KeyExchange.
net::awaitable<std::optional<rendezvous::RendezvousMessage>> next_rendezvous_message(
    stream::Stream& stream, std::optional<std::uint64_t> timeout_ms = std::nullopt);

// Asks the user's main IPC server for its proxy settings and allow-websocket and stores a reply.
// The IPC layer sits above this library, so the server of a user's channel installs it when it
// starts; until then nothing is asked and the local settings stand.
using MainServerRequest = std::function<net::awaitable<void>()>;
void set_main_server_request(MainServerRequest request);

// Whether a NAT-test thread is working now.
bool nat_test_running();

}  // namespace qvb_common::nat
