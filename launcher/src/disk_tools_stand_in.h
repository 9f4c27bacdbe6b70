#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "process_runner.h"

namespace launcher {

// Linux stand-in for the macOS disk tools the self-update runs. Every call first goes to `answers` (a
// StandInProcessRunner, whose rules may script a failure); when that answers success, the tool's effect is
// done on the file system:
// - `hdiutil attach ... -mountpoint M IMAGE` "mounts" by copying the folder `source(IMAGE)` into M; an
//   image without a folder is not recognised, and a mount point that is already in use is busy;
// - `hdiutil detach M` empties M;
// - `ditto SRC DST` copies the folder SRC to DST, creating DST's parents.
// Other programs only go to `answers`. Thread-safe as long as `answers` is.
class DiskToolsStandIn : public ProcessRunner {
 public:
  using MountSource = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& image)>;

  DiskToolsStandIn(ProcessRunner& answers, MountSource source);

  tl::expected<ProcessResult, std::string> run(const ProcessCall& call) override;
  tl::expected<void, std::string> spawn(const ProcessCall& call) override;

 private:
  ProcessResult attach(const ProcessCall& call);
  ProcessResult detach(const ProcessCall& call);
  ProcessResult ditto(const ProcessCall& call);

  ProcessRunner& answers_;
  MountSource source_;
};

}  // namespace launcher
