#include "qvb_common/nat/public_ipv6.h"

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/log.h"
#include "qvb_common/nat/nat_probe_settings.h"
#include "qvb_common/nat/nat_test.h"
#include "qvb_common/nat/stun_message.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::nat {

using boost::system::error_code;
using net::ip::udp;
using std::chrono::steady_clock;
using QueryResult = Result<std::pair<std::string, udp::endpoint>>;

namespace {

constexpr std::string_view kSoftwareName = "Kestrine " KESTRINE_VERSION;
constexpr std::size_t kDatagramBuffer = 1500;

struct StateHolder {
  std::mutex mutex;
  PublicIpv6State state;
};

StateHolder& holder() {
  static StateHolder h;
  return h;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] {
  std::lock_guard lock(holder().mutex);
  holder().state = {};
}};
#endif

steady_clock::time_point now(const NatProbeSettings& settings) {
  return settings.now ? settings.now() : steady_clock::now();
}

void store_public_address(const udp::endpoint& address) {
  std::lock_guard lock(holder().mutex);
  holder().state.public_address = udp::endpoint(address.address(), 0);
}

// Sets last_probe and says true unless a probe passed the check less than `spacing` ago (or the
// clock now reads earlier than that probe).
bool pass_spacing_check(const NatProbeSettings& settings) {
  std::lock_guard lock(holder().mutex);
  const auto t = now(settings);
  auto& last = holder().state.last_probe;
  if (last && (t < *last || std::chrono::duration_cast<std::chrono::seconds>(t - *last) < settings.probe_spacing))
    return false;
  last = t;
  return true;
}

// "host:port" or "[v6]:port" into host (without brackets) and port text.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(text.substr(1, close - 1)), std::string(text.substr(close + 2))};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Sends binding requests to `server` every retransmit interval until a response to this
// transaction comes or the client gives up.
net::awaitable<Result<udp::endpoint>> stun_binding(udp::socket& socket, const udp::endpoint& server,
                                                   const NatProbeSettings& settings) {
  using namespace net::experimental::awaitable_operators;
  const auto id = new_stun_transaction_id();
  const auto request = stun_binding_request(id, kSoftwareName);
  const auto give_up_at = steady_clock::now() + std::chrono::milliseconds(settings.stun_give_up_ms);
  net::steady_timer timer(co_await net::this_coro::executor);
  std::array<std::uint8_t, kDatagramBuffer> buffer;
  udp::endpoint sender;
  while (steady_clock::now() < give_up_at) {
    auto [send_error, sent] =
        co_await socket.async_send_to(net::buffer(request), server, net::as_tuple(net::use_awaitable));
    if (send_error) co_return fail("STUN request failed: " + send_error.message());
    timer.expires_at(std::min(steady_clock::now() + std::chrono::milliseconds(settings.stun_retransmit_ms), give_up_at));
    for (;;) {
      auto outcome = co_await (socket.async_receive_from(net::buffer(buffer), sender, net::as_tuple(net::use_awaitable)) ||
                               timer.async_wait(net::as_tuple(net::use_awaitable)));
      if (outcome.index() == 1) break;
      auto [receive_error, size] = std::get<0>(outcome);
      if (receive_error) co_return fail("STUN response not received: " + receive_error.message());
      if (sender != server) continue;
      auto mapped = parse_stun_binding_response(std::span(buffer.data(), size), id);
      if (mapped) co_return *mapped;
      if (!mapped.error().foreign) co_return fail(mapped.error().text);
    }
  }
  co_return fail(std::string("STUN request timed out"));
}

// The queries of one probe, polled by the probe task. Each query fills its slot and wakes it.
struct Race {
  Race(const net::any_io_executor& executor, std::size_t size) : wake(executor), outcomes(size) {}
  net::steady_timer wake;
  std::vector<std::optional<QueryResult>> outcomes;
  std::string last_error = "no STUN server configured";
};

net::awaitable<void> run_query(std::shared_ptr<Race> race, std::size_t index, std::string server) {
  QueryResult outcome = fail(std::string("STUN query failed"));
  try {
    outcome = co_await query_stun_ipv6(std::move(server));
  } catch (const std::exception& e) {
    outcome = fail(std::string(e.what()));
  }
  if (!outcome) race->last_error = outcome.error();
  race->outcomes[index] = std::move(outcome);
  race->wake.cancel();
}

}  // namespace

PublicIpv6State public_ipv6_state() {
  std::lock_guard lock(holder().mutex);
  return holder().state;
}

bool is_public_ipv6(const net::ip::address& address) {
  if (!address.is_v6()) return false;
  const auto first = address.to_v6().to_bytes()[0];
  return first >= 0x20 && first <= 0x3F;
}

Result<udp::endpoint> query_ipv6_source_address(const udp::endpoint& target) {
  net::io_context context(1);
  udp::socket socket(context);
  error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(net::ip::address_v6::any(), 0), ec);
  if (!ec) socket.connect(target, ec);
  udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return local;
}

net::awaitable<QueryResult> query_stun_ipv6(std::string server) {
  const auto settings = nat_probe_settings();
  const auto executor = co_await net::this_coro::executor;
  udp::socket socket(executor);
  error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(net::ip::address_v6::any(), 0), ec);
  if (ec) co_return fail(ec.message());

  auto host_port = split_host_port(server);
  if (!host_port) co_return fail("Failed to resolve STUN ipv6 server address: " + server);
  udp::resolver resolver(executor);
  // No address-configured filter: a machine with only loopback IPv6 still resolves "::1".
  auto results = co_await resolver.async_resolve(host_port->first, host_port->second, udp::resolver::flags{},
                                                 net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(ec.message());
  std::optional<udp::endpoint> peer;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v6()) {
      peer = entry.endpoint();
      break;
    }
  }
  if (!peer) co_return fail("Failed to resolve STUN ipv6 server address: " + server);

  auto mapped = co_await stun_binding(socket, *peer, settings);
  if (!mapped) co_return fail(mapped.error());
  if (!mapped->address().is_v6())
    co_return fail("STUN server returned non-IPv6 address: " + socket_address_text(*mapped));
  co_return std::pair{std::move(server), *mapped};
}

net::awaitable<void> probe_public_ipv6() {
  const auto settings = nat_probe_settings();
  const auto executor = co_await net::this_coro::executor;
  auto race = std::make_shared<Race>(executor, settings.stun_servers.size());
  for (std::size_t i = 0; i < settings.stun_servers.size(); ++i)
    net::co_spawn(executor, run_query(race, i, settings.stun_servers[i]), net::detached);

  const auto deadline = steady_clock::now() + std::chrono::milliseconds(settings.stun_deadline_ms);
  race->wake.expires_at(deadline);
  for (;;) {
    std::size_t running = 0;
    for (auto& outcome : race->outcomes) {
      if (!outcome) {
        ++running;
        continue;
      }
      if (*outcome) {
        const auto& [server, mapped] = **outcome;
        const udp::endpoint address(mapped.address(), 0);
        store_public_address(address);
        QVB_DEBUG(kLogTarget, "Found public IPv6 address via STUN server {}: {}", server, socket_address_text(address));
        co_return;
      }
    }
    if (running == 0) {
      QVB_ERROR(kLogTarget, "Failed to get public IPv6 address: {}", race->last_error);
      co_return;
    }
    if (steady_clock::now() >= deadline) {
      QVB_WARN(kLogTarget, "No STUN server answered for IPv6 within {}ms", settings.stun_deadline_ms);
      co_return;
    }
    error_code ec;
    co_await race->wake.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

void detect_public_ipv6() {
  const auto settings = nat_probe_settings();
  if (!pass_spacing_check(settings)) return;

  auto local = settings.ipv6_source_address ? settings.ipv6_source_address()
                                            : query_ipv6_source_address(settings.route_probe_target);
  if (!local) {
    QVB_WARN(kLogTarget, "Failed to bind IPv6 socket: {}", local.error());
  } else if (is_public_ipv6(local->address())) {
    const udp::endpoint address(local->address(), 0);
    store_public_address(address);
    QVB_DEBUG(kLogTarget, "Found public IPv6 address locally: {}", socket_address_text(address));
  }

  // Queries still running when the probe ends are dropped with the runtime.
  net::io_context runtime(1);
  net::co_spawn(runtime, probe_public_ipv6(), [&runtime](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        QVB_ERROR(kLogTarget, "Failed to get public IPv6 address: {}", e.what());
      }
    }
    runtime.stop();
  });
  runtime.run();
}

}  // namespace qvb_common::nat
