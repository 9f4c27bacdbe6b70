// The remote cursor of a session bundle: reports from the peer and who holds the pointer, moves
// from the canvas, the display origin, and pan steps within one window and across windows.
#include <QSignalSpy>

#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("123456789");

class Cursor : public SessionModelTest {
 protected:
  // A 1000 x 500 canvas showing a 800 x 400 display at scale 1, centred: the image at (100, 50).
  FFI& cursorBundle() {
    FFI& b = bundle();
    b.id = kPeer;
    b.ffiModel().rect = QRectF(0, 0, 800, 400);
    window_.resize(1000, 500);
    b.canvasModel().attachWindow(&window_);
    placeCanvas(b);
    return b;
  }
  static bool report(FFI& b, const char* x, const char* y) {
    const QJsonObject e{{QStringLiteral("name"), QStringLiteral("cursor_position")},
                        {QStringLiteral("x"), QString::fromLatin1(x)},
                        {QStringLiteral("y"), QString::fromLatin1(y)}};
    const auto done = await(b.cursorModel().updateCursorPosition(e, kPeer));
    return done.done && !done.error;
  }
  // The bare moves sent since `from`: at least `count` of them, waiting for them to arrive.
  QStringList movesSince(qsizetype from, int count) const {
    QStringList out;
    auto read = [&] {
      out.clear();
      for (const QJsonObject& l : callLog(from))
        if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_mouse"))
          out << l.value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString();
      return out.size() >= count;
    };
    if (count > 0) {
      processUntil(read);
    } else {
      drainEvents();
      read();
    }
    return out;
  }
  QWidget window_;
};

TEST_F(Cursor, PeerReportsTakeThePointerOnlyAfterTheFirstTwoSeconds) {
  FFI& b = cursorBundle();
  CursorModel& m = b.cursorModel();
  EXPECT_EQ(m.x, -10000);  // the overlay starts far outside the canvas
  EXPECT_FALSE(m.isPeerControlProtected());
  initSharedStates(states(), kPeer);

  ASSERT_TRUE(report(b, "10", "20"));
  EXPECT_EQ(m.offset(), QPointF(10, 20));
  EXPECT_TRUE(RemoteCursorMovedState::find(states(), kPeer)->value());
  clock_.now += 1999;
  ASSERT_TRUE(report(b, "11.5", "21"));
  EXPECT_TRUE(m.hasLocalControl);
  EXPECT_FALSE(m.isPeerControlProtected());

  clock_.now += 1;  // 2.0 s after the first report
  ASSERT_TRUE(report(b, "12", "22"));
  EXPECT_FALSE(m.hasLocalControl);
  EXPECT_TRUE(m.isPeerControlProtected());
  clock_.now += 999;
  EXPECT_TRUE(m.isPeerControlProtected());
  clock_.now += 1;
  EXPECT_FALSE(m.isPeerControlProtected());

  // A report that is not decimal fails after the control part; what was read stays.
  QSignalSpy changed(&m, &CursorModel::changed);
  EXPECT_FALSE(report(b, "30", "down"));
  EXPECT_EQ(m.x, 30);
  EXPECT_EQ(m.y, 22);
  EXPECT_EQ(changed.count(), 0);

  m.clear();
  EXPECT_EQ(m.x, -10000);
  EXPECT_EQ(m.y, 22);
  EXPECT_TRUE(m.hasLocalControl);
  EXPECT_FALSE(m.firstPositionTimeMs.has_value());
  removeSharedStates(states(), kPeer);
}

TEST_F(Cursor, DisplayOriginMovesCursorAndPeerPointerAndRecentres) {
  FFI& b = cursorBundle();
  CursorModel& m = b.cursorModel();
  // The peer switched to a smaller display at (100, 50): the image placed for the old one is off centre.
  b.ffiModel().rect = QRectF(100, 50, 600, 300);
  ASSERT_EQ(b.canvasModel().x(), 100);
  const qsizetype from = callLog().size();
  m.updateDisplayOrigin(100, 50);
  EXPECT_EQ(m.offset(), QPointF(101, 51));
  EXPECT_EQ(movesSince(from, 1), QStringList{R"({"x":"100","y":"50"})"});
  EXPECT_EQ(b.canvasModel().x(), 200);
  EXPECT_EQ(b.canvasModel().y(), 100);
}

TEST_F(Cursor, MovesFromTheCanvasLandOnTheDisplayOrNowhere) {
  FFI& b = cursorBundle();
  CursorModel& m = b.cursorModel();
  struct Row {
    QPointF canvas;
    std::optional<QPointF> remote;
  } rows[] = {
      {{100, 50}, QPointF(0, 0)},        // the image's corner
      {{900, 450}, QPointF(800, 400)},   // its far corner, inclusive
      {{500, 300}, QPointF(400, 250)},
      {{50, 300}, std::nullopt},         // the margin left of the centred image
      {{500, 460}, std::nullopt},        // below it
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.canvas.x() << "," << r.canvas.y());
    EXPECT_EQ(m.getRemotePosInRect(r.canvas), r.remote);
    const qsizetype from = callLog().size();
    const auto moved = await(m.move(r.canvas.x(), r.canvas.y()));
    ASSERT_TRUE(moved.done);
    EXPECT_EQ(*moved.value, r.remote.has_value());
    const QStringList sent = movesSince(from, r.remote ? 1 : 0);
    if (r.remote) {
      EXPECT_EQ(m.offset(), *r.remote);
      EXPECT_EQ(sent, QStringList{QStringLiteral(R"({"x":"%1","y":"%2"})").arg(r.remote->x()).arg(r.remote->y())});
    } else {
      EXPECT_TRUE(sent.isEmpty());
    }
  }
  m.blockedRects.push_back(QRectF(0, 0, 200, 200));
  EXPECT_FALSE(*await(m.move(150, 150)).value);
  EXPECT_TRUE(m.blocked);
  EXPECT_TRUE(*await(m.move(300, 300)).value);
  EXPECT_FALSE(m.blocked);

  // The top-left of the canvas, in remote coordinates, for another window to take over.
  m.moveLocal();
  EXPECT_EQ(m.offset(), QPointF(-100, -50));
}

TEST_F(Cursor, TouchPanSlidesAlongTheDisplayEdge) {
  FFI& b = cursorBundle();
  CursorModel& m = b.cursorModel();
  m.x = 790;
  m.y = 200;
  qsizetype from = callLog().size();
  ASSERT_TRUE(await(m.updatePan(QPointF(30, 10), QPointF(500, 300), true)).done);
  EXPECT_EQ(m.offset(), QPointF(800, 210));  // x held at the right edge, y moved
  EXPECT_EQ(movesSince(from, 1), QStringList{R"({"x":"800","y":"210"})"});
  from = callLog().size();
  m.y = 395;
  ASSERT_TRUE(await(m.updatePan(QPointF(30, 30), QPointF(500, 300), true)).done);
  EXPECT_EQ(m.offset(), QPointF(800, 395));  // outside on both axes: nothing
  EXPECT_TRUE(movesSince(from, 0).isEmpty());
}

TEST_F(Cursor, MousePanScrollsTheCanvasOncePastTheVisibleCentre) {
  FFI& b = cursorBundle();
  CursorModel& m = b.cursorModel();
  ASSERT_TRUE(await(b.imageModel().update(QImage(800, 400, QImage::Format_RGB32))).done);
  drainEvents();
  // At 200 % the centred image shows remote x 150..650 (centre 400) with the canvas at (-300, -150).
  placeCanvas(b, std::nullopt, 200);
  ASSERT_EQ(b.canvasModel().scale(), 2.0);
  ASSERT_EQ(b.canvasModel().x(), -300);
  m.x = 300;
  m.y = 200;
  ASSERT_TRUE(await(m.updatePan(QPointF(40, 0), QPointF(), false)).done);
  EXPECT_EQ(m.offset(), QPointF(320, 200));  // left of the centre: only the cursor moves
  EXPECT_EQ(b.canvasModel().x(), -300);
  m.x = 390;
  ASSERT_TRUE(await(m.updatePan(QPointF(40, 0), QPointF(), false)).done);
  EXPECT_EQ(m.offset(), QPointF(410, 200));
  EXPECT_EQ(b.canvasModel().x(), -340);  // the canvas slides under it by the move x scale
}

TEST_F(Cursor, PanLeavingTheWindowHandsThePointerOnInLogicalPixels) {
  FFI& b = cursorBundle();
  CursorModel& m = b.cursorModel();
  // Both windows on a screen with device pixel ratio 2, their frames in logical pixels as the
  // host reports them.
  RemoteWindowCoords other;
  other.windowRect = QRectF(1000, 50, 800, 600);
  other.canvas.scale = 0.5;
  other.cursor.offset = QPointF(1920, 0);
  m.remoteWindowsSource = [&]() -> QCoro::Task<RemoteWindowsSnapshot> {
    co_return RemoteWindowsSnapshot{QRectF(100, 50, 800, 600), {other}};
  };
  ASSERT_TRUE(await(m.trySetRemoteWindowCoords()).done);
  ASSERT_EQ(m.remoteWindowCoords.size(), 1u);
  EXPECT_EQ(m.remoteWindowCoords[0].relativeOffset, QPointF(900, 0));
  EXPECT_EQ(m.windowFrame, QRectF(100, 50, 800, 600));

  const qsizetype from = callLog().size();
  m.x = 400;
  m.y = 200;
  // 700 logical pixels in is still this window: an ordinary pan step.
  ASSERT_TRUE(await(m.updatePan(QPointF(10, 0), QPointF(700, 300), true)).done);
  EXPECT_EQ(m.offset(), QPointF(410, 200));
  // 1000 is 100 pixels into the other window: (1000 - 900) / 0.5 + 1920.
  ASSERT_TRUE(await(m.updatePan(QPointF(10, 0), QPointF(1000, 300), true)).done);
  EXPECT_EQ(movesSince(from, 2), (QStringList{R"({"x":"410","y":"200"})", R"({"x":"2120","y":"600"})"}));
  EXPECT_EQ(m.offset(), QPointF(410, 200));

  m.clearRemoteWindowCoords();
  EXPECT_TRUE(m.remoteWindowCoords.empty());
  EXPECT_FALSE(m.windowFrame.has_value());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
