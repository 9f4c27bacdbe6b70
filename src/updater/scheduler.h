#pragma once
// The body of the service's update thread: waits, checks for a newer release, fetches and
// verifies its signed metadata, downloads the disk image into a private folder and hands it to
// the silent installer, never while a remote session is active.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/silent_update.h"
#include "qvb_common/result.h"
#include "updater/download.h"
#include "updater/update_error.h"
#include "updater/update_keys.h"
#include "updater/update_metadata.h"
#include "updater/version_check.h"

namespace libkestrine::updater {

inline constexpr std::string_view kUpdaterTarget = "libkestrine::updater";

using Seconds = std::chrono::duration<double>;

inline constexpr Seconds kStartDelay{30};
inline constexpr Seconds kFailureRetryInterval{1800};
inline constexpr Seconds kActiveSessionWait{600};
inline constexpr Seconds kAfterFailureWait{1800};
inline constexpr Seconds kAfterInstallWait{1800};
inline constexpr Seconds kDoneForTheDayWait{86400};
inline constexpr std::chrono::seconds kStaleFolderAge{1800};

inline constexpr std::string_view kStockAppName = "Kestrine";
inline constexpr std::string_view kDownloadFolderPrefix = ".kestrinedownload-";
inline constexpr std::string_view kStagingFolderPrefix = ".kestrineupdate-root-";

// What the scheduler reaches outside; tests redirect the roots and inject the waits.
struct SchedulerEnvironment {
  std::filesystem::path failure_marker = "/var/root/.kestrineupdate_failed";
  std::filesystem::path lock_file = "/var/run/kestrine-update.lock";
  std::filesystem::path temp_dir = "/tmp";
  std::filesystem::path mktemp = "/usr/bin/mktemp";
  std::chrono::milliseconds mktemp_limit = platform::kMktempLimit;
  std::function<void(Seconds)> sleep;                             // empty: the thread sleeps
  std::function<std::chrono::system_clock::time_point()> now;     // empty: the system clock
  std::function<bool()> no_active_sessions;                       // empty: the IPC query
  std::function<std::string(std::string_view)> get_option;        // empty: the configuration
  std::function<std::string()> app_name;                          // empty: the configured name
  VersionCheckEnvironment version_check;
  std::vector<UpdateTrustedKey> trusted_keys;                     // empty: the built-in keys
  // The verified update of a release URL; empty: fetch_update_metadata.
  std::function<UpdateResult<VerifiedUpdate>(std::string_view update_url)> fetch_metadata;
  ArtifactDownloadOptions download;
  platform::SilentUpdateEnvironment installer;
};

enum class AttemptOutcome { done_for_the_day, installed };

// The release's metadata and signature, checked against the pinned key id, the release and
// the selector; the one matching artifact.
UpdateResult<VerifiedUpdate> fetch_update_metadata(std::string_view update_url, std::string_view platform,
                                                   std::string_view arch, std::string_view format,
                                                   const std::vector<UpdateTrustedKey>& trusted_keys = {});

// Whether an artifact URL is a plain download of a release file on the release host.
bool update_url_allowed(std::string_view url, std::string_view host = release_host());

// Once per start of the service: waits out a recent failure marker, then removes it.
void wait_for_failure_marker(const SchedulerEnvironment& env);

// One update attempt under the lock file.
qvb_common::Result<AttemptOutcome> run_update_attempt(const SchedulerEnvironment& env);

// One cycle; returns the wait before the next one (the caller sleeps it).
Seconds run_update_cycle(const SchedulerEnvironment& env);

// Runs on the thread "kestrine-auto-update" for the life of the process; never returns.
[[noreturn]] void run_update_scheduler(const SchedulerEnvironment& env);
[[noreturn]] void run_update_scheduler();

}  // namespace libkestrine::updater
