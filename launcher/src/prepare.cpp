#include "prepare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <thread>

#include "file_io.h"
#include "install_script.h"
#include "installed_product.h"
#include "mac.h"
#include "product_settings.h"
#include "state.h"
#include "text_util.h"
#include "toml_editor.h"

namespace launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

void wait(const CommandContext& context, std::chrono::milliseconds duration) {
  if (context.sleep) {
    context.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::optional<std::string> read_text(const fs::path& file) {
  auto content = read_file(file);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return content;
}

// The product is out of date when a carried copy exists and the installed marker is missing, unreadable
// or names another build.
bool is_out_of_date(const Layout& layout, const std::optional<CarriedCopy>& carried) {
  if (!carried) return false;
  const auto installed = read_text(layout.build_marker());
  return !installed || trim_whitespace(*installed) != carried->build;
}

// A product whose server process was asked to stop would never come up after the install.
void drop_stop_service(const Layout& layout) {
  const auto file = user_settings_file(layout);
  if (!file) return;
  const auto text = read_file(*file);
  if (!text) return;
  auto editor = TomlEditor::parse(*text);
  if (!editor) return;
  auto removed = editor->remove_key("options", "stop-service");
  if (!removed || !*removed) return;
  struct stat info {};
  const unsigned mode = ::stat(file->c_str(), &info) == 0 ? (info.st_mode & 07777) : 0600;
  (void)write_file_atomically(*file, editor->text(), mode);
}

bool script_needed(const CommandContext& context, bool installed, bool carried, bool outdated) {
  if (!installed) return carried;
  if (load_state(context.layout).setup < 3 || outdated) return true;
  if (!entry_exists(context.layout.daemon_job_file())) return true;
  if (!entry_exists(context.layout.agent_job_file())) return true;
  if (mac::server_running(context.layout, *context.processes)) return false;
  mac::restart_server(*context.processes);
  wait(context, 2s);
  return !mac::server_running(context.layout, *context.processes);
}

// Runs the script once as root through the administrator prompt; the exit code, or -1 when osascript
// could not be started or did not say.
int run_as_administrator(const CommandContext& context, const std::string& script) {
  const ProcessCall call{mac::kOsascript,
                         {"-e", "on run argv", "-e", mac::kAdminStatement, "-e", "end run", script},
                         std::nullopt};
  auto result = context.processes->run(call);
  if (!result) return -1;
  if (result->exit_code == 0) return 0;
  return script_exit_code(result->err);
}

// The password goes to the script in a file only the user (and root) can read; it never travels in an
// argument vector that every local user can list.
tl::expected<fs::path, std::string> write_setup_password(const Layout& layout, const std::string& password) {
  const auto folder = layout.launcher_folder();
  if (!folder) return tl::unexpected(std::string(prepare_text::kNoHome));
  if (auto made = create_private_directories(*folder); !made) return tl::unexpected(made.error());
  const fs::path file = *folder / (kSetupPasswordPrefix + std::to_string(::getpid()));
  if (auto written = write_file_atomically(file, password + "\n", 0600); !written) {
    return tl::unexpected(written.error());
  }
  return file;
}

tl::expected<void, std::string> fail_with_code(const CommandContext& context, int code) {
  context.log->log("安装/设置脚本退出码 " + std::to_string(code));
  const std::string text = script_failure_text(code);
  set_prep(context, text);
  return tl::unexpected(text);
}

}  // namespace

std::optional<CarriedCopy> find_carried_copy(const Layout& layout) {
  const fs::path& exe = layout.launcher_executable();
  const fs::path macos = exe.parent_path();
  if (!exe.has_parent_path() || !macos.has_parent_path() || macos.parent_path() == macos) return std::nullopt;
  const fs::path resources = macos.parent_path() / "Resources";
  const auto marker = read_text(resources / "kestrine-build.txt");
  if (!marker) return std::nullopt;
  const fs::path app = resources / "Kestrine.app";
  std::error_code error;
  if (!fs::exists(app, error)) return std::nullopt;
  return CarriedCopy{app, std::string(trim_whitespace(*marker))};
}

void remove_setup_password_leftovers(const Layout& layout) {
  const auto folder = layout.launcher_folder();
  if (!folder) return;
  const std::string temporary = std::string(".") + kSetupPasswordPrefix;
  remove_entries_with_prefix(*folder, {kSetupPasswordPrefix, temporary});
}

void set_prep(const CommandContext& context, std::string text) {
  context.log->log(text);
  context.prep->set_text(std::move(text));
}

int script_exit_code(std::string_view error_output) {
  const std::string text = utf8_lossy(error_output);
  std::string_view rest = trim_whitespace(text);
  const auto open = rest.rfind('(');
  if (open == std::string_view::npos) return -1;
  rest.remove_prefix(open + 1);
  while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) return -1;
  }
  std::int32_t code = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return -1;
  return code;
}

const char* script_failure_text(int code) {
  switch (code) {
    case 2: return prepare_text::kCopyFailed;
    case 3: return prepare_text::kOptionsFailed;
    case 4: return prepare_text::kServiceFailed;
    case 5: return prepare_text::kPasswordFailed;
    case mac::kCancelledCode: return prepare_text::kCancelled;
    default: return prepare_text::kGeneralFailure;
  }
}

namespace mac {

tl::expected<void, std::string> prepare(const CommandContext& context) {
  const Layout& layout = context.layout;
  context.prep->set_step(0);
  set_prep(context, prepare_text::kChecking);
  // Without the deployment's password the install would give the product an empty one: refuse before
  // anything is changed or any prompt is shown.
  if (context.settings.shared_password.empty()) {
    set_prep(context, kNoSharedPasswordText);
    return tl::unexpected(std::string(kNoSharedPasswordText));
  }
  const bool installed = entry_exists(layout.kestrine_exe());
  const auto carried = find_carried_copy(layout);
  const bool outdated = is_out_of_date(layout, carried);
  if (!installed && !carried) {
    set_prep(context, prepare_text::kNoCarriedCopy);
    return tl::unexpected(std::string(prepare_text::kNoCarriedCopy));
  }
  const bool needed = script_needed(context, installed, carried.has_value(), outdated);
  auto flag = [](bool value) { return value ? "true" : "false"; };
  context.log->log(std::string("已安装=") + flag(installed) + "，需要更新=" + flag(outdated) + "，需要安装/设置=" +
                   flag(needed));

  if (needed) {
    (void)create_private_directories(layout.progress_file().parent_path());
    std::error_code ignored;
    fs::remove(layout.progress_file(), ignored);
    if (auto written = write_user_options(layout, context.settings); !written) {
      return tl::unexpected(written.error());
    }
    drop_stop_service(layout);
    context.prep->set_step(1);
    set_prep(context, prepare_text::kInstalling);
    if (!layout.home()) return tl::unexpected(std::string(prepare_text::kNoHome));

    InstallScriptInputs inputs;
    inputs.uid = uid(*context.processes);
    // The id goes unquoted into a script that runs as root: anything but digits stops here.
    if (!is_numeric_uid(inputs.uid)) {
      context.log->log("读不到用户 ID");
      return fail_with_code(context, -1);
    }
    inputs.copy_app = carried && (!installed || outdated);
    if (carried) {
      inputs.carried = carried->app;
      inputs.build = carried->build;
    }
    inputs.options = wanted_options(context.settings);
    const auto password_file = write_setup_password(layout, context.settings.shared_password);
    if (!password_file) {
      context.log->log("写不了访问密码文件：" + password_file.error());
      return fail_with_code(context, -1);
    }
    inputs.password_file = *password_file;
    const int code = run_as_administrator(context, build_install_script(layout, inputs));
    fs::remove(*password_file, ignored);
    if (code != 0) return fail_with_code(context, code);

    State state = load_state(layout);
    state.setup = 3;
    if (!installed) state.installed_by_us = true;
    (void)save_state(layout, state);
  }

  context.prep->set_step(4);
  set_prep(context, prepare_text::kWaiting);
  wait(context, 4s);
  set_prep(context, prepare_text::kReady);
  return {};
}

}  // namespace mac

CommandResult prepare_kestrine(const CommandContext& context) {
  auto result = mac::prepare(context);
  if (!result) return tl::unexpected(result.error());
  return Json(nullptr);
}

CommandResult ensure_kestrine(const CommandContext& context) {
  if (auto exe = kestrine_exe(context.layout); !exe) return tl::unexpected(exe.error());
  if (auto written = write_user_options(context.layout, context.settings); !written) {
    return tl::unexpected(written.error());
  }
  return Json(false);
}

}  // namespace launcher
