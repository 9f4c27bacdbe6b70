// The stand-in core's test pattern painted in a window at three scales. Offscreen the picture is
// the widget's own rendering; under Xvfb (QT_QPA_PLATFORM=xcb) it is read back from the screen.
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

class RemoteImageWindow : public SessionModelTest {
 protected:
  void SetUp() override {
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(kWidth, kHeight, 33);
    SessionModelTest::SetUp();
  }
  void TearDown() override {
    SessionModelTest::TearDown();
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
  }

  // The window's pixels as they reached the screen (or the widget's rendering offscreen).
  // A window at the screen's corner filled by the bundle's image view.
  static RemoteImageView* showView(QWidget& window, FFI& b, QSize size) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new RemoteImageView(b, &window);
    layout->addWidget(view);
    window.setFixedSize(size);
    window.move(0, 0);
    window.show();
    return view;
  }
  // Starts the session, takes its second frame and stops the stream, so the picture on screen and
  // the frame at hand stay the same; the frame is the bundle's image again afterwards.
  QImage frozenFrame(FFI& b) {
    QSignalSpy frames(&b, &FFI::frameHandled);
    StartArgs args;
    args.id = QStringLiteral("123456789");
    b.start(args);
    EXPECT_TRUE(processUntil([&] { return frames.count() >= 2 && b.imageModel().image().has_value(); }));
    if (!b.imageModel().image()) return {};
    const QImage frame = *b.imageModel().image();
    EXPECT_TRUE(await(b.close(false)).done);
    EXPECT_TRUE(b.imageModel().image() == std::nullopt);
    EXPECT_TRUE(await(b.imageModel().update(frame)).done);
    drainEvents();
    return frame;
  }
};

TEST_F(RemoteImageWindow, PaintsTheTestPatternAtHalfSingleAndDoubleScale) {
  for (const double scale : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(scale);
    FFI& b = bundle();
    QWidget window;
    const QSize size(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
    RemoteImageView* view = showView(window, b, size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage frame = frozenFrame(b);
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
    // The window is the display at that scale: a custom scale of that percent fills it from its corner.
    placeCanvas(b, std::nullopt, static_cast<int>(scale * 100));
    ASSERT_EQ(b.canvasModel().scale(), scale);
    ASSERT_EQ(QPointF(b.canvasModel().x(), b.canvasModel().y()), QPointF(0, 0));
    view->repaint();
    QTest::qWait(100);

    const QImage shot = picture(window);
    const QString name = QStringLiteral("%1/remote_image_scale_%2%3.png")
                             .arg(QStringLiteral(KESTRINE_SCREENSHOT_DIR))
                             .arg(QString::number(scale).replace(QLatin1Char('.'), QLatin1Char('_')))
                             .arg(qEnvironmentVariable("KESTRINE_SCREENSHOT_SUFFIX"));
    EXPECT_TRUE(shot.save(name)) << name.toStdString();
    ASSERT_EQ(shot.size(), size);

    // The centre of each colour bar and points along the grey ramp land where the scale puts them.
    QSet<QRgb> colours;
    for (int bar = 0; bar < 8; ++bar) {
      const QPoint at((bar * 2 + 1) * kWidth / 16, 150);
      const QRgb expected = frame.pixel(at);
      const QRgb seen = shot.pixel(QPoint(static_cast<int>(at.x() * scale), static_cast<int>(at.y() * scale)));
      EXPECT_TRUE(near(seen, expected, 6)) << "bar " << bar << ": " << std::hex << seen << " vs " << expected;
      colours.insert(seen);
    }
    EXPECT_EQ(colours.size(), 8);
    for (const int x : {40, 320, 600}) {
      const QPoint at(x, 300);
      const QRgb seen = shot.pixel(QPoint(static_cast<int>(at.x() * scale), static_cast<int>(at.y() * scale)));
      EXPECT_TRUE(near(seen, frame.pixel(at), 12)) << "ramp at " << x;
    }
    b.closed = true;
    // The core session of this round ends here; the next round starts its own.
    auto ended = await(instance_->ffi().bind().sessionClose(b.sessionId));
    ASSERT_TRUE(ended.done);
  }
}

// One frame of the stand-in in a 560 x 420 window in three view styles, with the remote cursor at
// remote (300, 160) drawn over it. Pictures go to KESTRINE_SHOTS_DIR when set.
TEST_F(RemoteImageWindow, ViewStylesPlaceTheFrameAndTheCursorFollowsIt) {
  struct Row {
    const char* style;
    double scale;  // horizontal, logical pixels per remote pixel
    double yScale;
    QPointF at;  // the image's top-left in the window
  } rows[] = {
      {"original", 1, 1, {-40, 30}},                       // larger than the window: centred, clipped
      {"adaptive", 0.875, 0.875, {0, 52.5}},               // fits the width, bands above and below
      {"stretch", 0.875, 420.0 / 360, {0, 0}},             // fills the window
  };
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  const QPointF cursorAt(300, 160);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.style);
    FFI& b = bundle();
    QWidget window;
    RemoteImageView* view = showView(window, b, QSize(560, 420));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (window.devicePixelRatioF() != 1.0) GTEST_SKIP() << "the table is for device pixel ratio 1";
    const QImage frame = frozenFrame(b);
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
    b.ffiModel().rect = QRectF(0, 0, kWidth, kHeight);
    ASSERT_TRUE(await(instance_->ffi().bind().sessionSetViewStyle(b.sessionId, QString::fromLatin1(r.style))).done);
    ASSERT_TRUE(await(b.canvasModel().updateViewStyle(false)).done);
    EXPECT_DOUBLE_EQ(b.canvasModel().scale(), r.scale);
    EXPECT_DOUBLE_EQ(b.canvasModel().scale() * b.canvasModel().yRatio(), r.yScale);
    EXPECT_EQ(QPointF(b.canvasModel().x(), b.canvasModel().y()), r.at);
    b.cursorModel().updateDisplayOrigin(0, 0, false);
    b.cursorModel().x = cursorAt.x();
    b.cursorModel().y = cursorAt.y();
    view->viewport()->setCursorOverlayVisible(true);
    view->repaint();
    QTest::qWait(100);

    const QImage shot = picture(window);
    const QString name = QStringLiteral("%1/view_style_%2%3.png")
                             .arg(dir, QString::fromLatin1(r.style), qEnvironmentVariable("KESTRINE_SCREENSHOT_SUFFIX"));
    EXPECT_TRUE(shot.save(name)) << name.toStdString();
    ASSERT_EQ(shot.size(), QSize(560, 420));

    auto onScreen = [&](QPointF remote) {
      return QPoint(static_cast<int>(r.at.x() + remote.x() * r.scale), static_cast<int>(r.at.y() + remote.y() * r.yScale));
    };
    // Bar centres and ramp points, away from the cursor, land where the style puts them.
    for (const QPoint p : {QPoint(120, 100), QPoint(200, 200), QPoint(440, 60), QPoint(520, 220), QPoint(360, 300)}) {
      const QPoint seen = onScreen(p);
      if (!shot.rect().contains(seen)) continue;
      EXPECT_TRUE(near(shot.pixel(seen), frame.pixel(p), 12))
          << p.x() << "," << p.y() << " seen at " << seen.x() << "," << seen.y() << ": " << std::hex
          << shot.pixel(seen) << " vs " << frame.pixel(p);
    }
    // Outside the image the window is black, also on a row the image covers only in half (over
    // the dark label of the frame there: no old pixels show through).
    if (r.at.y() > 2) {
      EXPECT_TRUE(near(shot.pixel(280, 1), qRgb(0, 0, 0), 6));
    }
    if (r.at.y() != std::floor(r.at.y())) {
      EXPECT_TRUE(near(shot.pixel(100, static_cast<int>(r.at.y())), qRgb(0, 0, 0), 45));
    }
    // The arrow's tip is the cursor's point; its dark body lies just below and to the right, the
    // picture just left of the tip.
    const QPoint tip = onScreen(cursorAt);
    // The painter truncates the arrow's position to whole pixels: look in a small box.
    bool dark = false;
    for (int dy = 5; dy <= 10 && !dark; ++dy)
      for (int dx = 0; dx <= 4 && !dark; ++dx) dark = near(shot.pixel(tip + QPoint(dx, dy)), qRgb(0, 0, 0), 40);
    EXPECT_TRUE(dark) << "no arrow below " << tip.x() << "," << tip.y();
    EXPECT_TRUE(near(shot.pixel(tip + QPoint(-6, 4)), frame.pixel(cursorAt.toPoint()), 12));

    b.closed = true;
    ASSERT_TRUE(await(instance_->ffi().bind().sessionClose(b.sessionId)).done);
  }
}

TEST_F(RemoteImageWindow, ClicksOnTheImageReachThePeerAtRemotePoints) {
  FFI& b = bundle();
  QWidget window;
  RemoteImageView* view = showView(window, b, QSize(560, 420));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  if (window.devicePixelRatioF() != 1.0) GTEST_SKIP() << "the points are for device pixel ratio 1";
  ASSERT_EQ(frozenFrame(b).size(), QSize(kWidth, kHeight));
  b.ffiModel().rect = QRectF(0, 0, kWidth, kHeight);
  ASSERT_TRUE(await(instance_->ffi().bind().sessionSetViewStyle(b.sessionId, QStringLiteral("adaptive"))).done);
  ASSERT_TRUE(await(b.canvasModel().updateViewStyle(false)).done);
  ASSERT_EQ(QPointF(b.canvasModel().x(), b.canvasModel().y()), QPointF(0, 52.5));  // scale 0.875
  b.cursorModel().lastPeerMoveTimeMs = 0;  // the local pointer has control
  const qsizetype from = callLog().size();

  b.inputModel().enterOrLeave(true);  // as the page does when the pointer enters the image
  // The pointer moves to each point and clicks there.
  const std::pair<QPoint, Qt::MouseButton> clicks[] = {
      {{100, 140}, Qt::LeftButton}, {{350, 366}, Qt::RightButton}, {{200, 20}, Qt::LeftButton}};  // last: above the image
  for (const auto& click : clicks) {
    // Plain variables: clang 14 cannot capture a structured binding in a lambda.
    const QPoint at = click.first;
    const Qt::MouseButton button = click.second;
    QTest::mouseMove(view->viewport(), at);
    // An X server reports the move on its own time: the click waits for it.
    EXPECT_TRUE(processUntil([&] { return b.inputModel().lastMousePos == QPointF(at); }));
    QTest::mouseClick(view->viewport(), button, {}, at);
  }
  processUntil([] { return bridge::ReplyPortTable::global().openPorts() == 0; });
  QStringList sent;
  for (const QJsonObject& l : callLog(from))
    if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_mouse")) {
      const QString msg = l.value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString();
      // A window system may add a move to the pressed point of its own before the press.
      if (sent.isEmpty() || sent.last() != msg) sent << msg;
    }
  EXPECT_EQ(sent.join(QLatin1Char('\n')).toStdString(), QStringList({
                      R"({"buttons":"","type":"","x":"114","y":"100"})",
                      R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                      R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                      R"({"buttons":"","type":"","x":"400","y":"358"})",
                      R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                      R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                      // outside the display only the left release goes out
                      R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                  }).join(QLatin1Char('\n')).toStdString());

  b.closed = true;
  ASSERT_TRUE(await(instance_->ffi().bind().sessionClose(b.sessionId)).done);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
