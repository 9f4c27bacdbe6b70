#include "disk_tools_stand_in.h"

#include <algorithm>
#include <vector>

#include "update.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

ProcessResult failed(std::string err) { return ProcessResult{1, "", std::move(err) + "\n"}; }

bool in_use(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && !fs::is_empty(folder, error);
}

std::optional<std::string> copy_folder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::is_directory(from, error)) return from.string() + ": No such file or directory";
  fs::create_directories(to, error);
  if (!error) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return to.string() + ": " + error.message();
  return std::nullopt;
}

}  // namespace

DiskToolsStandIn::DiskToolsStandIn(ProcessRunner& answers, MountSource source)
    : answers_(answers), source_(std::move(source)) {}

tl::expected<ProcessResult, std::string> DiskToolsStandIn::run(const ProcessCall& call) {
  auto answer = answers_.run(call);
  if (!answer || answer->exit_code != 0) return answer;
  const auto& args = call.args;
  if (call.program == update::kHdiutil && !args.empty() && args[0] == "attach") return attach(call);
  if (call.program == update::kHdiutil && !args.empty() && args[0] == "detach") return detach(call);
  if (call.program == update::kDitto) return ditto(call);
  return answer;
}

tl::expected<void, std::string> DiskToolsStandIn::spawn(const ProcessCall& call) {
  auto result = run(call);
  if (!result) return tl::unexpected(result.error());
  return {};
}

ProcessResult DiskToolsStandIn::attach(const ProcessCall& call) {
  const auto& args = call.args;
  const auto flag = std::find(args.begin(), args.end(), "-mountpoint");
  if (flag == args.end() || flag + 1 == args.end() || args.size() < 2) return failed("hdiutil: attach: no mount point");
  const fs::path mount_point = *(flag + 1);
  const fs::path image = args.back();
  const auto folder = source_ ? source_(image) : std::nullopt;
  if (!folder) return failed("hdiutil: attach failed - image not recognized");
  if (in_use(mount_point)) return failed("hdiutil: attach failed - Resource busy");
  if (auto error = copy_folder(*folder, mount_point)) return failed("hdiutil: attach failed - " + *error);
  return {};
}

ProcessResult DiskToolsStandIn::detach(const ProcessCall& call) {
  if (call.args.size() < 2 || !in_use(call.args[1])) return failed("hdiutil: detach failed - No such file or directory");
  std::error_code error;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(call.args[1], error)) entries.push_back(entry.path());
  for (const auto& entry : entries) fs::remove_all(entry, error);
  return {};
}

ProcessResult DiskToolsStandIn::ditto(const ProcessCall& call) {
  if (call.args.size() != 2) return failed("usage: ditto src dst");
  if (auto error = copy_folder(call.args[0], call.args[1])) return failed("ditto: " + *error);
  return {};
}

}  // namespace launcher
