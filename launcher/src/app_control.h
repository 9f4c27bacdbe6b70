#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace launcher {

// The launcher process as the self-update sees it: where its program lies and how it ends. Called from
// task threads; implementations are thread-safe.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // The running executable's path; the error is the system's text.
  virtual tl::expected<std::filesystem::path, std::string> executable_path() = 0;
  // Asks the application to end with `status`; may return before it has ended.
  virtual void exit(int status) = 0;
};

// The real process: the executable from /proc/self/exe, and an exit that, unless the window hands in its
// own (a quit posted to its event loop), flushes output and ends the process at once from any thread.
class SystemAppControl : public AppControl {
 public:
  explicit SystemAppControl(std::function<void(int)> exit_application = {});

  tl::expected<std::filesystem::path, std::string> executable_path() override;
  void exit(int status) override;

 private:
  std::function<void(int)> exit_application_;
};

}  // namespace launcher
