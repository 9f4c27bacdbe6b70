// Touch events on a session's image view reach the peer: a pen tap as a move and a left click, a
// pinch as touch scale steps, as the stand-in core records them.
#include <QTest>
#include <QVBoxLayout>

#include "manual_timers.h"
#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "desktop/widgets/remote_image_view.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

class TouchOnImage : public SessionModelTest {
 protected:
  // An 800 x 400 display at (100, 50) drawn at scale 1 at the view's origin.
  RemoteImageView* show(QWidget& window, FFI& b) {
    b.ffiModel().pi().platform = QStringLiteral("Windows");
    b.ffiModel().rect = QRectF(100, 50, 800, 400);
    b.cursorModel().updateDisplayOrigin(100, 50, false);
    b.inputModel().setInputTimers(&timers_);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new RemoteImageView(b, &window);
    layout->addWidget(view);
    window.setFixedSize(800, 400);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    placeCanvas(b);  // the view's window is the display's size: the image at its origin
    logStart_ = callLog().size();
    return view;
  }
  void touch(QWidget* surface, const QPointingDevice& device, QEvent::Type type,
             QList<std::tuple<int, QEventPoint::State, QPointF>> points) {
    QList<QEventPoint> list;
    for (const auto& [id, state, at] : points) {
      const QPointF scene = surface->mapTo(surface->window(), at);
      list << QEventPoint(id, state, scene, surface->mapToGlobal(at));
    }
    QTouchEvent e(type, &device, Qt::NoModifier, list);
    QCoreApplication::sendEvent(surface, &e);
  }
  QStringList sent(const char* call, const char* arg, int atLeast) {
    QStringList out;
    processUntil([&] {
      out.clear();
      for (const QJsonObject& l : newCalls())
        if (l.value(QStringLiteral("call")).toString() == QLatin1String(call))
          out << l.value(QStringLiteral("args")).toObject().value(QLatin1String(arg)).toString();
      return out.size() >= atLeast;
    });
    return out;
  }

  input::testing::ManualTimers timers_;
  const QPointingDevice pen_{"pen", 21, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                             QInputDevice::Capability::Position, 1, 0};
  const QPointingDevice fingers_{"touch screen", 22, QInputDevice::DeviceType::TouchScreen,
                                 QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0};
};

using S = QEventPoint::State;

TEST_F(TouchOnImage, APenTapClicksTheRemotePoint) {
  FFI& b = bundle();
  QWidget window;
  QWidget* surface = show(window, b)->viewport();
  LogCapture log;
  touch(surface, pen_, QEvent::TouchBegin, {{1, S::Pressed, {10, 20}}});
  timers_.advance(50);
  touch(surface, pen_, QEvent::TouchEnd, {{1, S::Released, {10, 20}}});
  timers_.advance(299);
  EXPECT_TRUE(sent("session_send_mouse", "msg", 0).isEmpty()) << "a second tap may still come";
  timers_.advance(1);
  // The move goes first, through the cursor model, to the remote point of the tap.
  EXPECT_EQ(sent("session_send_mouse", "msg", 3),
            (QStringList{R"({"x":"110","y":"70"})", R"({"type":"down","buttons":"left"})",
                         R"({"type":"up","buttons":"left"})"}));
  EXPECT_TRUE(standinLines(log).isEmpty()) << standinLines(log).join(QLatin1Char('\n')).toStdString();
}

TEST_F(TouchOnImage, APinchSendsScaleStepsAndReleasesAtTheEnd) {
  FFI& b = bundle();
  QWidget window;
  QWidget* surface = show(window, b)->viewport();
  touch(surface, fingers_, QEvent::TouchBegin, {{1, S::Pressed, {300, 200}}});
  timers_.advance(10);
  touch(surface, fingers_, QEvent::TouchUpdate, {{1, S::Stationary, {300, 200}}, {2, S::Pressed, {500, 200}}});
  timers_.advance(50);
  touch(surface, fingers_, QEvent::TouchUpdate, {{1, S::Stationary, {300, 200}}, {2, S::Updated, {512, 200}}});
  timers_.advance(40);
  touch(surface, fingers_, QEvent::TouchUpdate, {{1, S::Released, {300, 200}}, {2, S::Stationary, {512, 200}}});
  touch(surface, fingers_, QEvent::TouchEnd, {{2, S::Released, {512, 200}}});
  EXPECT_EQ(sent("session_send_pointer", "msg", 2),
            (QStringList{R"({"k":"touch","v":{"t":"scale","v":60}})", R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_EQ(sent("session_send_mouse", "msg", 1), QStringList{R"({"type":"up","buttons":"left"})"});
}

TEST_F(TouchOnImage, MouseClicksStayWithThePointerPath) {
  FFI& b = bundle();
  QWidget window;
  QWidget* surface = show(window, b)->viewport();
  QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  timers_.advance(1000);
  EXPECT_EQ(sent("session_send_mouse", "msg", 3),
            (QStringList{R"({"buttons":"","type":"","x":"110","y":"70"})",
                         R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                         R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
