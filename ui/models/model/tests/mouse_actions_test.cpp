// Actions that send mouse input without a pointer event behind them: button taps, bare moves, and
// the mobile keys with their timed releases.
#include "input_calls_fixture.h"
#include "manual_clock.h"

namespace kestrine::ui::model::testing {
namespace {

using utils::testing::ManualClock;
using input::MouseButtons;

// Only the tests that hand clock_ to inputBundle() run on the hand-moved clock; the others never
// touch it.
class MouseActions : public InputCallsTest {
 protected:
  ManualClock clock_;
};

TEST_F(MouseActions, TapsAndMovesAreByteExact) {
  FFI& b = inputBundle();
  b.id = QStringLiteral("123");
  InputModel& m = b.inputModel();
  m.modifiers.ctrl = true;
  m.modifiers.alt = true;
  // Both halves of the tap carry the modifiers held at the call, so one tap gives two lines.
  ASSERT_TRUE(await(m.tap(MouseButtons::Right)).done);
  m.modifiers = {};
  // Fractions are cut towards zero, not rounded down: 100.9 gives 100, -0.5 gives 0 without a
  // minus sign, and -3.7 below gives -3. A negative position is passed on as it is.
  ASSERT_TRUE(await(m.moveMouse(100.9, -0.5)).done);
  m.modifiers.command = true;
  ASSERT_TRUE(await(m.moveMouse(-3.7, 20)).done);
  EXPECT_EQ(lines(sent()), lines({
                               R"(mouse {"type":"down","buttons":"right","ctrl":"true","alt":"true"})",
                               R"(mouse {"type":"up","buttons":"right","ctrl":"true","alt":"true"})",
                               R"(mouse {"x":"100","y":"0"})",
                               R"(mouse {"x":"-3","y":"20","command":"true"})",
                           }));
}

TEST_F(MouseActions, BackTakesTheRightButtonBeforeVersionOneThreeEight) {
  FFI& b = inputBundle();
  InputModel& m = b.inputModel();
  const std::pair<const char*, const char*> rows[] = {
      {"1.3.7", "right"}, {"1.2.0", "right"}, {"1.3.8", "back"}, {"1.4.5", "back"}, {"", "back"}};
  for (const auto& [version, button] : rows) {
    SCOPED_TRACE(version);
    b.ffiModel().pi().version = QString::fromLatin1(version);
    m.onMobileBack();  // the tap is not awaited
    // With nothing to await, this waits for both the down and the up; reading the log at once
    // could catch half a tap.
    processUntil([this] { return countCalls(QStringLiteral("session_send_mouse")) >= 2; });
    EXPECT_EQ(lines(sent()), lines({QStringLiteral(R"(mouse {"type":"down","buttons":"%1"})").arg(button),
                                    QStringLiteral(R"(mouse {"type":"up","buttons":"%1"})").arg(button)}));
  }
  ASSERT_TRUE(await(m.onMobileHome()).done);
  EXPECT_EQ(lines(sent()), lines({R"(mouse {"type":"down","buttons":"wheel"})",
                                  R"(mouse {"type":"up","buttons":"wheel"})"}));
}

TEST_F(MouseActions, MobileKeysReleaseAfterTheirTime) {
  FFI& b = inputBundle(&clock_);
  InputModel& m = b.inputModel();
  struct Row {
    const char* what;
    std::function<QCoro::Task<void>()> press;
    qint64 heldMs;
    QStringList down, up;
  };
  const Row rows[] = {
      {"power", [&] { return m.onMobilePower(); }, 100, {"key ovrin_key 102 down"}, {"key ovrin_key 102 up"}},
      {"volume up", [&] { return m.onMobileVolumeUp(); }, 100, {"key ovrin_key 128 down"}, {"key ovrin_key 128 up"}},
      {"volume down", [&] { return m.onMobileVolumeDown(); }, 100, {"key ovrin_key 129 down"},
       {"key ovrin_key 129 up"}},
      {"recent apps: a long middle press", [&] { return m.onMobileApps(); }, 500,
       {R"(mouse {"type":"down","buttons":"wheel"})"}, {R"(mouse {"type":"up","buttons":"wheel"})"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The press ends only after its hold time, and only the advance() calls below make that time
    // pass, so awaiting it here would block the test.
    auto pressed = r.press();
    (void)pressed;
    EXPECT_EQ(sent(), r.down);
    // One millisecond short of the hold, 99 of 100 or 499 of 500, must release nothing; the next
    // one must bring the release.
    clock_.advance(r.heldMs - 1);
    EXPECT_TRUE(sent().isEmpty());
    clock_.advance(1);
    EXPECT_EQ(sent(), r.up);
    // The hold is one wait of the full length, not several shorter ones.
    EXPECT_EQ(clock_.waits.last(), r.heldMs);
  }
}

TEST_F(MouseActions, PermissionAndCameraGates) {
  FFI& b = inputBundle(&clock_);
  b.id = QStringLiteral("7");
  InputModel& m = b.inputModel();
  // Sends one of each kind: a tap, a move and a HID key. The first two must finish normally even
  // when a gate drops their messages, and the key gets the 100 ms it needs for its release.
  auto everything = [&] {
    EXPECT_TRUE(await(m.tap(MouseButtons::Left)).done);
    EXPECT_TRUE(await(m.moveMouse(5, 5)).done);
    auto key = m.tapHidKey(input::kHidPower);
    (void)key;
    clock_.advance(100);
  };
  // Without the keyboard permission the tap and the move send nothing, while the power key still
  // goes through.
  b.ffiModel().setPermissions({{QStringLiteral("keyboard"), false}});
  everything();
  EXPECT_EQ(lines(sent()), lines({"key ovrin_key 102 down", "key ovrin_key 102 up"}));
  // The permission is given back first, so that only the camera connection can be what stops the
  // mouse.
  b.ffiModel().setPermissions({{QStringLiteral("keyboard"), true}});
  b.connType = ConnType::viewCamera;
  everything();
  EXPECT_EQ(lines(sent()), lines({"key ovrin_key 102 down", "key ovrin_key 102 up"}));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
