#include "ipc/requests.h"

#include "ipc/connection.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/nat/nat_test.h"

namespace libkestrine::ipc {

namespace {

constexpr std::string_view kAllowWebsocket = "allow-websocket";

// The answer of the main channel to `request`, or nothing on any failure.
net::awaitable<std::optional<Data>> ask_main_channel(Data request, std::uint64_t timeout_ms) {
  auto connection = co_await ipc_connect(timeout_ms, "");
  if (!connection) co_return std::nullopt;
  if (!co_await ipc_send(*connection, request)) co_return std::nullopt;
  auto reply = co_await ipc_next_timeout(*connection, timeout_ms);
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

// The NAT test wants the stored effect, not the answer.
net::awaitable<void> refresh_socks_ws_for_nat_test() { (void)co_await request_socks_ws(); }

}  // namespace

void install_nat_main_server_request() { qvb_common::nat::set_main_server_request(refresh_socks_ws_for_nat_test); }

net::awaitable<SocksWsSettings> request_socks_ws(std::uint64_t timeout_ms) {
  auto reply = co_await ask_main_channel(kind::SocksWs{}, timeout_ms);
  if (reply) {
    if (auto* answer = std::get_if<kind::SocksWs>(&*reply); answer && answer->c) {
      auto& [socks, allow_websocket] = *answer->c;
      (void)qvb_common::config::set_socks(socks);  // a refused value is logged there
      qvb_common::config::set_option(kAllowWebsocket, allow_websocket);
      co_return std::move(*answer->c);
    }
  }
  co_return SocksWsSettings{qvb_common::config::get_socks(), qvb_common::config::get_option(kAllowWebsocket)};
}

net::awaitable<qvb_common::config::OptionValues> request_options(std::uint64_t timeout_ms) {
  auto reply = co_await ask_main_channel(kind::Options{}, timeout_ms);
  if (reply) {
    if (auto* answer = std::get_if<kind::Options>(&*reply); answer && answer->c) {
      qvb_common::config::OptionValues options(answer->c->begin(), answer->c->end());
      qvb_common::config::set_options(options);
      co_return options;
    }
  }
  co_return qvb_common::config::get_options();
}

}  // namespace libkestrine::ipc
