#include "qvb_common/nat/nat_test.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "nat/nat_text.h"
#include "qvb_common/socket_client/host_port.h"
#include "qvb_common/bytes_codec.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/log.h"
#include "qvb_common/nat/nat_probe_settings.h"
#include "qvb_common/nat/public_ipv6.h"
#include "qvb_common/stream/stream.h"
#include "qvb_common/tcp/deadline.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::nat {

using rendezvous::RendezvousMessage;
using tcp::NetError;
using tcp::TcpTransport;

namespace {

constexpr std::int32_t kSecondPortOffset = -1;

std::atomic<bool>& running_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

struct MainServerRequestSlot {
  std::mutex mutex;
  MainServerRequest request;
};

MainServerRequestSlot& main_server_request_slot() {
  static MainServerRequestSlot slot;
  return slot;
}

MainServerRequest main_server_request() {
  auto& slot = main_server_request_slot();
  std::lock_guard lock(slot.mutex);
  return slot.request;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] {
  running_flag().store(false);
  set_main_server_request({});
}};
#endif

// A proxy is configured, or allow-websocket is exactly "Y".
bool uses_proxy_or_websocket() {
  if (tcp::current_socks()) return true;
  return tcp::current_option("allow-websocket") == "Y";
}

void start_detached(const NatProbeSettings& settings, std::function<void()> body, std::string_view what) {
  if (settings.start_thread) {
    settings.start_thread(std::move(body));
    return;
  }
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    QVB_ERROR(kLogTarget, "Failed to start the {} thread: {}", what, e.what());
  }
}

// Runs a task to completion on a single-threaded io_context of its own.
template <class T>
T run_on_own_runtime(std::function<net::awaitable<T>()> task) {
  net::io_context runtime(1);
  std::optional<T> out;
  std::exception_ptr error;
  net::co_spawn(runtime, task(), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out.emplace(std::move(value));
  });
  runtime.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Records the first connection's local IP as the option local-ip-addr.
void store_local_ip(const net::ip::tcp::endpoint& local) {
  config::set_option("local-ip-addr", local.address().to_string());
}

}  // namespace

std::string_view to_string(NatType type) {
  switch (type) {
    case NatType::UNKNOWN_NAT: return "UNKNOWN_NAT";
    case NatType::ASYMMETRIC: return "ASYMMETRIC";
    case NatType::SYMMETRIC: return "SYMMETRIC";
  }
  return "UNKNOWN_NAT";
}

bool nat_test_running() { return running_flag().load(); }

void set_main_server_request(MainServerRequest request) {
  auto& slot = main_server_request_slot();
  std::lock_guard lock(slot.mutex);
  slot.request = std::move(request);
}

void test_nat_type(bool was_direct) {
  if (was_direct != uses_proxy_or_websocket()) return;
  auto settings = nat_probe_settings();
  start_detached(settings, [] { detect_public_ipv6(); }, "public IPv6 probe");
  start_detached(settings, [] { run_nat_test(); }, "NAT test");
}

void run_nat_test() {
  if (running_flag().exchange(true)) return;
  auto settings = nat_probe_settings();
  if (auto request = main_server_request()) {
    try {
      run_on_own_runtime<bool>([&]() -> net::awaitable<bool> {
        co_await request();
        co_return true;
      });
    } catch (const std::exception& e) {
      QVB_WARN(kLogTarget, "test nat: asking the main server for its proxy settings failed: {}", e.what());
    }
  }
  if (uses_proxy_or_websocket()) {
    config::set_nat_type(static_cast<std::int32_t>(NatType::SYMMETRIC));
    running_flag().store(false);
    return;
  }
  std::chrono::seconds wait{0};
  for (;;) {
    Result<bool> outcome = fail(std::string("attempt did not run"));
    try {
      outcome = run_on_own_runtime<Result<bool>>([] { return nat_test_task(); });
    } catch (const std::exception& e) {
      outcome = fail(std::string(e.what()));
    }
    if (!outcome) QVB_ERROR(kLogTarget, "test nat: {}", outcome.error());
    if (outcome && *outcome) break;
    if (config::get_nat_type() != 0) break;
    wait = std::min(2 * wait + std::chrono::seconds(1), settings.max_retry_wait);
    if (settings.sleep) settings.sleep(wait);
    else std::this_thread::sleep_for(wait);
  }
  running_flag().store(false);
}

net::awaitable<std::optional<RendezvousMessage>> next_rendezvous_message(stream::Stream& stream,
                                                                          std::optional<std::uint64_t> timeout_ms) {
  const std::uint64_t timeout = timeout_ms.value_or(nat_probe_settings().read_timeout_ms);
  bool key_exchange_seen = false;
  for (int read = 0; read < 2; ++read) {
    auto frame = co_await stream::stream_next_timeout(stream, timeout);
    if (!frame || !*frame) co_return std::nullopt;
    auto message = rendezvous::rendezvous_message_parse((*frame)->bytes());
    if (!message) co_return std::nullopt;
    if (message->get<rendezvous::KeyExchange>() != nullptr) {
      if (key_exchange_seen) co_return std::nullopt;
      key_exchange_seen = true;
      continue;
    }
    co_return std::move(*message);
  }
  co_return std::nullopt;
}

net::awaitable<Result<bool>> nat_test_task() {
  const auto settings = nat_probe_settings();
  QVB_INFO(kLogTarget, "Testing nat ...");
  const auto started = std::chrono::steady_clock::now();

  const std::string server = config::get_rendezvous_server();
  const std::string targets[2] = {server, socket_client::offset_host_port(server, kSecondPortOffset)};
  rendezvous::NatTestRequest request_member;
  request_member.set_serial(config::get_serial());
  const RendezvousMessage request(std::move(request_member));

  std::int32_t ports[2] = {0, 0};
  std::optional<net::ip::tcp::endpoint> local_address;
  for (int exchange = 0; exchange < 2; ++exchange) {
    const std::string& target = targets[exchange];
    auto connected = co_await tcp::connect_tcp_with_proxy(target, local_address, settings.connect_timeout_ms);
    if (!connected) co_return fail(connected.error().text);
    if (exchange == 0) {
      local_address = connected->local_address();
      store_local_ip(*local_address);
    }
    stream::Stream stream(std::move(*connected));
    const auto close = [&stream] { std::get<TcpTransport>(stream.transport).connection().close(); };
    if (auto sent = co_await stream::stream_send(stream, request); !sent) {
      close();
      co_return fail(sent.error().text);
    }
    auto reply = co_await next_rendezvous_message(stream);
    if (!reply) {
      close();
      break;
    }
    if (const auto* response = reply->template get<rendezvous::NatTestResponse>()) {
      QVB_DEBUG(kLogTarget, "Got nat response from {}: port={}", target, response->port());
      ports[exchange] = response->port();
    }
    close();
  }

  if (ports[0] > 0 && ports[1] > 0) {
    const NatType type = ports[0] == ports[1] ? NatType::ASYMMETRIC : NatType::SYMMETRIC;
    config::set_nat_type(static_cast<std::int32_t>(type));
    QVB_INFO(kLogTarget, "Tested nat type: {} in {}", to_string(type),
             format_elapsed(std::chrono::steady_clock::now() - started));
    co_return true;
  }
  co_return false;
}

}  // namespace qvb_common::nat
