#include "server/input_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "doubles/recording_event_source.h"
#include "doubles/recording_keyboard_backend.h"
#include "platform/tests/support/pump.h"
#include "qvb_common/log/log_throttle.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace libkestrine::server::input_service;
using libkestrine::platform::MainQueue;
using Clock = std::chrono::steady_clock;

constexpr Clock::time_point kStart{std::chrono::hours(2)};

class InputServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvb_common::testing::reset_process_state();
    qvb_common::testing::set_throttle_clock([this] { return now_; });
  }
  void TearDown() override { qvb_common::testing::reset_process_state(); }

  // Keycodes of the key releases the simulator posted.
  std::vector<uint16_t> released() const {
    std::vector<uint16_t> codes;
    for (const auto& e : keyboard_->posted()) {
      EXPECT_FALSE(e.down);
      codes.push_back(e.keycode);
    }
    return codes;
  }

  Clock::time_point now_ = kStart;
  std::unique_ptr<keyloom::RecordingKeyboardBackend> owned_ = std::make_unique<keyloom::RecordingKeyboardBackend>();
  keyloom::RecordingKeyboardBackend* keyboard_ = owned_.get();  // owned by the simulator once it exists
  keyloom::SharedInputSimulator simulator_{[this] { return keyloom::InputSimulator(std::move(owned_)); }};
  MainQueue queue_{std::this_thread::get_id()};
  InputService service_{queue_, simulator_, [this] { return now_; }};
  qvb_test::LogCapture logs_;
};

TEST_F(InputServiceTest, AnEmptyMapQueuesNothing) {
  service_.fix_key_down_timeout(false);
  service_.fix_key_down_timeout(true);
  EXPECT_EQ(queue_.run_pending(), 0u);
  EXPECT_TRUE(released().empty());
}

TEST_F(InputServiceTest, KeysAreReleasedAfterSixMinutesHeld) {
  service_.record_key_state(NumberedKey{27}, true);
  now_ += 359999ms;
  service_.fix_key_down_timeout(false);
  EXPECT_EQ(queue_.run_pending(), 0u);
  EXPECT_EQ(service_.held_keys().size(), 1u);

  now_ += 1ms;
  service_.fix_key_down_timeout(false);
  EXPECT_TRUE(service_.held_keys().empty());  // gone before its job runs
  EXPECT_TRUE(released().empty());
  EXPECT_EQ(queue_.run_pending(), 1u);
  EXPECT_EQ(released(), std::vector<uint16_t>{36});
}

TEST_F(InputServiceTest, PressesAndReleasesKeepTheMapCurrent) {
  service_.record_key_state(NumberedKey{29}, true);
  service_.record_key_state(PlatformKey{tapwire::mac_virtual_keycode(56)}, true);
  now_ += 200s;
  service_.record_key_state(NumberedKey{29}, true);  // pressed again: held from now
  service_.record_key_state(PlatformKey{tapwire::mac_virtual_keycode(56)}, false);
  service_.record_key_state(NumberedKey{30}, false);  // never held
  now_ += 200s;
  service_.fix_key_down_timeout(false);
  EXPECT_EQ(queue_.run_pending(), 0u);
  EXPECT_EQ(service_.held_keys(), std::vector<HeldKey>{NumberedKey{29}});
}

TEST_F(InputServiceTest, APressLaterThanNowCountsAsJustPressed) {
  service_.record_key_state(NumberedKey{1}, true);
  now_ -= 1h;
  service_.fix_key_down_timeout(false);
  EXPECT_EQ(service_.held_keys().size(), 1u);
}

TEST_F(InputServiceTest, AtExitEveryKeyIsReleasedHoweverBriefly) {
  service_.record_key_state(NumberedKey{29}, true);
  service_.record_key_state(NumberedKey{10096}, true);
  service_.fix_key_down_timeout(true);
  EXPECT_TRUE(service_.held_keys().empty());
  EXPECT_EQ(queue_.run_pending(), 2u);
  auto codes = released();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<uint16_t>{0, 56}));
}

struct NumberedCase {
  uint64_t number;
  std::optional<uint16_t> keycode;  // nothing: no release posted
  const char* log;                  // the debug line, if any
};

TEST_F(InputServiceTest, NumberedKeysReleaseControlKeysOrCharacters) {
  const NumberedCase cases[] = {
      {27, 36, "Fixed Return timeout"},
      {1, 58, "Fixed Alt timeout"},
      {45, 58, "Fixed Alt timeout"},
      {33, 82, "Fixed Numpad0 timeout"},
      {43, 65535, "Fixed Cancel timeout"},
      {75, 61, "Fixed RightAlt timeout"},
      {0, std::nullopt, nullptr},
      {76, std::nullopt, nullptr},
      {80, std::nullopt, nullptr},
      {9998, std::nullopt, nullptr},
      {9999 + 'a', 0, "Fixed Layout timeout"},
      {9999 + '7', 26, "Fixed Layout timeout"},
      {9999 + 'A', 65535, "Fixed Layout timeout"},
      {9999 + 0xD800, 65535, "Fixed Layout timeout"},      // a surrogate: the character 0
      {9999 + 0x110000, 65535, "Fixed Layout timeout"},    // beyond the last code point
      {9999 + (uint64_t{1} << 32) + 'q', 12, "Fixed Layout timeout"},  // taken as 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    keyboard_->clear();
    logs_.clear();
    service_.release_held_key(NumberedKey{c.number});
    if (c.keycode) {
      EXPECT_EQ(released(), std::vector<uint16_t>{*c.keycode});
      EXPECT_EQ(keyboard_->posted()[0].source_user_data, keyloom::kInjectedInputMarker);
      EXPECT_EQ(logs_.count(std::string("libkestrine::server::input_service|debug|") + c.log), 1);
    } else {
      EXPECT_TRUE(released().empty());
      EXPECT_TRUE(logs_.lines().empty());
    }
  }
}

TEST_F(InputServiceTest, TypedCharactersNeverReachTheLog) {
  for (char32_t c : {U'p', U'w', U'5', U'\u00e9'}) service_.release_held_key(NumberedKey{9999 + c});
  for (const auto& line : logs_.lines()) {
    EXPECT_EQ(line.find("'"), std::string::npos) << line;
    EXPECT_EQ(line.find("(p"), std::string::npos) << line;
  }
  EXPECT_EQ(logs_.count("Fixed Layout timeout"), 4);
}

TEST_F(InputServiceTest, PlatformKeysNeedVirtualInput) {
  const HeldKey key = PlatformKey{tapwire::mac_virtual_keycode(122)};
  for (int i = 0; i < 3; ++i) service_.release_held_key(key);
  const std::string line =
      "libkestrine::server::input_service|error|Failed to inject macOS key-up: virtual input is not initialized";
  EXPECT_EQ(logs_.lines(), std::vector<std::string>{line});
  now_ += 5s;
  service_.release_held_key(key);
  EXPECT_EQ(logs_.lines(), (std::vector<std::string>{line, line + " (x3)"}));
  // A key press is not reported.
  logs_.clear();
  now_ += 10s;
  service_.inject_key_up(tapwire::KeyPress{tapwire::mac_virtual_keycode(122)});
  EXPECT_TRUE(logs_.lines().empty());
  EXPECT_TRUE(released().empty());
}

TEST_F(InputServiceTest, PlatformKeysAreReleasedThroughTheEventSimulator) {
  auto source = std::make_shared<tapwire::RecordingEventSource>();
  source->set_creation_flags(122, tapwire::kFlagSecondaryFn);
  service_.set_virtual_input(tapwire::VirtualInputState{source, tapwire::TapLocation::Session});
  service_.record_key_state(PlatformKey{tapwire::mac_virtual_keycode(122)}, true);
  service_.record_key_state(PlatformKey{{tapwire::RawKeyPlatform::WindowsVirtualKeycode, 0x70}}, true);
  service_.fix_key_down_timeout(true);
  EXPECT_EQ(queue_.run_pending(), 2u);
  auto posted = source->posted();
  ASSERT_EQ(posted.size(), 1u);  // the Windows key cannot be posted here
  EXPECT_EQ(posted[0].event.type, tapwire::EventType::KeyUp);
  EXPECT_EQ(posted[0].event.keycode, 122);
  EXPECT_EQ(posted[0].event.flags, 0u);
  EXPECT_EQ(posted[0].tap, tapwire::TapLocation::Session);
  EXPECT_TRUE(logs_.contains("raw key is not a MacVirtualKeycode"));
  EXPECT_TRUE(released().empty());
}

TEST_F(InputServiceTest, ExitOnTheMainThreadReleasesBeforeReturning) {
  service_.record_key_state(NumberedKey{4}, true);
  service_.fix_key_down_timeout_at_exit();
  EXPECT_EQ(released(), std::vector<uint16_t>{59});
  EXPECT_EQ(logs_.count("libkestrine::server::input_service|info|fix_key_down_timeout_at_exit"), 1);
  EXPECT_EQ(queue_.run_pending(), 0u);
}

TEST_F(InputServiceTest, ExitElsewhereWaitsForTheMainThreadToRelease) {
  service_.record_key_state(NumberedKey{29}, true);
  service_.record_key_state(NumberedKey{9999 + 'x'}, true);
  std::vector<uint16_t> at_return;
  libkestrine::platform::testing::pump_while(queue_, [&] {
    service_.fix_key_down_timeout_at_exit();
    // The releases have run by now: the main thread pumps the queue meanwhile.
    at_return = released();
  });
  std::sort(at_return.begin(), at_return.end());
  EXPECT_EQ(at_return, (std::vector<uint16_t>{7, 56}));
  EXPECT_FALSE(logs_.contains("were not released"));
}

TEST_F(InputServiceTest, ExitWaitIsBoundedWhenTheMainThreadNeverRuns) {
  service_.record_key_state(NumberedKey{29}, true);
  Clock::duration waited{};
  std::thread exiting([&] {
    const auto start = Clock::now();
    service_.fix_key_down_timeout_at_exit();
    waited = Clock::now() - start;
  });
  exiting.join();
  EXPECT_GE(waited, kExitReleaseWait);
  EXPECT_LT(waited, kExitReleaseWait + 2s);
  EXPECT_TRUE(logs_.contains("Held keys were not released within 500 ms before exit"));
  EXPECT_TRUE(released().empty());
  queue_.run_pending();  // a late main thread still releases
  EXPECT_EQ(released(), std::vector<uint16_t>{56});
}

TEST_F(InputServiceTest, ReleaseAtExitHappensOnce) {
  service_.fix_key_down_timeout_at_exit();
  EXPECT_EQ(logs_.count("fix_key_down_timeout_at_exit"), 1);
  service_.record_key_state(NumberedKey{27}, true);
  service_.fix_key_down_timeout_at_exit();
  EXPECT_EQ(logs_.count("fix_key_down_timeout_at_exit"), 1);
  EXPECT_EQ(queue_.run_pending(), 0u);
  EXPECT_EQ(service_.held_keys().size(), 1u);
}

TEST(ProcessArgumentsTest, ServerAndSwitchlessStarts) {
  struct Case {
    std::vector<std::string> args;
    bool server;
    bool without_switch;
  };
  const Case cases[] = {
      {{"--server"}, true, false},
      {{}, false, true},
      {{"x"}, false, true},
      {{"-"}, false, true},
      {{"-x"}, false, true},
      {{"--"}, false, false},
      {{"--serverX"}, false, false},
      {{"--server", "--tray"}, true, false},
      {{"--tray", "--server"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(is_server_start(c.args), c.server);
    EXPECT_EQ(is_start_without_switch(c.args), c.without_switch);
  }
  // A test program gets gtest's switches or none.
  EXPECT_FALSE(started_as_server());
}

}  // namespace
