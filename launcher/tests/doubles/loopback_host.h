#pragma once

#include <memory>
#include <string>

#include "command_dispatcher.h"

namespace launcher {

// Serves the embedded page and the same dispatcher over HTTP on 127.0.0.1 for browser tests; never part of
// the shipped window. Every request must carry the per-run token: the first page load passes it as
// "?token=..." and gets it back as a same-site cookie that later requests (and the bridge's fetch) send.
// Invoke calls must also come from the host's own origin. Runs its server on a thread of its own.
class LoopbackHost {
 public:
  explicit LoopbackHost(const CommandDispatcher& dispatcher);
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  // Binds a random port on 127.0.0.1 and starts serving; false when no port could be bound.
  bool start();
  void stop();

  int port() const;
  const std::string& token() const;
  std::string origin() const;
  // The address a browser opens first: origin + "/?token=...".
  std::string entry_url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher
