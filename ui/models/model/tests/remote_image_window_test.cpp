// The stand-in core's test pattern painted in a window at three scales. Offscreen the picture is
// the widget's own rendering; under Xvfb (QT_QPA_PLATFORM=xcb) it is read back from the screen.
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "models/model/canvas_model.h"
#include "models/model/remote_image_view.h"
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
  static QImage picture(QWidget& window) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
      return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  static bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
  }
};

TEST_F(RemoteImageWindow, PaintsTheTestPatternAtHalfSingleAndDoubleScale) {
  for (const double scale : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(scale);
    FFI& b = bundle();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new RemoteImageView(b, &window);
    layout->addWidget(view);
    const QSize size(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
    window.setFixedSize(size);
    b.canvasModel().update(0, 0, scale);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QSignalSpy frames(&b, &FFI::frameHandled);
    b.start(StartArgs{QStringLiteral("123456789")});
    ASSERT_TRUE(processUntil([&] { return frames.count() >= 2 && b.imageModel().image().has_value(); }));
    const QImage frame = *b.imageModel().image();
    ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
    // Stop the stream so the bars on screen and the frame at hand are the same picture.
    auto closed = await(b.close(false));
    ASSERT_TRUE(closed.done);
    ASSERT_TRUE(b.imageModel().image() == std::nullopt);
    auto shown = await(b.imageModel().update(frame));
    ASSERT_TRUE(shown.done);
    drainEvents();
    // The close and the first-image work placed the canvas; this test places it itself.
    b.canvasModel().update(0, 0, scale);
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

}  // namespace
}  // namespace kestrine::ui::model::testing
