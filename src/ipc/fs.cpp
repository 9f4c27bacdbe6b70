#include "ipc/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "qvb_common/config/paths.h"
#include "qvb_common/log.h"
#include "qvb_common/text/ascii_space.h"
#include "qvb_common/text/utf8.h"

namespace libkestrine::ipc {

using qvb_common::fail;
using qvb_common::IoError;
using qvb_common::IoErrorKind;
using qvb_common::IoResult;

namespace {

constexpr mode_t kPermissionBits = 07777;

std::error_code last_error() { return {errno, std::generic_category()}; }

// A system failure with its own text; the kind follows the system error.
IoError system_failure(std::error_code code, std::string text) {
  IoError e = IoError::from_system(code);
  e.text = std::move(text);
  return e;
}

// The system error of the call that just failed, with a text whose last "{}" takes the error's.
template <class... Args>
IoError errno_failure(fmt::format_string<Args..., std::string> format, Args&&... args) {
  const auto code = last_error();
  return system_failure(code, fmt::format(format, std::forward<Args>(args)..., code.message()));
}

IoError failure(IoErrorKind kind, std::string text) { return IoError{kind, std::move(text), {}}; }

int open_dir_fd(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder and file name of a socket path, as its components give them.
struct SplitPath {
  std::string dir;
  std::string name;
};

std::optional<SplitPath> split_socket_path(const std::string& socket_path) {
  const std::filesystem::path path(socket_path);
  if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
  const std::string name = path.filename().string();
  if (name == "." || name == ".." || !qvb_common::text::is_valid_utf8(name)) return std::nullopt;
  return SplitPath{path.parent_path().string(), name};
}

}  // namespace

bool is_service_scoped(std::string_view postfix) {
  return qvb_common::config::detail::is_service_postfix(postfix);
}

mode_t ipc_dir_mode(std::string_view postfix) { return is_service_scoped(postfix) ? 0711 : 0700; }

mode_t ipc_socket_mode(std::string_view postfix) { return is_service_scoped(postfix) ? 0666 : 0600; }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<bool> ensure_ipc_parent_dir(std::string_view postfix, const std::string& parent) {
  const mode_t mode = ipc_dir_mode(postfix);
  const auto open_failed = [&](std::error_code code) {
    return system_failure(code, fmt::format("failed to open ipc parent dir (no-follow): postfix={}, parent={}, err={}",
                                            postfix, parent, code.message()));
  };

  FileDescriptor dir(open_dir_fd(parent));
  if (!dir.valid()) {
    const auto code = last_error();
    if (code != std::errc::no_such_file_or_directory) return fail(open_failed(code));
    if (::mkdir(parent.c_str(), mode) != 0 && errno != EEXIST) {
      return fail(errno_failure("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}", postfix, parent));
    }
    dir = FileDescriptor(open_dir_fd(parent));
    if (!dir.valid()) return fail(open_failed(last_error()));
  }

  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) {
    return fail(errno_failure("failed to stat ipc parent dir: postfix={}, parent={}, err={}", postfix, parent));
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail(failure(IoErrorKind::PermissionDenied,
                        fmt::format("ipc parent is not directory: postfix={}, parent={}", postfix, parent)));
  }

  bool repaired = false;
  const uid_t euid = ::geteuid();
  if (euid == 0 && st.st_uid != 0 && is_service_scoped(postfix)) {
    const int rc = ::fchown(dir.get(), 0, static_cast<gid_t>(-1));
    if (rc != 0) {
      const auto code = last_error();
      QVB_WARN(kIpcFsTarget, "Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}",
               parent, postfix, euid, rc, code.message());
    } else {
      struct stat after {};
      if (::fstat(dir.get(), &after) == 0) {
        st = after;
        repaired = true;
      }
    }
  }
  if (st.st_uid != euid) {
    return fail(failure(IoErrorKind::PermissionDenied, fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}",
                                                                   postfix, euid, st.st_uid, parent)));
  }
  if ((st.st_mode & kPermissionBits) != mode) {
    if (::fchmod(dir.get(), mode) != 0) {
      return fail(errno_failure("failed to chmod ipc parent dir: postfix={}, parent={}, err={}", postfix, parent));
    }
    repaired = true;
  }
  return repaired;
}

IoResult<void> remove_dir_entry_at(int dir_fd, std::string_view dir, std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    return fail(failure(IoErrorKind::InvalidInput,
                        fmt::format("invalid ipc parent entry name (contains '/'): parent={}, entry={}", dir, name)));
  }
  if (name.find('\0') != std::string_view::npos) {
    return fail(failure(IoErrorKind::InvalidInput,
                        fmt::format("invalid ipc parent entry name: parent={}, entry={}, err={}", dir, name,
                                    "file name contained an unexpected NUL byte")));
  }
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const auto code = last_error();
    if (code == std::errc::no_such_file_or_directory) return {};
    return fail(system_failure(code, fmt::format("failed to stat preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                                 dir, name, code.message())));
  }
  const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(dir_fd, entry.c_str(), flags) != 0) {
    const auto code = last_error();
    if (code == std::errc::no_such_file_or_directory) return {};
    return fail(system_failure(code, fmt::format("failed to remove preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                                 dir, name, code.message())));
  }
  return {};
}

void remove_stale_ipc_socket(std::string_view postfix, const std::string& socket_path) {
  const auto remove = [&]() -> IoResult<void> {
    auto split = split_socket_path(socket_path);
    if (!split) return fail(failure(IoErrorKind::InvalidInput, fmt::format("invalid ipc path: {}", socket_path)));
    FileDescriptor dir(open_dir_fd(split->dir));
    if (!dir.valid()) {
      const auto code = last_error();
      if (code == std::errc::no_such_file_or_directory) return {};
      return fail(system_failure(
          code, fmt::format("failed to open ipc parent dir for stale socket cleanup (no-follow): path={}, parent={}, err={}",
                            socket_path, split->dir, code.message())));
    }
    return remove_dir_entry_at(dir.get(), split->dir, split->name);
  };
  if (auto r = remove(); !r) {
    QVB_DEBUG(kIpcFsTarget, "Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}", postfix,
              r.error().text);
  }
}

IoResult<void> scrub_ipc_parent_dir(std::string_view postfix, const std::string& parent) {
  FileDescriptor dir(open_dir_fd(parent));
  if (!dir.valid()) {
    return fail(errno_failure("failed to open ipc parent dir for scrub (no-follow): postfix={}, parent={}, err={}",
                                                 postfix, parent));
  }
  const std::string socket = "ipc" + std::string(postfix);
  if (auto r = remove_dir_entry_at(dir.get(), parent, socket); !r) return r;
  return remove_dir_entry_at(dir.get(), parent, socket + ".pid");
}

std::optional<std::uint32_t> parse_pid_file_text(std::string_view bytes) {
  const std::string text = qvb_common::text::to_utf8_lossy(bytes.substr(0, kPidFileReadLimit));
  std::string_view view = qvb_common::text::trim_ascii_space(text);
  if (view.empty()) return std::nullopt;
  if (view.starts_with('+')) view.remove_prefix(1);
  if (view.empty() || view.front() < '0' || view.front() > '9') return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (ec != std::errc() || end != view.data() + view.size() || pid == 0) return std::nullopt;
  return pid;
}

std::optional<std::uint32_t> read_ipc_pid_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buffer[kPidFileReadLimit];
  ssize_t n;
  do {
    n = ::read(file.get(), buffer, sizeof(buffer));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  return parse_pid_file_text(std::string_view(buffer, static_cast<std::size_t>(n)));
}

IoResult<void> write_pid_file(const std::string& path, std::uint32_t pid) {
  if (path.find('\0') != std::string::npos) {
    return fail(failure(IoErrorKind::InvalidInput, fmt::format("invalid pid file path '{}': {}", path,
                                                               "file name contained an unexpected NUL byte")));
  }
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.valid()) {
    return fail(errno_failure("failed to open pid file with no-follow '{}': {}", path));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return fail(errno_failure("failed to stat pid file '{}': {}", path));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(failure(IoErrorKind::PermissionDenied, fmt::format("pid file path is not a regular file: '{}'", path)));
  }
  const uid_t euid = ::geteuid();
  if (st.st_uid != euid) {
    return fail(failure(IoErrorKind::PermissionDenied,
                        fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'", euid, st.st_uid, path)));
  }
  if (::fchmod(file.get(), 0600) != 0) {
    return fail(errno_failure("failed to chmod pid file '{}': {}", path));
  }
  if (::ftruncate(file.get(), 0) != 0) {
    return fail(errno_failure("failed to truncate pid file '{}': {}", path));
  }
  const std::string text = std::to_string(pid);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return fail(errno_failure("failed to write pid file '{}': {}", path));
    }
    if (n == 0) {
      return fail(failure(IoErrorKind::WriteZero, fmt::format("failed to write pid file '{}': write returned 0 bytes", path)));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

void write_ipc_pid_file(std::string_view postfix, const std::string& socket_path) {
  const std::string path = socket_path + ".pid";
  if (auto r = write_pid_file(path, static_cast<std::uint32_t>(::getpid())); !r) {
    QVB_WARN(kIpcFsTarget, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix, path, r.error().text);
  }
}

IoResult<void> check_ipc_dir_trusted(const std::string& dir, std::uint32_t uid, mode_t mode) {
  FileDescriptor fd(open_dir_fd(dir));
  if (!fd.valid()) {
    return fail(errno_failure("failed to open ipc socket dir (no-follow): dir={}, err={}", dir));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(errno_failure("failed to stat ipc socket dir: dir={}, err={}", dir));
  }
  if (st.st_uid != uid || (st.st_mode & kPermissionBits) != mode) {
    return fail(failure(IoErrorKind::PermissionDenied,
                        fmt::format("untrusted ipc socket dir: dir={}, expected uid {} mode {:o}, got uid {} mode {:o}", dir,
                                    uid, mode, st.st_uid, st.st_mode & kPermissionBits)));
  }
  return {};
}

}  // namespace libkestrine::ipc
