// The terminal view of a terminal page with the mouse handling around it: presses, drags and
// releases go to a program that tracks drags (TerminalMouseDragReporter), wheel turns in the
// alternate screen go to the program at the cell under the pointer (WheelButtonFixMouseHandler),
// a selection dragged past the view's top or bottom edge scrolls the history every 50 ms, and the
// history does not scroll under a full-screen program (TerminalScrollController).
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "utils/terminal_emulator/terminal_controller.h"
#include "utils/terminal_emulator/terminal_emulator.h"
#include "common/terminal_emulator/terminal_view.h"
#include "models/input_timers.h"
#include "models/terminal_mouse_drag_reporter.h"
#include "models/terminal_mouse_handler_input.h"
#include "desktop/widgets/terminal_scroll_controller.h"

class QMouseEvent;

namespace kestrine::ui::model {

class TerminalMouseInteraction;

// The control's state: pointer routing, the local selection drag and its automatic scrolling,
// and the terminal's mouse handler while the control shows the terminal.
class _TerminalMouseInteractionState : public QObject {
  Q_OBJECT

 public:
  static constexpr int kAutoScrollIntervalMs = 50;

  _TerminalMouseInteractionState(TerminalMouseInteraction& control, input::InputTimers& timers,
                                 TerminalMouseDragReporter::ModifierSource modifiers);
  ~_TerminalMouseInteractionState() override;

  // Pointer routing of the listener around the view (events in the view's viewport).
  void _handlePointerDown(const TerminalPointerEvent& event, QPointF globalPosition);
  void _handlePointerMove(const TerminalPointerEvent& event, QPointF globalPosition);
  void _handlePointerEnd(const TerminalPointerEvent& event, QPointF globalPosition);
  void _updatePointerPosition(QPointF globalPosition);
  std::optional<terminal::CellPosition> _cellAtPointer() const;

  TerminalMouseDragReporter dragReporter;
  std::shared_ptr<WheelButtonFixMouseHandler> _mouseHandler;
  std::shared_ptr<terminal::ITerminalMouseHandler> previousMouseHandler;
  std::optional<QPointF> lastPointerPosition;  // global coordinates
  std::optional<int> dragPointer;
  std::optional<terminal::CellAnchor> dragAnchor;
  const terminal::ITerminalLineStore* dragBuffer = nullptr;
  std::optional<QPointF> dragLocalPosition;
  int autoScrollDirection = 0;
  bool autoScrolled = false;

  bool autoScrolling() const { return autoScrollTimer_.active(); }
  TerminalScrollController& scrollController();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TerminalMouseInteraction;
  class ViewAccess;

  void _installMouseHandler(terminal::ITerminalEmulator& terminal);
  void _restoreMouseHandler(terminal::ITerminalEmulator& terminal);
  void dispose();

  static int _directionFor(QPointF position, QRectF rectangle);
  void _setScrollDirection(int direction);
  void _scrollSelection(bool scroll = true);
  void _stopAutoScroll();
  void _clearSelectionDrag();
  void scheduleTick();
  const TerminalMouseViewAccess* viewAccess() const;
  TerminalPointerEvent pointerEvent(const QMouseEvent& event) const;

  TerminalMouseInteraction& control_;
  input::OneShot autoScrollTimer_;
  std::unique_ptr<TerminalScrollController> _scrollController;
  std::unique_ptr<ViewAccess> viewAccess_;
  int pointerSeq_ = 0;
  bool disposed_ = false;
};

struct TerminalMouseInteractionOptions {
  terminal::TerminalTextStyle textStyle;
  double backgroundOpacity = 1.0;
  terminal::TerminalPadding padding;
  std::function<void()> secondaryClick;
  terminal::TerminalView::KeyHandler keyHandler;
  Qt::FocusPolicy focusPolicy = Qt::StrongFocus;
  input::InputTimers* timers = nullptr;              // the event loop's when null
  TerminalMouseDragReporter::ModifierSource modifiers;  // the keyboard's state when empty
};


class TerminalMouseInteraction : public QWidget {
  Q_OBJECT

 public:
  using Options = TerminalMouseInteractionOptions;

  TerminalMouseInteraction(terminal::ITerminalEmulator& terminal, terminal::TerminalController& controller,
                           Options options = {}, QWidget* parent = nullptr);
  ~TerminalMouseInteraction() override;

  // The view's padding and focus policy.
  void setPadding(const terminal::TerminalPadding& padding);
  void setViewFocusPolicy(Qt::FocusPolicy policy);
  // After the next frame the view really painted.
  void runAfterNextPaint(std::function<void()> callback);

  terminal::ITerminalEmulator& terminal() const { return *terminal_; }
  terminal::TerminalController& controller() const { return *controller_; }
  terminal::TerminalView* view() const { return view_; }
  _TerminalMouseInteractionState& state() const { return *state_; }

 private:
  void buildView();
  void destroyView();
  void armAfterPaint();

  terminal::ITerminalEmulator* terminal_;
  terminal::TerminalController* controller_;
  Options options_;
  std::unique_ptr<input::QtInputTimers> ownTimers_;
  QPointer<terminal::TerminalView> view_;
  std::unique_ptr<_TerminalMouseInteractionState> state_;
  std::vector<std::function<void()>> afterPaint_;
  QPointer<terminal::TerminalView> afterPaintView_;  // the view the waiting callbacks are armed on
};

}  // namespace kestrine::ui::model
