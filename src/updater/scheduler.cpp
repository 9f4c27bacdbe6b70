#include "updater/scheduler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <system_error>
#include <thread>

#include "qvb_common/text/ascii_space.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/text/utf8.h"
#include "qvb_common/url_host.h"
#include "updater/active_sessions.h"
#include "updater/release_url.h"
#include "updater/sidecar.h"

namespace libkestrine::updater {

namespace fs = std::filesystem;
using qvb_common::fail;
using qvb_common::Result;

namespace {

constexpr std::string_view kSelectorPlatform = "macos";
constexpr std::string_view kSelectorArch = "x86_64";
constexpr std::string_view kSelectorFormat = "dmg";

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string trimmed(std::string_view text) { return std::string(qvb_common::text::trim_ascii_space(text)); }

void sleep_for(const SchedulerEnvironment& env, Seconds wait) {
  if (env.sleep) {
    env.sleep(wait);
  } else {
    // Resumes after a signal with the time left.
    std::this_thread::sleep_for(wait);
  }
}

std::chrono::system_clock::time_point now(const SchedulerEnvironment& env) {
  return env.now ? env.now() : std::chrono::system_clock::now();
}

bool sessions_idle(const SchedulerEnvironment& env) {
  return env.no_active_sessions ? env.no_active_sessions() : no_active_sessions();
}

std::chrono::system_clock::time_point modification_time(const struct stat& status) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// The lock file, held open (and locked) for one attempt.
class UpdateLock {
 public:
  static Result<UpdateLock> take(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(system_text(errno));
    UpdateLock lock(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(system_text(errno));
    if (!S_ISREG(status.st_mode) || status.st_uid != 0)
      return fail(std::string("[root-update] update lock is not a root-owned regular file"));
    while (::fchmod(fd, 0600) != 0) {
      if (errno != EINTR) return fail(system_text(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return fail(std::string("[root-update] another update is already running"));
      return fail(system_text(errno));
    }
    return lock;
  }
  UpdateLock(UpdateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UpdateLock& operator=(UpdateLock&&) = delete;
  ~UpdateLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit UpdateLock(int fd) : fd_(fd) {}
  int fd_;
};

void remove_stale_folders(const SchedulerEnvironment& env) {
  DIR* listing = ::opendir(env.temp_dir.c_str());
  if (listing == nullptr) return;
  const auto current = now(env);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!name.starts_with(kStagingFolderPrefix) && !name.starts_with(kDownloadFolderPrefix)) continue;
    const fs::path folder = env.temp_dir / name;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) continue;
    if (status.st_mode != (S_IFDIR | 0700) || status.st_uid != 0) continue;
    const auto modified = modification_time(status);
    if (modified > current || current - modified < kStaleFolderAge) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
      QVB_WARN(kUpdaterTarget, "[root-update] Failed to remove stale temp dir {}: {}", folder.string(), ec.message());
  }
  ::closedir(listing);
}

void remove_download_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) QVB_WARN(kUpdaterTarget, "[root-update] Failed to remove temp dir {}: {}", folder.string(), ec.message());
}

Result<fs::path> make_download_folder(const SchedulerEnvironment& env) {
  const fs::path folder_template = env.temp_dir / (std::string(kDownloadFolderPrefix) + "XXXXXX");
  auto run = platform::run_update_tool({env.mktemp, {"-d", folder_template.string()}}, env.mktemp_limit);
  if (!run) return fail(run.error());
  if (!run->status.success())
    return fail("[root-update] Failed to create private download directory: " +
                trimmed(qvb_common::text::to_utf8_lossy(run->err)));
  if (!qvb_common::text::is_valid_utf8(run->out))
    return fail(std::string("[root-update] mktemp output error: invalid utf-8 sequence"));
  const fs::path folder = trimmed(run->out);
  if (folder.empty()) return fail(std::string("[root-update] mktemp returned an empty download directory"));
  // The folder is later removed with everything inside: it must be one mktemp made here.
  if (!platform::is_private_temp_folder(folder, env.temp_dir, kDownloadFolderPrefix))
    return fail("[root-update] mktemp output error: unexpected folder " + folder.string());
  if (::chmod(folder.c_str(), 0700) != 0) return fail(system_text(errno));
  return folder;
}

}  // namespace

UpdateResult<VerifiedUpdate> fetch_update_metadata(std::string_view update_url, std::string_view platform,
                                                   std::string_view arch, std::string_view format,
                                                   const std::vector<UpdateTrustedKey>& trusted_keys) {
  auto release_id = release_id_from_url(update_url);
  if (!release_id) return fail(release_id.error());
  auto version = display_version_from_release_id(*release_id);
  if (!version) return fail(version.error());
  const std::string prefix = release_download_prefix(*release_id);
  const std::string metadata_url = update_metadata_url(prefix);
  auto metadata = download_update_sidecar(metadata_url);
  if (!metadata) return fail(metadata.error());
  auto signature = download_update_sidecar(update_signature_url(metadata_url));
  if (!signature) return fail(signature.error());

  UpdateExpectations expected;
  expected.version = *version;
  expected.release_id = *release_id;
  expected.selector = {std::string(platform), std::string(arch), std::string(format)};
  expected.package_id = std::string(kUpdateApp);
  expected.trusted_keys = trusted_keys.empty() ? builtin_trusted_keys() : trusted_keys;
  expected.release_download_prefix = prefix;
  return verify_update_metadata(*metadata, *signature, expected);
}

bool update_url_allowed(std::string_view url, std::string_view host) {
  if (!url.starts_with("https://" + std::string(host) + "/")) return false;
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed) return false;
  if (parsed->scheme != "https" || parsed->host != std::string(host) || !parsed->username.empty() ||
      !parsed->password.empty() || parsed->port || parsed->query || parsed->fragment)
    return false;
  const std::string_view path = parsed->path;
  if (!path.starts_with("/")) return false;
  std::vector<std::string_view> parts;
  for (std::size_t start = 1;;) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 6 || parts[0] != "kestrine" || parts[1] != "kestrine" || parts[2] != "releases" ||
      parts[3] != "download" || parts[4].empty())
    return false;
  return is_single_file_name(parts[5]);
}

void wait_for_failure_marker(const SchedulerEnvironment& env) {
  struct stat status {};
  if (::stat(env.failure_marker.c_str(), &status) != 0) return;
  Seconds left = kFailureRetryInterval;
  const auto modified = modification_time(status);
  const auto current = now(env);
  if (modified <= current) {
    left = std::max(Seconds(0), kFailureRetryInterval - std::chrono::duration_cast<Seconds>(current - modified));
  }
  if (left > Seconds(0)) {
    QVB_INFO(kUpdaterTarget, "[root-update] Previous update failed; retrying in {} seconds.",
             static_cast<long long>(std::floor(left.count())));
    sleep_for(env, left);
  }
  if (::unlink(env.failure_marker.c_str()) == 0) {
    QVB_INFO(kUpdaterTarget, "[root-update] Previous update retry interval elapsed.");
  } else if (errno != ENOENT) {
    QVB_WARN(kUpdaterTarget, "[root-update] Failed to clear failure marker: {}", system_text(errno));
  }
}

Result<AttemptOutcome> run_update_attempt(const SchedulerEnvironment& env) {
  auto lock = UpdateLock::take(env.lock_file);
  if (!lock) return fail(lock.error());

  const std::string allowed =
      env.get_option ? env.get_option("allow-auto-update") : qvb_common::config::get_option("allow-auto-update");
  if (allowed != "Y") {
    QVB_INFO(kUpdaterTarget, "[root-update] Auto update is disabled, skipping.");
    return AttemptOutcome::done_for_the_day;
  }
  const std::string app = env.app_name ? env.app_name() : qvb_common::config::app_name();
  if (app != kStockAppName) {
    QVB_INFO(kUpdaterTarget, "[root-update] Custom client detected, skipping stock update.");
    return AttemptOutcome::done_for_the_day;
  }

  remove_stale_folders(env);

  if (auto checked = check_software_update(env.version_check); !checked)
    return fail("[root-update] Failed to check for software update: " + checked.error().display());
  const std::string update_url = software_update_url();
  if (update_url.empty()) {
    QVB_INFO(kUpdaterTarget, "[root-update] No update available.");
    return AttemptOutcome::done_for_the_day;
  }

  auto update = env.fetch_metadata
                    ? env.fetch_metadata(update_url)
                    : fetch_update_metadata(update_url, kSelectorPlatform, kSelectorArch, kSelectorFormat,
                                            env.trusted_keys);
  if (!update) return fail(update.error().display());
  QVB_INFO(kUpdaterTarget, "[root-update] New version: {}, downloading from {}", update->version, update->url);
  if (!update_url_allowed(update->url)) return fail("[root-update] URL failed allowlist check: " + update->url);

  auto folder = make_download_folder(env);
  if (!folder) return fail(folder.error());
  const fs::path image = *folder / update->file_name;
  if (auto downloaded = download_update_artifact(update->url, image, update->size, update->sha256, env.download);
      !downloaded) {
    remove_download_folder(*folder);
    return fail(downloaded.error().display());
  }
  QVB_INFO(kUpdaterTarget, "[root-update] Downloaded and verified at {}", image.string());

  if (!sessions_idle(env)) {
    remove_download_folder(*folder);
    return fail(std::string("[root-update] Active session started during download, deferring update."));
  }
  auto installed = platform::install_silent_root_update(image, update->version, env.installer);
  remove_download_folder(*folder);
  if (!installed) return fail(installed.error());
  return AttemptOutcome::installed;
}

Seconds run_update_cycle(const SchedulerEnvironment& env) {
  QVB_INFO(kUpdaterTarget, "[root-update] Running scheduled update check...");
  if (!sessions_idle(env)) {
    QVB_INFO(kUpdaterTarget, "[root-update] Active session in progress, retrying in 10 min.");
    return kActiveSessionWait;
  }
  auto outcome = run_update_attempt(env);
  if (!outcome) {
    QVB_ERROR(kUpdaterTarget, "[root-update] Update check failed: {}", outcome.error());
    return kAfterFailureWait;
  }
  return *outcome == AttemptOutcome::installed ? kAfterInstallWait : kDoneForTheDayWait;
}

void run_update_scheduler(const SchedulerEnvironment& env) {
  QVB_INFO(kUpdaterTarget, "[root-update] Auto-update scheduler thread started.");
  sleep_for(env, kStartDelay);
  wait_for_failure_marker(env);
  for (;;) sleep_for(env, run_update_cycle(env));
}

void run_update_scheduler() { run_update_scheduler(SchedulerEnvironment{}); }

}  // namespace libkestrine::updater
