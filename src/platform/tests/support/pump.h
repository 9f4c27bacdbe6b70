#pragma once
// Pumping a main queue from a test's thread, as a process's main loop pumps it: the test thread is
// the queue's main thread and runs due jobs until the awaited work is done.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/main_queue.h"

namespace libkestrine::platform::testing {

// Runs due jobs until `done` holds; false when a generous limit passed first.
inline bool pump_until(MainQueue& queue, const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (queue.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `work` on another thread while this thread pumps the queue, then the jobs still due.
template <class Work>
void pump_while(MainQueue& queue, Work&& work) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    work();
    finished = true;
  });
  (void)pump_until(queue, [&] { return finished.load(); });
  worker.join();
  queue.run_pending();
}

}  // namespace libkestrine::platform::testing
