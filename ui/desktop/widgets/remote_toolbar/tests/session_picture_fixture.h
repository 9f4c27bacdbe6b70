// A session of the stand-in core's 960 x 540 test pattern shown in a 960 x 600 page with the
// session layers mounted over it, and the pictures taken of it. Under Xvfb the pixels come from
// the screen, so menus (windows of their own) appear with the page; offscreen a widget's own
// rendering stands in. Pictures go to KESTRINE_SHOTS_DIR when set.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "utils/native_model.h"
#include "session_fixture.h"

namespace kestrine::ui::desktop::testing {

using bridge::testing::await;
using bridge::testing::processUntil;

class SessionPictureTest : public model::testing::SessionModelTest {
 protected:
  static inline const QString kPicturePeer = QStringLiteral("123456789");

  void SetUp() override {
    ui::testing::hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(960, 540, 33);
    SessionModelTest::SetUp();
    for (const char* key : {"remoteMenubarState", "draggablePositionChat"})
      ASSERT_TRUE(await(core().setLocalOvrinOption(key, "")).done);
  }
  void TearDown() override {
    if (!instance_) return;  // skipped before the instance was made
    window_.reset();
    SessionModelTest::TearDown();
    ui::testing::hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  static bool underX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

  model::FFI& startSession() {
    model::FFI& b = startWithPeer(bundle(), kPicturePeer);
    EXPECT_TRUE(processUntil([&] { return b.imageModel().image().has_value(); }));
    return b;
  }

  // The session's picture fills the page and the layers are mounted over it; `configure` adds
  // what a test needs to the layers' context (its menus).
  SessionLayers& showPage(model::FFI& b, ToolbarState& state,
                          const std::function<void(SessionLayersContext&)>& configure = {}) {
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new model::RemoteImageView(b, window_.get());
    layout->addWidget(view);
    window_->setFixedSize(960, 600);
    window_->move(0, 0);
    SessionLayersContext c{kPicturePeer, b, state, view};
    c.isFullscreen = [] { return false; };
    c.setFullscreen = [](bool) {};
    if (configure) configure(c);
    SessionLayers* l = mountSessionLayers(window_.get(), std::move(c));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_TRUE(processUntil([&] { return l->toolbar()->isVisible(); }));
    // The shown page's size and the view style the core holds place the picture, as a resize does.
    EXPECT_TRUE(await(b.canvasModel().updateViewStyle()).done);
    QTest::qWait(150);
    return *l;
  }

  // The page alone.
  QImage shootPage(const char* name) {
    window_->repaint();
    QTest::qWait(100);
    return save(name, underX() ? window_->screen()->grabWindow(window_->winId()).toImage() : window_->grab().toImage());
  }
  // A rectangle of the screen in global coordinates; offscreen, `fallback` pictures itself.
  QImage shootArea(const char* name, QRect area, QWidget* fallback) {
    QTest::qWait(100);
    return save(name, underX() ? QGuiApplication::primaryScreen()
                                     ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                     .toImage()
                               : fallback->grab().toImage());
  }
  // The page with a popup of it: the popup's rectangle inside the picture is `popupInShot`.
  QImage shootWithPopup(const char* name, QWidget* popup, QRect* popupInShot) {
    const QRect area = window_->frameGeometry().united(popup->geometry());
    *popupInShot = underX() ? popup->geometry().translated(-area.topLeft()) : QRect(QPoint(0, 0), popup->size());
    return shootArea(name, area, popup);
  }

  std::unique_ptr<QWidget> window_;

 private:
  static QImage save(const char* name, const QImage& picture) {
    QImage shot = picture.convertToFormat(QImage::Format_RGB32);
    const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                         : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + QLatin1String(name))) << name;
    return shot;
  }
};

}  // namespace kestrine::ui::desktop::testing
