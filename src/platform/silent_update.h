#pragma once
// The silent root update: mounts a verified disk image read-only, copies the application out
// of it, checks the copy, and starts the transactional update script that swaps the installed
// bundle. Runs as root on the update thread of the service.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launchd_jobs.h"
#include "qvb_common/platform/child_process.h"
#include "qvb_common/result.h"

namespace libkestrine::platform {

inline constexpr std::string_view kDmgTarget = "libkestrine::platform::macos::verified_dmg";

// The longest each system program may run; past it the program is killed with its process
// group and its step fails. Attaching reads and checks the whole image and the copy writes the
// whole bundle, so those allow for a slow or busy disk; the others touch one small file.
inline constexpr std::chrono::seconds kMktempLimit{30};
inline constexpr std::chrono::seconds kChmodLimit{30};
inline constexpr std::chrono::seconds kPlistBuddyLimit{60};
inline constexpr std::chrono::seconds kHdiutilAttachLimit{600};
inline constexpr std::chrono::seconds kHdiutilDetachLimit{120};
inline constexpr std::chrono::seconds kDittoLimit{900};

struct SilentUpdateToolLimits {
  std::chrono::milliseconds mktemp = kMktempLimit;
  std::chrono::milliseconds chmod = kChmodLimit;
  std::chrono::milliseconds plist_buddy = kPlistBuddyLimit;
  std::chrono::milliseconds hdiutil_attach = kHdiutilAttachLimit;
  std::chrono::milliseconds hdiutil_detach = kHdiutilDetachLimit;
  std::chrono::milliseconds ditto = kDittoLimit;
};

// The system programs, by absolute path. Tests point them at stand-ins.
struct SilentUpdateTools {
  std::filesystem::path mktemp = "/usr/bin/mktemp";
  std::filesystem::path hdiutil = "/usr/bin/hdiutil";
  std::filesystem::path ditto = "/usr/bin/ditto";
  std::filesystem::path plist_buddy = "/usr/libexec/PlistBuddy";
  std::filesystem::path chmod = "/bin/chmod";
  std::filesystem::path bash = "/bin/bash";
  // The PATH the update script sets for itself.
  std::string script_search_path = "/usr/bin:/bin:/usr/sbin:/sbin";
  SilentUpdateToolLimits limits;
};

// Runs one system program of the update and waits for it at most `limit`. A program still running
// then is killed with its process group and the run is an error naming it; a program that ended
// gives its run, whatever its exit status.
qvb_common::Result<qvb_common::platform::ChildRun> run_update_tool(
    const qvb_common::platform::ChildCommand& command, std::chrono::milliseconds limit);

// Where the update reads and writes. Tests point them into a sandbox root.
struct SilentUpdateLayout {
  std::filesystem::path applications_dir = "/Applications";
  LaunchdLayout launchd;
  std::filesystem::path temp_dir = "/tmp";
  std::filesystem::path failure_marker = "/var/root/.kestrineupdate_failed";
  // The folder that holds the IPC socket folders of the service and the agents.
  std::filesystem::path ipc_root = "/tmp";
};

// The update script's waits: its stop and readiness loops, the plist writer's limit, the
// pause between attempts and the re-check after a first pass (seconds, as "sleep" reads them).
struct UpdateScriptTiming {
  unsigned poll_attempts = 30;
  unsigned writer_attempts = 60;
  std::string poll_interval = "1";
  std::string settle_delay = "2";
};

struct SilentUpdateEnvironment {
  SilentUpdateTools tools;
  SilentUpdateLayout layout;
  UpdateScriptTiming timing{};
  std::function<bool()> no_active_sessions;                  // empty: the IPC query of every user
  std::function<std::vector<std::uint32_t>()> gui_session_uids;  // empty: this machine's list
  std::function<void(std::chrono::milliseconds)> sleep;       // empty: the thread sleeps
  std::chrono::milliseconds launch_pause{3000};
  std::optional<std::string> app_name;                       // empty: the configured name
  // Called with the started script's process id.
  std::function<void(pid_t)> on_script_started;
};

// The eleven values the script needs for one installation, plus the sandbox roots and waits.
struct UpdateScriptValues {
  std::string app_name;
  std::vector<std::uint32_t> gui_uids;
  std::filesystem::path staging_dir;
  std::filesystem::path bundle;
  std::filesystem::path daemon_plist;
  std::filesystem::path agent_plist;
  std::filesystem::path failure_marker;
  std::filesystem::path ipc_root;
  std::string search_path;
  UpdateScriptTiming timing{};
};

// Whether `folder` is "<parent>/<prefix>" followed by letters and digits only, as mktemp makes
// them from a template ending in "XXXXXX".
bool is_private_temp_folder(const std::filesystem::path& folder, const std::filesystem::path& parent,
                            std::string_view prefix);

// The value as one single-quoted shell word.
std::string shell_single_quote(std::string_view value);

// The template with every placeholder replaced by its single-quoted value. Refuses a bad
// application name, an empty uid list, relative paths and timing values that are not numbers.
qvb_common::Result<std::string> fill_update_script(std::string_view script_template,
                                                   const UpdateScriptValues& values);

// The mounted image; dropping it detaches the image and removes its folder.
class UpdateImageMount {
 public:
  UpdateImageMount(std::filesystem::path mount_dir, std::filesystem::path hdiutil,
                   std::chrono::milliseconds detach_limit)
      : mount_dir_(std::move(mount_dir)), hdiutil_(std::move(hdiutil)), detach_limit_(detach_limit) {}
  UpdateImageMount(UpdateImageMount&& other) noexcept;
  UpdateImageMount& operator=(UpdateImageMount&&) = delete;
  UpdateImageMount(const UpdateImageMount&) = delete;
  ~UpdateImageMount();

  const std::filesystem::path& path() const { return mount_dir_; }
  // Detaches now; later calls do nothing.
  void release();

 private:
  std::filesystem::path mount_dir_;
  std::filesystem::path hdiutil_;
  std::chrono::milliseconds detach_limit_;
  bool attached_ = true;
};

qvb_common::Result<UpdateImageMount> mount_update_image(const std::filesystem::path& image,
                                                        const SilentUpdateEnvironment& env);
void detach_update_image(const std::filesystem::path& mount_dir, const std::filesystem::path& hdiutil,
                         std::chrono::milliseconds limit);
void remove_update_mount_dir(const std::filesystem::path& mount_dir);

// Regular files and folders only; links only inside a ".framework" folder and resolving
// inside it.
qvb_common::Result<void> validate_bundle_tree(const std::filesystem::path& path,
                                              const std::optional<std::filesystem::path>& framework_root);

qvb_common::Result<std::string> read_bundle_plist_value(const std::filesystem::path& bundle,
                                                        const SilentUpdateTools& tools);
qvb_common::Result<std::string> read_staged_version(const std::filesystem::path& info_plist,
                                                    const SilentUpdateTools& tools);
qvb_common::Result<void> backup_installed_plist(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

// Checks the image's application and starts the update script; success means the script runs.
qvb_common::Result<void> install_silent_root_update(const std::filesystem::path& image,
                                                    std::string_view expected_version,
                                                    const SilentUpdateEnvironment& env = {});

}  // namespace libkestrine::platform
