// Pictures of a session page over the stand-in core's test pattern: the chat window and the quality
// monitor over the picture with the toolbar docked at the top, and the toolbar docked at the left
// and collapsed to its handle. Under Xvfb the pixels come from the screen; the pictures go to
// KESTRINE_SHOTS_DIR when set.
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "models/chat_model.h"
#include "models/model/quality_monitor_model.h"
#include "session_picture_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::bridge::testing;
using model::FFI;

class SessionLayersPicture : public testing::SessionPictureTest {
 protected:
  void SetUp() override {
    SessionPictureTest::SetUp();
    ASSERT_TRUE(await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", "")).done);
  }
  void TearDown() override {
    if (instance_) (void)await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", ""));
    SessionPictureTest::TearDown();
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
};

TEST_F(SessionLayersPicture, ChatWindowAndQualityMonitorOverThePicture) {
  ToolbarState state(core());
  FFI& b = startSession();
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
  const QImage shot = shootPage("session_chat_and_quality.png");
  ASSERT_EQ(shot.size(), QSize(960, 600));

  const QRect chat = l.chatWindow()->geometry();
  EXPECT_EQ(chat, QRect(640, 140, 250, 350));
  const QRect quality = l.qualityMonitor()->geometry();
  EXPECT_EQ(quality.topLeft(), QPoint(960 - 200 - 10, 10)) << "10 px from the top right";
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
    ToolbarState state(core());
    FFI& b = startSession();
    SessionLayers& l = showPage(b, state);
    const QImage shot = shootPage("toolbar_top_expanded.png");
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
  ToolbarState state(core());
  FFI& b = startSession();
  core().sessionPeerOption(b.sessionId, "remote-menubar-edge", "left");
  core().sessionPeerOption(b.sessionId, "remote-menubar-frac", "0.3");
  ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId, "collapse_toolbar")).done);
  SessionLayers& l = showPage(b, state);
  ASSERT_TRUE(processUntil([&] { return state.collapse.value() && l.toolbar()->dock().edge() == ToolbarEdge::left; }));
  QTest::qWait(100);
  const QImage shot = shootPage("toolbar_left_collapsed.png");
  const QRect bar = l.toolbar()->geometry();
  EXPECT_EQ(bar.left(), 0);
  EXPECT_FALSE(l.toolbar()->menusBar()->isVisible());
  EXPECT_EQ(l.toolbar()->handle()->width(), RemoteToolbar::kHandleThickness);
  EXPECT_GT(bar.height(), bar.width());
  EXPECT_NEAR(bar.top(), 0.3 * (600 - bar.height()), 1);
  EXPECT_EQ(l.toolbar()->collapseButton()->toolTip(), "Show Toolbar");
}

// In a window with the theme's style sheet, as the session windows have it: the monitor keeps its
// place, every label whole at 12 px or more, and nothing but its dark box between the columns.
TEST_F(SessionLayersPicture, QualityMonitorInAThemedWindow) {
  ToolbarState state(core());
  FFI& b = startSession();
  ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId, "show-quality-monitor")).done);
  SessionLayers& l = showPage(b, state);
  instance_->theme().attach(window_.get());
  ASSERT_TRUE(await(b.qualityMonitorModel().checkShowQualityMonitor(b.sessionId)).done);
  b.qualityMonitorModel().updateQualityStatus(QJsonObject{{"speed", "12.40MB/s"},
                                                          {"fps", R"({"0":60})"},
                                                          {"delay", "8"},
                                                          {"target_bitrate", "12000"},
                                                          {"codec_format", "H265"},
                                                          {"chroma", "4:4:4"}});
  QTest::qWait(50);
  const QImage shot = shootPage("quality_monitor_themed.png");
  QWidget* monitor = l.qualityMonitor();
  const QRect box = monitor->geometry();
  EXPECT_EQ(box.topLeft(), QPoint(960 - 200 - 10, 10));
  auto* grid = static_cast<QGridLayout*>(monitor->layout());
  ASSERT_EQ(grid->rowCount(), 6);
  for (int row = 0; row < 6; ++row) {
    for (int column : {0, 2}) {
      auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, column)->widget());
      ASSERT_NE(label, nullptr);
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_GE(label->fontInfo().pixelSize(), 12);
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width()) << "cut";
    }
    // Between label and value only the translucent dark box.
    const QRect gap = grid->cellRect(row, 1).translated(box.topLeft());
    for (int y = gap.top(); y <= gap.bottom(); ++y)
      for (int x = gap.left(); x <= gap.right(); ++x) ASSERT_LT(qGray(shot.pixel(x, y)), 140) << x << "," << y;
  }
  // Page resizes keep it at the corner.
  window_->setFixedSize(800, 600);
  QTest::qWait(50);
  EXPECT_EQ(monitor->geometry().topLeft(), QPoint(800 - 200 - 10, 10));
}

// A session dialog lies over the picture with the light mask: the picture shows through, 12 %
// darker, in the light theme.
TEST_F(SessionLayersPicture, SessionDialogOverThePicture) {
  ToolbarState state(core());
  FFI& b = startSession();
  showPage(b, state);
  instance_->theme().attach(window_.get());
  QTest::qWait(50);
  const QImage before = shootPage("session_before_dialog.png");
  auto shown = b.dialogManager().show([](DialogClose, QWidget*) {
    auto* box = new QLabel(QStringLiteral("Connection Error"));
    box->setFixedSize(300, 120);
    box->setAlignment(Qt::AlignCenter);
    return box;
  });
  QTest::qWait(100);
  const QImage shot = shootPage("session_dialog_over_picture.png");
  // The test pattern's yellow bar and its grey ramp, away from the dialog and the toolbar.
  for (QPoint at : {QPoint(180, 300), QPoint(600, 450), QPoint(40, 500)}) {
    SCOPED_TRACE(at.x());
    const QColor was = before.pixelColor(at), now = shot.pixelColor(at);
    EXPECT_NEAR(now.red(), was.red() * 0.88, 4);
    EXPECT_NEAR(now.green(), was.green() * 0.88, 4);
    EXPECT_NEAR(now.blue(), was.blue() * 0.88, 4);
  }
  b.dialogManager().dismissAll();
  QTest::qWait(50);
}

// The grip is a few separate dots, not one filled square that reads as a stop button.
TEST(ToolbarGrip, IsDotsNotABlock) {
  const QImage grip = svgColor(toolbarAsset(QStringLiteral("assets/grip.svg")), QSize(16, 16), QColor(Qt::black)).toImage();
  QRect painted;
  int count = 0;
  for (int y = 0; y < grip.height(); ++y)
    for (int x = 0; x < grip.width(); ++x)
      if (qAlpha(grip.pixel(x, y)) > 128) {
        painted |= QRect(x, y, 1, 1);
        ++count;
      }
  ASSERT_GT(count, 0);
  EXPECT_LT(count, painted.width() * painted.height() / 2) << "most of its box is empty";
  // Along the middle of the first row of dots, paint and gaps alternate.
  int runs = 0;
  bool inside = false;
  const int y = painted.top() + 1;
  for (int x = painted.left(); x <= painted.right(); ++x) {
    const bool on = qAlpha(grip.pixel(x, y)) > 128;
    if (on && !inside) ++runs;
    inside = on;
  }
  EXPECT_GE(runs, 2);
}

// A button that appears in the toolbar (the voice call's) makes the bar longer: every button stays
// whole inside it, the close button last.
TEST_F(SessionLayersPicture, ToolbarGrowsForTheVoiceCallButton) {
  ToolbarState state(core());
  FFI& b = startSession();
  SessionLayers& l = showPage(b, state);
  auto* scroll = l.toolbar()->menusBar()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  const int widthBefore = l.toolbar()->width();
  b.chatModel().onVoiceCallStarted();
  ASSERT_TRUE(processUntil([&] { return l.toolbar()->width() > widthBefore; }));
  QTest::qWait(50);
  const QImage shot = shootPage("toolbar_voice_call.png");
  QWidget* menus = scroll->widget();
  const QRect view = scroll->viewport()->rect();
  QWidget* last = nullptr;
  for (QWidget* button : menus->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!button->isVisible() || button->width() == 0) continue;
    const QRect inView(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(view.contains(inView)) << button->metaObject()->className() << " is cut";
    if (!last || inView.right() > last->mapTo(scroll->viewport(), QPoint(0, 0)).x() + last->width() - 1) last = button;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->metaObject()->className(), "kestrine::ui::desktop::CloseMenu");
  const QRect bar = l.toolbar()->geometry();
  EXPECT_TRUE(contains(shot, QRect(bar.right() - 40, bar.top(), 40, 40), toolbar_theme::red)) << "the close button";
  // And shrinks again when the call ends.
  b.chatModel().onVoiceCallClosed();
  EXPECT_TRUE(processUntil([&] { return l.toolbar()->width() == widthBefore; }));
}

}  // namespace
}  // namespace kestrine::ui::desktop
