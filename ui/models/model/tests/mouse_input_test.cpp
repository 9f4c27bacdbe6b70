// Mouse input over the remote image: button masks and their changes, the canvas-to-remote mapping
// and the snapping against the display, and Qt mouse events through the image view to the messages
// the stand-in core records.
#include <QApplication>
#include <QTest>

#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/input_pointer.h"
#include "models/input_pointer_qt.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using input::RawMouseEvent;

// rawMouseEvents() compares the new button mask with the last one and writes the mask to remember
// back through its third argument. A press or release is passed on as reported, while a move whose
// mask changed is turned into the releases and presses it implies.
TEST(PointerMasks, ChangedButtonsAreComparedBitByBit) {
  struct Row {
    const char* what;
    int last;
    int buttons;
    const char* rawType;
    QList<std::pair<int, QString>> out;
    int lastAfter;
  };
  // Bits are 1 for left, 2 for right and 4 for the wheel. Going from 3 to 4 on a move, the bits
  // gone are 3 and the bits new are 4, so one release of mask 3 comes before one press of mask 4.
  // A release leaves the remembered mask at 0 even when the event still reports its button.
  const Row rows[] = {
      {"first press", 0, 1, "mousedown", {{1, "mousedown"}}, 1},
      {"release reports no buttons", 1, 0, "mouseup", {{1, "mouseup"}}, 0},
      {"release with the same buttons", 2, 2, "mouseup", {{2, "mouseup"}}, 0},
      {"move keeps its buttons", 1, 1, "mousemove", {{1, "mousemove"}}, 1},
      {"right pressed during a left drag", 1, 3, "mousemove", {{2, "mousedown"}}, 3},
      {"right released, left still held", 3, 1, "mousemove", {{2, "mouseup"}}, 1},
      {"left and right swapped for wheel", 3, 4, "mousemove", {{3, "mouseup"}, {4, "mousedown"}}, 4},
      {"left swapped for right", 1, 2, "mousemove", {{1, "mouseup"}, {2, "mousedown"}}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A copy, because the call changes it and the row is const; the new value is checked against
    // lastAfter.
    int last = r.last;
    QList<std::pair<int, QString>> got;
    for (const RawMouseEvent& e : input::rawMouseEvents(r.buttons, QString::fromLatin1(r.rawType), last))
      got << std::pair{e.buttons, e.type};
    EXPECT_EQ(got, r.out);
    EXPECT_EQ(last, r.lastAfter);
  }
  EXPECT_EQ(input::wireButtonName(16), "forward");
  EXPECT_EQ(input::wireButtonName(3), "");
  EXPECT_EQ(input::wireButtonName(32), "");
}

TEST(RemotePoints, SnappingAndFiltering) {
  const QRectF display(0, 0, 800, 400);  // last pixel column 799, row 399
  struct Row {
    const char* what;
    bool isLocal;
    const char* platform;
    const char* kind;
    const char* type;
    int buttons;
    QPointF in;
    std::optional<QPointF> out;
  };
  // The last pixel is one less than the size, so 803 snaps to 799, but to 800 for Windows. At 805
  // the point is 6 past column 799 and a plain move is lost; the left release still goes out,
  // unsnapped, since the peer would otherwise keep that button held. When isLocal is false and a
  // button is down, a point outside on one axis is clamped (900 to 799), and outside on both it is
  // dropped.
  const Row rows[] = {
      {"inside", true, "Linux", "mouse", "", 0, {10, 20}, QPointF(10, 20)},
      {"3 right of the edge snaps to the last column", true, "Linux", "mouse", "", 0, {803, 20}, QPointF(799, 20)},
      {"Windows snaps to right itself", true, "Windows", "mouse", "", 0, {803, 20}, QPointF(800, 20)},
      {"within 5 above snaps to top", true, "Linux", "mouse", "", 0, {10, -5}, QPointF(10, 0)},
      {"move 6 outside is dropped", true, "Linux", "mouse", "", 0, {805, 20}, std::nullopt},
      {"left release outside is sent", true, "Linux", "mouse", "up", 1, {805, 20}, QPointF(805, 20)},
      {"right release outside is dropped", true, "Linux", "mouse", "up", 2, {805, 20}, std::nullopt},
      {"touch is never filtered", true, "Linux", "touch", "", 0, {900, 900}, QPointF(900, 900)},
      {"pan clamps one axis", false, "Linux", "mouse", "", 1, {900, 20}, QPointF(799, 20)},
      {"pan outside on both axes", false, "Linux", "mouse", "", 1, {900, 500}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(input::getPointInRemoteRect(r.isLocal, QString::fromLatin1(r.platform), QString::fromLatin1(r.kind),
                                          QString::fromLatin1(r.type), display, r.buttons, r.in),
              r.out);
  }
}

TEST(RemotePoints, NearestEdgeAndCanvasMapping) {
  const QRectF display(100, 50, 800, 400);
  // The point is 2 from the top and 40 from the left, so only y moves, to 50. In the next check
  // the right edge is the last column, 100 + 800 - 1 = 899.
  EXPECT_EQ(input::setNearestEdge(display, QPointF(140, 52)), QPointF(140, 50));  // top row
  EXPECT_EQ(input::setNearestEdge(display, QPointF(890, 300)), QPointF(899, 300));
  EXPECT_EQ(input::setNearestEdge(display, QPointF(110, 60)), QPointF(110, 60));  // as far from left as from top

  // 400 x 200 is exactly the 800 x 400 display at half scale, so the image fills this canvas.
  model::CanvasCoords half;
  half.scale = 0.5;
  half.size = QSizeF(400, 200);
  struct Row {
    const char* what;
    model::CanvasCoords canvas;
    std::optional<QRectF> rect;
    QPointF in;
    bool onExit;
    std::optional<QPointF> out;
  };
  model::CanvasCoords placed;
  placed.x = 20;
  placed.y = 10;
  model::CanvasCoords bars = placed;
  bars.scrollStyle = model::ScrollStyle::scrollbar;
  bars.size = QSizeF(1000, 600);  // wider and taller than the image: centred
  // The canvas offset is taken off, the rest divided by the scale and the display origin added:
  // (30 - 20) + 100 = 110 and (40 - 10) + 50 = 80; at half scale 100 / 0.5 + 100 = 300. With
  // scroll bars the margins, (1000 - 800) / 2 = 100 and (600 - 400) / 2 = 100, replace the offset
  // of 20 and 10, so 150 gives 150 across and 100 down. On leaving, (60, 42) maps to (140, 82),
  // which is nearer to the top (32) than to the left (40), so y becomes 50.
  const Row rows[] = {
      {"no display yet", placed, std::nullopt, {30, 30}, false, std::nullopt},
      {"offset and display origin", placed, display, {30, 40}, false, QPointF(110, 80)},
      {"half scale", half, display, {100, 50}, false, QPointF(300, 150)},
      {"half scale near the right edge reaches one pixel further", half, display, {398, 50}, false,
       QPointF(100 + 796 + 1, 150)},
      {"scroll bars centre the smaller image", bars, display, {150, 150}, false, QPointF(150, 100)},
      {"leaving puts the point on the nearest edge", placed, display, {60, 42}, true, QPointF(140, 50)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(input::canvasToRemote("mouse", r.canvas, r.rect, "Linux", "", 0, r.in, r.onExit), r.out);
  }
}

class MouseInput : public SessionModelTest {
 protected:
  // A 800 x 400 display at (100, 50), drawn at scale 1 at the origin of a canvas of its size; no
  // window edges.
  FFI& mouseBundle() {
    FFI& b = bundle();
    b.ffiModel().rect = QRectF(100, 50, 800, 400);
    placeCanvas(b, QSize(800, 400));
    // Done last, so that calls made while setting up the display and canvas are not counted as
    // input.
    resetLog();
    return b;
  }
  void resetLog() { logStart_ = callLog().size(); }
  QStringList sent() {
    // Calls still waiting for a reply are let through first; reading earlier could miss the latest
    // messages.
    processUntil([] { return bridge::ReplyPortTable::global().openPorts() == 0; });
    QStringList out;
    for (const QJsonObject& l : newCalls())
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_mouse"))
        out << l.value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString();
    return out;
  }
  // held is the state after the event, as Qt reports it: a press includes its own button, a
  // release no longer does. The dispatch must return true even for an event that is then dropped,
  // as under view only.
  static void send(InputModel& m, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    const QMouseEvent e(type, at, at, at, button, held, Qt::NoModifier);
    EXPECT_TRUE(dispatchMouseEvent(m, e));
  }
};

TEST_F(MouseInput, QtMouseEventsBecomeByteExactMessages) {
  FFI& b = mouseBundle();
  InputModel& m = b.inputModel();
  using E = QEvent;
  // Button messages carry 0, 0 instead of a position, so a press without an earlier move first
  // sends one, to (10 + 100, 20 + 50) = (110, 70). Otherwise the peer would click wherever its
  // cursor was.
  send(m, E::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);  // no move since entering
  // The display origin is added and the fraction cut: 115.7 becomes 115 and 70.2 becomes 70. A
  // move during a drag names the held button.
  send(m, E::MouseMove, {15.7, 20.2}, Qt::NoButton, Qt::LeftButton);
  // Only the button that changed is named, although left is held too.
  send(m, E::MouseButtonPress, {15, 20}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  send(m, E::MouseButtonRelease, {15, 20}, Qt::RightButton, Qt::LeftButton);
  m.modifiers.ctrl = true;
  m.modifiers.command = true;
  send(m, E::MouseButtonRelease, {15, 20}, Qt::LeftButton, Qt::NoButton);
  m.modifiers = {};
  // At 8 above the display this would be too far out to snap; it survives because y is raised
  // before the filter sees it.
  send(m, E::MouseMove, {30, -8}, Qt::NoButton, Qt::NoButton);  // hover, y raised to 0
  send(m, E::MouseMove, {900, 30}, Qt::NoButton, Qt::NoButton);  // outside the display: dropped
  send(m, E::MouseButtonPress, {40, 30}, Qt::BackButton, Qt::BackButton);
  send(m, E::MouseButtonRelease, {40, 30}, Qt::BackButton, Qt::NoButton);
  EXPECT_EQ(sent().join(QLatin1Char('\n')).toStdString(), QStringList({
                        R"({"buttons":"","type":"","x":"110","y":"70"})",
                        R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                        R"({"buttons":"left","type":"","x":"115","y":"70"})",
                        R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                        R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                        R"({"buttons":"left","type":"up","x":"0","y":"0","ctrl":"true","command":"true"})",
                        R"({"buttons":"","type":"","x":"130","y":"50"})",
                        R"({"buttons":"back","type":"down","x":"0","y":"0"})",
                        R"({"buttons":"back","type":"up","x":"0","y":"0"})",
                    }).join(QLatin1Char('\n')).toStdString());
  // Each press above has its release, so no button may stay remembered as held.
  EXPECT_EQ(m.pressedButtons, 0);
}

TEST_F(MouseInput, PeerControlProtectionHoldsLocalInputBack) {
  FFI& b = mouseBundle();
  InputModel& m = b.inputModel();
  send(m, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
  send(m, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  // With the peer's move at the present clock time, local moves are held back however long they
  // are: the steps of 30 and 20 below would both exceed the distance limit.
  b.cursorModel().lastPeerMoveTimeMs = clock_.nowMs();  // the peer moves its cursor
  b.cursorModel().hasLocalControl = false;
  send(m, QEvent::MouseMove, {40, 10}, Qt::NoButton, Qt::LeftButton);
  send(m, QEvent::MouseButtonRelease, {40, 10}, Qt::LeftButton, Qt::NoButton);  // the peer saw it pressed
  send(m, QEvent::MouseMove, {60, 10}, Qt::NoButton, Qt::NoButton);
  // Enough time passes to end that hold, but control returns only with a large enough step.
  clock_.now += 1000;
  // The step is taken from (60, 10), so dropped moves still update the last position. It is
  // measured per axis: 10 on each is within 12, though the straight line is about 14.
  send(m, QEvent::MouseMove, {70, 20}, Qt::NoButton, Qt::NoButton);  // a step of at most 12
  send(m, QEvent::MouseMove, {83, 20}, Qt::NoButton, Qt::NoButton);  // 13: control is back
  // Once control is back, a step of 1 is enough to be sent.
  send(m, QEvent::MouseMove, {84, 20}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(sent().join(QLatin1Char('\n')).toStdString(), QStringList({
                        R"({"buttons":"","type":"","x":"110","y":"60"})",
                        R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                        R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                        R"({"buttons":"","type":"","x":"183","y":"70"})",
                        R"({"buttons":"","type":"","x":"184","y":"70"})",
                    }).join(QLatin1Char('\n')).toStdString());
  // The last position is kept in canvas coordinates, not in the remote ones sent, (184, 70).
  EXPECT_EQ(m.lastMousePos, QPointF(84, 20));
}

TEST_F(MouseInput, GatesLeavingAndRefreshing) {
  FFI& b = mouseBundle();
  InputModel& m = b.inputModel();
  // View only stops the move before any state changes, so a later press would still count as the
  // first input since entering.
  b.ffiModel().viewOnly = true;
  send(m, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(sent().isEmpty());
  EXPECT_FALSE(m.movedSinceEnter);  // nothing changes
  b.ffiModel().showMyCursor = true;  // shown to the peer: sent, and the protection is skipped
  b.cursorModel().lastPeerMoveTimeMs = clock_.nowMs();
  send(m, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
  b.ffiModel().viewOnly = false;
  // Puts the peer's last move far in the past, so that the protection does not affect the checks
  // that follow.
  b.cursorModel().lastPeerMoveTimeMs = 0;
  // (40, 2) maps to (140, 52), 2 from the top edge, so y becomes 50. The message is returned as
  // well as sent, and shows up again in the log below.
  EXPECT_EQ(m.tryMoveEdgeOnExit(QPointF(40, 2)), QString(R"({"buttons":"","type":"","x":"140","y":"50"})"));
  // Refreshing sends the stored position again without a mouse event: (5 + 100, 6 + 50) = (105,
  // 56).
  m.lastMousePos = QPointF(5, 6);
  EXPECT_TRUE(m.refreshMousePos().has_value());
  b.ffiModel().rect.reset();  // no display yet: nothing is sent
  EXPECT_FALSE(m.refreshMousePos().has_value());
  EXPECT_EQ(sent().join(QLatin1Char('\n')).toStdString(), QStringList({
                        R"({"buttons":"","type":"","x":"110","y":"60"})",
                        R"({"buttons":"","type":"","x":"140","y":"50"})",
                        R"({"buttons":"","type":"","x":"105","y":"56"})",
                    }).join(QLatin1Char('\n')).toStdString());
}

TEST(Wheel, StepsAndNotches) {
  // A step keeps only the direction, turned round, of the longer axis: (-5, 2) gives (1, 0),
  // whatever the length. Equal axes go to y, and 0.5 is too little for a step.
  const std::pair<QPointF, QPoint> steps[] = {
      {{0, 3}, {0, -1}}, {{-5, 2}, {1, 0}}, {{0.5, 0}, {0, 0}}, {{2, 2}, {0, -1}}, {{0, -1.5}, {0, 1}}};
  for (const auto& [delta, step] : steps) EXPECT_EQ(input::wheelStepOf(delta), step) << delta.x() << "," << delta.y();

  input::WheelNotches notches;
  // Qt reports 120 for one notch of a common wheel, and the sign is turned here.
  EXPECT_EQ(notches.add(QPoint(0, -120)), QPointF(0, 1));  // towards the user: towards the content's end
  EXPECT_EQ(notches.add(QPoint(0, -50)), QPointF(0, 0));
  EXPECT_EQ(notches.add(QPoint(0, -50)), QPointF(0, 0));
  EXPECT_EQ(notches.add(QPoint(0, -50)), QPointF(0, 1));  // the parts add up to a notch; 30 stay
  EXPECT_EQ(notches.add(QPoint(0, 150)), QPointF(0, -1));  // 30 back the other way first: none left
  // One short of a notch: had even 1 been left over in this direction, this would have given a
  // step.
  EXPECT_EQ(notches.add(QPoint(0, 119)), QPointF(0, 0));
}

TEST_F(MouseInput, QtWheelEventsBecomeWheelSteps) {
  FFI& b = mouseBundle();
  InputModel& m = b.inputModel();
  // Shared by all the wheel events below, since a part of a notch must be kept until the next
  // event completes it.
  input::WheelNotches notches;
  auto wheel = [&](QPoint angle) {
    const QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
    dispatchWheelEvent(m, e, notches);
  };
  wheel({0, -120});   // down
  wheel({0, 120});    // up
  // Two notches across and one down: x is longer and wins, and both notches become a single step
  // of 1.
  wheel({240, -120});  // mostly left
  wheel({0, -60});    // half a notch: nothing yet
  wheel({0, -60});
  m.modifiers.ctrl = true;  // wheel steps carry no modifiers
  // The sign is turned twice, in the notches and again in the step, so an angle of 120 ends as y
  // 1.
  wheel({120, 120});  // a tie goes to y
  b.ffiModel().viewOnly = true;
  // For moves this setting lifts the view-only gate; for the wheel it does not.
  b.ffiModel().showMyCursor = true;  // still ignored
  wheel({0, -120});
  // The wheel message has a space after each colon and comma, unlike button and move messages, and
  // the comparison is exact to the byte.
  EXPECT_EQ(sent().join(QLatin1Char('\n')).toStdString(), QStringList({
                        R"({"type": "wheel", "x": "0", "y": "-1"})",
                        R"({"type": "wheel", "x": "0", "y": "1"})",
                        R"({"type": "wheel", "x": "1", "y": "0"})",
                        R"({"type": "wheel", "x": "0", "y": "-1"})",
                        R"({"type": "wheel", "x": "0", "y": "1"})",
                    }).join(QLatin1Char('\n')).toStdString());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
