#pragma once
// The server side of every request on a local IPC channel: one `Data` message in, at most one
// answer out on the same connection. Kinds are dispatched by their catalogue index; kinds that
// no branch serves are dropped without answer or log line. Slow work (configuration and
// trusted-device writes) runs on the blocking pool while the connection's task waits.
#include <utility>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/call_site.h"

#include "ipc/connection.h"
#include "ipc/data.h"

namespace libkestrine::ipc {

inline constexpr std::string_view kAudioServiceTarget = "libkestrine::server::audio_service";

inline constexpr std::string_view kIgnoringEmptyId = "Ignoring empty id write over IPC";
inline constexpr std::string_view kPasswordChangeDisabled = "Changing permanent password is disabled";
inline constexpr std::string_view kPasswordChangeRejected = "Password change rejected: ";
inline constexpr std::string_view kAudioRestart = "restart the audio service, freezing now...";

// Handles one request. Never closes the connection; a failed answer is only logged.
boost::asio::awaitable<void> handle_ipc_data(IpcConnection& connection, Data request);

// Writes one answer; a failure is logged at debug level with the call site and otherwise
// ignored.
boost::asio::awaitable<void> send_answer(IpcConnection& connection, const Data& answer,
                                         qvb_common::CallSite where = qvb_common::CallSite::current());

// Thrown by a branch that cannot go on: the connection's task ends with this message logged.
struct ConnectionTaskEnd : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kReceiveClose = "Receive close message";
inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread";

// The `Config` requests: a read answers the named value, a write changes it.
boost::asio::awaitable<void> handle_config_request(IpcConnection& connection, std::string name,
                                                   std::optional<std::string> value);

// Pushes apply the records through the trusted-device rules and then react to the option
// changes; a request without content answers the records.
boost::asio::awaitable<void> handle_sync_config(IpcConnection& connection, std::optional<ConfigPair> pair);

// 64 lower-case hexadecimal digits of a 32-byte key in groups of four, single spaces between.
std::string key_fingerprint(std::string_view public_key);

// The name of the audio input of voice calls; nothing until one is set.
std::optional<std::string> voice_call_input_device();
// Stores a new device name; a change logs the audio restart line and raises the restart flag.
void set_voice_call_input_device(std::string device);
// Raised whenever the audio input changes; the audio service (not part of this program) reads it.
std::atomic<bool>& audio_service_restart_flag();

// Set by nothing in this program: while it is off, "hide_cm" answers only for a custom client.
void set_hide_cm_server_flag(bool on);

}  // namespace libkestrine::ipc
