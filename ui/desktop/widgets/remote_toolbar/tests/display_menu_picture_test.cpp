// Pictures of the open display menu over a session of the stand-in core: a peer with two
// privacy-mode implementations, and the custom view style with its scale row at 325 %. The menus
// are windows of their own, so the pixels come from the whole screen under Xvfb.
#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>

#include "models/shared_state.h"
#include "common/widgets/custom_scale_base.h"
#include "desktop/widgets/remote_toolbar/display_settings_menu.h"
#include "session_picture_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::bridge::testing;
using model::FFI;

class DisplayMenuPicture : public testing::SessionPictureTest {
 protected:
  void SetUp() override {
    // Menus are windows of their own: only a real X server pictures them with the page.
    if (!underX()) GTEST_SKIP() << "needs an X server";
    SessionPictureTest::SetUp();
  }
  void TearDown() override {
    if (instance_) removeSharedStates(states(), kPicturePeer);
    SessionPictureTest::TearDown();
  }

  FFI& startSession() {
    initSharedStates(states(), kPicturePeer);
    return SessionPictureTest::startSession();
  }
  DisplaySettingsMenu* showMenuPage(FFI& b, ToolbarState& state) {
    showPage(b, state);
    return window_->findChild<DisplaySettingsMenu*>();
  }
  // Opens the menu and waits for the session's answers to be drawn.
  void open(DisplaySettingsMenu& menu) {
    QSignalSpy refreshed(&menu, &DisplaySettingsMenu::refreshed);
    menu.openMenu();
    ASSERT_TRUE(processUntil([&] { return refreshed.count() > 0; }));
    QTest::qWait(300);
  }
  static QStringList texts(const QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
  }
  static QAction* action(const QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  // Distinct colours in a rectangle: a drawn menu has text and frames, a blank one a single fill.
  static int colours(const QImage& shot, QRect r) {
    QSet<QRgb> seen;
    r = r.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); y += 2)
      for (int x = r.left(); x <= r.right(); x += 2) seen.insert(shot.pixel(x, y));
    return int(seen.size());
  }
};

TEST_F(DisplayMenuPicture, PeerWithTwoPrivacyImplementations) {
  FFI& b = startSession();
  ToolbarState state(core());
  model::PeerInfo& pi = b.ffiModel().pi();
  pi.features.privacyMode = true;
  pi.platform = QStringLiteral("Windows");
  pi.version = QStringLiteral("1.4.8");
  pi.platformAdditions[QStringLiteral("supported_privacy_mode_impl")] =
      QJsonArray{QJsonArray{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"},
                 QJsonArray{"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"}};
  DisplaySettingsMenu* menu = showMenuPage(b, state);
  ASSERT_NE(menu, nullptr);
  b.canvasModel().imageOverflow.set(false);  // the picture fits: the scroll styles are disabled
  open(*menu);
  QMenu& m = *menu->menu();
  ASSERT_TRUE(m.isVisible());
  const QStringList t = texts(m);
  EXPECT_TRUE(t.contains(QStringLiteral("Scale adaptive"))) << t.join('|').toStdString();
  // Scroll styles only matter while the picture is larger than the view.
  ASSERT_NE(action(m, QStringLiteral("Scroll automatically")), nullptr);
  EXPECT_EQ(action(m, QStringLiteral("Scroll automatically"))->isEnabled(), b.canvasModel().imageOverflow.value());
  QAction* privacy = action(m, QStringLiteral("Privacy mode"));
  ASSERT_NE(privacy, nullptr) << t.join('|').toStdString();
  ASSERT_NE(privacy->menu(), nullptr);
  EXPECT_EQ(t.value(t.indexOf(QStringLiteral("Privacy mode")) - 1), QStringLiteral("--"));
  EXPECT_EQ(privacy->menu()->actions().size(), 2);
  // Show the submenu beside its entry.
  m.setActiveAction(privacy);
  privacy->menu()->popup(m.mapToGlobal(m.actionGeometry(privacy).topRight()));
  ASSERT_TRUE(processUntil([&] { return privacy->menu()->isVisible(); }));
  const QRect area = m.geometry().united(privacy->menu()->geometry()).adjusted(-10, -10, 10, 10);
  const QImage shot = shootArea("display_menu_two_privacy_impls.png", area, &m);
  EXPECT_GT(colours(shot, QRect(QPoint(10, 10), m.size())), 8);
  EXPECT_GT(colours(shot, QRect(privacy->menu()->geometry().topLeft() - area.topLeft(), privacy->menu()->size())), 8);
  // The disabled scroll styles' text is grey, the view styles' dark.
  ASSERT_FALSE(action(m, QStringLiteral("Scroll automatically"))->isEnabled());
  const auto darkestIn = [&](QAction* a) {
    const QRect r = m.actionGeometry(a).translated(m.geometry().topLeft() - area.topLeft());
    int least = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) least = std::min(least, qGray(shot.pixel(x, y)));
    return least;
  };
  const int enabledText = darkestIn(action(m, QStringLiteral("Scale adaptive")));
  for (const char* label : {"Scroll automatically", "Scroll bars", "Scroll at the edges"}) {
    EXPECT_GT(darkestIn(action(m, QString::fromLatin1(label))), enabledText + 60) << label << " is not greyed";
  }
}

TEST_F(DisplayMenuPicture, CustomStyleWithTheScaleAt325) {
  FFI& b = startSession();
  ToolbarState state(core());
  ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QStringLiteral("custom"))).done);
  ASSERT_TRUE(await(core().sessionSetOvrinOption(b.sessionId, "custom_scale_percent", "325")).done);
  DisplaySettingsMenu* menu = showMenuPage(b, state);
  ASSERT_NE(menu, nullptr);
  open(*menu);
  QMenu& m = *menu->menu();
  auto* controls = m.findChild<CustomScaleControls*>();
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->scaleValue(), 325);
  EXPECT_EQ(controls->slider()->valueText(), QStringLiteral("325%"));
  EXPECT_DOUBLE_EQ(controls->slider()->position(), 0.5);
  ASSERT_TRUE(controls->isVisible());
  const QRect area = m.geometry().adjusted(-10, -10, 10, 10);
  const QImage shot = shootArea("display_menu_custom_scale_325.png", area, &m);
  // The thumb sits in the middle of the slider, filled with the accent colour.
  const QRect slider(controls->slider()->mapTo(&m, QPoint(0, 0)) + QPoint(10, 10), controls->slider()->size());
  const QPoint thumb(slider.left() + 26 + (slider.width() - 52) / 2, slider.center().y());
  const QRgb px = shot.pixel(thumb + QPoint(-20, 0));
  EXPECT_LT(qRed(px), 80) << std::hex << px;
  EXPECT_GT(qBlue(px), 200) << std::hex << px;
  EXPECT_GT(colours(shot, QRect(QPoint(10, 10), m.size())), 8);
  // The widest value still fits the thumb.
  controls->nudgeScale(1000);
  EXPECT_EQ(controls->slider()->valueText(), QStringLiteral("1000%"));
  QFont f = controls->slider()->font();
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  EXPECT_LE(QFontMetrics(f).horizontalAdvance(QStringLiteral("1000%")), 48);
}

}  // namespace
}  // namespace kestrine::ui::desktop
