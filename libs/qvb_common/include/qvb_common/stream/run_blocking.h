#pragma once
// Runs a blocking call on a thread of its own and resumes the awaiting task on its executor
// with the result. The call must be bounded by its own time-out: the task waits for it even
// when cancelled, so whatever the call borrows stays alive until it returns.
#include <utility>

#include <thread>
#include <type_traits>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>

namespace qvb_common::stream {

template <class Fn>
boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(Fn fn) {
  namespace net = boost::asio;
  using T = std::invoke_result_t<Fn>;
  // Not a coroutine itself: the callable moves straight into the initiation.
  return net::async_initiate<const net::use_awaitable_t<>, void(T)>(
      [fn = std::move(fn)](auto handler) mutable {
        auto work = net::make_work_guard(net::get_associated_executor(handler));
        std::thread([fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
          T result = fn();
          // The thread's TLS library state (its error queue among it) goes now, not at some point
          // of the thread's exit that the process may not wait for.
          OPENSSL_thread_stop();
          auto executor = work.get_executor();
          net::post(executor, [handler = std::move(handler), result = std::move(result),
                               work = std::move(work)]() mutable { std::move(handler)(std::move(result)); });
        }).detach();
      },
      net::use_awaitable);
}

}  // namespace qvb_common::stream
