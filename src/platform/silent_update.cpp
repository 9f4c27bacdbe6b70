#include "platform/silent_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/app_name_rule.h"
#include "qvb_common/text/ascii_space.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/platform/child_process.h"
#include "qvb_common/text/utf8.h"
#include "updater/active_sessions.h"
#include "updater/gui_sessions.h"

namespace libkestrine::platform {

namespace fs = std::filesystem;
using qvb_common::fail;
using qvb_common::Result;
using qvb_common::platform::ChildCommand;
using qvb_common::platform::ChildRun;
using qvb_common::platform::run_child_process;

namespace {

std::string trimmed(std::string_view text) { return std::string(qvb_common::text::trim_ascii_space(text)); }

std::string lossy(std::string_view text) { return qvb_common::text::to_utf8_lossy(text); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void remove_folder_logged(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) QVB_WARN(kPlatformTarget, "[root-update] Failed to remove temp dir {}: {}", folder.string(), ec.message());
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool is_decimal(std::string_view text) {
  static const std::regex kDecimal("[0-9]+([.][0-9]+)?");
  return std::regex_match(text.begin(), text.end(), kDecimal);
}

Result<std::string> read_plist_key(const fs::path& plist, const SilentUpdateTools& tools, std::string_view key,
                                   std::string_view failed, std::string_view not_utf8, std::string_view empty) {
  auto run = run_update_tool({tools.plist_buddy, {"-c", "Print :" + std::string(key), plist.string()}},
                             tools.limits.plist_buddy);
  if (!run) return fail(run.error());
  if (!run->status.success()) return fail(fmt::format(fmt::runtime(failed), trimmed(lossy(run->err))));
  if (!qvb_common::text::is_valid_utf8(run->out)) return fail(fmt::format(fmt::runtime(not_utf8), "invalid utf-8"));
  std::string value = trimmed(run->out);
  if (value.empty()) return fail(std::string(empty));
  return value;
}

std::string debug_quoted(std::string_view text) { return fmt::format("{:?}", text); }

void sleep_for(const SilentUpdateEnvironment& env, std::chrono::milliseconds wait) {
  if (env.sleep) {
    env.sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

bool sessions_idle(const SilentUpdateEnvironment& env) {
  return env.no_active_sessions ? env.no_active_sessions() : updater::no_active_sessions();
}

std::vector<std::uint32_t> session_uids(const SilentUpdateEnvironment& env) {
  return env.gui_session_uids ? env.gui_session_uids() : updater::gui_session_uids();
}

std::string uid_list_text(const std::vector<std::uint32_t>& uids) {
  std::string text;
  for (auto uid : uids) {
    if (!text.empty()) text += ' ';
    text += std::to_string(uid);
  }
  return text;
}

Result<void> write_new_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(error_text(std::error_code(errno, std::generic_category())));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(error_text(std::error_code(error, std::generic_category())));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(error_text(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace

Result<ChildRun> run_update_tool(const ChildCommand& command, std::chrono::milliseconds limit) {
  auto run = run_child_process(command, limit);
  if (!run) return fail(run.error().message());
  if (run->timed_out)
    return fail(fmt::format("{} did not finish within {:g} s and was stopped", command.program.string(),
                            std::chrono::duration<double>(limit).count()));
  return std::move(*run);
}

bool is_private_temp_folder(const fs::path& folder, const fs::path& parent, std::string_view prefix) {
  static const std::regex kSuffix("[A-Za-z0-9]+");
  const std::string name = folder.filename().string();
  return folder.parent_path() == parent && name.starts_with(prefix) &&
         std::regex_match(name.substr(prefix.size()), kSuffix);
}

std::string shell_single_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Result<std::string> fill_update_script(std::string_view script_template, const UpdateScriptValues& values) {
  if (auto valid = common::validate_app_name(values.app_name); !valid) return fail(valid.error());
  if (values.gui_uids.empty()) return fail(std::string("[root-update] GUI uid list is empty"));
  for (const fs::path* path : {&values.staging_dir, &values.bundle, &values.daemon_plist, &values.agent_plist,
                               &values.failure_marker, &values.ipc_root}) {
    if (!path->is_absolute()) return fail("[root-update] update script path is not absolute: " + path->string());
  }
  if (!is_decimal(values.timing.poll_interval) || !is_decimal(values.timing.settle_delay))
    return fail(std::string("[root-update] update script wait is not a number"));

  const std::string label_base = "com.morvale." + values.app_name;
  const std::string staging = values.staging_dir.string();
  const std::vector<std::pair<std::string_view, std::string>> entries = {
      {"@TOOL_PATH@", values.search_path},
      {"@AGENT_PLIST@", values.agent_plist.string()},
      {"@GUI_UIDS@", uid_list_text(values.gui_uids)},
      {"@AGENT_LABEL@", label_base + "_server"},
      {"@APP_NAME@", values.app_name},
      {"@DAEMON_LABEL@", label_base + "_service"},
      {"@DAEMON_PLIST@", values.daemon_plist.string()},
      {"@TMP_DIR@", staging},
      {"@BUNDLE@", values.bundle.string()},
      {"@DAEMON_PLIST_BACKUP@", staging + "/daemon_plist.bak"},
      {"@AGENT_PLIST_BACKUP@", staging + "/agent_plist.bak"},
      {"@VALIDATED_BUNDLE@", staging + "/" + values.app_name + ".app"},
      {"@FAILURE_MARKER@", values.failure_marker.string()},
      {"@IPC_ROOT@", values.ipc_root.string()},
      {"@POLL_ATTEMPTS@", std::to_string(values.timing.poll_attempts)},
      {"@WRITER_ATTEMPTS@", std::to_string(values.timing.writer_attempts)},
      {"@POLL_INTERVAL@", values.timing.poll_interval},
      {"@SETTLE_DELAY@", values.timing.settle_delay},
  };
  std::string text(script_template);
  for (const auto& [placeholder, value] : entries) replace_all(text, placeholder, shell_single_quote(value));
  return text;
}

UpdateImageMount::UpdateImageMount(UpdateImageMount&& other) noexcept
    : mount_dir_(std::move(other.mount_dir_)),
      hdiutil_(std::move(other.hdiutil_)),
      detach_limit_(other.detach_limit_),
      attached_(std::exchange(other.attached_, false)) {}

UpdateImageMount::~UpdateImageMount() { release(); }

void UpdateImageMount::release() {
  if (!attached_) return;
  attached_ = false;
  detach_update_image(mount_dir_, hdiutil_, detach_limit_);
}

void detach_update_image(const fs::path& mount_dir, const fs::path& hdiutil, std::chrono::milliseconds limit) {
  auto run = run_update_tool({hdiutil, {"detach", mount_dir.string(), "-force"}}, limit);
  if (!run) {
    QVB_WARN(kDmgTarget, "Failed to detach DMG mount {}: {}", mount_dir.string(), run.error());
  } else if (!run->status.success()) {
    QVB_WARN(kDmgTarget, "Failed to detach DMG mount {}: {}", mount_dir.string(), run->status.describe());
  }
  remove_update_mount_dir(mount_dir);
}

void remove_update_mount_dir(const fs::path& mount_dir) {
  if (::rmdir(mount_dir.c_str()) != 0 && errno != ENOENT)
    QVB_WARN(kDmgTarget, "Failed to remove DMG mount directory {}: {}", mount_dir.string(),
             std::error_code(errno, std::generic_category()).message());
}

Result<UpdateImageMount> mount_update_image(const fs::path& image, const SilentUpdateEnvironment& env) {
  auto run = run_update_tool({env.tools.mktemp, {"-d", (env.layout.temp_dir / ".kestrinemount-XXXXXX").string()}},
                             env.tools.limits.mktemp);
  if (!run) return fail(run.error());
  if (!run->status.success())
    return fail("Failed to create a private DMG mount directory: " + trimmed(lossy(run->err)));
  if (!qvb_common::text::is_valid_utf8(run->out))
    return fail("Invalid DMG mount directory: " + lossy(run->out));
  const fs::path folder = trimmed(run->out);
  if (folder.empty()) return fail(std::string("Failed to create a private DMG mount directory"));
  if (!is_private_temp_folder(folder, env.layout.temp_dir, ".kestrinemount-"))
    return fail("Invalid DMG mount directory: " + folder.string());

  auto attach = run_update_tool(
      {env.tools.hdiutil, {"attach", "-readonly", "-nobrowse", "-mountpoint", folder.string(), image.string()}},
      env.tools.limits.hdiutil_attach);
  if (!attach) {
    // An attach stopped at its limit may have left the image attached.
    detach_update_image(folder, env.tools.hdiutil, env.tools.limits.hdiutil_detach);
    return fail(attach.error());
  }
  if (!attach->status.success()) {
    remove_update_mount_dir(folder);
    return fail(fmt::format("Failed to attach DMG image at {} to {}: {}: {}", image.string(), folder.string(),
                            attach->status.describe(), trimmed(lossy(attach->err))));
  }
  return UpdateImageMount(folder, env.tools.hdiutil, env.tools.limits.hdiutil_detach);
}

Result<void> validate_bundle_tree(const fs::path& path, const std::optional<fs::path>& framework_root) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return fail(ec.message());
  if (fs::is_regular_file(status)) return {};
  if (fs::is_directory(status)) {
    fs::directory_iterator entries(path, ec);
    if (ec) return fail(ec.message());
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
      if (ec) return fail(ec.message());
      const fs::path entry = entries->path();
      std::optional<fs::path> root = framework_root;
      if (entry.filename().string().ends_with(".framework") && fs::is_directory(fs::symlink_status(entry, ec)))
        root = entry;
      if (auto checked = validate_bundle_tree(entry, root); !checked) return checked;
    }
    if (ec) return fail(ec.message());
    return {};
  }
  if (fs::is_symlink(status)) {
    if (!framework_root) return fail("[root-update] symlink outside framework: " + path.string());
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return fail(ec.message());
    if (target.is_relative()) {
      fs::path base = path.parent_path();
      target = (base.empty() ? fs::path("/") : base) / target;
    }
    const fs::path canonical_target = fs::canonical(target, ec);
    if (ec) return fail(ec.message());
    const fs::path canonical_root = fs::canonical(*framework_root, ec);
    if (ec) return fail(ec.message());
    auto root_part = canonical_root.begin();
    auto target_part = canonical_target.begin();
    for (; root_part != canonical_root.end(); ++root_part, ++target_part) {
      if (target_part == canonical_target.end() || *target_part != *root_part)
        return fail("[root-update] symlink in update bundle: " + path.string());
    }
    return {};
  }
  return fail("[root-update] unsupported file in update bundle: " + path.string());
}

Result<std::string> read_bundle_plist_value(const fs::path& bundle, const SilentUpdateTools& tools) {
  return read_plist_key(bundle / "Contents/Info.plist", tools, "CFBundleIdentifier",
                        "[root-update] failed to read bundle plist value CFBundleIdentifier: {}",
                        "[root-update] bundle plist value CFBundleIdentifier is not UTF-8: {}",
                        "[root-update] bundle plist value CFBundleIdentifier is empty");
}

Result<std::string> read_staged_version(const fs::path& info_plist, const SilentUpdateTools& tools) {
  return read_plist_key(info_plist, tools, "CFBundleShortVersionString",
                        "[root-update] failed to read staged bundle version: {}",
                        "[root-update] staged bundle version is not UTF-8: {}",
                        "[root-update] staged bundle version is empty");
}

Result<void> backup_installed_plist(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  const auto status = fs::symlink_status(source, ec);
  if (status.type() == fs::file_type::not_found)
    return fail("[root-update] required installed plist is missing: " + source.string());
  if (ec) return fail(ec.message());
  if (!fs::is_regular_file(status)) return fail("[root-update] plist is not a regular file: " + source.string());
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<void> install_silent_root_update(const fs::path& image, std::string_view expected_version,
                                        const SilentUpdateEnvironment& env) {
  const std::string app = env.app_name ? *env.app_name : qvb_common::config::app_name();
  if (auto valid = common::validate_app_name(app); !valid) return fail(valid.error());
  const fs::path bundle = env.layout.applications_dir / (app + ".app");
  const fs::path temp_dir = env.layout.temp_dir;

  // 3. The private staging folder. Its path goes into a root shell script, so it must be one
  // mktemp can have made from the template.
  auto staging_run = run_update_tool({env.tools.mktemp, {"-d", (temp_dir / ".kestrineupdate-root-XXXXXX").string()}},
                                     env.tools.limits.mktemp);
  if (!staging_run) return fail(staging_run.error());
  if (!qvb_common::text::is_valid_utf8(staging_run->out))
    return fail(std::string("[root-update] mktemp output error: invalid utf-8"));
  const fs::path staging = trimmed(staging_run->out);
  if (staging.empty()) return fail(std::string("[root-update] Failed to create temp directory"));
  if (!is_private_temp_folder(staging, temp_dir, ".kestrineupdate-root-"))
    return fail("[root-update] mktemp output error: unexpected folder " + staging.string());
  std::error_code ec;
  fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(ec.message());

  const fs::path daemon_plist = daemon_plist_path(env.layout.launchd, app);
  const fs::path agent_plist = agent_plist_path(env.layout.launchd, app);
  QVB_INFO(kPlatformTarget, "[root-update] Starting silent root update from {}", image.string());

  if (!sessions_idle(env)) return fail(std::string("[root-update] Active session detected, deferring update."));
  if (::access(staging.c_str(), F_OK) != 0)
    return fail("[root-update] Temp directory does not exist: " + staging.string());

  const fs::path extracted = staging / (app + ".app");
  {
    auto mount = mount_update_image(image, env);
    if (!mount) return fail(mount.error());
    const fs::path source = mount->path() / (app + ".app");
    auto copy = run_update_tool({env.tools.ditto, {source.string(), extracted.string()}}, env.tools.limits.ditto);
    mount->release();
    if (!copy) return fail(copy.error());
    if (!copy->status.success())
      return fail(fmt::format("Failed to copy application from {} to {}: {}", source.string(), extracted.string(),
                              copy->status.describe()));
    if (!fs::exists(fs::symlink_status(extracted, ec)))
      return fail("Copy operation failed - destination not found at " + extracted.string());
  }
  QVB_INFO(kPlatformTarget, "[root-update] DMG extracted to {}", extracted.string());

  if (auto valid = validate_bundle_tree(extracted, std::nullopt); !valid) return valid;
  auto installed_id = read_bundle_plist_value(bundle, env.tools);
  if (!installed_id) return fail(installed_id.error());
  auto candidate_id = read_bundle_plist_value(extracted, env.tools);
  if (!candidate_id) return fail(candidate_id.error());
  if (*installed_id != *candidate_id) return fail(std::string("[root-update] candidate bundle identifier mismatch"));

  auto version = read_staged_version(extracted / "Contents/Info.plist", env.tools);
  if (!version || *version != expected_version) {
    remove_folder_logged(staging);
    if (!version) return fail(version.error());
    return fail(fmt::format("[root-update] staged bundle version mismatch: expected {}, found {}",
                            debug_quoted(expected_version), debug_quoted(*version)));
  }

  for (const fs::path& recovery : {fs::path(bundle.string() + ".bak"), fs::path(bundle.string() + ".failed-update")}) {
    const auto status = fs::symlink_status(recovery, ec);
    if (status.type() == fs::file_type::not_found) continue;
    remove_folder(staging);
    if (ec) return fail(ec.message());
    return fail("[root-update] stale application recovery path requires inspection: " + recovery.string());
  }

  if (auto saved = backup_installed_plist(daemon_plist, staging / "daemon_plist.bak"); !saved) return saved;
  if (auto saved = backup_installed_plist(agent_plist, staging / "agent_plist.bak"); !saved) return saved;

  const fs::path staged_service = extracted / "Contents/MacOS/service";
  if (!fs::exists(fs::symlink_status(staged_service, ec)))
    return fail("[root-update] staged service binary is missing: " + staged_service.string());

  if (!sessions_idle(env)) {
    remove_folder(staging);
    return fail(std::string("[root-update] Active session detected after extraction, deferring update."));
  }
  sleep_for(env, env.launch_pause);
  if (!sessions_idle(env)) return fail(std::string("[root-update] active session started before update launch"));

  const auto uids = session_uids(env);
  auto script_template = embedded_resource("kestrine_update.sh");
  if (!script_template) return fail(std::string("kestrine_update.sh not found in embedded resources"));
  auto script = fill_update_script(*script_template, UpdateScriptValues{
                                                         .app_name = app,
                                                         .gui_uids = uids,
                                                         .staging_dir = staging,
                                                         .bundle = bundle,
                                                         .daemon_plist = daemon_plist,
                                                         .agent_plist = agent_plist,
                                                         .failure_marker = env.layout.failure_marker,
                                                         .ipc_root = env.layout.ipc_root,
                                                         .search_path = env.tools.script_search_path,
                                                         .timing = env.timing,
                                                     });
  if (!script) return fail(script.error());
  const fs::path script_path = staging / "kestrine_update.sh";
  if (auto written = write_new_file(script_path, *script); !written) return written;

  auto made_executable = run_update_tool({env.tools.chmod, {"+x", script_path.string()}}, env.tools.limits.chmod);
  if (!made_executable) return fail(made_executable.error());
  if (!made_executable->status.success())
    return fail("[root-update] failed to make update script executable: " + made_executable->status.describe());

  if (session_uids(env) != uids) return fail(std::string("[root-update] GUI session set changed before update launch"));
  if (!sessions_idle(env)) return fail(std::string("[root-update] active session started before update launch"));

  // A clean environment: the script sets its own PATH and reads no start-up files.
  auto started = qvb_common::platform::start_detached_process(
      ChildCommand{env.tools.bash, {"--noprofile", "--norc", script_path.string()}},
      {"PATH=" + env.tools.script_search_path});
  if (!started) return fail(started.error().message());
  if (env.on_script_started) env.on_script_started(*started);
  QVB_INFO(kPlatformTarget, "[root-update] Update script launched.");
  return {};
}

}  // namespace libkestrine::platform
