#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace net = boost::asio;
using libkestrine::runtime::spawn_blocking;

TEST(SpawnBlocking, RunsOnAWorkerAndResumesOnTheCallersExecutor) {
  net::io_context io;
  const auto caller = std::this_thread::get_id();
  std::thread::id worker, resumed;
  int value = 0;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        value = co_await spawn_blocking([&] {
          worker = std::this_thread::get_id();
          return 42;
        });
        resumed = std::this_thread::get_id();
      },
      net::detached);
  io.run();
  EXPECT_EQ(value, 42);
  EXPECT_NE(worker, caller);
  EXPECT_EQ(resumed, caller);
}

TEST(SpawnBlocking, RethrowsInTheAwaitingTask) {
  net::io_context io;
  std::string caught;
  bool ran = false;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        try {
          co_await spawn_blocking([&] {
            ran = true;
            throw std::runtime_error("worker failed");
          });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      net::detached);
  io.run();
  EXPECT_TRUE(ran);
  EXPECT_EQ(caught, "worker failed");
}

}  // namespace
