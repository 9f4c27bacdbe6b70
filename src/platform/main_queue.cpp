#include "platform/main_queue.h"

#include <unistd.h>

#include <cassert>
#include <memory>

namespace libkestrine::platform {

MainQueue::MainQueue() = default;

MainQueue::MainQueue(std::thread::id main_thread) : main_thread_(main_thread) {}

MainQueue& MainQueue::main() {
  static MainQueue* queue = new MainQueue;  // jobs may still be posted while the process exits
  return *queue;
}

bool MainQueue::is_main_thread() const {
  if (main_thread_) return std::this_thread::get_id() == *main_thread_;
  return gettid() == getpid();
}

void MainQueue::push(Clock::time_point due, Job job) {
  std::lock_guard lock(mutex_);
  jobs_.emplace(Key{due, next_sequence_++}, std::move(job));
}

void MainQueue::mark_unpumped() { unpumped_ = true; }

bool MainQueue::pumped() const { return !unpumped_; }

void MainQueue::post(Job job) {
  assert(pumped() && "main-queue job posted in a process whose main thread does not pump");
  push(Clock::now(), std::move(job));
}

void MainQueue::post_after(Clock::duration delay, Job job) {
  assert(pumped() && "main-queue job posted in a process whose main thread does not pump");
  push(Clock::now() + delay, std::move(job));
}

struct MainQueue::Completion {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

std::shared_ptr<MainQueue::Completion> MainQueue::post_tracked(Job job) {
  auto completion = std::make_shared<Completion>();
  push(Clock::now(), [job = std::move(job), completion] {
    // Signalled even when the job throws.
    struct Signal {
      Completion& c;
      ~Signal() {
        std::lock_guard lock(c.mutex);
        c.done = true;
        c.done_cv.notify_all();
      }
    } signal{*completion};
    job();
  });
  return completion;
}

void MainQueue::run_sync(Job job) {
  if (is_main_thread()) {
    job();
    return;
  }
  assert(pumped() && "waiting for a main thread that does not pump");
  auto completion = post_tracked(std::move(job));
  std::unique_lock lock(completion->mutex);
  completion->done_cv.wait(lock, [&] { return completion->done; });
}

bool MainQueue::run_sync_for(Job job, Clock::duration limit) {
  if (is_main_thread()) {
    job();
    return true;
  }
  auto completion = post_tracked(std::move(job));
  std::unique_lock lock(completion->mutex);
  return completion->done_cv.wait_for(lock, limit, [&] { return completion->done; });
}

std::size_t MainQueue::run_pending() {
  assert(is_main_thread());
  const auto now = Clock::now();
  std::uint64_t end;
  {
    std::lock_guard lock(mutex_);
    end = next_sequence_;
  }
  std::size_t ran = 0;
  while (true) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      auto it = jobs_.begin();
      // Jobs posted while these run wait for the next round.
      while (it != jobs_.end() && it->first.first <= now && it->first.second >= end) ++it;
      if (it == jobs_.end() || it->first.first > now) break;
      job = std::move(it->second);
      jobs_.erase(it);
    }
    job();
    ++ran;
  }
  return ran;
}


}  // namespace libkestrine::platform
