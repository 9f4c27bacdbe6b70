#include "platform/main_queue.h"
#include "platform/tests/support/pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using libkestrine::platform::MainQueue;
using libkestrine::platform::testing::pump_until;
using libkestrine::platform::testing::pump_while;

class MainQueueTest : public ::testing::Test {
 protected:
  MainQueue queue_{std::this_thread::get_id()};
  std::string order_;
};

TEST_F(MainQueueTest, JobsRunInPostingOrderWhenPumped) {
  queue_.post([&] { order_ += 'a'; });
  queue_.post([&] {
    order_ += 'b';
    queue_.post([&] { order_ += 'd'; });  // waits for the next round
  });
  queue_.post([&] { order_ += 'c'; });
  EXPECT_EQ(order_, "");
  EXPECT_EQ(queue_.run_pending(), 3u);
  EXPECT_EQ(order_, "abc");
  EXPECT_EQ(queue_.run_pending(), 1u);
  EXPECT_EQ(order_, "abcd");
  EXPECT_EQ(queue_.run_pending(), 0u);
}

TEST_F(MainQueueTest, DelayedJobsRunWhenDue) {
  queue_.post_after(1h, [&] { order_ += 'x'; });
  queue_.post_after(40ms, [&] { order_ += 'b'; });
  queue_.post_after(0ms, [&] { order_ += 'a'; });
  EXPECT_EQ(queue_.run_pending(), 1u);
  EXPECT_EQ(order_, "a");
  ASSERT_TRUE(pump_until(queue_, [&] { return order_ == "ab"; }));
  EXPECT_EQ(queue_.run_pending(), 0u);  // the job an hour away still waits
}

TEST_F(MainQueueTest, SynchronousCallsRunInlineOnTheMainThread) {
  queue_.post([&] { order_ += 'q'; });
  queue_.run_sync([&] { order_ += 's'; });
  EXPECT_TRUE(queue_.run_sync_for([&] { order_ += 't'; }, 0ms));
  EXPECT_EQ(order_, "st");
}

TEST_F(MainQueueTest, SynchronousCallsFromElsewhereWaitForTheMainThread) {
  std::atomic<bool> ran_before_return{false};
  pump_while(queue_, [&] {
    EXPECT_FALSE(queue_.is_main_thread());
    queue_.run_sync([&] {
      EXPECT_TRUE(queue_.is_main_thread());
      order_ += 's';
    });
    ran_before_return = order_ == "s";
    EXPECT_TRUE(queue_.run_sync_for([&] { order_ += 't'; }, 10s));
  });
  EXPECT_TRUE(ran_before_return);
  EXPECT_EQ(order_, "st");
}

TEST_F(MainQueueTest, BoundedWaitGivesUpWhenNobodyPumps) {
  bool ok = true;
  std::thread worker([&] { ok = queue_.run_sync_for([&] { order_ += 'l'; }, 30ms); });
  worker.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(queue_.run_pending(), 1u);  // it still runs when the main thread gets to it
}

TEST_F(MainQueueTest, AQueueNobodyPumpsRefusesJobsButKeepsTheBoundedWait) {
  queue_.mark_unpumped();
  EXPECT_FALSE(queue_.pumped());
  EXPECT_DEBUG_DEATH(queue_.post([] {}), "does not pump");
  EXPECT_DEBUG_DEATH(queue_.post_after(1ms, [] {}), "does not pump");
  bool ran = true;
  std::thread([&] { ran = queue_.run_sync_for([] {}, 10ms); }).join();
  EXPECT_FALSE(ran);
  queue_.run_sync([&] { order_ += 'i'; });  // inline on the main thread
  EXPECT_EQ(order_, "i");
}

TEST(MainQueueThreadTest, TheProcessMainQueueBelongsToTheInitialThread) {
  // Test bodies run on the test program's initial thread.
  EXPECT_TRUE(MainQueue::main().is_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = MainQueue::main().is_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace
