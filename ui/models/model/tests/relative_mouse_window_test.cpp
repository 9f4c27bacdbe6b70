// Relative mouse mode in a session window over the stand-in core: the toggle, pointer moves over
// the image batched into relative moves, the cursor warp, and Command+G (Meta+G here) leaving it.
// Runs offscreen and, on a real X server, under Xvfb.
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTest>
#include <QVBoxLayout>

#include "manual_timers.h"
#include "models/input_model.h"
#include "models/input_relative_mouse.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/model/shortcut_model.h"
#include "models/qt_key_adapter.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

class RelativeMouseWindow : public SessionModelTest {
 protected:
  // A Windows peer new enough for relative mode, its 640 x 360 display drawn at scale 1.
  FFI& peer(const char* platform = "Windows", const char* version = "1.4.5") {
    FFI& b = bundle();
    b.ffiModel().pi().platform = QString::fromLatin1(platform);
    b.ffiModel().pi().version = QString::fromLatin1(version);
    b.ffiModel().rect = QRectF(0, 0, 640, 360);
    placeCanvas(b, QSize(640, 360));
    b.inputModel().setInputTimers(&timers_);
    return b;
  }
  RemoteImageView* showView(QWidget& window, FFI& b) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new RemoteImageView(b, &window);
    layout->addWidget(view);
    window.setFixedSize(640, 360);
    window.move(20, 10);
    window.show();
    input::routeKeysToModel(*view, b.inputModel());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return view;
  }
  QList<QJsonObject> calls(const char* name) {
    processUntil([this] { return bridge::ReplyPortTable::global().openPorts() <= portsAtStart_; });
    return argsOf(QString::fromLatin1(name));
  }
  QStringList mouseMessages() {
    QStringList out;
    for (const QJsonObject& a : calls("session_send_mouse")) out << a.value(QStringLiteral("msg")).toString();
    return out;
  }

  // Mouse events as the window system delivers them to the image's surface.
  static void mouse(QWidget* surface, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton,
                    Qt::MouseButtons held = Qt::NoButton) {
    QMouseEvent e(type, at, surface->mapTo(surface->window(), at), surface->mapToGlobal(at), button, held,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &e);
  }
  // Keys as the X server reports them: X11 key codes (evdev code + 8) decide the physical key.
  static constexpr quint32 kScanMetaL = 125 + 8;
  static constexpr quint32 kScanG = 34 + 8;
  static void key(QWidget* to, QEvent::Type type, int qtKey, quint32 scan, Qt::KeyboardModifiers mods) {
    const QString text = qtKey == Qt::Key_G ? QStringLiteral("g") : QString();
    QKeyEvent e(type, qtKey, mods, scan, 0, 0, text);
    QCoreApplication::sendEvent(to, &e);
  }

  input::testing::ManualTimers timers_;
};

TEST_F(RelativeMouseWindow, MovesGoAsBatchedRelativeMovesUntilMetaG) {
  FFI& b = peer();
  InputModel& m = b.inputModel();
  QWidget window;
  RemoteImageView* view = showView(window, b);
  QWidget* surface = view->viewport();
  logStart_ = callLog().size();

  m.relativeMouse().toggleRelativeMouseMode();
  ASSERT_TRUE(m.relativeMouseMode.value());
  // The window's native capture is asked first; without a host channel the software lock holds.
  EXPECT_EQ(b.env().nativeRelativeMouse, &instance_->nativeRelativeMouse());
  EXPECT_FALSE(m.relativeMouse().holdsNativeCapture());
  mouse(surface, QEvent::MouseMove, {100, 100});  // takes the pointer: warped to the image's centre
  mouse(surface, QEvent::MouseMove, {110, 100});  // the move the warp causes
  mouse(surface, QEvent::MouseMove, {120, 105});
  mouse(surface, QEvent::MouseMove, {125, 105});
  mouse(surface, QEvent::MouseMove, {131, 106});
  timers_.advance(16);
  mouse(surface, QEvent::MouseMove, {140, 106});
  mouse(surface, QEvent::MouseButtonPress, {140, 106}, Qt::LeftButton, Qt::LeftButton);
  mouse(surface, QEvent::MouseButtonRelease, {140, 106}, Qt::LeftButton, Qt::NoButton);
  timers_.advance(16);
  key(view, QEvent::KeyPress, Qt::Key_Meta, kScanMetaL, Qt::NoModifier);
  key(view, QEvent::KeyPress, Qt::Key_G, kScanG, Qt::MetaModifier);
  EXPECT_FALSE(m.relativeMouseMode.value());
  key(view, QEvent::KeyRelease, Qt::Key_G, kScanG, Qt::MetaModifier);
  key(view, QEvent::KeyRelease, Qt::Key_Meta, kScanMetaL, Qt::MetaModifier);
  mouse(surface, QEvent::MouseMove, {150, 110});  // off again: an absolute move

  EXPECT_EQ(mouseMessages().join('\n').toStdString(),
            QStringList({
                            R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})",
                            R"({"type":"move_relative","x":"21","y":"6"})",
                            R"({"type":"down","buttons":"left"})",
                            R"({"type":"up","buttons":"left"})",
                            R"({"type":"move_relative","x":"9","y":"0"})",
                            R"({"relative_mouse_mode":"0","command":"true"})",
                            R"({"buttons":"","type":"","x":"150","y":"110"})",
                        })
                .join('\n')
                .toStdString());
  const QList<QJsonObject> warps = calls("main_set_cursor_position");
  ASSERT_EQ(warps.size(), 1);
  const QPoint centre = surface->mapToGlobal(QPoint(surface->width() / 2, surface->height() / 2));
  EXPECT_EQ(warps[0].value(QStringLiteral("x")).toInt(), centre.x());
  EXPECT_EQ(warps[0].value(QStringLiteral("y")).toInt(), centre.y());
  // The G press was the shortcut's; its release, after the mode went off, reaches the peer.
  QList<bool> gKeys;
  for (const QJsonObject& a : calls("session_handle_ovrin_key_event"))
    if (a.value(QStringLiteral("usbHid")).toInt() == 0x0A) gKeys << a.value(QStringLiteral("downOrUp")).toBool();
  EXPECT_EQ(gKeys, QList<bool>{false});
}

// On a real X server the pointer itself moves; the server may merge motion, so only the kind and
// direction of what reaches the peer is fixed.
TEST_F(RelativeMouseWindow, RealPointerMotionReachesThePeerAsRelativeMoves) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  FFI& b = peer();
  InputModel& m = b.inputModel();
  QWidget window;
  RemoteImageView* view = showView(window, b);
  QWidget* surface = view->viewport();
  window.activateWindow();
  logStart_ = callLog().size();
  m.relativeMouse().toggleRelativeMouseMode();
  ASSERT_TRUE(m.relativeMouseMode.value());
  for (int x = 100; x <= 300; x += 20) {
    QCursor::setPos(surface->mapToGlobal(QPoint(x, 150)));
    QTest::qWait(30);
    timers_.advance(16);
  }
  const QStringList sent = mouseMessages();
  ASSERT_FALSE(sent.isEmpty());
  EXPECT_EQ(sent.first(), R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})");
  int sumX = 0, moves = 0;
  for (const QString& msg : sent.mid(1)) {
    const QJsonObject o = QJsonDocument::fromJson(msg.toUtf8()).object();
    ASSERT_EQ(o.value("type").toString(), "move_relative") << msg.toStdString();
    EXPECT_EQ(o.value("y").toString(), "0");
    sumX += o.value("x").toString().toInt();
    ++moves;
  }
  EXPECT_GT(moves, 0);
  EXPECT_GT(sumX, 0);
  EXPECT_LE(sumX, 200);
  m.relativeMouse().setRelativeMouseMode(false);
}

TEST_F(RelativeMouseWindow, PeersTooOldOrOnLinuxAreRefused) {
  struct Row {
    const char* platform;
    const char* version;
    bool supported;
  };
  const Row rows[] = {{"Windows", "1.4.4", false}, {"Windows", "1.4.5", true}, {"Mac OS", "1.4.10", true},
                      {"Linux", "1.5.0", false},   {"Windows", "", false},     {"Android", "2.0.0", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + r.version);
    FFI& b = peer(r.platform, r.version);
    b.inputModel().relativeMouse().updateImageWidgetSize(QSizeF(640, 360));
    EXPECT_EQ(b.inputModel().relativeMouse().isSupported(), r.supported);
    EXPECT_EQ(b.inputModel().relativeMouse().setRelativeMouseMode(true), r.supported);
    EXPECT_EQ(b.inputModel().relativeMouseMode.value(), r.supported);
    b.inputModel().relativeMouse().setRelativeMouseMode(false);
  }
}

TEST_F(RelativeMouseWindow, ExitEventOfTheCoreReleasesModifiersAndMarksTheMode) {
  FFI& b = peer();
  InputModel& m = b.inputModel();
  m.relativeMouse().updateImageWidgetSize(QSizeF(640, 360));
  ASSERT_TRUE(m.relativeMouse().setRelativeMouseMode(true));
  int disabled = 0;
  m.onRelativeMouseModeDisabled = [&] { ++disabled; };
  logStart_ = callLog().size();
  m.exitRelativeMouseModeWithKeyRelease();
  EXPECT_FALSE(m.relativeMouseMode.value());
  EXPECT_EQ(disabled, 1);
  EXPECT_EQ(mouseMessages(), QStringList{R"({"relative_mouse_mode":"0"})"});
  EXPECT_EQ(calls("session_input_key").size(), 8);
  m.onRelativeMouseModeDisabled = nullptr;
}

// The session's shortcut action, as the core reports the key, goes through the toggle: a repeat
// less than 150 ms after the last accepted toggle does nothing.
TEST_F(RelativeMouseWindow, TheShortcutActionTogglesTheModeThroughItsDebounce) {
  FFI& b = bundle();
  b.inputModel().setInputTimers(&timers_);
  hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 60000);
  startWithPeer(b, QStringLiteral("123456789"));
  initSharedStates(states(), b.id);
  hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
  b.ffiModel().pi().platform = QStringLiteral("Windows");
  b.ffiModel().pi().version = QStringLiteral("1.4.5");
  InputModel& m = b.inputModel();
  m.relativeMouse().updateImageWidgetSize(QSizeF(640, 360));
  registerSessionShortcutActions(b);
  logStart_ = callLog().size();

  emitSession(b, R"({"name":"shortcut_triggered","action":"toggle_relative_mouse_mode"})");
  ASSERT_TRUE(processUntil([&] { return m.relativeMouseMode.value(); }));
  // The peer is told (the first frame's move to the display's origin may come before or after).
  EXPECT_TRUE(processUntil([&] {
    for (const QJsonObject& a : argsOf(QStringLiteral("session_send_mouse")))
      if (a.value(QStringLiteral("msg")).toString() == input::relativeEnableMarker()) return true;
    return false;
  }));
  timers_.advance(100);
  b.shortcutModel().onTriggered(QStringLiteral("toggle_relative_mouse_mode"));
  drainEvents();
  EXPECT_TRUE(m.relativeMouseMode.value()) << "100 ms after the last toggle";
  timers_.advance(50);
  b.shortcutModel().onTriggered(QStringLiteral("toggle_relative_mouse_mode"));
  drainEvents();
  EXPECT_FALSE(m.relativeMouseMode.value()) << "150 ms after the last accepted toggle";

  // The stand-in's own peer runs Linux, where the mode is not offered: the action changes nothing.
  b.ffiModel().pi().platform = QStringLiteral("Linux");
  timers_.advance(500);
  b.shortcutModel().onTriggered(QStringLiteral("toggle_relative_mouse_mode"));
  drainEvents();
  EXPECT_FALSE(m.relativeMouseMode.value());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
