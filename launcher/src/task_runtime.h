#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace launcher {

// The shared runtime of the asynchronous commands. Every task gets a thread of its own, so any number of
// tasks run at once and none waits for another (they block on the network and on child programs).
// Nobody joins a task on the caller's behalf: it runs to its end even when the page stopped waiting.
// The destructor waits for the tasks still running.
class TaskRuntime {
 public:
  TaskRuntime() = default;
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  ~TaskRuntime();

  void spawn(std::function<void()> task);
  // Blocks until no task is running (tests, shutdown).
  void wait_idle();

 private:
  void reap_finished_locked();

  std::mutex mutex_;
  std::condition_variable idle_;
  struct Task {
    std::thread thread;
    bool done = false;
  };
  std::list<Task> tasks_;
  int running_ = 0;
};

}  // namespace launcher
