#pragma once
// A private Xvfb server for one test, on a display number the server picks itself.
#include <sys/types.h>

#include <memory>
#include <string>

#include "support/prerequisite.h"

namespace tapwire_test {

class XvfbServer {
 public:
  // Whether an Xvfb program is on the PATH.
  static bool installed();
  // Starts a server and waits until it accepts clients; nothing (and the reason) on failure.
  static std::unique_ptr<XvfbServer> start(std::string& error);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }  // ":N"

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

}  // namespace tapwire_test

// Skips the test only when Xvfb is not installed (in CI, where it always is, fails it); a server
// that fails to start fails it.
#define START_XVFB_OR_SKIP(var)                                            \
  if (!::tapwire_test::XvfbServer::installed())                             \
    SKIP_OR_FAIL_IN_CI() << "Xvfb is not installed; X injection is not tested"; \
  std::string var##_error;                                                  \
  auto var = ::tapwire_test::XvfbServer::start(var##_error);                \
  ASSERT_TRUE(var) << var##_error
