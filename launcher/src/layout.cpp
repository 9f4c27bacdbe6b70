#include "layout.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace launcher {

namespace fs = std::filesystem;

Layout::Layout(fs::path root, std::optional<fs::path> home, fs::path temp)
    : root_(std::move(root)), home_(std::move(home)), temp_(std::move(temp)) {
  launcher_exe_ = system("/Applications/Tolvane.app/Contents/MacOS/yrm-remote-launcher");
}

Layout Layout::for_current_user() {
  std::optional<fs::path> home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = fs::path(env);
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    home = fs::path(pw->pw_dir);
  }
  fs::path temp = "/tmp";
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') temp = env;
  Layout layout("/", std::move(home), std::move(temp));
  std::error_code error;
  if (fs::path self = fs::read_symlink("/proc/self/exe", error); !error) layout.launcher_exe_ = std::move(self);
  return layout;
}

Layout Layout::rooted_at(const fs::path& root) { return Layout(root, root / "home", root / "tmp"); }

Layout Layout::rooted_without_home(const fs::path& root) { return Layout(root, std::nullopt, root / "tmp"); }

fs::path Layout::system(const fs::path& absolute) const { return root_ / absolute.relative_path(); }

std::optional<fs::path> Layout::application_support() const {
  if (!home_) return std::nullopt;
  return *home_ / "Library" / "Application Support";
}

std::optional<fs::path> Layout::launcher_folder() const {
  auto support = application_support();
  if (!support) return std::nullopt;
  return *support / "yrm-remote-launcher";
}

std::optional<fs::path> Layout::state_path() const {
  auto folder = launcher_folder();
  if (!folder) return std::nullopt;
  return *folder / "state.json";
}

fs::path Layout::progress_file() const { return temp_ / "YrmRemoteSetup" / "progress.txt"; }

Layout Layout::with_tool_folder(const fs::path& folder) const {
  Layout copy = *this;
  copy.tools_ = folder;
  return copy;
}

std::string Layout::script_tool(std::string_view name) const {
  if (!tools_) return std::string(name);
  return (*tools_ / name).string();
}

fs::path Layout::settings_file() const { return system("/Library/Application Support/Tolvane/launcher.conf"); }

}  // namespace launcher
