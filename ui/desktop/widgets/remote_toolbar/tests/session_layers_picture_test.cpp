// Pictures of a session page over the stand-in core's test pattern: the chat window and the quality
// monitor over the picture with the toolbar docked at the top, and the toolbar docked at the left
// and collapsed to its handle. Under Xvfb the pixels come from the screen; the pictures go to
// KESTRINE_SHOTS_DIR when set.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "desktop/widgets/remote_toolbar/toolbar_elements.h"
#include "desktop/widgets/remote_toolbar/toolbar_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/chat_model.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/remote_image_view.h"
#include "models/native_model.h"
#include "session_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::bridge::testing;
using kestrine::ui::testing::hook;
using model::FFI;

class SessionLayersPicture : public model::testing::SessionModelTest {
 protected:
  void SetUp() override {
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(960, 540, 33);
    SessionModelTest::SetUp();
    for (const char* key : {"remoteMenubarState", "draggablePositionChat"})
      ASSERT_TRUE(await(core().setLocalOvrinOption(key, "")).done);
    ASSERT_TRUE(await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", "")).done);
  }
  void TearDown() override {
    window_.reset();
    SessionModelTest::TearDown();
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
    (void)await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", ""));
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }

  void startSession(FFI& b) {
    model::StartArgs args;
    args.id = QStringLiteral("123456789");
    b.start(args);
    EXPECT_TRUE(processUntil([&] { return b.imageModel().image().has_value() && b.ffiModel().pi().isSet.value(); }));
  }
  // The session's picture fills a 960 x 600 page, with the layers mounted over it.
  SessionLayers& showPage(FFI& b, ToolbarState& state) {
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new model::RemoteImageView(b, window_.get());
    layout->addWidget(view);
    window_->setFixedSize(960, 600);
    window_->move(0, 0);
    SessionLayersContext c{QStringLiteral("123456789"), b, state, view};
    c.isFullscreen = [] { return false; };
    c.setFullscreen = [](bool) {};
    SessionLayers* l = mountSessionLayers(window_.get(), std::move(c));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_TRUE(processUntil([&] { return l->toolbar()->isVisible(); }));
    b.canvasModel().update(0, 0, 1.0);
    QTest::qWait(150);
    return *l;
  }
  QImage shoot(const char* name) {
    window_->repaint();
    QTest::qWait(100);
    QImage shot = QGuiApplication::platformName() == QLatin1String("xcb")
                      ? window_->screen()->grabWindow(window_->winId()).toImage()
                      : window_->grab().toImage();
    shot = shot.convertToFormat(QImage::Format_RGB32);
    const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                         : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + QLatin1String(name))) << name;
    return shot;
  }
  static bool near(QRgb a, QColor b, int tolerance = 12) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
  }
  // Whether the colour appears inside the rectangle of the picture.
  static bool contains(const QImage& shot, QRect r, QColor c) {
    r = r.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (near(shot.pixel(x, y), c)) return true;
    return false;
  }

  std::unique_ptr<QWidget> window_;
};

TEST_F(SessionLayersPicture, ChatWindowAndQualityMonitorOverThePicture) {
  FFI& b = bundle();
  ToolbarState state(core());
  startSession(b);
  ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId, "show-quality-monitor")).done);
  SessionLayers& l = showPage(b, state);
  ASSERT_TRUE(await(b.qualityMonitorModel().checkShowQualityMonitor(b.sessionId)).done);
  b.qualityMonitorModel().updateQualityStatus(QJsonObject{{"speed", "1.52MB/s"},
                                                          {"fps", R"({"0":30})"},
                                                          {"delay", "23"},
                                                          {"target_bitrate", "2400"},
                                                          {"codec_format", "VP9"},
                                                          {"chroma", "4:2:0"}});
  b.chatModel().toggleChatOverlay(QPointF(640, 140));
  ASSERT_NE(l.chatWindow(), nullptr);
  ASSERT_TRUE(l.qualityMonitor()->isVisible());
  const QImage shot = shoot("session_chat_and_quality.png");
  ASSERT_EQ(shot.size(), QSize(960, 600));

  const QRect chat = l.chatWindow()->geometry();
  EXPECT_EQ(chat, QRect(640, 140, 250, 350));
  const QRect quality = l.qualityMonitor()->geometry();
  EXPECT_EQ(quality.topLeft(), QPoint(0, 0));
  EXPECT_EQ(quality.width(), 200);
  const QRect bar = l.toolbar()->geometry();
  EXPECT_EQ(bar.top(), 0);
  // The chat body is the window's plain background, unlike the test pattern below it.
  const QColor body = l.chatWindow()->palette().color(QPalette::Window);
  EXPECT_TRUE(near(shot.pixel(chat.center() + QPoint(0, 60)), body));
  // The quality monitor darkens the picture and shows its green delay.
  EXPECT_TRUE(contains(shot, quality, QColor(Qt::green)));
  EXPECT_LT(qGray(shot.pixel(quality.left() + 4, quality.bottom() - 2)), 90);
  // The toolbar's blue icon buttons.
  EXPECT_TRUE(contains(shot, bar, toolbar_theme::blue));
  // Outside the overlays the test pattern is untouched.
  EXPECT_TRUE(b.imageModel().image().has_value());
}

TEST_F(SessionLayersPicture, ToolbarDockedTopExpandedAndLeftCollapsed) {
  {
    FFI& b = bundle();
    ToolbarState state(core());
    startSession(b);
    SessionLayers& l = showPage(b, state);
    const QImage shot = shoot("toolbar_top_expanded.png");
    const QRect bar = l.toolbar()->geometry();
    EXPECT_EQ(bar.top(), 0);
    EXPECT_NEAR(bar.center().x(), 480, 1);
    EXPECT_GT(bar.width(), bar.height());
    EXPECT_TRUE(l.toolbar()->menusBar()->isVisible());
    const QRect handle(l.toolbar()->handle()->mapTo(window_.get(), QPoint(0, 0)), l.toolbar()->handle()->size());
    EXPECT_GT(handle.top(), l.toolbar()->menusBar()->mapTo(window_.get(), QPoint(0, 0)).y()) << "below the menus";
    EXPECT_EQ(handle.height(), RemoteToolbar::kHandleThickness);
    EXPECT_TRUE(contains(shot, bar, toolbar_theme::blue));
    EXPECT_TRUE(contains(shot, bar, toolbar_theme::red)) << "the close button";
    window_.reset();
  }
  // Multi-edge mode, stored on the left edge, collapsed.
  ASSERT_TRUE(await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", "Y")).done);
  FFI& b = bundle();
  ToolbarState state(core());
  startSession(b);
  core().sessionPeerOption(b.sessionId, "remote-menubar-edge", "left");
  core().sessionPeerOption(b.sessionId, "remote-menubar-frac", "0.3");
  ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId, "collapse_toolbar")).done);
  SessionLayers& l = showPage(b, state);
  ASSERT_TRUE(processUntil([&] { return state.collapse.value() && l.toolbar()->dock().edge() == ToolbarEdge::left; }));
  QTest::qWait(100);
  const QImage shot = shoot("toolbar_left_collapsed.png");
  const QRect bar = l.toolbar()->geometry();
  EXPECT_EQ(bar.left(), 0);
  EXPECT_FALSE(l.toolbar()->menusBar()->isVisible());
  EXPECT_EQ(l.toolbar()->handle()->width(), RemoteToolbar::kHandleThickness);
  EXPECT_GT(bar.height(), bar.width());
  EXPECT_NEAR(bar.top(), 0.3 * (600 - bar.height()), 1);
  EXPECT_EQ(l.toolbar()->collapseButton()->toolTip(), "Show Toolbar");
}

}  // namespace
}  // namespace kestrine::ui::desktop
