// A drag that leaves one session window over another of the same UI instance lands on the display
// the other window shows: the windows' coordinates travel through the main window's manager and
// the method protocol, and the point goes out through the session where the press began. Also the
// image view's enter and leave, its trackpad phases and pinches, reaching the input model.
#include <QCursor>
#include <QEnterEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>

#include <map>

#include "input_calls_fixture.h"
#include "models/input_pointer_qt.h"
#include "models/input_window_coords.h"
#include "models/model/cursor_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "utils/session_windows.h"

#include "models/shared_state.h"
namespace kestrine::ui::model::testing {
namespace {

// The window's hovered mark, which the input model sets and clears as the pointer enters and leaves.
QObject* windowHandoverTestHoveredIn(InputModel& m) { return m.parent->env().states->hoveredInput.data(); }


// Windows of one process: a call goes straight to the target window's handler.
struct WindowHub {
  std::map<int, MethodHandler> handlers;
  std::map<int, Rect> frames;
  QStringList calls;
  int nextId = 1;
};

class HubHost final : public IMultiWindowHost {
 public:
  HubHost(WindowHub& hub, int self) : hub_(hub), self_(self) {}
  int windowId() const override { return self_; }
  QCoro::Task<int> createWindow(QString) override { co_return hub_.nextId++; }
  QCoro::Task<QVariant> invokeMethod(int target, QString method, QVariant argument) override {
    hub_.calls << QStringLiteral("%1 -> %2 %3 %4").arg(self_).arg(target).arg(method, argument.toString());
    if (!hub_.handlers.count(target)) throw MultiWindowError("no window " + std::to_string(target));
    auto answer = hub_.handlers.at(target)(method, argument, self_);
    co_return co_await std::move(answer);
  }
  void setMethodHandler(MethodHandler h) override { hub_.handlers[self_] = std::move(h); }
  QList<int> subWindowIds() override { return {}; }
  void show(int) override {}
  void hide(int) override {}
  void close(int) override {}
  void focus(int) override {}
  void center(int) override {}
  void setFrame(int id, const Rect& f) override { hub_.frames[id] = f; }
  std::optional<Rect> frame(int id) override {
    return hub_.frames.count(id) ? std::optional<Rect>(hub_.frames.at(id)) : std::nullopt;
  }
  void setTitle(int, const QString&) override {}
  void setPreventClose(int, bool) override {}
  bool isMaximized(int) override { return false; }
  void maximize(int) override {}
  bool isFullscreen(int) override { return false; }
  void setFullscreen(int, bool) override {}

 private:
  WindowHub& hub_;
  int self_;
};

class WindowHandover : public InputCallsTest {
 protected:
  static void mouse(InputModel& m, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    const QMouseEvent e(type, at, at, at, button, held, Qt::NoModifier);
    EXPECT_TRUE(dispatchMouseEvent(m, e));
  }
  QStringList mouseSentBy(const FFI& b) {
    processUntil([this] { return bridge::ReplyPortTable::global().openPorts() <= idlePorts_; });
    QStringList out;
    for (const QJsonObject& l : newCalls()) {
      const QJsonObject args = l.value(QStringLiteral("args")).toObject();
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_mouse") &&
          args.value(QStringLiteral("sessionId")).toString() == b.sessionId.text())
        out << args.value(QStringLiteral("msg")).toString();
    }
    return out;
  }

  WindowHub hub_;
  HubHost mainHost_{hub_, kMainWindowId};
  KestrineMultiWindowManager main_{mainHost_, {}};
  MainWindowMethodHandler mainHandler_{main_, {}};
};

TEST_F(WindowHandover, ADragIntoAnotherWindowLandsOnItsDisplayThroughTheFirstSession) {
  mainHandler_.install();
  const auto a = await(main_.newSessionWindow(WindowType::RemoteDesktop, "111", "{}", false));
  const auto b = await(main_.newSessionWindow(WindowType::RemoteDesktop, "222", "{}", false));
  ASSERT_TRUE(a.value && b.value);
  ASSERT_EQ(*a.value, 1);
  ASSERT_EQ(*b.value, 2);
  hub_.frames[1] = Rect{100, 100, 1100, 700};  // A, then B 100 pixels to its right
  hub_.frames[2] = Rect{1200, 100, 2000, 700};

  FFI& second = inputBundle();
  second.ffiModel().rect = QRectF(1920, 0, 1280, 720);
  placeCanvas(second, QSize(1320, 740));  // the display centred: at (20, 10)
  second.cursorModel().displayOriginX = 1920;
  HubHost hostB(hub_, 2);
  hostB.setMethodHandler([&](QString method, QVariant, int) -> QCoro::Task<QVariant> {
    if (method != QLatin1String("remote_window_coords")) co_return QVariant();
    const auto coords = remoteWindowCoordsOf(second, hub_.frames.at(2));
    co_return coords ? QVariant(*coords) : QVariant();
  });

  FFI& first = inputBundle();  // its display (100, 50) 800 x 400 at the canvas origin
  HubHost hostA(hub_, 1);
  KestrineMultiWindowManager managerA(hostA, {});
  first.cursorModel().remoteWindowsSource = remoteWindowsFrom([&] { return &managerA; });
  InputModel& m = first.inputModel();

  mouse(m, QEvent::MouseMove, {500, 300}, Qt::NoButton, Qt::NoButton);
  mouse(m, QEvent::MouseButtonPress, {500, 300}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(m.otherWindowCoords.empty());
  mouse(m, QEvent::MouseMove, {520, 300}, Qt::NoButton, Qt::LeftButton);  // fetches the others once
  ASSERT_TRUE(processUntil([&] { return m.windowFrame.has_value(); }));
  ASSERT_EQ(m.otherWindowCoords.size(), 1u);
  EXPECT_EQ(m.otherWindowCoords[0].relativeOffset, QPointF(1100, 0));
  EXPECT_EQ(m.otherWindowCoords[0].remoteRect, QRectF(1920, 0, 1280, 720));
  // B answered with the remote point under its canvas's top-left corner.
  EXPECT_EQ(second.cursorModel().offset(), QPointF(1900, -10));
  EXPECT_EQ(hub_.calls, (QStringList{"1 -> 0 remote_window_coords 1", "0 -> 2 remote_window_coords "}));

  // 1300 in A is 200 in B: (200 - 20) + 1920 and (200 - 10) + 0.
  mouse(m, QEvent::MouseMove, {1300, 200}, Qt::NoButton, Qt::LeftButton);
  // Right of both windows: A's own display, where the point is outside and dropped.
  mouse(m, QEvent::MouseMove, {2500, 200}, Qt::NoButton, Qt::LeftButton);
  mouse(m, QEvent::MouseButtonRelease, {1300, 200}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(lines(mouseSentBy(first)), lines({
                                           R"({"buttons":"","type":"","x":"600","y":"350"})",
                                           R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                           R"({"buttons":"left","type":"","x":"620","y":"350"})",
                                           R"({"buttons":"left","type":"","x":"2100","y":"190"})",
                                           R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                                       }));
  EXPECT_TRUE(mouseSentBy(second).isEmpty());
  EXPECT_EQ(hub_.calls.size(), 2);  // asked once per press

  // The next press forgets the others until its first drag move; a release before it cancels the fetch.
  resetLog();
  mouse(m, QEvent::MouseButtonPress, {500, 300}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(m.otherWindowCoords.empty());
  EXPECT_FALSE(m.windowFrame.has_value());
  mouse(m, QEvent::MouseButtonRelease, {500, 300}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(m.pendingCoordsRefresh);
  EXPECT_EQ(hub_.calls.size(), 2);

  // A hidden window has no frame: logged, and no hand-over until the next press.
  hub_.frames.erase(1);
  LogCapture log;
  mouse(m, QEvent::MouseButtonPress, {500, 300}, Qt::LeftButton, Qt::LeftButton);
  mouse(m, QEvent::MouseMove, {510, 300}, Qt::NoButton, Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return hub_.calls.size() == 4; }));
  drainEvents();
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get frame of window 1, it may be hidden")));
  EXPECT_FALSE(m.windowFrame.has_value());
  EXPECT_TRUE(m.otherWindowCoords.empty());
  mouse(m, QEvent::MouseMove, {1300, 200}, Qt::NoButton, Qt::LeftButton);
  mouse(m, QEvent::MouseButtonRelease, {500, 300}, Qt::LeftButton, Qt::NoButton);
  const QStringList sent = mouseSentBy(first);
  EXPECT_FALSE(sent.join(QLatin1Char('\n')).contains(QLatin1String("2100")));
}

// The other window's answer is read as strictly as it is written: an integer where a real belongs
// makes the record unreadable, and the drag stays in this window.
TEST_F(WindowHandover, AnAnswerWithAnIntegerWhereARealBelongsIsSkipped) {
  mainHandler_.install();
  ASSERT_TRUE(await(main_.newSessionWindow(WindowType::RemoteDesktop, "111", "{}", false)).value);
  ASSERT_TRUE(await(main_.newSessionWindow(WindowType::RemoteDesktop, "222", "{}", false)).value);
  hub_.frames[1] = Rect{100, 100, 1100, 700};
  hub_.frames[2] = Rect{1200, 100, 2000, 700};
  FFI& second = inputBundle();
  second.ffiModel().rect = QRectF(1920, 0, 1280, 720);
  placeCanvas(second, QSize(1320, 740));  // the display centred: at (20, 10)
  HubHost hostB(hub_, 2);
  hostB.setMethodHandler([&](QString method, QVariant, int) -> QCoro::Task<QVariant> {
    if (method != QLatin1String("remote_window_coords")) co_return QVariant();
    QString coords = remoteWindowCoordsOf(second, hub_.frames.at(2)).value_or(QString());
    co_return coords.replace(QStringLiteral("\"scale\":1.0"), QStringLiteral("\"scale\":1"));
  });
  FFI& first = inputBundle();
  HubHost hostA(hub_, 1);
  KestrineMultiWindowManager managerA(hostA, {});
  first.cursorModel().remoteWindowsSource = remoteWindowsFrom([&] { return &managerA; });
  InputModel& m = first.inputModel();

  LogCapture log;
  mouse(m, QEvent::MouseButtonPress, {500, 300}, Qt::LeftButton, Qt::LeftButton);
  mouse(m, QEvent::MouseMove, {520, 300}, Qt::NoButton, Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return m.windowFrame.has_value(); }));
  EXPECT_TRUE(m.otherWindowCoords.empty());
  EXPECT_TRUE(log.contains(QStringLiteral("skipping unreadable coordinates of another window")));
  EXPECT_EQ(hub_.calls, (QStringList{"1 -> 0 remote_window_coords 1", "0 -> 2 remote_window_coords "}));
}

TEST_F(WindowHandover, AWindowWithoutDisplayOrFrameAnswersNothing) {
  FFI& b = inputBundle();
  placeCanvas(b, QSize(1640, 820), 200);  // the display at twice its size, centred: at (20, 10)
  b.cursorModel().displayOriginX = 100;
  b.cursorModel().displayOriginY = 50;
  const auto coords = remoteWindowCoordsOf(b, Rect{10, 20, 810, 620});
  ASSERT_TRUE(coords.has_value());
  const auto read = RemoteWindowCoords::fromJsonText(*coords);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->windowRect, QRectF(10, 20, 800, 600));
  EXPECT_EQ(read->remoteRect, QRectF(100, 50, 800, 400));
  EXPECT_EQ(read->canvas.scale, 2.0);
  EXPECT_EQ(read->cursor.offset, QPointF(90, 45));  // (0 - 20) / 2 + 100, (0 - 10) / 2 + 50
  EXPECT_FALSE(remoteWindowCoordsOf(b, std::nullopt).has_value());
  b.ffiModel().rect.reset();
  EXPECT_FALSE(remoteWindowCoordsOf(b, Rect{10, 20, 810, 620}).has_value());
}

TEST_F(WindowHandover, TheImageViewsEnterLeaveAndTrackpadReachTheModel) {
  FFI& b = inputBundle();
  InputModel& m = b.inputModel();
  RemoteImageView view(b);
  view.resize(1000, 500);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  resetLog();

  QEnterEvent enter(QPointF(40, 30), QPointF(40, 30), view.mapToGlobal(QPointF(40, 30)));
  QCoreApplication::sendEvent(&view, &enter);
  EXPECT_EQ(windowHandoverTestHoveredIn(m), &m);
  EXPECT_TRUE(m.pointerInImage);
  mouse(m, QEvent::MouseMove, {40, 30}, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(m.movedSinceEnter);
  EXPECT_EQ(lines(mouseSentBy(b)), lines({R"({"buttons":"","type":"","x":"140","y":"80"})"}));
  m.modifiers.shift = true;

  // Leaving 2 pixels below the display's top: the last move goes onto its top row.
  QCursor::setPos(view.mapToGlobal(QPoint(40, 2)));
  drainEvents();  // the platform's own move to there
  resetLog();
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&view, &leave);
  EXPECT_EQ(windowHandoverTestHoveredIn(m), nullptr);
  EXPECT_FALSE(m.pointerInImage);
  EXPECT_FALSE(m.movedSinceEnter);
  EXPECT_FALSE(m.modifiers.shift);

  // A pinch and a trackpad pan over the view.
  QNativeGestureEvent begin(Qt::BeginNativeGesture, QPointingDevice::primaryPointingDevice(), 2, {}, {}, {}, 0, {});
  QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, {}, {}, {}, 0.25, {});
  QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 2, {}, {}, {}, 0, {});
  for (QNativeGestureEvent* e : {&begin, &zoom, &end}) QCoreApplication::sendEvent(view.viewport(), e);
  QWheelEvent pan(QPointF(40, 30), view.mapToGlobal(QPointF(40, 30)), QPoint(0, -6), QPoint(), Qt::NoButton,
                  Qt::NoModifier, Qt::ScrollUpdate, false);
  // A sent wheel event is not passed up from the image as the platform's own would be.
  QCoreApplication::sendEvent(&view, &pan);
  EXPECT_EQ(lines(mouseSentBy(b)), lines({
                                       R"({"buttons":"","type":"","x":"140","y":"50","shift":"true"})",
                                       R"({"type": "trackpad", "x": "0", "y": "-6"})",
                                   }));
  const QStringList all = sent();
  EXPECT_TRUE(all.contains(QStringLiteral(R"(pointer {"k":"touch","v":{"t":"scale","v":250}})")));
  EXPECT_TRUE(all.contains(QStringLiteral(R"(pointer {"k":"touch","v":{"t":"scale","v":0}})")));
}

TEST_F(WindowHandover, ACameraViewsHoverMovesOnlyTheCanvas) {
  FFI& b = inputBundle();
  b.connType = ConnType::viewCamera;
  b.ffiModel().rect = QRectF(0, 0, 2000, 400);
  QWidget window;
  window.resize(1000, 500);
  b.canvasModel().attachWindow(&window);
  b.canvasModel().updateSize();
  InputModel& m = b.inputModel();
  auto camera = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    const QMouseEvent e(type, at, at, at, button, held, Qt::NoModifier);
    EXPECT_TRUE(dispatchCameraMouseEvent(m, e));
  };
  camera(QEvent::MouseMove, {500, -20}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(b.canvasModel().x(), -500);  // the wider picture follows the pointer
  camera(QEvent::MouseButtonPress, {900, 100}, Qt::LeftButton, Qt::LeftButton);
  camera(QEvent::MouseMove, {990, 100}, Qt::NoButton, Qt::LeftButton);  // a drag: nothing
  camera(QEvent::MouseButtonRelease, {900, 100}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(b.canvasModel().x(), -500);
  EXPECT_TRUE(sent().isEmpty());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
