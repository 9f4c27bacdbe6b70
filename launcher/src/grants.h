#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context.h"
#include "command_dispatcher.h"

namespace launcher {

// The window layer's own commands are named "group:command"; the launcher's commands never hold a colon.
inline constexpr char kBuiltinSeparator = ':';
bool is_builtin_command(std::string_view name);

// One group of built-in commands granted to the window `main`.
struct BuiltinGroup {
  std::string name;
  std::vector<std::string> commands;
};

// The window's default grants: nine groups, 97 commands, all queries apart from the maximize toggle among
// the window commands. Granted only to pages of the window labelled `main` served by the launcher itself.
const std::vector<BuiltinGroup>& builtin_grants();
inline constexpr char kGrantedWindow[] = "main";

enum class Access { LauncherCommand, Builtin, Refused };

// Where a bridge call came from: the window's label and whether its page is the launcher's own.
struct Caller {
  std::string window_label;
  bool own_page = false;
};

// A page that is not the launcher's own reaches nothing. The launcher's commands need no grant; a
// built-in command passes only when the grants hold it for the calling window.
Access check_access(const Caller& caller, std::string_view name);

namespace bridge_text {
inline constexpr char kForeignPage[] = "拒绝：只有启动器自己的页面可以调用命令";
std::string not_granted(std::string_view name);
}  // namespace bridge_text

// The built-in window commands this launcher really has. The setters exist so that refusing them is the
// grants' doing: none of them is granted.
class WindowCommands {
 public:
  virtual ~WindowCommands() = default;
  virtual std::string title() const = 0;
  virtual std::pair<int, int> inner_size() const = 0;
  virtual void toggle_maximize() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_size(int width, int height) = 0;
  virtual void close() = 0;
};

// Runs a built-in command on the window, whatever the grants say (check_access comes first); nothing
// for a name this launcher does not implement.
std::optional<CommandResult> run_builtin(WindowCommands& window, std::string_view name, const Json& args);

}  // namespace launcher
