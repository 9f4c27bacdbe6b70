// A picture of the session toolbar's control menu open over the stand-in core's test pattern, with
// the keys of a bound shortcut after their entry. Under Xvfb the pixels come from the screen; the
// picture goes to KESTRINE_SHOTS_DIR when set.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "common/widgets/toolbar/control_menu.h"
#include "common/widgets/toolbar/keyboard_menu.h"
#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "desktop/widgets/remote_toolbar/toolbar_elements.h"
#include "desktop/widgets/remote_toolbar/toolbar_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/remote_image_view.h"
#include "models/model/shortcut_model.h"
#include "models/native_model.h"
#include "session_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::bridge::testing;
using kestrine::ui::testing::hook;
using model::FFI;

const QString kPeer = QStringLiteral("123456789");

class SessionMenusPicture : public model::testing::SessionModelTest {
 protected:
  void SetUp() override {
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(960, 540, 33);
    SessionModelTest::SetUp();
    for (const char* key : {"remoteMenubarState", "draggablePositionChat"})
      ASSERT_TRUE(await(core().setLocalOvrinOption(key, "")).done);
  }
  void TearDown() override {
    window_.reset();
    (void)await(core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), QString()));
    SessionModelTest::TearDown();
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }

  std::unique_ptr<QWidget> window_;
};

TEST_F(SessionMenusPicture, ControlMenuOpenWithAShortcut) {
  ASSERT_TRUE(await(core().mainSetLocalOption(
                        QStringLiteral("keyboard-shortcuts"),
                        QStringLiteral(R"({"enabled":true,"bindings":[{"action":"insert_lock","mods":["primary","alt"],"key":"l"}]})")))
                  .done);
  FFI& b = bundle();
  ToolbarState state(core());
  model::StartArgs args;
  args.id = kPeer;
  b.start(args);
  ASSERT_TRUE(processUntil([&] { return b.imageModel().image().has_value() && b.ffiModel().pi().isSet.value(); }));
  b.ffiModel().pi().platform = QStringLiteral("Linux");

  window_ = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new model::RemoteImageView(b, window_.get());
  layout->addWidget(view);
  window_->setFixedSize(960, 600);
  window_->move(0, 0);
  SessionLayersContext c{kPeer, b, state, view};
  c.isFullscreen = [] { return false; };
  c.setFullscreen = [](bool) {};
  c.menus.control = [&b](QWidget* parent) { return toolbar::makeControlMenu(b, kPeer, parent); };
  c.menus.keyboard = [&b](QWidget* parent) -> QWidget* { return new toolbar::KeyboardMenu(b, kPeer, {}, parent); };
  SessionLayers* l = mountSessionLayers(window_.get(), std::move(c));
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  ASSERT_TRUE(processUntil([&] { return l->toolbar()->isVisible(); }));
  b.canvasModel().update(0, 0, 1.0);
  QTest::qWait(150);

  IconSubmenuButton* control = nullptr;
  for (IconSubmenuButton* button : l->toolbar()->findChildren<IconSubmenuButton*>())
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

  const QRect area = window_->frameGeometry().united(menu->geometry());
  QImage shot = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? window_->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage()
                    : menu->grab().toImage();
  shot = shot.convertToFormat(QImage::Format_RGB32);
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  EXPECT_TRUE(shot.save(dir + QStringLiteral("/control_menu_open.png")));

  // The menu lies inside the picture below the toolbar, drawn with dark text on a light ground.
  const QRect inShot = QGuiApplication::platformName() == QLatin1String("xcb")
                           ? menu->geometry().translated(-area.topLeft())
                           : QRect(QPoint(0, 0), menu->size());
  ASSERT_TRUE(shot.rect().contains(inShot)) << "the menu is not clipped";
  int dark = 0, light = 0;
  for (int y = inShot.top(); y <= inShot.bottom(); ++y)
    for (int x = inShot.left(); x <= inShot.right(); ++x) (qGray(shot.pixel(x, y)) < 100 ? dark : light)++;
  EXPECT_GT(dark, 200) << "text is drawn";
  EXPECT_GT(light, dark) << "on a light ground";
  EXPECT_GT(menu->geometry().top(), l->toolbar()->mapToGlobal(QPoint(0, 0)).y());
  menu->close();
}

}  // namespace
}  // namespace kestrine::ui::desktop
