#include "qvb_common/log/init_logger.h"

#include <errno.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>

#include "qvb_common/config/paths.h"
#include "qvb_common/log.h"
#include "qvb_common/log/rotating_file_sink.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::log {
namespace {

struct InitState {
  std::mutex mutex;
  bool started = false;
};

InitState& init_state() {
  static InitState state;
  return state;
}

#ifdef KESTRINE_TEST_HOOKS
const ::qvb_common::testing::ResetHook reset_hook{[] {
  auto& state = init_state();
  std::lock_guard lock(state.mutex);
  state.started = false;
  set_filter("debug");
}};
#endif

// The file name of argv[0] without its extension.
std::string program_base_name() {
  auto stem = std::filesystem::path(program_invocation_name).stem().string();
  return stem.empty() ? "log" : stem;
}

using AsyncWriter = spdlog::async_logger;

// What the shared sink holds in async mode. The files are written line by line, so a flush of
// the target loggers has nothing to do here; only LoggerHandle::flush waits for the queue.
class AsyncForwardSink final : public spdlog::sinks::sink {
 public:
  explicit AsyncForwardSink(std::shared_ptr<AsyncWriter> writer) : writer_(std::move(writer)) {}
  // The hand-over keeps what the line layout prints: time, level, source location, message.
  void log(const spdlog::details::log_msg& msg) override {
    writer_->log(msg.time, msg.source, msg.level, msg.payload);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  AsyncWriter& writer() { return *writer_; }

 private:
  std::shared_ptr<AsyncWriter> writer_;
};

// The background writer's only sink: writes to the files and, when a flush reaches it through
// the queue, tells the waiters that every line queued before it is written.
class FlushSignalSink final : public spdlog::sinks::sink {
 public:
  explicit FlushSignalSink(std::shared_ptr<RotatingFileSink> files) : files_(std::move(files)) {}
  void log(const spdlog::details::log_msg& msg) override { files_->log(msg); }
  void flush() override {
    files_->flush();
    std::vector<std::promise<void>> waiters;
    {
      std::lock_guard lock(mutex_);
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w.set_value();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  std::future<void> add_waiter() {
    std::lock_guard lock(mutex_);
    return waiters_.emplace_back().get_future();
  }

 private:
  std::shared_ptr<RotatingFileSink> files_;
  std::mutex mutex_;
  std::vector<std::promise<void>> waiters_;
};

}  // namespace

struct LoggerHandle::State {
  std::shared_ptr<RotatingFileSink> files;
  std::shared_ptr<spdlog::sinks::sink> attached;  // what the shared sink holds
  // Async only.
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<FlushSignalSink> flush_signal;
  std::shared_ptr<AsyncForwardSink> forward;
  std::mutex flush_mutex;  // one flush in the queue at a time, so none answers for another
};

LoggerHandle::LoggerHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}

LoggerHandle::~LoggerHandle() {
  shared_sink()->remove_sink(state_->attached);
  // The pool's worker writes out the queued lines before it stops.
  state_->pool.reset();
}

void LoggerHandle::flush() {
  if (!state_->pool) return;  // direct writing leaves nothing pending
  std::lock_guard lock(state_->flush_mutex);
  auto written = state_->flush_signal->add_waiter();
  state_->forward->writer().flush();
  written.wait();
}

std::unique_ptr<LoggerHandle> init_logger(std::string_view name, bool async) {
  auto& init = init_state();
  std::lock_guard lock(init.mutex);
  if (init.started) return nullptr;
  init.started = true;

  std::filesystem::path directory = config::log_dir();
  if (!name.empty()) directory /= std::string(name);

  const char* filter = std::getenv(kLogFilterEnv);
  set_filter(filter ? std::string_view(filter) : kDefaultLogFilter);

  auto files = RotatingFileSink::open(
      {.directory = directory, .base_name = program_base_name(), .clock = {}});
  if (!files) return nullptr;

  auto state = std::make_unique<LoggerHandle::State>();
  state->files = *files;
  if (async) {
    state->pool = std::make_shared<spdlog::details::thread_pool>(kAsyncLogBuffers, 1);
    state->flush_signal = std::make_shared<FlushSignalSink>(state->files);
    auto writer = std::make_shared<AsyncWriter>("log-writer", state->flush_signal, state->pool,
                                                spdlog::async_overflow_policy::block);
    writer->set_level(spdlog::level::trace);  // the target loggers have filtered already
    state->forward = std::make_shared<AsyncForwardSink>(std::move(writer));
    state->attached = state->forward;
  } else {
    state->attached = state->files;
  }
  shared_sink()->add_sink(state->attached);
  return std::unique_ptr<LoggerHandle>(new LoggerHandle(std::move(state)));
}

}  // namespace qvb_common::log
