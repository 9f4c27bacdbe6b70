#include "keyloom/input_simulator.h"

#include <gtest/gtest.h>

#include <limits>

#include "doubles/recording_keyboard_backend.h"
#include "qvb_common/log/log_throttle.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace keyloom;

constexpr uint64_t kSecondaryFn = 0x800000;
constexpr uint64_t kShift = 0x20000;

// A French Mac layout, in part: the letter keys that differ from US, a key that types "7"
// and keys that only type with modifiers elsewhere.
std::shared_ptr<TableKeyLayout> french_layout() {
  return std::make_shared<TableKeyLayout>(std::map<uint16_t, std::u16string>{
      {0, u"q"}, {1, u"s"}, {6, u"w"}, {12, u"a"}, {13, u"z"}, {18, u"&"}, {5, u"7"}, {46, u","},
      {41, u"m"}, {33, u"^"}});
}

class InputSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvb_common::testing::reset_process_state();
    qvb_common::testing::set_throttle_clock([this] { return now_; });
  }
  void TearDown() override { qvb_common::testing::reset_process_state(); }

  InputSimulator& simulator() {
    if (!simulator_) simulator_.emplace(std::move(owned_));
    return *simulator_;
  }
  const std::vector<KeyEvent>& posted() { return backend_.posted(); }
  void use_layout(std::string id, std::shared_ptr<const KeyLayoutData> layout,
                  InputSourceKind kind = InputSourceKind::CurrentKeyboard) {
    backend_.set_input_source(kind, InputSource{std::move(id), std::move(layout)});
  }

  std::unique_ptr<RecordingKeyboardBackend> owned_ = std::make_unique<RecordingKeyboardBackend>();
  RecordingKeyboardBackend& backend_ = *owned_;  // owned by the simulator once it exists
  std::optional<InputSimulator> simulator_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  qvb_test::LogCapture logs_;
};

TEST_F(InputSimulatorTest, EveryNamedKeyReleasesItsKeycode) {
  constexpr uint16_t N = kNoKeycode;
  // In the order of the key enumeration.
  const uint16_t expected[kNamedKeyCount] = {
      58, 51, 57, 55, 59, 117, 125, 119, 53,                       // Alt .. Escape
      122, 109, 103, 111, 120, 99, 118, 96, 97, 98, 100, 101,      // F1 F10 F11 F12 F2 .. F9
      115, 123, 55, 58, 121, 116, 36, 124, 56, 49, 55, 48, 126, 55,  // Home .. Windows
      82, 83, 84, 85, 86, 87, 88, 89, 91, 92,                      // Numpad0 .. Numpad9
      N, 71, N, N, N, N, N, N, N, N, N, N, N, 105,                 // Cancel .. Snapshot
      N, 114, N, N, 72, 73, 74, N, 71, 54, N,                      // Insert .. Apps
      67, 69, 78, 65, 75, 81, 76, 60, 62, 61,                      // Multiply .. RightAlt
  };
  auto& sim = simulator();
  for (size_t i = 0; i < kNamedKeyCount; ++i) {
    SCOPED_TRACE(i);
    const Key key = static_cast<KeyName>(i);
    EXPECT_EQ(sim.key_to_keycode(key), expected[i]);
    backend_.clear();
    sim.key_up(key);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], (KeyEvent{expected[i], false, 0, kInjectedInputMarker}));
  }
  // The aliases the table gives.
  for (auto k : {KeyName::Command, KeyName::Meta, KeyName::Super, KeyName::Windows})
    EXPECT_EQ(sim.key_to_keycode(k), 55);
  EXPECT_EQ(sim.key_to_keycode(KeyName::Clear), 71);
  EXPECT_EQ(sim.key_to_keycode(KeyName::NumLock), 71);
}

TEST_F(InputSimulatorTest, RawKeysReleaseTheirOwnValue) {
  auto& sim = simulator();
  for (uint16_t code : {0, 36, 127, 4242, 65534, 65535}) {
    SCOPED_TRACE(code);
    backend_.clear();
    sim.key_up(KeyRaw{code});
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].keycode, code);
  }
}

TEST_F(InputSimulatorTest, WithoutALayoutCharactersUseTheUsKeys) {
  auto& sim = simulator();
  struct Case {
    char32_t c;
    uint16_t keycode;
  };
  const Case cases[] = {{'q', 12}, {'a', 0},  {'z', 6},   {'\'', 39}, {'`', 50},
                        {'\\', 42}, {'7', 26}, {'=', 24},  {'A', kNoKeycode}, {'(', kNoKeycode},
                        {'&', kNoKeycode},  {'{', kNoKeycode}, {U'\u00e9', kNoKeycode}, {0, kNoKeycode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(sim.key_to_keycode(KeyLayout{c.c}), c.keycode);
  }
  EXPECT_TRUE(sim.layout_maps().empty());
}

TEST_F(InputSimulatorTest, LayoutKeysFollowTheCurrentLayout) {
  use_layout("com.example.French", french_layout());
  auto& sim = simulator();
  struct Case {
    const char* name;
    char32_t c;
    uint16_t keycode;
  };
  const Case cases[] = {
      {"a types on the Q key", 'a', 12},
      {"q types on the A key", 'q', 0},
      {"digits keep their US keys", '7', 26},
      {"signs keep their US keys", '-', 27},
      {"a character of the layout only", '^', 33},
      {"a character the layout lacks falls back to US", 'b', 11},
      {"no upper case without modifiers", 'A', kNoKeycode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim.char_to_keycode(c.c), c.keycode);
  }
}

TEST_F(InputSimulatorTest, AnUnmappableKeyIsLoggedAndStillReleased) {
  use_layout("com.example.French", french_layout());
  simulator().key_up(KeyLayout{'A'});
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].keycode, 65535);
  EXPECT_EQ(posted()[0].source_user_data, kInjectedInputMarker);
  EXPECT_EQ(logs_.count("keyloom::macos::macos_impl|error|Cannot map macOS Keyloom key-up to a keycode"), 1);
}

TEST_F(InputSimulatorTest, EachInputSourceBuildsItsMapOnce) {
  auto french = french_layout();
  use_layout("com.example.French", french);
  auto& sim = simulator();
  EXPECT_EQ(sim.char_to_keycode('a'), 12);
  EXPECT_EQ(sim.char_to_keycode('z'), 13);
  EXPECT_EQ(sim.char_to_keycode('y'), 16);
  EXPECT_EQ(french->translations(), 128u);
  EXPECT_EQ(logs_.count("keyloom::macos::macos_impl|info|Create keyboard map for com.example.French"), 1);

  auto german = std::make_shared<TableKeyLayout>(std::map<uint16_t, std::u16string>{{6, u"y"}, {16, u"z"}});
  use_layout("com.example.German", german);
  EXPECT_EQ(sim.char_to_keycode('z'), 16);
  EXPECT_EQ(sim.char_to_keycode('y'), 6);
  EXPECT_EQ(german->translations(), 128u);
  EXPECT_EQ(sim.layout_maps().size(), 2u);

  // A map is kept for its id even when the layout behind the id changes.
  use_layout("com.example.French", german);
  EXPECT_EQ(sim.char_to_keycode('a'), 12);
  EXPECT_EQ(german->translations(), 128u);
}

TEST_F(InputSimulatorTest, TheFirstSourceWithLayoutDataIsUsed) {
  auto french = french_layout();
  use_layout("com.example.NoData", nullptr, InputSourceKind::CurrentKeyboard);
  use_layout("com.example.French", french, InputSourceKind::CurrentKeyboardLayout);
  use_layout("com.example.Other", std::make_shared<TableKeyLayout>(std::map<uint16_t, std::u16string>{}),
             InputSourceKind::CurrentAsciiCapableLayout);
  EXPECT_EQ(simulator().char_to_keycode('a'), 12);
  ASSERT_EQ(simulator().layout_maps().size(), 1u);
  EXPECT_EQ(simulator().layout_maps().begin()->first, "com.example.French");
}

TEST_F(InputSimulatorTest, UnusableSourceIdsFallBackToUsKeys) {
  struct Case {
    const char* name;
    std::optional<std::string> id;
  };
  const Case cases[] = {{"no id", std::nullopt},
                        {"id not UTF-8", std::string("fr\xff")},
                        {"id longer than the buffer", std::string(255, 'x')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingKeyboardBackend* backend = new RecordingKeyboardBackend;
    backend->set_input_source(InputSourceKind::CurrentKeyboard, InputSource{c.id, french_layout()});
    InputSimulator sim(std::unique_ptr<KeyboardBackend>{backend});
    EXPECT_EQ(sim.char_to_keycode('a'), 0);
    EXPECT_TRUE(sim.layout_maps().empty());
  }
  RecordingKeyboardBackend* backend = new RecordingKeyboardBackend;
  backend->set_input_source(InputSourceKind::CurrentKeyboard, InputSource{std::string(254, 'x'), french_layout()});
  InputSimulator sim(std::unique_ptr<KeyboardBackend>{backend});
  EXPECT_EQ(sim.char_to_keycode('a'), 12);
}

TEST_F(InputSimulatorTest, KeyboardMapKeepsTheHighestKeycodeAndSkipsBadText) {
  const TableKeyLayout layout({{7, u"x"},
                               {100, u"x"},
                               {8, u"\xD800"},         // lone surrogate
                               {9, u"c\xDC00"},        // invalid after a good unit
                               {10, u"\U0001F600"},    // a surrogate pair
                               {11, u"bc"},            // first character counts
                               {12, u""}});
  auto map = build_keyboard_map("fixture", layout);
  EXPECT_EQ(map, (CharMap{{U'x', 100}, {U'\U0001F600', 10}, {U'b', 11}}));
}

TEST_F(InputSimulatorTest, HeldFlagsReplaceCreationFlagsExceptOnF11) {
  backend_.set_creation_flags(111, kSecondaryFn);
  backend_.set_creation_flags(103, kSecondaryFn);
  auto& sim = simulator();
  sim.key_up(KeyName::F12);
  sim.key_up(KeyName::F11);
  ASSERT_EQ(posted().size(), 2u);
  EXPECT_EQ(posted()[0].flags, 0u);
  EXPECT_EQ(posted()[1].flags, kSecondaryFn);
}

TEST_F(InputSimulatorTest, MarkingSetsFlagsAndTheInjectedMarker) {
  struct Case {
    const char* name;
    uint64_t held;
    bool ignore;
    uint16_t keycode;
    uint64_t flags;
  };
  const Case cases[] = {
      {"held flags replace", kShift, false, 111, kShift},
      {"F11 takes held flags when some are held", kShift, false, 103, kShift},
      {"F11 keeps its own while none are held", 0, false, 103, kSecondaryFn},
      {"ignored flags stay as created", kShift, true, 111, kSecondaryFn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingKeyboardBackend backend;
    post_marked_event(backend, c.held, c.ignore, KeyEvent{c.keycode, false, kSecondaryFn, 0}, c.keycode);
    ASSERT_EQ(backend.posted().size(), 1u);
    EXPECT_EQ(backend.posted()[0], (KeyEvent{c.keycode, false, c.flags, kInjectedInputMarker}));
  }
}

TEST_F(InputSimulatorTest, DoubleClickIntervalIsReadAtCreation) {
  struct Case {
    std::optional<double> seconds;
    uint32_t ms;
    bool logged;
  };
  const Case cases[] = {{std::nullopt, 500, false}, {0.25, 250, true},  {0.0, 500, false},
                        {-1.0, 500, false},         {1e10, 4294967295u, true}, {0.0009, 0, true},
                        {std::numeric_limits<double>::quiet_NaN(), 500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    logs_.clear();
    auto backend = std::make_unique<RecordingKeyboardBackend>();
    backend->set_double_click_interval(c.seconds);
    InputSimulator sim(std::move(backend));
    EXPECT_EQ(sim.double_click_interval_ms(), c.ms);
    EXPECT_EQ(logs_.contains("double click interval: " + std::to_string(c.ms) + "ms"), c.logged);
  }
}

TEST_F(InputSimulatorTest, FailuresToPostAreLoggedNotThrown) {
  backend_.set_event_source_available(false);
  simulator().key_up(KeyName::Return);
  EXPECT_FALSE(simulator().has_event_source());
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(logs_.lines(), std::vector<std::string>{"keyloom::macos::macos_impl|error|Failed to inject macOS "
                                                    "Keyloom key-up: event source is not initialized"});

  RecordingKeyboardBackend* backend = new RecordingKeyboardBackend;
  backend->refuse_creation(true);
  InputSimulator refusing(std::unique_ptr<KeyboardBackend>{backend});
  logs_.clear();
  refusing.key_up(KeyName::Return);
  EXPECT_TRUE(backend->posted().empty());
  EXPECT_EQ(logs_.lines(), std::vector<std::string>{"keyloom::macos::macos_impl|error|Failed to inject macOS "
                                                    "Keyloom key-up: could not create keyboard event"});
}

TEST_F(InputSimulatorTest, RepeatedFailuresAreThrottledPerSite) {
  auto& sim = simulator();
  for (int i = 0; i < 10; ++i) {
    sim.key_up(KeyName::Cancel);
    now_ += 400ms;
  }
  EXPECT_EQ(logs_.lines(), std::vector<std::string>{"keyloom::macos::macos_impl|error|Cannot map macOS "
                                                    "Keyloom key-up to a keycode"});
  now_ = std::chrono::steady_clock::time_point{std::chrono::hours(1)} + 5s;
  sim.key_up(KeyName::Cancel);
  ASSERT_EQ(logs_.lines().size(), 2u);
  EXPECT_EQ(logs_.lines()[1], "keyloom::macos::macos_impl|error|Cannot map macOS Keyloom key-up to a keycode (x10)");
  EXPECT_EQ(posted().size(), 11u);  // every release still went out
}

TEST(SharedInputSimulatorTest, CreatesTheSimulatorOnceOnFirstUse) {
  int created = 0;
  SharedInputSimulator shared([&] {
    ++created;
    return InputSimulator(std::make_unique<RecordingKeyboardBackend>());
  });
  EXPECT_EQ(created, 0);
  EXPECT_EQ(shared.with([](InputSimulator& s) { return s.key_to_keycode(KeyName::Return); }), 36);
  shared.with([](InputSimulator& s) { s.key_up(KeyName::Tab); });
  EXPECT_EQ(created, 1);
  shared.with([](InputSimulator& s) {
    EXPECT_EQ(static_cast<RecordingKeyboardBackend&>(s.backend()).posted().size(), 1u);
  });
}

}  // namespace
