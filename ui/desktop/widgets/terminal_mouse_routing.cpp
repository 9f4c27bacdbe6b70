// Pointer routing of the terminal's mouse interaction: presses, drags and releases in the view's
// viewport.
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

#include "desktop/widgets/terminal_mouse_handler.h"

namespace kestrine::ui::model {

using terminal::CellPosition;
using terminal::MouseTrackingMode;

void _TerminalMouseInteractionState::_updatePointerPosition(QPointF globalPosition) { lastPointerPosition = globalPosition; }

std::optional<CellPosition> _TerminalMouseInteractionState::_cellAtPointer() const {
  terminal::TerminalView* view = control_.view();
  if (view == nullptr || !lastPointerPosition) return std::nullopt;
  return view->cellAt(view->viewport()->mapFromGlobal(*lastPointerPosition));
}

void _TerminalMouseInteractionState::_handlePointerDown(const TerminalPointerEvent& event, QPointF globalPosition) {
  _updatePointerPosition(globalPosition);
  terminal::ITerminalEmulator& terminal = control_.terminal();
  if (dragReporter.handleDown(event, terminal, viewAccess())) {
    _clearSelectionDrag();
    return;
  }
  if (!event.fromMouse || !(event.buttons & Qt::LeftButton)) return;
  _clearSelectionDrag();
  terminal::TerminalView* view = control_.view();
  if (view == nullptr) return;
  // The component selects as usual; this only adds the scrolling past the view's edges.
  dragPointer = event.pointer;
  dragBuffer = &terminal.lines();
  dragAnchor = terminal::CellAnchor(*dragBuffer, view->cellAt(event.position));
  dragLocalPosition = event.position;
}

void _TerminalMouseInteractionState::_handlePointerMove(const TerminalPointerEvent& event, QPointF globalPosition) {
  _updatePointerPosition(globalPosition);
  if (dragReporter.handleMove(event, control_.terminal(), viewAccess())) return;
  if (!dragPointer || *dragPointer != event.pointer) return;
  if (!event.fromMouse || !(event.buttons & Qt::LeftButton)) {
    _clearSelectionDrag();
    return;
  }
  terminal::TerminalView* view = control_.view();
  if (view != nullptr && dragAnchor) {
    dragLocalPosition = event.position;
    _setScrollDirection(_directionFor(event.position, QRectF(QPointF(0, 0), QSizeF(view->viewport()->size()))));
  }
  if (autoScrolled) {
    // The component's own drag handling of this move selects too; ours comes after it.
    QMetaObject::invokeMethod(this, [this] { _scrollSelection(false); }, Qt::QueuedConnection);
  }
}

void _TerminalMouseInteractionState::_handlePointerEnd(const TerminalPointerEvent& event, QPointF globalPosition) {
  _updatePointerPosition(globalPosition);
  const bool reported = dragReporter.handleEnd(event, control_.terminal(), viewAccess());
  if (!reported && (!dragPointer || *dragPointer != event.pointer)) return;
  if (autoScrolled) _scrollSelection(false);
  _clearSelectionDrag();
}

TerminalPointerEvent _TerminalMouseInteractionState::pointerEvent(const QMouseEvent& event) const {
  TerminalPointerEvent out;
  out.pointer = pointerSeq_;
  out.fromMouse = event.source() == Qt::MouseEventNotSynthesized;
  out.buttons = event.buttons();
  out.position = event.position();
  return out;
}

bool _TerminalMouseInteractionState::eventFilter(QObject* watched, QEvent* event) {
  if (disposed_) return false;
  terminal::TerminalView* view = control_.view();
  if (view == nullptr || watched != view->viewport()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {  // the view takes a double click as a press
      const auto* e = static_cast<QMouseEvent*>(event);
      if (e->buttons() == e->button()) {
        ++pointerSeq_;
        _handlePointerDown(pointerEvent(*e), e->globalPosition());
      } else {
        _updatePointerPosition(e->globalPosition());
      }
      break;
    }
    case QEvent::MouseMove: {
      const auto* e = static_cast<QMouseEvent*>(event);
      if (e->buttons() != Qt::NoButton) {
        _handlePointerMove(pointerEvent(*e), e->globalPosition());
      } else {
        _updatePointerPosition(e->globalPosition());
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      const auto* e = static_cast<QMouseEvent*>(event);
      if (e->buttons() == Qt::NoButton) {
        _handlePointerEnd(pointerEvent(*e), e->globalPosition());
      } else {
        _handlePointerMove(pointerEvent(*e), e->globalPosition());
      }
      break;
    }
    case QEvent::Wheel:
      _updatePointerPosition(static_cast<QWheelEvent*>(event)->globalPosition());
      break;
    case QEvent::Enter:
      _updatePointerPosition(static_cast<QEnterEvent*>(event)->globalPosition());
      break;
    default:
      break;
  }
  return false;
}

}  // namespace kestrine::ui::model
