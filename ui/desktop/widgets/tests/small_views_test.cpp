/*
 * Exercises small desktop widgets one at a time: list type-ahead, two kinds of button, a picture
 * that spins on clicks and a draggable divider. Type-ahead is tested on the buffer alone and then
 * through the listener with real key events, both on a clock moved by hand. The widget tests show
 * a window, wait until it is exposed, send input through QTest and compare the widget's state with
 * what its callbacks recorded. The buttons and the picture share a fixture that first parks the
 * cursor away from them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <memory>

#include "common/widgets/animated_rotation_widget.h"
#include "desktop/widgets/button.h"
#include "desktop/widgets/list_search_action_listener.h"
#include "common/widgets/menu_button.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using utils::testing::ManualClock;

TEST(TimeoutStringBufferTest, TypeAhead) {
  struct Step {
    qint64 afterMs;  // since the previous input (or the buffer's construction)
    const char* typed;
    ListSearchAction action;
    const char* text;
  };
  // The text column is the buffer after the input. A repeated letter gives next only while it is
  // the whole text: "a" then "a" walks on with the text unchanged, but "ab" then "a" searches for
  // "aba".
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const auto S = ListSearchAction::search;
  const auto N = ListSearchAction::next;
  const Case cases[] = {
      {"two letters", {{100, "a", S, "a"}, {200, "b", S, "ab"}}},
      {"same letter walks on", {{100, "a", S, "a"}, {200, "a", N, "a"}, {200, "a", N, "a"}}},
      {"a pause starts over", {{100, "a", S, "a"}, {2000, "b", S, "b"}}},
      {"exactly 1.5 s is still within", {{100, "a", S, "a"}, {1500, "b", S, "ab"}, {1501, "c", S, "c"}}},
      {"lower-cased", {{10, "A", S, "a"}, {10, "B", S, "ab"}}},
      {"first letter long after construction", {{5000, "x", S, "x"}}},
      {"a longer text then its first letter", {{10, "a", S, "a"}, {10, "b", S, "ab"}, {10, "a", S, "aba"}}},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    TimeoutStringBuffer buffer(clock);
    for (const Step& s : c.steps) {
      // The time passes before the key, so afterMs is the pause that decides whether the text
      // grows: 1500 ms still appends, 1501 ms starts over.
      clock.advance(s.afterMs);
      EXPECT_EQ(buffer.input(QString::fromLatin1(s.typed)), s.action) << c.name << " " << s.typed;
      EXPECT_EQ(buffer.text(), QString::fromLatin1(s.text)) << c.name;
    }
  }
}

TEST(ListSearchActionListenerTest, PrintableKeysOnly) {
  ManualClock clock;
  TimeoutStringBuffer buffer(clock);
  QStringList calls;
  auto* list = new QLabel("list");
  ListSearchActionListener listener(
      list, buffer, list, [&](const QString& t) { calls << "search " + t; }, [&](const QString& t) { calls << "next " + t; });
  listener.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&listener));
  EXPECT_TRUE(list->hasFocus());
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Shift}) QTest::keyPress(list, key);
  // A release without a press must not count as typing.
  QTest::keyRelease(list, Qt::Key_A);
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(buffer.text(), "");
  QTest::keyClick(list, Qt::Key_A, Qt::ShiftModifier);  // "A"
  clock.advance(100);
  QTest::keyClick(list, Qt::Key_A);
  clock.advance(100);
  QTest::keyClick(list, Qt::Key_B);
  // The shifted key arrives lower-cased, so the plain one 100 ms later counts as the same letter
  // and gives next; "b" then extends the text to "ab".
  EXPECT_EQ(calls, (QStringList{"search a", "next a", "search ab"}));
}

class SmallViewsTest : public kestrine::ui::testing::UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    // A cursor resting over a newly shown window would make it start out hovered.
    QCursor::setPos(3000, 3000);  // away from the windows the tests show
    QApplication::processEvents();
  }
};

TEST_F(SmallViewsTest, FixedWidthButtonStates) {
  int taps = 0;
  FixedWidthButton button(instance_->ffi(), "Install", [&] { ++taps; });
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  EXPECT_EQ(button.width(), 150);
  EXPECT_EQ(button.fillColor(), QColor(Qt::transparent));
  EXPECT_EQ(button.borderColor(), QColor(Qt::white));
  button.hovered().set(true);
  EXPECT_EQ(button.borderColor().rgba(), 0xFF999999u);
  // Hover is still on from above, so the shared fill and border colour also shows that pressed
  // wins over hovered.
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_TRUE(button.pressed().value());
  EXPECT_EQ(button.fillColor().rgba(), 0xFF0071FFu);
  EXPECT_EQ(button.borderColor().rgba(), 0xFF0071FFu);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_FALSE(button.pressed().value());
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(button.label()->font().pixelSize(), 20);

  // A label that does not fit gets a smaller font, between 12 and the normal 20 pixels.
  FixedWidthButton longLabel(instance_->ffi(), "A label far too long for the button", [] {});
  const int size = longLabel.label()->font().pixelSize();
  EXPECT_LT(size, 20);
  EXPECT_GE(size, 12);
}

TEST_F(SmallViewsTest, MenuButtonHoverAndPress) {
  int presses = 0;
  MenuButton button([&] { ++presses; }, Qt::transparent, QColor(0x33, 0x33, 0x33), new QLabel("+"), "Create folder",
                    QMarginsF(2, 2, 2, 2));
  button.resize(30, 30);
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  EXPECT_EQ(button.toolTip(), "Create folder");
  EXPECT_EQ(button.currentFill(), QColor(Qt::transparent));
  QTest::mouseMove(&button, {15, 15});
  EXPECT_TRUE(button.hovering());
  EXPECT_EQ(button.currentFill(), QColor(0x33, 0x33, 0x33));
  QTest::mouseClick(&button, Qt::LeftButton, {}, {15, 15});
  EXPECT_EQ(presses, 1);
}

TEST_F(SmallViewsTest, RotationAddsATurnPerClick) {
  int presses = 0;
  QList<bool> hovers;
  AnimatedRotationWidget widget([&] { ++presses; }, [&](bool on) { hovers << on; }, new QLabel("R"));
  widget.resize(24, 24);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  // A double click: press, release, double-click press, release.
  QTest::mousePress(&widget, Qt::LeftButton, {}, {12, 12});
  QTest::mouseRelease(&widget, Qt::LeftButton, {}, {12, 12});
  // Qt delivers the second press of a double click as a double-click event, so a widget that
  // handled plain presses alone would miss this turn.
  QTest::mouseDClick(&widget, Qt::LeftButton, {}, {12, 12});
  QTest::mouseRelease(&widget, Qt::LeftButton, {}, {12, 12});
  EXPECT_EQ(widget.turns(), 2);
  EXPECT_EQ(presses, 2);
  // The spin runs from where the picture stands towards two full turns, over 200 ms.
  EXPECT_EQ(widget.animation().endValue().toDouble(), 720);
  EXPECT_EQ(widget.animation().duration(), 200);
  EXPECT_EQ(widget.animation().state(), QAbstractAnimation::Running);
  QTest::mouseMove(&widget, {5, 5});
  QTest::mouseMove(&widget, {100, 100});
  EXPECT_EQ(hovers, (QList<bool>{true, false}));
}

TEST(DraggableDividerTest, ReportsHorizontalMovesOfADrag) {
  QList<double> moves;
  DraggableDivider divider([&](double dx) { moves << dx; });
  divider.resize(divider.width(), 100);
  divider.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&divider));
  EXPECT_EQ(divider.width(), 3);
  EXPECT_EQ(divider.cursor().shape(), Qt::SplitHCursor);
  QTest::mousePress(&divider, Qt::LeftButton, {}, {1, 50});
  QTest::mouseMove(&divider, {6, 80});
  QTest::mouseMove(&divider, {4, 10});
  QTest::mouseRelease(&divider, Qt::LeftButton, {}, {4, 10});
  QTest::mouseMove(&divider, {9, 10});  // no button held
  // Each move is measured from the previous position, not from the press: x goes 1 to 6, then 6 to
  // 4, giving 5 and -2. The vertical changes are ignored.
  EXPECT_EQ(moves, (QList<double>{5, -2}));
}

}  // namespace
}  // namespace kestrine::ui::desktop
