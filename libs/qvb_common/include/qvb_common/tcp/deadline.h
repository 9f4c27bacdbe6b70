#pragma once
// A step under a deadline on the monotonic clock. When the deadline passes first, `abort` runs
// (it closes the step's stream, so the step ends), the step is awaited, and the result is the
// runtime's time-out error. A deadline further away than the clock can hold is about 30 years.
#include <utility>

#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/result.h"
#include "qvb_common/tcp/net_error.h"

namespace qvb_common::tcp {

inline constexpr std::chrono::milliseconds kFarthestDeadline{946'080'000'000LL};

inline std::chrono::milliseconds deadline_length(uint64_t timeout_ms) {
  if (timeout_ms > static_cast<uint64_t>(kFarthestDeadline.count())) return kFarthestDeadline;
  return std::chrono::milliseconds(static_cast<int64_t>(timeout_ms));
}

namespace detail {

template <class T>
boost::asio::awaitable<Result<T, NetError>> run_marking_done(boost::asio::awaitable<Result<T, NetError>> step,
                                                           bool& done) {
  auto r = co_await std::move(step);
  done = true;
  co_return r;
}

inline boost::asio::awaitable<void> watchdog(boost::asio::steady_timer& timer, const bool& done, bool& expired,
                                             const std::function<void()>& abort) {
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (!ec && !done) {
    expired = true;
    if (abort) abort();
  }
}

}  // namespace detail

template <class T>
boost::asio::awaitable<Result<T, NetError>> with_deadline(uint64_t timeout_ms,
                                                          boost::asio::awaitable<Result<T, NetError>> step,
                                                          std::function<void()> abort) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(deadline_length(timeout_ms));
  bool done = false, expired = false;
  auto outcome = co_await (detail::run_marking_done(std::move(step), done) ||
                           detail::watchdog(timer, done, expired, abort));
  if (expired || outcome.index() == 1) co_return fail(NetError::timeout());
  co_return std::move(std::get<0>(outcome));
}

}  // namespace qvb_common::tcp
