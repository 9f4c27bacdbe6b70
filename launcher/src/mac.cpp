#include "mac.h"

#include <sys/stat.h>

#include "file_io.h"
#include "text_util.h"

namespace launcher {

namespace mac {

std::string uid(ProcessRunner& processes) {
  auto result = processes.run({kId, {"-u"}, std::nullopt});
  if (!result) return {};
  return std::string(trim_whitespace(utf8_lossy(result->out)));
}

void restart_server(ProcessRunner& processes) {
  const std::string target = "gui/" + uid(processes) + "/" + kServerLabel;
  (void)processes.run({kLaunchctl, {"kickstart", "-k", target}, std::nullopt});
}

bool server_running(const Layout& layout, ProcessRunner& processes) {
  auto result = processes.run({kPgrep, {"-f", layout.kestrine_exe().string() + " --server"}, std::nullopt});
  return result && result->exit_code == 0;
}

std::string quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string_view privacy_anchor(std::string_view pane) {
  if (pane == "screen") return "Privacy_ScreenCapture";
  if (pane == "access") return "Privacy_Accessibility";
  if (pane == "input") return "Privacy_ListenEvent";
  return {};
}

}  // namespace mac

CommandResult is_mac() { return Json(true); }

CommandResult can_stretch(const CommandContext& context) {
  std::error_code error;
  if (!std::filesystem::exists(context.layout.kestrine_exe(), error)) return Json(false);
  const auto marker = read_file(context.layout.build_marker());
  if (!marker || !is_valid_utf8(*marker)) return Json(false);
  return Json(marker->find("stretch") != std::string::npos);
}

CommandResult perm_stamp(const CommandContext& context) {
  struct stat info {};
  if (::stat(context.layout.build_marker().c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return Json("none");
  return Json(std::to_string(info.st_mtim.tv_sec));
}

CommandResult open_privacy(const CommandContext& context, const std::string& pane) {
  const std::string_view anchor = mac::privacy_anchor(pane);
  if (anchor.empty()) return tl::unexpected(std::string(mac::kUnknownPaneText));
  // Not waited for: the settings window stays open long after the page has its answer.
  auto started = context.processes->spawn({mac::kOpen, {std::string(mac::kPrivacyPrefix) + std::string(anchor)},
                                           std::nullopt});
  if (!started) return tl::unexpected(started.error());
  return Json(nullptr);
}

CommandResult restart_mac_service(const CommandContext& context) {
  mac::restart_server(*context.processes);
  return Json(nullptr);
}

}  // namespace launcher
