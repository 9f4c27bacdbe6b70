#pragma once
// Jobs for the process's main thread. Any thread posts; the main thread runs the jobs in the
// order they fall due (FIFO among jobs due at the same time) when it pumps the queue with
// run_pending() from a loop of its own.
//
// A synchronous call from another thread waits for the main thread to pump; a process whose
// main thread does not pump must use the bounded form. Called on the main thread, the
// synchronous forms run the job at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace libkestrine::platform {

class MainQueue {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // The main thread is the process's initial thread.
  MainQueue();
  // The main thread is the given one (tests, or a process that runs its loop elsewhere).
  explicit MainQueue(std::thread::id main_thread);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The process's main queue.
  static MainQueue& main();

  bool is_main_thread() const;

  // Declares that the main thread runs something else and never pumps this queue (the
  // service's main thread runs its IPC runtime). Posting or an unbounded synchronous call is
  // then a programming error: debug builds assert. The bounded run_sync_for stays usable.
  void mark_unpumped();
  bool pumped() const;

  void post(Job job);
  void post_after(Clock::duration delay, Job job);
  // Runs the job on the main thread and returns when it has run.
  void run_sync(Job job);
  // As run_sync, waiting at most `limit`; false when the job has not run by then (it still
  // runs when the main thread gets to it).
  bool run_sync_for(Job job, Clock::duration limit);

  // Main thread only. Runs the jobs that are due now, not those they post; gives their number.
  std::size_t run_pending();

 private:
  using Key = std::pair<Clock::time_point, std::uint64_t>;
  struct Completion;
  void push(Clock::time_point due, Job job);
  std::shared_ptr<Completion> post_tracked(Job job);

  const std::optional<std::thread::id> main_thread_;  // none: the process's initial thread
  mutable std::mutex mutex_;
  std::map<Key, Job> jobs_;
  std::uint64_t next_sequence_ = 0;
  std::atomic<bool> unpumped_{false};
};

}  // namespace libkestrine::platform
