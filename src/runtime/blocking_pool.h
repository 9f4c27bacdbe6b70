#pragma once
// The blocking side of the service's asynchronous runtime: a process-wide pool of worker threads
// for work that blocks (file access, hashing, the configuration and trusted-device writes), so
// that it never runs on an event loop. A task hands such work over with spawn_blocking and waits
// for it without blocking its own executor.
#include <utility>

#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace libkestrine::runtime {

namespace net = boost::asio;

// Created on first use; lives until the process exits.
net::thread_pool& blocking_pool();

// Runs `work` on a worker of the blocking pool; the awaiting task resumes on its own executor
// with the result. An exception that escapes `work` is rethrown in the awaiting task.
// Not a coroutine itself, and callers should await a named operation
// (`auto op = spawn_blocking(...); co_await std::move(op);`): GCC 12 may destroy temporaries of
// a co_await expression twice.
template <class Work>
net::awaitable<std::invoke_result_t<Work&>> spawn_blocking(Work work) {
  using T = std::invoke_result_t<Work&>;
  auto entry = [work = std::move(work)]() mutable -> net::awaitable<T> {
    if constexpr (std::is_void_v<T>) {
      work();
      co_return;
    } else {
      co_return work();
    }
  };
  return net::co_spawn(blocking_pool().get_executor(), std::move(entry), net::use_awaitable);
}

}  // namespace libkestrine::runtime
