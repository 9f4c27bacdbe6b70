#include "ipc/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "ipc/auth.h"
#include "ipc/fs.h"
#include "ipc/handler.h"
#include "ipc/listener.h"
#include "ipc/requests.h"
#include "platform/peer_credentials.h"
#include "qvb_common/log.h"

namespace libkestrine::ipc {

namespace net = boost::asio;

namespace {

// Out of descriptors (or kernel memory) the connection stays queued and the listener is ready
// again at once: without a pause the loop would spin and log as fast as it can until some free up.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

bool is_resource_exhaustion(const std::error_code& code) {
  return code == std::errc::too_many_files_open || code == std::errc::too_many_files_open_in_system ||
         code == std::errc::no_buffer_space || code == std::errc::not_enough_memory;
}

std::string optional_uid_text(std::optional<std::uint32_t> uid) {
  return uid ? fmt::format("Some({})", *uid) : std::string("None");
}

}  // namespace

std::string data_discriminant(const Data& message) { return fmt::format("Discriminant({})", message.index()); }

std::optional<std::uint32_t> peer_uid(int socket_fd) { return platform::peer_credentials(socket_fd).uid; }

net::awaitable<void> serve_ipc_connection(IpcConnection connection, std::string postfix) {
  const bool protected_channel = postfix == "_service";
  while (true) {
    auto next = co_await ipc_next(connection);
    if (!next) {
      QVB_TRACE(kIpcTarget, "ipc '{}' connection closed: {}", postfix, next.error().text);
      co_return;
    }
    if (!*next) {
      if (protected_channel) co_return;
      continue;
    }
    Data message = std::move(**next);
    if (protected_channel && !std::holds_alternative<kind::SyncConfig>(message)) {
      QVB_WARN(kIpcTarget, "{}postfix={}, data_kind={}, peer_uid={}", kRejectedNonSync, postfix,
               data_discriminant(message), optional_uid_text(peer_uid(connection.socket().native_handle())));
      co_return;
    }
    try {
      auto op = handle_ipc_data(connection, std::move(message));
      co_await std::move(op);
    } catch (const ConnectionTaskEnd& end) {
      QVB_ERROR(kIpcTarget, "ipc '{}' connection task ended: {}", postfix, end.what());
      co_return;
    }
  }
}

net::awaitable<qvb_common::IoError> run_ipc_accept_loop(std::string postfix) {
  install_nat_main_server_request();
  auto op = new_ipc_listener(postfix);
  auto listener = co_await std::move(op);
  if (!listener) co_return listener.error();
  const bool scoped = is_service_scoped(postfix);
  auto executor = co_await net::this_coro::executor;
  while (true) {
    auto accepted = co_await listener->accept();
    if (!accepted) {
      QVB_ERROR(kIpcTarget, "Couldn't get client: {} ({})", accepted.error().text,
                qvb_common::to_string(accepted.error().kind));
      if (is_resource_exhaustion(accepted.error().code)) {
        net::steady_timer pause(executor, kAcceptRetryPause);
        co_await pause.async_wait(net::as_tuple(net::use_awaitable));
      }
      continue;
    }
    // A refused peer is logged by the admission check and gets nothing.
    if (scoped && !authorize_service_peer(accepted->socket().native_handle(), postfix)) continue;
    net::co_spawn(executor, serve_ipc_connection(std::move(*accepted), postfix), net::detached);
  }
}

qvb_common::IoError start_ipc_server(std::string postfix) {
  net::io_context io(1);
  std::optional<qvb_common::IoError> failure;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto op = run_ipc_accept_loop(std::move(postfix));
        failure = co_await std::move(op);
        io.stop();
      },
      net::detached);
  io.run();
  return failure.value_or(qvb_common::IoError{qvb_common::IoErrorKind::Other, "ipc server stopped", {}});
}

}  // namespace libkestrine::ipc
