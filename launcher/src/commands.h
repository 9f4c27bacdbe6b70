#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_control.h"
#include "command_dispatcher.h"
#include "layout.h"
#include "log.h"
#include "prep_progress.h"
#include "process_runner.h"
#include "product_login.h"
#include "settings.h"

namespace launcher {

// What the commands work with. Owned by main (or a test); outlives the dispatcher built from it.
struct CommandContext {
  Layout layout;
  LauncherSettings settings;
  Log* log = nullptr;
  PrepProgress* prep = nullptr;
  ProcessRunner* processes = nullptr;
  ProductLogin* product_login = nullptr;
  // The preparation's fixed waits; empty means really sleeping (tests pass a recorder).
  std::function<void(std::chrono::milliseconds)> sleep;
  // The running launcher (its executable and its exit); the real process when unset.
  AppControl* app = nullptr;
};

// Number of entries of the product package's file list that the page counts copied files against.
inline constexpr unsigned kPrepareTotal = 104;

// All 25 commands with their arguments and run modes.
std::vector<CommandEntry> command_table(const CommandContext& context);

// Commands owned here, callable directly by tests.
CommandResult logout(const CommandContext& context);
CommandResult saved_username(const CommandContext& context);
CommandResult get_prepare_status(const CommandContext& context);
CommandResult app_info();
CommandResult get_log(const CommandContext& context);
CommandResult clear_log(const CommandContext& context);

// Start-up care of the launcher's own folder: made private, and what an interrupted save or preparation
// left there (copies of the token, the setup password) removed.
void tidy_launcher_folder(const Layout& layout);

// Step reported to the page: the install script's progress file may move it forward to 3 while the
// preparation is at 1 to 3.
std::uint8_t reported_prepare_step(std::uint8_t prep_step, const std::filesystem::path& progress_file);

}  // namespace launcher
