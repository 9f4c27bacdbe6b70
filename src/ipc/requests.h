#pragma once
// Requests a process makes of the user's main channel for settings the user's server process
// owns, falling back to the local copy. An answer is stored locally only when it came from a
// server that passed ipc_connect's checks; every failure is silent and gives the local values.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/config/config2.h"
#include "qvb_common/config/option_maps.h"

namespace libkestrine::ipc {

// Each of the connect and the wait for the answer.
inline constexpr std::uint64_t kRequestTimeoutMs = 1000;

using SocksWsSettings = std::pair<std::optional<qvb_common::config::Socks5Server>, std::string>;

// The proxy settings and the "allow-websocket" option.
boost::asio::awaitable<SocksWsSettings> request_socks_ws(std::uint64_t timeout_ms = kRequestTimeoutMs);

// Makes request_socks_ws the NAT test's way to the main server. The server of each channel does
// so when it starts: its request handler is what starts the NAT test.
void install_nat_main_server_request();

// The effective option map.
boost::asio::awaitable<qvb_common::config::OptionValues> request_options(std::uint64_t timeout_ms = kRequestTimeoutMs);

}  // namespace libkestrine::ipc
