#pragma once
// The launchd job files of the product, filled from templates carried inside the service
// program: the daemon job that runs the service as root and the agent job that runs the main
// program with "--server" in every GUI session. Both are written atomically, each under a
// temporary name that is synced to the device and then renamed over the job file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/result.h"

namespace libkestrine::platform {

inline constexpr std::string_view kPlatformTarget = "libkestrine::platform::macos";
inline constexpr std::string_view kWrotePlists = "[write-plists] Wrote daemon and agent plists";

// The folders launchd reads the job files from. Tests point them elsewhere.
struct LaunchdLayout {
  std::filesystem::path daemons_dir = "/Library/LaunchDaemons";
  std::filesystem::path agents_dir = "/Library/LaunchAgents";
};

// The content of the resource with exactly this name, or nothing.
std::optional<std::string_view> embedded_resource(std::string_view name);

// The identifier of the application bundle the program belongs to; nothing outside a bundle
// (always nothing on Linux, where programs carry no bundle information).
std::optional<std::string> main_bundle_identifier();

// The template with the product's names replaced: the bundle identifier (when there is one),
// then the lower-case application name, then the application name. The inserted values are
// escaped for XML text.
std::string fill_plist_names(std::string_view plist_template, std::string_view app_name,
                             const std::optional<std::string>& bundle_identifier);

// The two job file paths for an application name.
std::filesystem::path daemon_plist_path(const LaunchdLayout& layout, std::string_view app_name);
std::filesystem::path agent_plist_path(const LaunchdLayout& layout, std::string_view app_name);

// Writes `text` to "<path>.tmp.<pid>" (created exclusively, mode 0644), syncs it to stable
// storage and renames it over `path`. On failure the temporary file is removed and the target
// keeps its previous content; the error is the system's text.
qvb_common::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

// Fills both templates with the current application name and writes the daemon job, then the
// agent job.
qvb_common::Result<void> write_plists(const LaunchdLayout& layout = {});

}  // namespace libkestrine::platform
