#include "platform/launchd_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/text/utf8.h"

// Generated at build time from the files in resources/.
extern const unsigned char kestrine_daemon_plist[];
extern const std::size_t kestrine_daemon_plist_size;
extern const unsigned char kestrine_agent_plist[];
extern const std::size_t kestrine_agent_plist_size;
extern const unsigned char kestrine_install_scpt[];
extern const std::size_t kestrine_install_scpt_size;
extern const unsigned char kestrine_uninstall_scpt[];
extern const std::size_t kestrine_uninstall_scpt_size;
extern const unsigned char kestrine_update_scpt[];
extern const std::size_t kestrine_update_scpt_size;
extern const unsigned char kestrine_kestrine_update_sh[];
extern const std::size_t kestrine_kestrine_update_sh_size;

namespace libkestrine::platform {

namespace fs = std::filesystem;
using qvb_common::fail;

namespace {

std::string_view bytes_view(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string xml_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The names reaching here passed the application-name rule, which admits ASCII only.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr std::string_view kTemporaryInfix = ".tmp.";

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

qvb_common::Result<std::string> filled_template(std::string_view name, std::string_view app_name,
                                                const std::optional<std::string>& bundle_identifier) {
  auto resource = embedded_resource(name);
  if (!resource) return fail(std::string(name) + " not found in embedded resources");
  if (!qvb_common::text::is_valid_utf8(*resource)) return fail("Failed to read " + std::string(name));
  return fill_plist_names(*resource, app_name, bundle_identifier);
}

}  // namespace

std::optional<std::string_view> embedded_resource(std::string_view name) {
  if (name == "agent.plist") return bytes_view(kestrine_agent_plist, kestrine_agent_plist_size);
  if (name == "daemon.plist") return bytes_view(kestrine_daemon_plist, kestrine_daemon_plist_size);
  if (name == "install.scpt") return bytes_view(kestrine_install_scpt, kestrine_install_scpt_size);
  if (name == "uninstall.scpt") return bytes_view(kestrine_uninstall_scpt, kestrine_uninstall_scpt_size);
  if (name == "update.scpt") return bytes_view(kestrine_update_scpt, kestrine_update_scpt_size);
  if (name == "kestrine_update.sh") return bytes_view(kestrine_kestrine_update_sh, kestrine_kestrine_update_sh_size);
  return std::nullopt;
}

std::optional<std::string> main_bundle_identifier() { return std::nullopt; }

std::string fill_plist_names(std::string_view plist_template, std::string_view app_name,
                             const std::optional<std::string>& bundle_identifier) {
  std::string text(plist_template);
  if (bundle_identifier) replace_all(text, "com.morvale.kestrine", xml_escape(*bundle_identifier));
  replace_all(text, "kestrine", xml_escape(ascii_lower(app_name)));
  replace_all(text, "Kestrine", xml_escape(app_name));
  return text;
}

fs::path daemon_plist_path(const LaunchdLayout& layout, std::string_view app_name) {
  return layout.daemons_dir / ("com.morvale." + std::string(app_name) + "_service.plist");
}

fs::path agent_plist_path(const LaunchdLayout& layout, std::string_view app_name) {
  return layout.agents_dir / ("com.morvale." + std::string(app_name) + "_server.plist");
}

namespace {

// "<job file>.tmp.<pid>": what a write of `job_file_name` names its temporary file.
std::optional<qvb_common::config::TemporaryWriter> job_file_writer(std::string_view name,
                                                                   std::string_view job_file_name) {
  if (!name.starts_with(job_file_name)) return std::nullopt;
  name.remove_prefix(job_file_name.size());
  if (!name.starts_with(kTemporaryInfix)) return std::nullopt;
  name.remove_prefix(kTemporaryInfix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size() || name.front() == '-' || pid <= 0)
    return std::nullopt;
  return qvb_common::config::TemporaryWriter{pid, std::nullopt};
}

}  // namespace

qvb_common::Result<void> write_file_atomically(const fs::path& path, std::string_view text) {
  // A writer killed between create and rename leaves its temporary behind; nobody else ever
  // removes it, so each write clears those of writers that are gone. This process's own is left
  // for the exclusive create below to report.
  const std::string job_file_name = path.filename().string();
  for (const auto& removed : qvb_common::config::remove_dead_writers_temporaries(
           path.parent_path(), [&](std::string_view name) { return job_file_writer(name, job_file_name); }))
    QVB_INFO(kPlatformTarget, "Removed the temporary file '{}' of an interrupted write", removed.string());
  const fs::path temporary = path.string() + std::string(kTemporaryInfix) + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // Whatever holds the name is gone afterwards, so the next write succeeds.
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(system_error_text(error));
  }
  auto give_up = [&](int error) -> qvb_common::Result<void> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(system_error_text(error));
  };
  if (::fchmod(fd, 0644) != 0) return give_up(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    if (n == 0) return give_up(EIO);
    written += static_cast<std::size_t>(n);
  }
  // Data and metadata on the device before the name points at it.
  if (::fsync(fd) != 0) return give_up(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
  ::close(fd);
  return {};
}

qvb_common::Result<void> write_plists(const LaunchdLayout& layout) {
  const std::string app_name = qvb_common::config::app_name();
  const auto bundle_identifier = main_bundle_identifier();
  auto daemon = filled_template("daemon.plist", app_name, bundle_identifier);
  if (!daemon) return fail(daemon.error());
  auto agent = filled_template("agent.plist", app_name, bundle_identifier);
  if (!agent) return fail(agent.error());
  if (auto r = write_file_atomically(daemon_plist_path(layout, app_name), *daemon); !r) return r;
  if (auto r = write_file_atomically(agent_plist_path(layout, app_name), *agent); !r) return r;
  QVB_INFO(kPlatformTarget, "{}", kWrotePlists);
  return {};
}

}  // namespace libkestrine::platform
