/*
 * Decides whether the process behind a connected Unix socket may use a protected channel, by two
 * rules in turn: its uid, then its executable. authorize_service_peer gathers the peer's
 * credentials and a descriptor of its process, passes the pid and descriptor to
 * executable_of_connected_peer, and compares the resulting path with our own through
 * check_peer_executable. Failures travel up as text and end as a log message and a false return,
 * so the caller learns no cause.
 */
#include "ipc/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/pidfd.h"
#include "platform/process.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/text/utf8.h"

namespace libkestrine::ipc {

using qvb_common::fail;

namespace {

// A refusal by uid costs the peer no more than a connect, so a client that retries in a loop would
// otherwise flood the log.
constexpr auto kUidRefusalInterval = std::chrono::seconds(5);
// Out of descriptors every connection fails the same way until some are closed.
constexpr auto kNoDescriptorsInterval = std::chrono::seconds(5);

// Whether the process has no descriptor left (or the system none to give), which makes every
// step of the executable rule fail whoever the peer is. The text of that cause, or nothing.
std::optional<std::string> descriptors_exhausted() {
  // Opening one more descriptor is itself the test; a successful probe is closed at once so that
  // it does not use up the slot it found.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return std::nullopt;
  }
  const int error = errno;
  // EMFILE is this process's limit and ENFILE the system's. Any other failure to open says nothing
  // about descriptors, so no cause is given.
  if (error != EMFILE && error != ENFILE) return std::nullopt;
  return std::string(std::strerror(error));
}

template <class T>
std::string optional_text(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folding just A to Z by hand keeps the result independent of the locale, and bytes of
    // multi-byte characters must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last path component must match as a whole: with the application name "foo", "/opt/x/Foo" and
// "/opt/x/SERVICE" pass, while "/opt/x/foo2" does not.
bool is_product_executable_name(const std::filesystem::path& path, std::string_view app_name) {
  const std::string name = path.filename().string();
  return equals_ignoring_ascii_case(name, app_name) || equals_ignoring_ascii_case(name, "service");
}

qvb_common::Result<std::string, std::string> own_executable() {
  auto exe = platform::current_executable();
  if (!exe) return fail(fmt::format("Failed to resolve current executable path: {}", exe.error().message()));
  std::error_code ec;
  // Links are resolved here as they are for the peer, so both sides of the later comparison have
  // the same form.
  auto canonical = std::filesystem::canonical(*exe, ec);
  if (ec) return fail(fmt::format("Failed to canonicalize current executable path '{}': {}", *exe, ec.message()));
  return canonical.string();
}

}  // namespace

qvb_common::Result<std::string, std::string> executable_of_connected_peer(std::int32_t pid,
                                                                          const platform::PidFd& process) {
  // A pid can be reused once its process has ended. The start time is taken before the path is
  // read, so that a later holder of the same pid can be told apart.
  const auto started = platform::process_start_time(pid);
  if (!process.valid() || !process.alive() || !started) {
    return fail(fmt::format("Failed to query peer process path from pid {}", pid));
  }
  auto exe = query_peer_executable(pid);
  if (!exe) return exe;
  // The path was looked up by pid, so it is believed only after both checks hold again; otherwise
  // it might belong to another process and is dropped.
  if (!process.alive() || platform::process_start_time(pid) != started) {
    return fail(fmt::format("Peer process {} ended or changed while its executable was read", pid));
  }
  return exe;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  // A path that cannot be examined matches only an equal path, so a missing file gives false and
  // not an error.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

qvb_common::Result<std::string, std::string> query_peer_executable(std::int32_t pid) {
  auto raw = platform::process_executable(pid);
  if (!raw || raw->empty()) return fail(fmt::format("Failed to query peer process path from pid {}", pid));
  const std::string path = qvb_common::text::to_utf8_lossy(*raw);
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail(fmt::format("Failed to canonicalize peer executable path '{}': {}", path, ec.message()));
  return canonical.string();
}

qvb_common::Result<void, std::string> check_peer_executable(std::int32_t peer_pid, const std::string& peer_exe,
                                                            const std::string& own_exe, std::string_view postfix,
                                                            std::string_view app_name) {
  const std::filesystem::path peer(peer_exe), own(own_exe);
  if (same_path(peer, own)) return {};
  // With the application name "foo", a peer "/opt/x/service" and our own "/opt/x/foo" pass on this
  // channel. Both names are tested, so another program in the same folder is refused, and the same
  // pair is refused on any other postfix.
  if (postfix == "_service" && peer.has_parent_path() && own.has_parent_path() &&
      same_path(peer.parent_path(), own.parent_path()) && is_product_executable_name(peer, app_name) &&
      is_product_executable_name(own, app_name)) {
    return {};
  }
  return fail(fmt::format("Peer executable path mismatch on ipc channel '{}': peer_pid={}, peer_exe='{}', current_exe='{}'",
                          postfix, peer_pid, peer_exe, own_exe));
}

bool authorize_service_peer(int socket_fd, std::string_view postfix) {
  const auto peer = platform::peer_credentials(socket_fd);
  // Taken before anything else, so the process that connected cannot be swapped for another
  // holding the same pid while it is checked.
  const platform::PidFd process = platform::peer_pidfd(socket_fd, peer.pid);
  const auto active_uid = platform::console_owner_uid();

  // Root is measured against 0, anyone else against the console user. Peer 1000 with console user
  // 1000 passes; peer 1000 with no console user is measured against 0 and refused. A peer without
  // a known uid is refused by the next line.
  const std::uint32_t expected_uid = peer.uid == 0u ? 0u : active_uid.value_or(0u);
  if (!peer.uid || *peer.uid != expected_uid) {
    QVB_WARN_THROTTLED(kIpcAuthTarget, kUidRefusalInterval,
                       "Rejected unauthorized connection on protected service-scoped IPC channel: postfix={}, "
                       "peer_uid={}, active_uid={}",
                       postfix, optional_text(peer.uid), optional_text(active_uid));
    return false;
  }

  // Run on the spot, so that each failing step can return its text early and all of them meet in
  // the single refusal branch below.
  auto admitted = [&]() -> qvb_common::Result<void, std::string> {
    if (!peer.pid) return fail(fmt::format("Failed to resolve peer pid on ipc channel '{}'", postfix));
    auto peer_exe = executable_of_connected_peer(*peer.pid, process);
    if (!peer_exe) return fail(std::move(peer_exe.error()));
    auto own = own_executable();
    if (!own) return fail(std::move(own.error()));
    return check_peer_executable(*peer.pid, *peer_exe, *own, postfix, qvb_common::config::app_name());
  }();
  // The descriptor probe runs only after a failed check. Both branches refuse the peer; they
  // differ in what is logged.
  if (!admitted) {
    // Not the peer's fault, and it may be admitted once descriptors are free again: say so, at
    // most once per interval, instead of blaming its executable.
    if (auto cause = descriptors_exhausted()) {
      QVB_WARN_THROTTLED(kIpcAuthTarget, kNoDescriptorsInterval,
                         "Could not check the peer of a connection on protected service-scoped IPC channel: "
                         "postfix={}, peer_pid={}, err={}",
                         postfix, optional_text(peer.pid), *cause);
      return false;
    }
    QVB_WARN(kIpcAuthTarget,
             "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: "
             "postfix={}, peer_pid={}, err={}",
             postfix, optional_text(peer.pid), admitted.error());
    return false;
  }
  return true;
}

// A peer whose uid is unknown gets no secrets.
bool may_receive_secrets(const platform::PeerCredentials& peer) {
  return peer.uid && (*peer.uid == 0 || *peer.uid == ::geteuid());
}

}  // namespace libkestrine::ipc
