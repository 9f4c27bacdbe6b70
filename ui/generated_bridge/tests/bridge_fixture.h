// A UI instance's binding over the test core, reset around every test.
#pragma once

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "test_core.h"
#include "test_impl.h"

namespace kestrine::bridge::testing {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(testCoreHandle(), nullptr) << dlerror();
    reset_ = testCoreHook<TestCoreResetFn>("test_core_reset");
    script_ = testCoreHook<TestCoreScriptFn>("test_core_script");
    scriptSync_ = testCoreHook<TestCoreScriptSyncFn>("test_core_script_sync");
    postToLast_ = testCoreHook<TestCorePostToLastPortFn>("test_core_post_to_last_port");
    postResults_ = testCoreHook<TestCorePostResultsFn>("test_core_post_results");
    freeCount_ = testCoreHook<TestCoreCountFn>("test_core_free_count");
    lastFreed_ = testCoreHook<TestCoreLastFreedFn>("test_core_last_freed");
    scriptFrame_ = testCoreHook<TestCoreScriptFrameFn>("test_core_script_frame");
    nextRgbaCount_ = testCoreHook<TestCoreCountFn>("test_core_next_rgba_count");
    reset_();
    portsBefore_ = ReplyPortTable::global().openPorts();
    impl_ = TestImpl::create(record_);
  }

  void TearDown() override {
    drainEvents();
    reset_();  // joins the core's workers before the arena's objects go
    impl_.reset();
    EXPECT_EQ(ReplyPortTable::global().openPorts(), portsBefore_) << "a port was left open";
  }

  void script(std::vector<DrelmCObject*> messages) { script_(messages.data(), static_cast<int>(messages.size())); }

  std::vector<bool> postResults() {
    bool out[64];
    const int n = postResults_(out, 64);
    return std::vector<bool>(out, out + std::min(n, 64));
  }

  CObjectArena arena_;
  BindingRecord record_;
  std::unique_ptr<TestImpl> impl_;
  size_t portsBefore_ = 0;

  TestCoreResetFn reset_ = nullptr;
  TestCoreScriptFn script_ = nullptr;
  TestCoreScriptSyncFn scriptSync_ = nullptr;
  TestCorePostToLastPortFn postToLast_ = nullptr;
  TestCorePostResultsFn postResults_ = nullptr;
  TestCoreCountFn freeCount_ = nullptr;
  TestCoreLastFreedFn lastFreed_ = nullptr;
  TestCoreScriptFrameFn scriptFrame_ = nullptr;
  TestCoreCountFn nextRgbaCount_ = nullptr;
};

}  // namespace kestrine::bridge::testing
