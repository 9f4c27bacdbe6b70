#include "privacy_mode/privacy_mode.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tests/support/fake_blackout_platform.h"
#include "platform/tests/support/pump.h"
#include "support/test_env.h"

namespace {

using namespace libkestrine::privacy_mode;
using libkestrine::platform::BlackoutLayer;
using libkestrine::platform::BlackoutOptions;
using libkestrine::platform::BlackoutSwitch;
using libkestrine::platform::MainQueue;
using libkestrine::platform::fakes::FakeBlackoutPlatform;
using libkestrine::platform::fakes::FakeDisplay;
using qvb_common::config::OptionValues;

// Records every switch of the blackout and answers as scripted.
class RecordingSwitch final : public BlackoutSwitch {
 public:
  bool set_privacy_mode(bool on) override {
    calls.push_back(on);
    return on ? !fail_on : !fail_off;
  }
  std::vector<bool> calls;
  bool fail_on = false;
  bool fail_off = false;
};

template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return r.error();
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else {
    return *r ? "true" : "false";
  }
}

enum class Op { on, off, check_on, check_off, clear };

struct OwnerCase {
  const char* name;
  int32_t owner;
  Op op;
  int32_t conn;
  bool blackout_fails;
  std::string result;
  std::vector<bool> blackout_calls;
  int32_t owner_after;
};

TEST(MacPrivacyModeTest, OwnerRules) {
  const std::string occupied(text::kOccupied), not_owner(text::kNotOwner);
  const OwnerCase cases[] = {
      {"owner turns on again", 5, Op::on, 5, false, "true", {}, 5},
      {"other turns on", 5, Op::on, 7, false, occupied, {}, 5},
      {"first turn-on", 0, Op::on, 7, false, "true", {true}, 7},
      {"turn-on that fails", 0, Op::on, 7, true, std::string(text::kTurnOnFailed), {true}, 0},
      {"connection 0 while nobody owns", 0, Op::on, 0, false, "true", {}, 0},
      {"other turns off", 5, Op::off, 7, false, not_owner, {}, 5},
      {"owner turns off", 5, Op::off, 5, false, "ok", {false}, 0},
      {"forced turn-off", 5, Op::off, 0, false, "ok", {false}, 0},
      {"turn-off while nobody owns", 0, Op::off, 7, false, "ok", {false}, 0},
      {"turn-off that fails keeps the owner", 5, Op::off, 5, true, std::string(text::kTurnOffFailed), {false}, 5},
      {"check on, nobody owns", 0, Op::check_on, 7, false, "false", {}, 0},
      {"check on, owner", 7, Op::check_on, 7, false, "true", {}, 7},
      {"check on, other owns", 5, Op::check_on, 7, false, occupied, {}, 5},
      {"check off, other owns", 5, Op::check_off, 7, false, not_owner, {}, 5},
      {"check off, forced", 5, Op::check_off, 0, false, "ok", {}, 5},
      {"check off, nobody owns", 0, Op::check_off, 7, false, "ok", {}, 0},
      {"clear forgets the owner even when the blackout fails", 5, Op::clear, 0, true, "ok", {false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSwitch blackout;
    MacPrivacyMode mode(std::string(kDefaultImplKey), blackout);
    if (c.owner != 0) {
      ASSERT_EQ(outcome(mode.privacy_turn_on(c.owner)), "true");
    }
    blackout.calls.clear();
    blackout.fail_on = blackout.fail_off = c.blackout_fails;
    std::string result;
    switch (c.op) {
      case Op::on: result = outcome(mode.privacy_turn_on(c.conn)); break;
      case Op::off: result = outcome(mode.privacy_turn_off(c.conn, PrivacyModeState::OffByPeer)); break;
      case Op::check_on: result = outcome(mode.privacy_check_on(c.conn)); break;
      case Op::check_off: result = outcome(mode.privacy_check_off(c.conn)); break;
      case Op::clear: mode.privacy_clear(); result = "ok"; break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(blackout.calls, c.blackout_calls);
    EXPECT_EQ(mode.privacy_owner(), c.owner_after);
  }
}

TEST(MacPrivacyModeTest, DescribesItselfAndSwitchesOffWhenDestroyed) {
  RecordingSwitch blackout;
  {
    auto mode = new_mac_privacy_mode("privacy_mode_impl_macos", blackout);
    EXPECT_EQ(mode->privacy_impl_key(), "privacy_mode_impl_macos");
    EXPECT_FALSE(mode->privacy_is_async());
    EXPECT_TRUE(mode->privacy_init());
    EXPECT_EQ(mode->privacy_owner(), 0);
    ASSERT_TRUE(mode->privacy_turn_on(3));
  }
  EXPECT_EQ(blackout.calls, (std::vector<bool>{true, false}));
}

class PrivacyModesTest : public ::testing::Test {
 protected:
  PrivacyModes& modes(OptionValues options) {
    modes_.emplace(blackout_, [this, options] {
      ++option_loads_;
      return options;
    });
    return *modes_;
  }
  int32_t owner() {
    return modes_->with_current([](PrivacyModeImpl* impl) { return impl->privacy_owner(); });
  }

  RecordingSwitch blackout_;
  int option_loads_ = 0;
  std::optional<PrivacyModes> modes_;
};

TEST_F(PrivacyModesTest, AnyConfiguredKeyButTheOneRegisteredGivesTheDefault) {
  for (const char* value : {"", "privacy_mode_impl_x11", "privacy_mode_impl_macos ", "privacy_mode_impl_macos"}) {
    SCOPED_TRACE(value);
    auto& m = modes({{"privacy-mode-impl-key", value}});
    EXPECT_EQ(m.with_current([](PrivacyModeImpl* impl) { return impl->privacy_impl_key(); }),
              "privacy_mode_impl_macos");
  }
  auto& m = modes({});
  EXPECT_TRUE(m.with_current([](PrivacyModeImpl* impl) { return impl != nullptr; }));
}

TEST_F(PrivacyModesTest, TheFirstTurnOffCreatesTheImplementationOnceAndSucceeds) {
  auto& m = modes({{"privacy-mode-impl-key", "bogus"}});
  EXPECT_EQ(option_loads_, 0);
  auto result = m.turn_off_privacy_mode(0, PrivacyModeState::OffByPeer);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_EQ(blackout_.calls, std::vector<bool>{false});
  EXPECT_TRUE(m.turn_off_privacy_mode(0, std::nullopt).value());
  EXPECT_EQ(option_loads_, 1);  // the options are read once
}

TEST_F(PrivacyModesTest, SwitchingToTheCurrentOrAnUnknownKeyChangesNothing) {
  auto& m = modes({});
  ASSERT_TRUE(m.with_current([](PrivacyModeImpl* impl) { return impl->privacy_turn_on(5); }));
  blackout_.calls.clear();
  for (const char* key : {"privacy_mode_impl_macos", "privacy_mode_impl_other", ""}) {
    m.switch_privacy_impl(key);
    EXPECT_EQ(owner(), 5) << key;
  }
  EXPECT_TRUE(blackout_.calls.empty());
}

TEST_F(PrivacyModesTest, ASwitchBeforeFirstUseNeedsNoOptions) {
  auto& m = modes({});
  m.switch_privacy_impl("privacy_mode_impl_macos");
  EXPECT_EQ(owner(), 0);
  EXPECT_EQ(option_loads_, 0);
}

// The whole stack: the owner in front of the blackout layer on a scripted window system.
class PrivacyStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_display(FakeDisplay{.id = 1, .uuid = "A"});
    fake_.add_display(FakeDisplay{.id = 2, .uuid = "B"});
  }
  // Runs `work` on a connection's thread while this (main) thread pumps the queue.
  template <class F>
  auto on_connection_thread(F work) {
    decltype(work()) result{};
    libkestrine::platform::testing::pump_while(queue_, [&] { result = work(); });
    return result;
  }

  MainQueue queue_{std::this_thread::get_id()};
  FakeBlackoutPlatform fake_{queue_};
  BlackoutLayer layer_{fake_, queue_, BlackoutOptions{.tick_interval = std::chrono::milliseconds(0)}};
  PrivacyModes modes_{layer_, [] { return OptionValues{}; }};
};

TEST_F(PrivacyStackTest, TheOwnerTurnsOnFromItsThreadAndOnlyItTurnsOff) {
  auto on = on_connection_thread(
      [&] { return modes_.with_current([](PrivacyModeImpl* impl) { return impl->privacy_turn_on(5); }); });
  ASSERT_TRUE(on);
  EXPECT_TRUE(fake_.is_black(1));
  EXPECT_TRUE(fake_.is_black(2));

  auto refused = on_connection_thread([&] { return modes_.turn_off_privacy_mode(7, std::nullopt); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error(), text::kNotOwner);
  EXPECT_TRUE(fake_.is_black(1));

  auto off = on_connection_thread([&] { return modes_.turn_off_privacy_mode(5, std::nullopt); });
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(*off);
  EXPECT_FALSE(fake_.is_black(1));
  EXPECT_EQ(fake_.calls_off_main_thread(), 0);
}

TEST_F(PrivacyStackTest, ADeferredShutdownLeavesTheOwnerUntilTheNextTurnOff) {
  ASSERT_TRUE(modes_.with_current([](PrivacyModeImpl* impl) { return impl->privacy_turn_on(5); }));
  fake_.add_display(FakeDisplay{.id = 3, .uuid = ""});
  fake_.emit_change(3, libkestrine::platform::kDisplayAdded);
  queue_.run_pending();
  EXPECT_FALSE(layer_.is_on());
  EXPECT_EQ(modes_.with_current([](PrivacyModeImpl* impl) { return impl->privacy_owner(); }), 5);
  EXPECT_EQ(modes_.with_current([](PrivacyModeImpl* impl) { return outcome(impl->privacy_turn_on(7)); }),
            text::kOccupied);
  EXPECT_TRUE(modes_.turn_off_privacy_mode(5, std::nullopt).value());
  EXPECT_EQ(modes_.with_current([](PrivacyModeImpl* impl) { return impl->privacy_owner(); }), 0);
}

TEST_F(PrivacyStackTest, AStartThatLeavesADisplayLitIsReportedAsFailure) {
  fake_.set_read_fails(2, true);
  auto on = modes_.with_current([](PrivacyModeImpl* impl) { return outcome(impl->privacy_turn_on(5)); });
  EXPECT_EQ(on, text::kTurnOnFailed);
  EXPECT_FALSE(fake_.is_black(1));
  EXPECT_EQ(modes_.with_current([](PrivacyModeImpl* impl) { return impl->privacy_owner(); }), 0);
}

class ProcessPrivacyModeTest : public qvb_test::TempHomeTest {};

TEST_F(ProcessPrivacyModeTest, ClosingTurnsOffPrivacyModeThatIsOff) {
  auto result = turn_off_privacy_mode(0, PrivacyModeState::OffByPeer);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_EQ(PrivacyModes::process().with_current([](PrivacyModeImpl* impl) { return impl->privacy_impl_key(); }),
            kDefaultImplKey);
}

}  // namespace
