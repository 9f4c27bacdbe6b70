#include "task_runtime.h"

namespace launcher {

TaskRuntime::~TaskRuntime() {
  wait_idle();
  std::lock_guard lock(mutex_);
  for (auto& task : tasks_) {
    if (task.thread.joinable()) task.thread.join();
  }
}

void TaskRuntime::spawn(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  auto& task = tasks_.emplace_back();
  ++running_;
  task.thread = std::thread([this, &task, work = std::move(work)] {
    work();
    std::lock_guard inner(mutex_);
    task.done = true;
    if (--running_ == 0) idle_.notify_all();
  });
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  reap_finished_locked();
}

void TaskRuntime::reap_finished_locked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace launcher
