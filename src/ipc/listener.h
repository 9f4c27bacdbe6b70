#pragma once
// The listening socket of an IPC server. new_ipc_listener secures the socket folder, finds out
// whether an earlier server of the postfix still answers, clears what a dead one left, binds,
// sets the socket's mode and writes the pid file beside it. The accept loop then takes
// connections with accept(); on a service-scoped postfix it admits each peer first
// (authorize_service_peer) and closes the ones refused.
#include <utility>

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "ipc/connection.h"
#include "qvb_common/io_error.h"

namespace libkestrine::ipc {

inline constexpr int kIpcListenBacklog = 1024;
// Each wait of the probe of an earlier server.
inline constexpr std::uint64_t kProbeTimeoutMs = 1000;

class IpcListener {
 public:
  IpcListener(net::local::stream_protocol::acceptor acceptor, std::string postfix, std::string path)
      : acceptor_(std::move(acceptor)), postfix_(std::move(postfix)), path_(std::move(path)) {}

  // The next connection; an error of one accept leaves the listener usable.
  net::awaitable<qvb_common::IoResult<IpcConnection>> accept();

  const std::string& postfix() const { return postfix_; }
  const std::string& path() const { return path_; }
  net::local::stream_protocol::acceptor& acceptor() { return acceptor_; }

 private:
  net::local::stream_protocol::acceptor acceptor_;
  std::string postfix_;
  std::string path_;
};

// Prepares the folder and binds the socket of `postfix` on the calling task's executor. Fails
// with the folder's error, or with the bind's (address in use while an earlier server answers).
net::awaitable<qvb_common::IoResult<IpcListener>> new_ipc_listener(std::string postfix);

// Whether a server answers on the socket of `postfix`: a connection counts, except on
// "_service", where the server must answer a configuration request as only the real one can.
net::awaitable<bool> probe_live_ipc_server(std::string postfix);

// Whether an earlier server of `postfix` is alive. A pid file naming a running process of this
// executable's name gives the probe a second chance; otherwise the socket is probed once.
net::awaitable<bool> check_previous_server(std::string postfix);

}  // namespace libkestrine::ipc
