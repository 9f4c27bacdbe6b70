#include "platform/blackout_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <thread>

#include "platform/tests/support/fake_blackout_platform.h"
#include "platform/tests/support/pump.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace libkestrine::platform;
using fakes::FakeBlackoutPlatform;
using fakes::FakeDisplay;
using fakes::rising_ramp;

constexpr int64_t kOwnPid = 4242;
constexpr uint64_t kStartMs = 1'000'000;

class BlackoutLayerTest : public ::testing::Test {
 protected:
  void add_displays(std::initializer_list<std::pair<DisplayId, const char*>> displays) {
    for (auto [id, uuid] : displays) fake_.add_display(FakeDisplay{.id = id, .uuid = uuid});
  }
  // Every listed display shows what it showed when it was added.
  void expect_original_gamma(std::initializer_list<DisplayId> ids) {
    for (DisplayId id : ids) EXPECT_EQ(fake_.gamma(id), rising_ramp(4)) << "display " << id;
  }
  size_t pump() { return queue_.run_pending(); }

  MainQueue queue_{std::this_thread::get_id()};
  FakeBlackoutPlatform fake_{queue_};
  std::atomic<uint64_t> now_{kStartMs};
  BlackoutLayer layer_{fake_, queue_, BlackoutOptions{0ms, 5000, [this] { return now_.load(); }, {kOwnPid}}};
  qvb_test::LogCapture logs_;
};

TEST_F(BlackoutLayerTest, SwitchingToThePresentStateTouchesNothing) {
  add_displays({{1, "A"}, {2, "B"}});
  EXPECT_TRUE(layer_.set_privacy_mode(false));
  EXPECT_EQ(fake_.reads() + fake_.writes() + fake_.color_profile_restores(), 0);
  EXPECT_FALSE(fake_.tap_installed());

  ASSERT_TRUE(layer_.set_privacy_mode(true));
  EXPECT_TRUE(layer_.is_on());
  EXPECT_TRUE(fake_.is_black(1));
  EXPECT_TRUE(fake_.is_black(2));
  EXPECT_TRUE(fake_.tap_installed());
  EXPECT_TRUE(fake_.callback_registered());
  const int writes = fake_.writes();
  EXPECT_TRUE(layer_.set_privacy_mode(true));
  EXPECT_EQ(fake_.writes(), writes);

  EXPECT_TRUE(layer_.set_privacy_mode(false));
  EXPECT_FALSE(layer_.is_on());
  expect_original_gamma({1, 2});
  EXPECT_FALSE(fake_.tap_installed());
  EXPECT_FALSE(fake_.callback_registered());
  EXPECT_EQ(fake_.color_profile_restores(), 1);
}

TEST_F(BlackoutLayerTest, WithoutDisplaysOnlyTheTapAndCallbackAreInstalled) {
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  EXPECT_TRUE(fake_.tap_installed());
  EXPECT_TRUE(fake_.callback_registered());
  EXPECT_EQ(fake_.writes(), 0);
}

struct StartFailure {
  const char* name;
  std::function<void(FakeBlackoutPlatform&)> script;
  std::vector<std::string> lines;
  bool displays_touched = true;
};
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class BlackoutStartFailureTest : public BlackoutLayerTest, public ::testing::WithParamInterface<StartFailure> {};

// A start that leaves any display lit is taken back completely: no tap, no callback, every
// display shows its own table again.
TEST_P(BlackoutStartFailureTest, UndoesEverythingAndFails) {
  add_displays({{1, "A"}, {2, "B"}, {3, "C"}});
  GetParam().script(fake_);
  EXPECT_FALSE(layer_.set_privacy_mode(true));
  EXPECT_FALSE(layer_.is_on());
  EXPECT_FALSE(fake_.tap_installed());
  EXPECT_FALSE(fake_.callback_registered());
  for (DisplayId id : {1, 2, 3}) EXPECT_FALSE(fake_.is_black(id)) << "display " << id;
  expect_original_gamma({1, 3});
  for (const auto& line : GetParam().lines) EXPECT_TRUE(logs_.contains(line)) << line;
  if (!GetParam().displays_touched) {
    EXPECT_EQ(fake_.reads() + fake_.writes(), 0);
  }
  // The next start with healthy displays works: nothing stale was kept.
  fake_.set_read_fails(2, false);
  fake_.set_write_error(2, 0);
  fake_.set_tap_fails(false);
  fake_.remove_display(2);
  EXPECT_TRUE(layer_.set_privacy_mode(true));
  EXPECT_TRUE(fake_.is_black(1));
  EXPECT_TRUE(fake_.is_black(3));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlackoutStartFailureTest,
    ::testing::Values(
        StartFailure{"ZeroCapacity",
                     [](FakeBlackoutPlatform& f) {
                       f.remove_display(2);
                       f.add_display(FakeDisplay{.id = 2, .uuid = "B", .capacity = 0});
                     },
                     {"MacSetPrivacyMode: Display 2 (UUID: B) has zero gamma table capacity, not supported",
                      "MacSetPrivacyMode: Failed to blackout all displays (2/3 succeeded)"}},
        StartFailure{"GammaReadFails", [](FakeBlackoutPlatform& f) { f.set_read_fails(2, true); },
                     {"MacSetPrivacyMode: Failed to get gamma table for display 2 (UUID: B)",
                      "MacSetPrivacyMode: Failed to blackout all displays (2/3 succeeded)"}},
        StartFailure{"WriteFails", [](FakeBlackoutPlatform& f) { f.set_write_error(2, 5); },
                     {"MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: B, error: 5)",
                      "MacSetPrivacyMode: Failed to blackout all displays (2/3 succeeded)",
                      "Failed to restore gamma for display (ID: 2, UUID: B, error: 5)",
                      "Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings "
                      "as fallback"}},
        StartFailure{"NoUuid",
                     [](FakeBlackoutPlatform& f) {
                       f.remove_display(2);
                       f.add_display(FakeDisplay{.id = 2, .uuid = ""});
                     },
                     {"MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays"}},
        StartFailure{"TapRefused", [](FakeBlackoutPlatform& f) { f.set_tap_fails(true); },
                     {"MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlackoutLayerTest, AFailedRestoreAfterAFailedStartFallsBackToColourSettings) {
  add_displays({{1, "A"}, {2, "B"}});
  fake_.set_write_error(2, 7);
  EXPECT_FALSE(layer_.set_privacy_mode(true));
  EXPECT_TRUE(logs_.contains("(1/2 succeeded)"));
  EXPECT_EQ(fake_.color_profile_restores(), 1);
}

TEST_F(BlackoutLayerTest, ASuccessfulUndoNeedsNoColourFallback) {
  add_displays({{1, "A"}});
  fake_.add_display(FakeDisplay{.id = 2, .uuid = "B", .capacity = 0});
  EXPECT_FALSE(layer_.set_privacy_mode(true));
  EXPECT_EQ(fake_.color_profile_restores(), 0);
  EXPECT_FALSE(logs_.contains("using CGDisplayRestoreColorSyncSettings as fallback"));
}

struct TapCase {
  const char* name;
  TapEvent event;
  TapVerdict verdict;
};

TEST_F(BlackoutLayerTest, TheTapLetsThroughOnlyInputThisProductInjected) {
  const TapCase cases[] = {
      {"physical key", {10, 0, kHidSystemState, 0}, TapVerdict::drop},
      {"physical mouse move", {5, 0, kHidSystemState, 0}, TapVerdict::drop},
      {"marked key from the injector", {10, 100, kHidSystemState, kOwnPid}, TapVerdict::pass},
      {"key from the injector's combined-session source", {11, 0, 0, kOwnPid}, TapVerdict::pass},
      {"unmarked HID-state key from the injector", {10, 0, kHidSystemState, kOwnPid}, TapVerdict::drop},
      {"forged marked key from another process", {10, 100, kHidSystemState, 999}, TapVerdict::drop},
      {"forged combined-session click from another process", {1, 0, 0, 999}, TapVerdict::drop},
      {"marker 101", {10, 101, kHidSystemState, kOwnPid}, TapVerdict::drop},
  };
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  for (const auto& c : cases) EXPECT_EQ(fake_.deliver(c.event), c.verdict) << c.name;
  ASSERT_TRUE(layer_.set_privacy_mode(false));
  EXPECT_EQ(fake_.deliver({10, 0, kHidSystemState, 0}), TapVerdict::pass);  // no tap any more
}

TEST_F(BlackoutLayerTest, ADisabledTapIsEnabledAgain) {
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  EXPECT_EQ(fake_.deliver({kTapDisabledByTimeout, 0, kHidSystemState, 0}), TapVerdict::pass);
  EXPECT_EQ(fake_.deliver({kTapDisabledByUserInput, 0, kHidSystemState, 0}), TapVerdict::pass);
  EXPECT_EQ(fake_.tap_enables(), 2);
  EXPECT_TRUE(logs_.contains("EventTap was disabled by timeout, re-enabling"));
  EXPECT_TRUE(logs_.contains("EventTap was disabled by user input, re-enabling"));
}

TEST_F(BlackoutLayerTest, ADisplayPluggedInDuringPrivacyModeIsBlackedOutAndRestoredAfter) {
  add_displays({{1, "A"}, {2, "B"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  fake_.add_display(FakeDisplay{.id = 3, .uuid = "C"});
  fake_.emit_change(3, kDisplayBeginConfiguration | kDisplayAdded);  // the begin half is ignored
  EXPECT_FALSE(fake_.is_black(3));
  fake_.emit_change(3, kDisplayAdded);
  EXPECT_TRUE(fake_.is_black(3));
  EXPECT_TRUE(logs_.contains("Display 3 added during privacy mode, applying blackout"));
  EXPECT_TRUE(logs_.contains("Starting blackout monitor: after new display added"));

  ASSERT_TRUE(layer_.set_privacy_mode(false));
  expect_original_gamma({1, 2, 3});
}

TEST_F(BlackoutLayerTest, ChangesWhileOffAreIgnored) {
  add_displays({{1, "A"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  ASSERT_TRUE(layer_.set_privacy_mode(false));
  layer_.on_display_change(1, kDisplayAdded);
  EXPECT_EQ(pump(), 0u);
  expect_original_gamma({1});
}

struct PlugFailure {
  const char* name;
  FakeDisplay display;
  const char* line;
  const char* reason;
};

TEST_F(BlackoutLayerTest, APluggedInDisplayThatCannotBeDarkenedEndsPrivacyModeOnce) {
  const PlugFailure cases[] = {
      {"no uuid", {.id = 3, .uuid = ""}, "Failed to get UUID for newly added display 3, exiting privacy mode",
       "Failed to get UUID for newly added display"},
      {"zero capacity", {.id = 3, .uuid = "C", .capacity = 0},
       "DisplayReconfigurationCallback: Display 3 (UUID: C) has zero gamma table capacity, exiting privacy mode",
       "Newly added display has zero gamma table capacity"},
      {"read fails", {.id = 3, .uuid = "C", .read_fails = true},
       "DisplayReconfigurationCallback: Failed to get gamma table for display 3 (UUID: C), exiting privacy mode",
       "Failed to get gamma table for newly added display"},
      {"write fails", {.id = 3, .uuid = "C", .write_error = 9},
       "DisplayReconfigurationCallback: Failed to blackout display 3 (UUID: C), exiting privacy mode",
       "Failed to blackout newly added display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    fake_.remove_display(1);
    fake_.remove_display(3);
    add_displays({{1, "A"}});
    ASSERT_TRUE(layer_.set_privacy_mode(true));
    fake_.add_display(c.display);
    fake_.emit_change(3, kDisplayAdded);
    fake_.emit_change(3, kDisplayAdded);  // a second failure asks for nothing more
    EXPECT_TRUE(logs_.contains(c.line));
    EXPECT_EQ(logs_.count(std::string("Privacy mode shutdown requested: ") + c.reason), 1);
    EXPECT_TRUE(layer_.is_on());  // the callback itself undoes nothing

    EXPECT_EQ(pump(), 1u);
    EXPECT_TRUE(logs_.contains("Executing deferred privacy mode shutdown"));
    EXPECT_FALSE(layer_.is_on());
    EXPECT_FALSE(fake_.tap_installed());
    EXPECT_FALSE(fake_.callback_registered());
    expect_original_gamma({1});
    EXPECT_TRUE(layer_.set_privacy_mode(false));  // the owner's later turn-off succeeds
  }
}

TEST_F(BlackoutLayerTest, TheMonitorDarkensAgainOnlyAboveTheThreshold) {
  add_displays({{1, "A"}, {2, "B"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  fake_.emit_change(2, kDisplayRemoved);
  EXPECT_TRUE(logs_.contains("Display 2 removed during privacy mode"));
  EXPECT_TRUE(logs_.contains("Starting blackout monitor: after display removal"));

  fake_.set_gamma(2, rising_ramp(4, 0.01f));
  const int writes = fake_.writes();
  EXPECT_EQ(pump(), 1u);
  EXPECT_EQ(fake_.writes(), writes);
  EXPECT_FALSE(logs_.contains("Gamma was restored by system"));

  fake_.set_gamma(2, rising_ramp(4, 0.011f));
  EXPECT_EQ(pump(), 1u);
  EXPECT_TRUE(logs_.contains("Gamma was restored by system, reapplying blackout"));
  EXPECT_TRUE(fake_.is_black(1));
  EXPECT_TRUE(fake_.is_black(2));
  EXPECT_EQ(fake_.writes(), writes + 2);  // every online display
}

TEST_F(BlackoutLayerTest, ALaterChangeExtendsTheOneMonitorChain) {
  add_displays({{1, "A"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  fake_.emit_change(1, kDisplaySetMode);
  EXPECT_TRUE(logs_.contains("Display 1 mode changed during privacy mode, reapplying blackout"));
  EXPECT_TRUE(logs_.contains("Starting blackout monitor: after display mode change"));
  now_ += 3000;
  fake_.emit_change(1, kDisplaySetMode);
  EXPECT_EQ(logs_.count("Starting blackout monitor"), 2);
  // Deadline: 5000 ms after the second change. Each round runs exactly one tick.
  for (uint64_t t = 3000; t < 8000; t += 200) {
    now_ = kStartMs + t;
    ASSERT_EQ(pump(), 1u) << t;
  }
  EXPECT_FALSE(logs_.contains("Blackout monitoring period ended"));
  now_ = kStartMs + 8000;
  EXPECT_EQ(pump(), 1u);
  EXPECT_TRUE(logs_.contains("Blackout monitoring period ended"));
  EXPECT_EQ(pump(), 0u);
  EXPECT_TRUE(layer_.is_on());
}

TEST_F(BlackoutLayerTest, AMonitorTickAfterTurnOffStops) {
  add_displays({{1, "A"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  fake_.emit_change(1, kDisplaySetMode);
  ASSERT_TRUE(layer_.set_privacy_mode(false));
  const int writes = fake_.writes();
  EXPECT_EQ(pump(), 1u);
  EXPECT_EQ(pump(), 0u);
  EXPECT_EQ(fake_.writes(), writes);
}

TEST_F(BlackoutLayerTest, ADisplayTheMonitorCannotDarkenAgainEndsPrivacyMode) {
  add_displays({{1, "A"}, {2, "B"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  fake_.emit_change(1, kDisplaySetMode);
  fake_.set_gamma(2, rising_ramp(4));
  fake_.set_write_error(2, 3);
  EXPECT_EQ(pump(), 1u);  // the tick
  EXPECT_TRUE(logs_.contains("ApplyBlackoutToDisplay: Failed to set gamma for display 2 (error 3)"));
  EXPECT_TRUE(logs_.contains("Privacy mode shutdown requested"));
  EXPECT_EQ(pump(), 2u);  // the next tick and the shutdown
  EXPECT_FALSE(layer_.is_on());
  expect_original_gamma({1});
}

TEST_F(BlackoutLayerTest, TurningOffSkipsADisplayThatWasUnplugged) {
  add_displays({{1, "A"}, {2, "B"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  fake_.remove_display(2);
  EXPECT_TRUE(layer_.set_privacy_mode(false));
  EXPECT_TRUE(logs_.contains("Display with UUID B no longer online, skipping gamma restore"));
  expect_original_gamma({1});
}

TEST_F(BlackoutLayerTest, AFailedRestoreAtTurnOffIsReportedAndStillEnds) {
  add_displays({{1, "A"}, {2, "B"}});
  ASSERT_TRUE(layer_.set_privacy_mode(true));
  fake_.set_write_error(2, 4);
  EXPECT_FALSE(layer_.set_privacy_mode(false));
  EXPECT_FALSE(layer_.is_on());
  EXPECT_FALSE(fake_.tap_installed());
  EXPECT_EQ(fake_.color_profile_restores(), 1);
  expect_original_gamma({1, 2});  // the colour settings brought display 2 back
}

using libkestrine::platform::testing::pump_while;

TEST_F(BlackoutLayerTest, ASwitchFromAnotherThreadRunsOnTheMainThread) {
  add_displays({{1, "A"}, {2, "B"}});
  bool on = false, off = false;
  pump_while(queue_, [&] { on = layer_.set_privacy_mode(true); });
  EXPECT_TRUE(on);
  EXPECT_TRUE(fake_.is_black(1));
  pump_while(queue_, [&] { off = layer_.set_privacy_mode(false); });
  EXPECT_TRUE(off);
  expect_original_gamma({1, 2});
  EXPECT_EQ(fake_.calls_off_main_thread(), 0);
}

// Aborts the process when a run takes longer than it may: a deadlock must not hang the suite.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "deadlock: privacy mode did not finish in time\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(BlackoutLayerTest, MonitorTicksAndHotPlugRacingTheSwitchNeverDeadlock) {
  add_displays({{1, "A"}, {2, "B"}, {3, "C"}});
  Watchdog watchdog(60s);
  std::atomic<bool> stop_noise{false};
  // Display changes arrive on the main thread while the switch runs elsewhere; ticks every
  // round keep the monitor busy and the system keeps lighting display 2 again.
  std::atomic<bool> change_queued{false};
  std::thread noise([&] {
    while (!stop_noise) {
      // One change waits at a time, so the switch's jobs are never starved.
      if (!change_queued.exchange(true)) {
        queue_.post([&] {
          fake_.emit_change(1, kDisplaySetMode);
          change_queued = false;
        });
      }
      fake_.set_gamma(2, rising_ramp(4));
      std::this_thread::sleep_for(20us);
    }
  });
  int successful_on = 0;
  pump_while(queue_, [&] {
    for (int i = 0; i < 300; ++i) {
      successful_on += layer_.set_privacy_mode(true);
      now_ += 100;  // the monitor ends now and then and starts again
      EXPECT_TRUE(layer_.set_privacy_mode(false));
    }
    stop_noise = true;
  });
  noise.join();
  EXPECT_EQ(successful_on, 300);
  EXPECT_FALSE(layer_.is_on());
  EXPECT_EQ(fake_.calls_off_main_thread(), 0);
  expect_original_gamma({1, 3});
}

TEST_F(BlackoutLayerTest, SwitchingInAProcessWhoseMainThreadDoesNotPumpIsAProgrammingError) {
  queue_.mark_unpumped();
  EXPECT_DEBUG_DEATH(layer_.set_privacy_mode(true), "main queue");
}

}  // namespace
