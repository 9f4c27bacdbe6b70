#pragma once
// Starts file logging for a process: the first call sets the filter (KESTRINE_LOG, or the
// built-in default) and adds the process's log files to the shared sink of every target
// logger; later calls do nothing. The files live in log_dir()/<name> and are named after the
// program (the file name of argv[0] without its extension).
#include <memory>
#include <string_view>

namespace qvb_common::log {

inline constexpr const char* kLogFilterEnv = "KESTRINE_LOG";

// Debug for our own targets; the chatty libraries we use only report their warnings (their
// internals of ICE and the peer connection only their errors).
inline constexpr std::string_view kDefaultLogFilter =
    "debug,curl=warn,curl::connection=warn,openssl=warn,gst::webrtc=warn,gst::sctp=warn,"
    "gst::nice::agent=error,gst::webrtc::peer_connection=error,wayland=warn";

inline constexpr std::size_t kAsyncLogBuffers = 50;

// Keeps the log files attached for as long as it lives: the caller of init_logger holds it for
// the life of the process. Destroying it writes out queued lines and detaches the files.
class LoggerHandle {
 public:
  ~LoggerHandle();
  LoggerHandle(const LoggerHandle&) = delete;
  LoggerHandle& operator=(const LoggerHandle&) = delete;

  // Returns once every line logged so far is in the file.
  void flush();

  struct State;

 private:
  friend std::unique_ptr<LoggerHandle> init_logger(std::string_view, bool);
  explicit LoggerHandle(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Null when logging was started before or cannot be started; the process then runs on without
// log files and nothing is reported. With `async` lines are handed to one background writer
// through a queue of kAsyncLogBuffers messages (a full queue makes the logging thread wait).
std::unique_ptr<LoggerHandle> init_logger(std::string_view name, bool async);

}  // namespace qvb_common::log
