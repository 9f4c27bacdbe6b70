#include "grants.h"

#include <algorithm>

namespace launcher {

bool is_builtin_command(std::string_view name) { return name.find(kBuiltinSeparator) != std::string_view::npos; }

const std::vector<BuiltinGroup>& builtin_grants() {
  static const std::vector<BuiltinGroup> groups = {
      {"app",
       {"name", "version", "toolkit_version", "identifier", "bundle_type", "supports_multiple_windows",
        "add_listener", "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"create", "from_bytes", "from_file", "pixels", "size"}},
      {"menu",
       {"create",         "append",        "prepend",      "insert",         "remove",         "remove_at",
        "items",          "item",          "popup",        "default_menu",   "use_for_app",    "use_for_window",
        "label",          "set_label",     "enabled",      "set_enabled",    "set_shortcut",   "use_as_window_list",
        "use_as_help",    "checked",       "set_checked",  "set_item_icon"}},
      {"path",
       {"resolve_folder", "resolve", "normalize", "join", "parent", "extension", "file_name", "is_absolute",
        "separator"}},
      {"resource", {"close"}},
      {"tray",
       {"create", "find", "remove", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_icon_folder", "set_template_icon", "set_menu_on_left_click", "set_badge", "icon_rect", "visible",
        "title", "tooltip"}},
      {"webview", {"list", "position", "size", "toggle_developer_tools"}},
      {"window",
       {"monitors",       "current_monitor", "primary_monitor", "monitor_at",     "cursor_position",
        "outer_position", "inner_position",  "outer_size",      "inner_size",     "scale_factor",
        "title",          "theme",           "activity_name",   "scene_name",     "is_fullscreen",
        "is_minimized",   "is_maximized",    "is_focused",      "is_decorated",   "is_resizable",
        "is_maximizable", "is_minimizable",  "is_closable",     "is_visible",     "is_enabled",
        "is_always_on_top", "is_on_all_workspaces", "toggle_maximize"}},
  };
  return groups;
}

namespace {

bool granted(std::string_view name) {
  const auto colon = name.find(kBuiltinSeparator);
  const std::string_view group = name.substr(0, colon);
  const std::string_view command = name.substr(colon + 1);
  const auto& groups = builtin_grants();
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const BuiltinGroup& g) { return g.name == group; });
  return it != groups.end() && std::find(it->commands.begin(), it->commands.end(), command) != it->commands.end();
}

}  // namespace

Access check_access(const Caller& caller, std::string_view name) {
  if (!caller.own_page) return Access::Refused;
  if (!is_builtin_command(name)) return Access::LauncherCommand;
  return caller.window_label == kGrantedWindow && granted(name) ? Access::Builtin : Access::Refused;
}

std::string bridge_text::not_granted(std::string_view name) {
  return "拒绝：窗口命令 " + std::string(name) + " 没有授权";
}

std::optional<CommandResult> run_builtin(WindowCommands& window, std::string_view name, const Json& args) {
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto int_arg = [&](const char* key) -> std::optional<int> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
    return args[key].get<int>();
  };
  if (name == "window:title") return Json(window.title());
  if (name == "window:inner_size") {
    const auto [width, height] = window.inner_size();
    Json size = Json::object();
    size["width"] = width;
    size["height"] = height;
    return size;
  }
  if (name == "window:toggle_maximize") {
    window.toggle_maximize();
    return Json(nullptr);
  }
  if (name == "window:set_title") {
    const auto title = text_arg("title");
    if (!title) return tl::unexpected(bridge_text::missing_argument(name, "title"));
    window.set_title(*title);
    return Json(nullptr);
  }
  if (name == "window:set_size") {
    const auto width = int_arg("width");
    const auto height = int_arg("height");
    if (!width || !height) return tl::unexpected(bridge_text::missing_argument(name, width ? "height" : "width"));
    window.set_size(*width, *height);
    return Json(nullptr);
  }
  if (name == "window:close") {
    window.close();
    return Json(nullptr);
  }
  return std::nullopt;
}

}  // namespace launcher
