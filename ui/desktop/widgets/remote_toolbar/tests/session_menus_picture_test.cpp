// A picture of the session toolbar's control menu open over the stand-in core's test pattern, with
// the keys of a bound shortcut after their entry.
#include "common/widgets/toolbar/control_menu.h"
#include "common/widgets/toolbar/keyboard_menu.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "models/model/shortcut_model.h"
#include "session_picture_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::bridge::testing;
using model::FFI;

class SessionMenusPicture : public testing::SessionPictureTest {
 protected:
  void TearDown() override {
    if (instance_) (void)await(core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), QString()));
    SessionPictureTest::TearDown();
  }
};

TEST_F(SessionMenusPicture, ControlMenuOpenWithAShortcut) {
  ASSERT_TRUE(await(core().mainSetLocalOption(
                        QStringLiteral("keyboard-shortcuts"),
                        QStringLiteral(R"({"enabled":true,"bindings":[{"action":"insert_lock","mods":["primary","alt"],"key":"l"}]})")))
                  .done);
  ToolbarState state(core());
  FFI& b = startSession();
  b.ffiModel().pi().platform = QStringLiteral("Linux");
  SessionLayers& l = showPage(b, state, [&b](SessionLayersContext& c) {
    c.menus.control = [&b](QWidget* parent) { return toolbar::makeControlMenu(b, kPicturePeer, parent); };
    c.menus.keyboard = [&b](QWidget* parent) -> QWidget* { return new toolbar::KeyboardMenu(b, kPicturePeer, {}, parent); };
  });

  IconSubmenuButton* control = nullptr;
  for (IconSubmenuButton* button : l.toolbar()->findChildren<IconSubmenuButton*>())
    if (button->look().tooltip == QLatin1String("Control Actions")) control = button;
  ASSERT_NE(control, nullptr);
  control->openMenu();
  QMenu* menu = control->menu();
  ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }));
  QTest::qWait(200);

  QString lockText;
  for (QAction* a : menu->actions())
    if (a->text().startsWith(QLatin1String("Insert Lock"))) lockText = a->text();
  const std::optional<QString> keys = model::ShortcutDisplay::formatFor(core(), QStringLiteral("insert_lock"));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(lockText, QStringLiteral("Insert Lock\t") + *keys);

  QRect inShot;
  const QImage shot = shootWithPopup("control_menu_open.png", menu, &inShot);

  // The menu lies inside the picture below the toolbar, drawn with dark text on a light ground.
  ASSERT_TRUE(shot.rect().contains(inShot)) << "the menu is not clipped";
  int dark = 0, light = 0;
  for (int y = inShot.top(); y <= inShot.bottom(); ++y)
    for (int x = inShot.left(); x <= inShot.right(); ++x) (qGray(shot.pixel(x, y)) < 100 ? dark : light)++;
  EXPECT_GT(dark, 200) << "text is drawn";
  EXPECT_GT(light, dark) << "on a light ground";
  EXPECT_GT(menu->geometry().top(), l.toolbar()->mapToGlobal(QPoint(0, 0)).y());
  menu->close();
}

}  // namespace
}  // namespace kestrine::ui::desktop
