#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct WindowConfig {
  std::string label = "main";
  std::string start_page = "index.html";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool zoom_hotkeys = false;
  bool developer_tools = false;
  bool file_access_from_page = false;
};

// A semantic version: major.minor.patch, then an optional "-pre-release" and "+build" part.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  bool operator==(const SemanticVersion&) const = default;
};
// Nothing for a text that is not a semantic version (leading zeros, empty identifiers, stray characters).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// The window's default icon, decoded: 8-bit RGBA rows, top to bottom.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The bundle's icon files, in their order, and the oldest macOS it runs on.
struct BundleSettings {
  std::vector<std::string> icons;
  std::string minimum_macos;
};

// Everything the window is built from, fixed at build time. Built once by main on a thread of its own,
// read-only afterwards.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  PackageInfo package;
  WindowConfig window;
  BundleSettings bundle;
  IconImage default_icon;
  // The scheme and host the page is served from; the only origin whose pages may reach the commands.
  std::string scheme;
  std::string host;

  std::string origin() const { return scheme + "://" + host; }
  std::string start_url() const { return origin() + "/" + window.start_page; }
};

// Throws when a built-in value is broken (the version is no semantic version, the icon does not decode
// to 32 x 32): main reports that and ends with status 101.
AppContext build_app_context();

// The 32 x 32 PNG rendered from the icon's source when the launcher was built.
std::string_view default_icon_png();
// Decodes a PNG into 8-bit RGBA; nothing when it is not a PNG that decodes.
std::optional<IconImage> decode_png(std::string_view png);

}  // namespace launcher
