#include "models/terminal_mouse_drag_reporter.h"

#include <QGuiApplication>
#include <QMetaObject>

#include <algorithm>

namespace kestrine::ui::model {

using terminal::CellPosition;
using terminal::MouseEncoding;
using terminal::MouseTrackingMode;

QString _legacyCoordinate(int value, int limit) {
  if (value > limit) return QString(QChar(0));
  return QString::fromUcs4(std::u32string(1, static_cast<char32_t>(value + 32)).c_str(), 1);
}

QString encodeTerminalMouseReport(MouseEncoding encoding, int code, CellPosition cell, bool release) {
  const int x = cell.column + 1;
  const int y = cell.line + 1;
  const int legacyCode = release ? ((code & 28) | 3) : code;
  switch (encoding) {
    case MouseEncoding::Normal:
    case MouseEncoding::Utf8: {
      const int limit = encoding == MouseEncoding::Normal ? kTerminalMouseNormalLimit : kTerminalMouseUtf8Limit;
      QString s = QStringLiteral("\x1b[M");
      s += QString::fromUcs4(std::u32string(1, static_cast<char32_t>(legacyCode + 32)).c_str(), 1);
      s += _legacyCoordinate(x, limit);
      s += _legacyCoordinate(y, limit);
      return s;
    }
    case MouseEncoding::Sgr:
      return QStringLiteral("\x1b[<%1;%2;%3%4").arg(code).arg(x).arg(y).arg(release ? QLatin1Char('m') : QLatin1Char('M'));
    case MouseEncoding::Urxvt:
      return QStringLiteral("\x1b[%1;%2;%3M").arg(legacyCode + 32).arg(x).arg(y);
  }
  return {};
}

int terminalMouseModifierBits(Qt::KeyboardModifiers modifiers) {
  int bits = 0;
  if (modifiers & Qt::ShiftModifier) bits += kTerminalMouseShift;
  if (modifiers & Qt::AltModifier) bits += kTerminalMouseAlt;
  if (modifiers & Qt::ControlModifier) bits += kTerminalMouseControl;
  return bits;
}

TerminalMouseDragReporter::TerminalMouseDragReporter(Defer defer, ModifierSource modifiers)
    : defer_(std::move(defer)), modifiers_(std::move(modifiers)) {
  if (!defer_) {
    defer_ = [](std::function<void()> action) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(action), Qt::QueuedConnection);
    };
  }
  if (!modifiers_) modifiers_ = [] { return QGuiApplication::queryKeyboardModifiers(); };
}

TerminalMouseDragReporter::~TerminalMouseDragReporter() {
  *alive_ = false;
  cancel();
}

bool TerminalMouseDragReporter::tracksDrags(const terminal::ITerminalEmulator& terminal) {
  const MouseTrackingMode mode = terminal.mouseMode();
  return mode == MouseTrackingMode::ButtonEvent || mode == MouseTrackingMode::AnyEvent;
}

int TerminalMouseDragReporter::modifierBits() const { return terminalMouseModifierBits(modifiers_()); }

CellPosition TerminalMouseDragReporter::cellAt(const TerminalPointerEvent& event, const terminal::ITerminalEmulator&,
                                               const TerminalMouseViewAccess& view) const {
  return view.cellAt(event.position);
}

void TerminalMouseDragReporter::report(terminal::ITerminalEmulator& terminal, int code, CellPosition cell, bool release) {
  // Cells count the history above the screen too; programs count rows of the screen.
  const int top = std::max(0, terminal.lines().lineCount() - terminal.viewHeight());
  const CellPosition screenCell{std::max(0, cell.column), std::max(0, cell.line - top)};
  terminal.textInput(encodeTerminalMouseReport(terminal.mouseEncoding(), code, screenCell, release));
}

void TerminalMouseDragReporter::clearSelectionLater() {
  defer_([alive = std::weak_ptr<bool>(alive_), this] {
    const auto held = alive.lock();
    if (!held || !*held) return;
    if (controller_ != nullptr) controller_->clearSelection();
  });
}

bool TerminalMouseDragReporter::handleDown(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                                           const TerminalMouseViewAccess* view) {
  if (!event.fromMouse || !(event.buttons & Qt::LeftButton) || !tracksDrags(terminal) || view == nullptr) return false;
  terminal::TerminalController& controller = view->controller();
  if (controller.pointerInputSuspended() || !controller.passesTaps()) return false;
  cancel();
  trackedPointer_ = event.pointer;
  controller_ = &controller;
  suspendedInput_ = true;
  buttonHeld_ = true;
  reportingMotion_ = true;
  controller.setSuspendPointerInput(true);
  controller.clearSelection();
  lastReportedPosition_ = cellAt(event, terminal, *view);
  report(terminal, modifierBits(), lastReportedPosition_, false);
  return true;
}

bool TerminalMouseDragReporter::handleMove(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                                           const TerminalMouseViewAccess* view) {
  if (!trackedPointer_ || *trackedPointer_ != event.pointer) return false;
  const bool held = (event.buttons & Qt::LeftButton) != 0;
  if (view != nullptr && held) {
    if (reportingMotion_ && tracksDrags(terminal)) {
      lastReportedPosition_ = cellAt(event, terminal, *view);
      report(terminal, modifierBits() + kTerminalMouseMotion, lastReportedPosition_, false);
    } else {
      // The program left the drag-reporting modes during the drag: it hears nothing more of it.
      buttonHeld_ = false;
      reportingMotion_ = false;
    }
    clearSelectionLater();
    return true;
  }
  if (view != nullptr && !held && buttonHeld_ && tracksDrags(terminal)) {
    _finishRelease(event, terminal, *view);
    cancel();
    return true;
  }
  cancel();
  return true;
}

bool TerminalMouseDragReporter::handleEnd(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                                          const TerminalMouseViewAccess* view) {
  if (!trackedPointer_ || *trackedPointer_ != event.pointer) return false;
  if (view != nullptr && buttonHeld_ && tracksDrags(terminal)) _finishRelease(event, terminal, *view);
  if (controller_ != nullptr) controller_->clearSelection();
  trackedPointer_.reset();
  // The view's own handling of this release must still find its pointer input suspended.
  terminal::TerminalController* const controller = controller_;
  defer_([alive = std::weak_ptr<bool>(alive_), this, controller] {
    const auto held = alive.lock();
    if (!held || !*held) return;
    if (trackedPointer_ || controller_ != controller) return;
    if (controller_ != nullptr) controller_->clearSelection();
    cancel();
  });
  return true;
}

void TerminalMouseDragReporter::_finishRelease(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                                               const TerminalMouseViewAccess& view) {
  CellPosition cell = lastReportedPosition_;
  if (reportingMotion_) {
    cell = cellAt(event, terminal, view);
    lastReportedPosition_ = cell;
  }
  report(terminal, modifierBits(), cell, true);
}

void TerminalMouseDragReporter::cancel() {
  if (suspendedInput_ && controller_ != nullptr) controller_->setSuspendPointerInput(false);
  trackedPointer_.reset();
  controller_ = nullptr;
  suspendedInput_ = false;
  buttonHeld_ = false;
  reportingMotion_ = false;
}

}  // namespace kestrine::ui::model
