// A session window of a two-display peer whose shown display does not start at the origin of the
// peer's desktop: the peer's cursor, reported in desktop coordinates, is drawn over the picture at
// its place on that display. Under Xvfb the picture is read back from the screen.
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

class DisplayWindow : public SessionModelTest {
 protected:
  StandinDisplaySize size_{kWidth, kHeight};
  void send(FFI& b, const char* json) {
    emitSession(b, QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact).constData());
  }
};

TEST_F(DisplayWindow, ThePeersCursorIsDrawnWhereItIsOnTheShownDisplay) {
  const QString peer = QStringLiteral("123456789");
  initSharedStates(states(), peer);
  ASSERT_TRUE(script(R"({"session_get_view_style": {"answer": "adaptive"}})"));
  FFI& b = bundle();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new RemoteImageView(b, &window);
  layout->addWidget(view);
  window.setFixedSize(560, 420);
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  if (window.devicePixelRatioF() != 1.0) GTEST_SKIP() << "the points are for device pixel ratio 1";
  view->viewport()->setCursorOverlayVisible(true);

  StartArgs args;
  args.id = peer;
  b.start(args);
  FfiModel& m = b.ffiModel();
  ASSERT_TRUE(processUntil([&] { return m.pi().isSet.value() && b.imageModel().image().has_value(); }));
  // The shown display 0 lies right of a larger display 1 on the peer's desktop.
  logStart_ = callLog().size();
  send(b, R"({"name":"peer_info","version":"1.4.8","platform":"Windows","current_display":"0","resolutions":"[]",
              "displays":"[{\"x\":1920,\"y\":0,\"width\":640,\"height\":360},{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}]"})");
  ASSERT_TRUE(processUntil([&] { return m.pi().displaysCount.value() == 2 && m.rect.has_value(); }));
  EXPECT_EQ(*m.rect, QRectF(1920, 0, kWidth, kHeight));
  EXPECT_DOUBLE_EQ(b.cursorModel().displayOriginX, 1920);
  // The peer's cursor, in desktop coordinates, and its shape (the stand-in's arrow, id "1").
  const QPointF cursorAt(1920 + 300, 160);
  send(b, R"({"name":"cursor_id","id":"1"})");
  send(b, R"({"name":"cursor_position","x":"2220","y":"160"})");
  ASSERT_TRUE(processUntil([&] { return b.cursorModel().x == cursorAt.x() && b.cursorModel().y == cursorAt.y(); }))
      << "the cursor is at " << b.cursorModel().x << "," << b.cursorModel().y;
  drainEvents();
  const QList<QJsonObject> calls = newCalls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const QJsonObject& l) {
    const QJsonObject a = l.value(QStringLiteral("args")).toObject();
    return l.value(QStringLiteral("call")).toString() == QLatin1String("session_set_size") &&
           a.value(QStringLiteral("display")).toInt() == 0 && a.value(QStringLiteral("width")).toInt() == kWidth &&
           a.value(QStringLiteral("height")).toInt() == kHeight;
  }));

  // The stream is stopped so the picture on screen and the frame at hand stay the same.
  b.closed = true;
  ASSERT_TRUE(await(instance_->ffi().bind().sessionClose(b.sessionId)).done);
  drainEvents();
  const QImage frame = *b.imageModel().image();
  view->repaint();
  QTest::qWait(100);
  const QImage shot = picture(window);
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  const QString name =
      QStringLiteral("%1/display_cursor_overlay%2.png").arg(dir, qEnvironmentVariable("KESTRINE_SCREENSHOT_SUFFIX"));
  EXPECT_TRUE(shot.save(name)) << name.toStdString();
  ASSERT_EQ(shot.size(), QSize(560, 420));

  const CanvasModel& canvas = b.canvasModel();
  auto onScreen = [&](QPointF remote) {
    return QPoint(static_cast<int>(canvas.x() + remote.x() * canvas.scale()),
                  static_cast<int>(canvas.y() + remote.y() * canvas.scale() * canvas.yRatio()));
  };
  // Picture away from the cursor is the frame.
  for (const QPoint p : {QPoint(120, 100), QPoint(520, 220), QPoint(360, 300)})
    EXPECT_TRUE(near(shot.pixel(onScreen(p)), frame.pixel(p), 12)) << p.x() << "," << p.y();
  // The arrow's dark body lies just below and right of its tip, at (300, 160) of display 0.
  const QPoint tip = onScreen(cursorAt - QPointF(1920, 0));
  bool dark = false;
  for (int dy = 4; dy <= 12 && !dark; ++dy)
    for (int dx = 0; dx <= 5 && !dark; ++dx) dark = near(shot.pixel(tip + QPoint(dx, dy)), qRgb(0, 0, 0), 40);
  EXPECT_TRUE(dark) << "no arrow below " << tip.x() << "," << tip.y();
  EXPECT_TRUE(near(shot.pixel(tip + QPoint(-6, 4)), frame.pixel(QPoint(300, 160) + QPoint(-7, 5)), 24));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
