#include "updater/active_sessions.h"

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "ipc/auth.h"
#include "ipc/connection.h"
#include "platform/peer_credentials.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "updater/gui_sessions.h"

namespace libkestrine::updater {
namespace {

using qvb_common::fail;

// The server is admitted only as the asked user's process running the installed main
// executable; the credentials are the kernel's record of the listening process, and its
// executable is read while a process descriptor shows the pid still names that process.
bool admit_user_server(ipc::IpcConnection& connection, std::uint32_t uid, const std::filesystem::path& expected) {
  const int fd = connection.socket().native_handle();
  const auto peer = platform::peer_credentials(fd);
  if (!peer.pid || *peer.pid <= 0 || !peer.uid || *peer.uid != uid) return false;
  const platform::PidFd process = platform::peer_pidfd(fd, peer.pid);
  auto peer_exe = ipc::executable_of_connected_peer(*peer.pid, process);
  if (!peer_exe) return false;
  std::error_code ec;
  const auto canonical_expected = std::filesystem::canonical(expected, ec);
  if (ec) return false;
  return ipc::same_path(*peer_exe, canonical_expected);
}

void close_connection(ipc::IpcConnection& connection) {
  boost::system::error_code ignored;
  connection.socket().close(ignored);
}

// The answer of one user: nothing when it has no active connection, else the probe's result.
net::awaitable<std::optional<ActiveSessionResult>> ask_user(std::uint32_t uid, const ActiveSessionProbe& probe,
                                                           const std::filesystem::path& expected) {
  auto connection = co_await ipc::connect_ipc_with_timeout(user_server_socket_path(uid), probe.connect_timeout_ms);
  if (!connection) co_return fail(fmt::format("IPC connection failed for uid {}: {}", uid, connection.error().text));
  if (!admit_user_server(*connection, uid, expected)) {
    close_connection(*connection);
    co_return fail(fmt::format("IPC connection failed for uid {}: Rejected user IPC peer for uid {}", uid, uid));
  }
  if (auto sent = co_await ipc::ipc_send(*connection, ipc::kind::HasNoActiveConns{std::nullopt}); !sent)
    co_return fail(fmt::format("IPC send failed for uid {}: {}", uid, sent.error().text));
  auto answer = co_await ipc::ipc_next_timeout(*connection, probe.answer_timeout_ms);
  close_connection(*connection);
  if (!answer) {
    if (answer.error().kind == qvb_common::IoErrorKind::ConnectionReset)
      co_return fail(fmt::format("active-connection IPC closed for uid {}", uid));
    co_return fail(fmt::format("active-connection IPC failed for uid {}: {}", uid, answer.error().text));
  }
  const auto* reply = *answer ? std::get_if<ipc::kind::HasNoActiveConns>(&**answer) : nullptr;
  if (!reply || !reply->c) co_return fail(fmt::format("unexpected active-connection IPC response for uid {}", uid));
  if (!*reply->c) co_return ActiveSessionResult(false);
  co_return std::nullopt;
}

}  // namespace

std::string user_server_socket_path(std::uint32_t uid) {
  return qvb_common::config::ipc_socket_dir(uid, "") + "/ipc";
}

std::filesystem::path expected_server_executable(const std::filesystem::path& applications_dir,
                                                 std::string_view app_name) {
  const std::string name(app_name);
  return applications_dir / (name + ".app") / "Contents" / "MacOS" / name;
}

net::awaitable<ActiveSessionResult> query_user_active_connections(ActiveSessionProbe probe) {
  const std::vector<std::uint32_t> uids = probe.gui_uids ? probe.gui_uids() : gui_session_uids();
  if (uids.empty()) co_return true;
  const auto expected = expected_server_executable(probe.applications_dir, qvb_common::config::app_name());
  for (const std::uint32_t uid : uids) {
    if (auto outcome = co_await ask_user(uid, probe, expected)) co_return std::move(*outcome);
  }
  co_return true;
}

bool no_active_sessions(const ActiveSessionProbe& probe) {
  std::optional<net::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception& e) {
    QVB_WARN(kUpdaterLogTarget, "{}failed to create IPC runtime: {}", kDeferringUpdate, e.what());
    return false;
  }
  std::optional<ActiveSessionResult> result;
  net::co_spawn(*runtime, query_user_active_connections(probe),
                [&result](std::exception_ptr error, ActiveSessionResult outcome) {
                  if (!error) {
                    result = std::move(outcome);
                    return;
                  }
                  try {
                    std::rethrow_exception(error);
                  } catch (const std::exception& e) {
                    result = fail(std::string(e.what()));
                  } catch (...) {
                    result = fail(std::string("unknown failure"));
                  }
                });
  runtime->run();
  runtime.reset();
  if (!result) result = fail(std::string("the query did not finish"));
  if (*result) return **result;
  QVB_WARN(kUpdaterLogTarget, "{}{}", kDeferringUpdate, result->error());
  return false;
}

}  // namespace libkestrine::updater
