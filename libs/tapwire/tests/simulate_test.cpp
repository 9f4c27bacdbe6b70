#include "tapwire/simulate.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "qvb_common/log/log_throttle.h"
#include "support/test_env.h"
#include "doubles/recording_event_source.h"

namespace {

using namespace std::chrono_literals;
using namespace tapwire;

constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kHelp = 0x400000;

class SimulateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvb_common::testing::reset_process_state();
    qvb_common::testing::set_throttle_clock([this] { return now_; });
  }
  void TearDown() override {
    qvb_common::testing::reset_process_state();
    qvb_common::log::set_filter("debug");
  }

  tl::expected<void, SimulateError> simulate(const SimulatedEvent& event) {
    return simulate_event(state_, event);
  }
  std::vector<RecordingEventSource::Posted> posted() const { return source_->posted(); }

  std::shared_ptr<RecordingEventSource> source_ = std::make_shared<RecordingEventSource>();
  VirtualInputState state_{source_, TapLocation::Hid};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  qvb_test::LogCapture logs_;
};

struct FlagCase {
  const char* name;
  bool press;
  uint16_t keycode;
  uint64_t creation_flags;
  uint64_t posted_flags;
};

TEST_F(SimulateTest, KeyEventFlagsAreAdjustedByKeycodeAndKind) {
  const FlagCase cases[] = {
      {"F1 release drops secondary fn", false, 122, kFlagSecondaryFn | kShift, kShift},
      {"F1 press keeps creation flags", true, 122, kFlagSecondaryFn | kShift, kFlagSecondaryFn | kShift},
      {"F1 release drops bits outside the mask", false, 122, 0xFF, 0},
      {"forward delete release keeps help", false, 117, kHelp | kFlagSecondaryFn, kHelp},
      {"help release drops help too", false, 114, kHelp | kShift | kFlagSecondaryFn, kShift},
      {"left arrow release drops numeric pad", false, 123,
       kFlagNumericPad | kFlagSecondaryFn | kHelp | kCommand, kHelp | kCommand},
      {"left arrow press keeps numeric pad", true, 123, kFlagNumericPad | kFlagSecondaryFn,
       kFlagNumericPad | kFlagSecondaryFn},
      {"text key press loses numeric pad", true, 0, kFlagNumericPad | kShift, kShift},
      {"text key release loses numeric pad only", false, 0, kFlagNumericPad | kFlagSecondaryFn,
       kFlagSecondaryFn},
      {"Return keeps numeric pad", true, 36, kFlagNumericPad, kFlagNumericPad},
      {"Tab keeps numeric pad", false, 48, kFlagNumericPad, kFlagNumericPad},
      {"grave accent is a text key", true, 50, kFlagNumericPad, 0},
      {"backspace is no text key", true, 51, kFlagNumericPad, kFlagNumericPad},
      {"yen is a text key", false, 93, kFlagNumericPad, 0},
      {"keypad key keeps numeric pad", false, 82, kFlagNumericPad, kFlagNumericPad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_->clear();
    source_->set_creation_flags(c.keycode, c.creation_flags);
    const SimulatorKey key = mac_virtual_keycode(c.keycode);
    ASSERT_TRUE(c.press ? simulate(KeyPress{key}) : simulate(KeyRelease{key}));
    auto events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.type, c.press ? EventType::KeyDown : EventType::KeyUp);
    EXPECT_EQ(events[0].event.keycode, c.keycode);
    EXPECT_EQ(events[0].event.flags, c.posted_flags);
  }
}

TEST_F(SimulateTest, ClearingTheNumericPadFlagIsLoggedAtDebugLevel) {
  source_->set_creation_flags(0, kFlagNumericPad);
  ASSERT_TRUE(simulate(KeyPress{mac_virtual_keycode(0)}));
  EXPECT_EQ(logs_.count("tapwire::macos::simulate|debug|Clearing NumericPad flag from macOS text key event"), 1);
  logs_.clear();
  source_->set_creation_flags(36, kFlagNumericPad);
  ASSERT_TRUE(simulate(KeyPress{mac_virtual_keycode(36)}));
  EXPECT_FALSE(logs_.contains("Clearing NumericPad"));
}

TEST_F(SimulateTest, NamedAndCodeKeysMapToMacKeycodes) {
  EXPECT_EQ(simulator_key_to_keycode(NamedKey::F1), 122);
  EXPECT_EQ(simulator_key_to_keycode(NamedKey::Return), 36);
  EXPECT_EQ(simulator_key_to_keycode(NamedKey::RightMeta), 54);
  EXPECT_EQ(simulator_key_to_keycode(NamedKey::Insert), std::nullopt);
  EXPECT_EQ(simulator_key_to_keycode(KeyCode{0x1007B}), 0x007B);  // cut to 16 bits

  ASSERT_TRUE(simulate(KeyRelease{NamedKey::LeftArrow}));
  ASSERT_TRUE(simulate(KeyPress{KeyCode{7}}));
  auto events = posted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.keycode, 123);
  EXPECT_EQ(events[1].event.keycode, 7);
}

struct KeyFailureCase {
  const char* name;
  SimulatedEvent event;
  bool refuse_creation;
  const char* line;
};

TEST_F(SimulateTest, KeyConversionFailuresPostNothingAndLogTheirSite) {
  const RawKey windows{RawKeyPlatform::WindowsVirtualKeycode, 0x41};
  const KeyFailureCase cases[] = {
      {"raw key of another platform, press", KeyPress{windows}, false,
       "Failed to convert macOS KeyPress: raw key is not a MacVirtualKeycode"},
      {"raw key of another platform, release", KeyRelease{windows}, false,
       "Failed to convert macOS KeyRelease: raw key is not a MacVirtualKeycode"},
      {"named key without keycode", KeyPress{NamedKey::PrintScreen}, false,
       "Failed to convert macOS KeyPress: no macOS keycode mapping"},
      {"creation refused, raw", KeyRelease{mac_virtual_keycode(0)}, true,
       "Failed to create macOS KeyRelease: CGEventCreateKeyboardEvent returned null"},
      {"creation refused, named", KeyPress{NamedKey::Space}, true,
       "Failed to create macOS KeyPress: CGEventCreateKeyboardEvent returned null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    source_->refuse_creation(c.refuse_creation);
    auto result = simulate(c.event);
    EXPECT_FALSE(result);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(logs_.lines(),
              std::vector<std::string>{std::string("tapwire::macos::simulate|error|1 failures at this log "
                                                   "site since last report; latest error: ") + c.line});
  }
  EXPECT_STREQ(SimulateError::kText, "Could not simulate event");
}

TEST_F(SimulateTest, FailuresWithinFiveSecondsShareOneLine) {
  const SimulatedEvent event = KeyPress{RawKey{RawKeyPlatform::LinuxXKeycode, 38}};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(simulate(event));
  EXPECT_EQ(logs_.count("1 failures at this log site"), 1);
  EXPECT_EQ(logs_.lines().size(), 1u);
  now_ += 4999ms;
  EXPECT_FALSE(simulate(event));
  EXPECT_EQ(logs_.lines().size(), 1u);
  // Another site keeps its own count.
  EXPECT_FALSE(simulate(KeyRelease{RawKey{RawKeyPlatform::LinuxXKeycode, 38}}));
  EXPECT_EQ(logs_.lines().size(), 2u);
  now_ += 1ms;
  EXPECT_FALSE(simulate(event));
  ASSERT_EQ(logs_.lines().size(), 3u);
  EXPECT_EQ(logs_.lines()[2],
            "tapwire::macos::simulate|error|4 failures at this log site since last report; latest "
            "error: Failed to convert macOS KeyPress: raw key is not a MacVirtualKeycode");
}

TEST_F(SimulateTest, PointerMoveIsPostedAtTheGivenCoordinates) {
  state_.tap = TapLocation::AnnotatedSession;
  ASSERT_TRUE(simulate(MouseMotion{1280.5, -20.25}));
  auto events = posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event.type, EventType::MouseMoved);
  EXPECT_EQ(events[0].event.location, (Point{1280.5, -20.25}));
  EXPECT_EQ(events[0].tap, TapLocation::AnnotatedSession);
}

TEST_F(SimulateTest, ButtonEventsHappenAtThePointersLocation) {
  source_->set_pointer(Point{10, 20});
  ASSERT_TRUE(simulate(MouseButtonPress{SimulatorButton::Left}));
  ASSERT_TRUE(simulate(MouseButtonRelease{SimulatorButton::Left}));
  ASSERT_TRUE(simulate(MouseButtonPress{SimulatorButton::Right}));
  ASSERT_TRUE(simulate(MouseButtonRelease{SimulatorButton::Right}));
  auto events = posted();
  ASSERT_EQ(events.size(), 4u);
  const EventType types[] = {EventType::LeftMouseDown, EventType::LeftMouseUp,
                             EventType::RightMouseDown, EventType::RightMouseUp};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].event.type, types[i]);
    EXPECT_EQ(events[i].event.location, (Point{10, 20}));
  }
}

TEST_F(SimulateTest, OtherButtonsAndAnUnknownPointerFailSilently) {
  EXPECT_FALSE(simulate(MouseButtonPress{SimulatorButton::Middle}));
  EXPECT_FALSE(simulate(MouseButtonRelease{SimulatorButton::Back}));
  source_->set_pointer(std::nullopt);
  EXPECT_FALSE(simulate(MouseButtonPress{SimulatorButton::Left}));
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(SimulateTest, WheelDeltasMustFitInThirtyTwoBits) {
  ASSERT_TRUE(simulate(WheelScroll{-5, 7}));
  ASSERT_TRUE(simulate(WheelScroll{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}));
  EXPECT_FALSE(simulate(WheelScroll{0, 2147483648LL}));
  EXPECT_FALSE(simulate(WheelScroll{-2147483649LL, 0}));
  auto events = posted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.type, EventType::ScrollWheel);
  EXPECT_EQ(events[0].event.wheel1, 7);   // vertical first
  EXPECT_EQ(events[0].event.wheel2, -5);
  EXPECT_EQ(events[0].event.wheel3, 0);
  EXPECT_EQ(events[1].event.wheel1, std::numeric_limits<int32_t>::max());
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(SimulateTest, PostedKeyEventsAreTracedWithTheirTapLocation) {
  qvb_common::log::set_filter("debug,tapwire=trace");
  state_.tap = TapLocation::Session;
  ASSERT_TRUE(simulate(KeyRelease{mac_virtual_keycode(12)}));
  ASSERT_TRUE(simulate(MouseMotion{1, 1}));
  EXPECT_EQ(logs_.lines(),
            std::vector<std::string>{"tapwire::macos::simulate|trace|macOS CGEventPost returned for "
                                     "KeyRelease at Session; delivery is unconfirmed"});
  logs_.clear();
  qvb_common::log::set_filter("debug");
  ASSERT_TRUE(simulate(KeyPress{mac_virtual_keycode(12)}));
  EXPECT_TRUE(logs_.lines().empty());
}

}  // namespace
