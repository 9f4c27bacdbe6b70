#include "models/input_pointer_qt.h"

#include <algorithm>

#include "models/input_model.h"

namespace kestrine::ui::model {

int buttonMask(Qt::MouseButtons buttons) {
  int mask = 0;
  if (buttons & Qt::LeftButton) mask |= input::kButtonLeft;
  if (buttons & Qt::RightButton) mask |= input::kButtonRight;
  if (buttons & Qt::MiddleButton) mask |= input::kButtonWheel;
  if (buttons & Qt::BackButton) mask |= input::kButtonBack;
  if (buttons & Qt::ForwardButton) mask |= input::kButtonForward;
  return mask;
}

bool dispatchMouseEvent(InputModel& model, const QMouseEvent& e) {
  const int held = buttonMask(e.buttons());
  const int changed = buttonMask(e.button());
  const input::PointerKind kind = e.pointingDevice() && e.pointingDevice()->type() != QInputDevice::DeviceType::Mouse
                                      ? (e.pointingDevice()->pointerType() == QPointingDevice::PointerType::Finger
                                             ? input::PointerKind::touch
                                             : input::PointerKind::pen)
                                      : input::PointerKind::mouse;
  const input::PointerEvent p{e.scenePosition(), held, kind};
  switch (e.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if ((held & ~changed) == 0) {
        model.onPointDownImage(p);
      } else {
        model.onPointMoveImage(p);
      }
      return true;
    case QEvent::MouseButtonRelease:
      if (held == 0) {
        model.onPointUpImage(p);
      } else {
        model.onPointMoveImage(p);
      }
      return true;
    case QEvent::MouseMove:
      if (held == 0) {
        model.onPointHoverImage(p);
      } else {
        model.onPointMoveImage(p);
      }
      return true;
    default: return false;
  }
}

bool dispatchCameraMouseEvent(InputModel& model, const QMouseEvent& e) {
  switch (e.type()) {
    case QEvent::MouseMove:
      if (buttonMask(e.buttons()) == 0) {
        const QPointF at(e.scenePosition().x(), std::max(0.0, e.scenePosition().y()));
        model.handlePointerDevicePos(QStringLiteral("mouse"), true, QString(), at);
      }
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: return true;
    default: return false;
  }
}

void dispatchWheelEvent(InputModel& model, const QWheelEvent& e, input::WheelNotches& notches) {
  switch (e.phase()) {
    case Qt::NoScrollPhase: break;
    case Qt::ScrollBegin:
      model.onPointerPanZoomStart({e.scenePosition(), {}, 1.0});
      return;
    case Qt::ScrollUpdate: {
      // Trackpads report pixels; a device that reports only angles moves 1 pixel per degree.
      const QPointF pan = !e.pixelDelta().isNull() ? QPointF(e.pixelDelta()) : QPointF(e.angleDelta()) / 8.0;
      model.onPointerPanZoomUpdate({e.scenePosition(), pan, model.lastTrackpadScale});
      return;
    }
    case Qt::ScrollEnd:
      model.onPointerPanZoomEnd({e.scenePosition(), {}, model.lastTrackpadScale});
      return;
    case Qt::ScrollMomentum: return;
  }
  const QPointF delta = notches.add(e.angleDelta());
  if (delta.isNull()) return;
  model.onPointerSignalImage(delta);
}

bool dispatchNativeGestureEvent(InputModel& model, const QNativeGestureEvent& e) {
  const input::PanZoomEvent at{e.scenePosition(), {}, model.lastTrackpadScale};
  switch (e.gestureType()) {
    case Qt::BeginNativeGesture: model.onPointerPanZoomStart(at); return true;
    case Qt::ZoomNativeGesture:
      model.onPointerPanZoomUpdate({at.position, {}, model.lastTrackpadScale + e.value()});
      return true;
    case Qt::EndNativeGesture: model.onPointerPanZoomEnd(at); return true;
    default: return false;
  }
}

void dispatchImageEnter(InputModel& model) { model.enterOrLeave(true); }

void dispatchImageLeave(InputModel& model, QPointF windowLocal) {
  model.tryMoveEdgeOnExit(windowLocal);
  model.enterOrLeave(false);
}

}  // namespace kestrine::ui::model
