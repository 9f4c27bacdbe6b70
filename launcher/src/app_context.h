#pragma once

#include <string>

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
  bool decorated = true;
  bool zoom_hotkeys = false;
  bool developer_tools = false;
  bool file_access_from_page = false;
};

// Everything the window is built from, fixed at build time. Built once by main on a thread of its own,
// read-only afterwards.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  WindowConfig window;
  // The scheme and host the page is served from; the only origin whose pages may reach the commands.
  std::string scheme;
  std::string host;

  std::string origin() const { return scheme + "://" + host; }
  std::string start_url() const { return origin() + "/" + window.start_page; }
};

AppContext build_app_context();

}  // namespace launcher
