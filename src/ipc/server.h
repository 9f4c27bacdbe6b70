#pragma once
// The server of one IPC channel: binds the postfix's socket, admits peers on service-scoped
// channels, and runs one task per connection that reads messages one after another and hands
// each to handle_ipc_data. On "_service" only SyncConfig is served: any other kind closes the
// connection after a warning, and a frame that is no message closes it without one. On the other
// channels such a frame is skipped and the connection goes on.
#include <utility>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ipc/connection.h"
#include "ipc/data.h"
#include "qvb_common/io_error.h"

namespace libkestrine::ipc {

inline constexpr std::string_view kRejectedNonSync = "Rejected non-sync data on protected _service IPC channel: ";

// Runs the server on a single-threaded runtime on the calling thread. Returns only when the
// listener cannot be set up, with that error.
qvb_common::IoError start_ipc_server(std::string postfix);

// The accept loop on the calling task's executor; ends only with the listener's set-up error.
boost::asio::awaitable<qvb_common::IoError> run_ipc_accept_loop(std::string postfix);

// The task of one accepted (and admitted) connection.
boost::asio::awaitable<void> serve_ipc_connection(IpcConnection connection, std::string postfix);

// "Discriminant(<index>)" of the message's kind.
std::string data_discriminant(const Data& message);

// The effective uid of a connected Unix socket's peer; nothing when the system cannot say.
std::optional<std::uint32_t> peer_uid(int socket_fd);

}  // namespace libkestrine::ipc
