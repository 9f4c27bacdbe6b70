#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// Where the launcher finds the macOS paths it reads and writes. The product's paths stay the product's
// (/Applications/Kestrine.app, /Library/...); tests hand in a layout rooted in a temporary folder so that
// every such path lands inside it. Immutable after construction; safe to share between threads.
class Layout {
 public:
  // The running user's layout: root "/", home from $HOME or the user database, temp from $TMPDIR.
  static Layout for_current_user();
  // Everything under `root`; home is root/"home", the temporary folder root/"tmp".
  static Layout rooted_at(const std::filesystem::path& root);
  // Same, but as a user whose home folder cannot be determined.
  static Layout rooted_without_home(const std::filesystem::path& root);

  // An absolute macOS path mapped under the root.
  std::filesystem::path system(const std::filesystem::path& absolute) const;
  const std::optional<std::filesystem::path>& home() const { return home_; }
  const std::filesystem::path& temp_dir() const { return temp_; }

  // ~/Library/Application Support, absent without a home folder.
  std::optional<std::filesystem::path> application_support() const;
  // ~/Library/Application Support/yrm-remote-launcher: the launcher's own folder, private to the user.
  std::optional<std::filesystem::path> launcher_folder() const;
  // ~/Library/Application Support/yrm-remote-launcher/state.json
  std::optional<std::filesystem::path> state_path() const;
  // The install script's step counter: TMPDIR/YrmRemoteSetup/progress.txt
  std::filesystem::path progress_file() const;
  // The launcher's own settings, written by the deployment.
  std::filesystem::path settings_file() const;
  // The launcher's own executable (inside its bundle's Contents/MacOS); the carried product lies beside it.
  const std::filesystem::path& launcher_executable() const { return launcher_exe_; }

  // A copy whose install script calls the system tools from `folder` (stand-ins in a sandbox).
  Layout with_tool_folder(const std::filesystem::path& folder) const;
  // How the install script names a system tool: the bare name, found on root's PATH, unless a tool folder
  // was given.
  std::string script_tool(std::string_view name) const;

  std::filesystem::path kestrine_app() const { return system("/Applications/Kestrine.app"); }
  std::filesystem::path kestrine_exe() const { return system("/Applications/Kestrine.app/Contents/MacOS/Kestrine"); }
  std::filesystem::path build_marker() const { return system("/Library/Application Support/Tolvane/yrm-build.txt"); }
  std::filesystem::path service_exe() const { return system("/Applications/Kestrine.app/Contents/MacOS/service"); }
  std::filesystem::path daemon_job_file() const {
    return system("/Library/LaunchDaemons/com.morvale.Kestrine_service.plist");
  }
  std::filesystem::path agent_job_file() const {
    return system("/Library/LaunchAgents/com.morvale.Kestrine_server.plist");
  }
  std::filesystem::path root_settings_folder() const {
    return system("/var/root/Library/Preferences/com.morvale.Kestrine");
  }

 private:
  Layout(std::filesystem::path root, std::optional<std::filesystem::path> home, std::filesystem::path temp);

  std::filesystem::path root_;
  std::optional<std::filesystem::path> home_;
  std::filesystem::path temp_;
  std::filesystem::path launcher_exe_;
  std::optional<std::filesystem::path> tools_;
};

}  // namespace launcher
