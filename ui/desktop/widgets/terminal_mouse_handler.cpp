/*
 * Wraps a terminal view so that a selection dragged past its edge scrolls the history, and so that
 * the terminal's mouse handler is replaced while the control exists. The control owns the view and
 * a state object; the state filters the viewport's events and holds the drag, the scroll
 * controller and the repeating timer. Both reach the terminal, its controller and the view through
 * the control, so the state must be disposed while the control's members are still alive.
 * Callbacks waiting for a paint are kept in the control, not in the view.
 */
#include "desktop/widgets/terminal_mouse_handler.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kestrine::ui::model {

// Looks the view up on each call instead of storing it, so it follows the control's current one.
// cellAt() needs a view to exist; viewAccess() ensures that by returning null without one.
class _TerminalMouseInteractionState::ViewAccess final : public TerminalMouseViewAccess {
 public:
  explicit ViewAccess(TerminalMouseInteraction& control) : control_(control) {}
  terminal::CellPosition cellAt(QPointF viewPosition) const override { return control_.view()->cellAt(viewPosition); }
  terminal::TerminalController& controller() const override { return control_.controller(); }

 private:
  TerminalMouseInteraction& control_;
};

// The reporter's actions are queued to this object, so they run from the event loop after the
// current event, and Qt drops those still pending when the object is destroyed.
_TerminalMouseInteractionState::_TerminalMouseInteractionState(TerminalMouseInteraction& control,
                                                               input::InputTimers& timers,
                                                               TerminalMouseDragReporter::ModifierSource modifiers)
    : dragReporter([this](std::function<void()> action) { QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection); },
                   std::move(modifiers)),
      control_(control),
      autoScrollTimer_(timers),
      viewAccess_(std::make_unique<ViewAccess>(control)) {
  _mouseHandler = std::make_shared<WheelButtonFixMouseHandler>([this] { return _cellAtPointer(); });
}

_TerminalMouseInteractionState::~_TerminalMouseInteractionState() { dispose(); }

// Created on first use, which buildView() triggers. The terminal is read through a callback at the
// time of need.
TerminalScrollController& _TerminalMouseInteractionState::scrollController() {
  if (!_scrollController) {
    _scrollController = std::make_unique<TerminalScrollController>(
        [this]() -> const terminal::ITerminalEmulator* { return &control_.terminal(); });
  }
  return *_scrollController;
}

const TerminalMouseViewAccess* _TerminalMouseInteractionState::viewAccess() const {
  return control_.view() != nullptr ? viewAccess_.get() : nullptr;
}

void _TerminalMouseInteractionState::_installMouseHandler(terminal::ITerminalEmulator& terminal) {
  previousMouseHandler = terminal.mouseHandler();
  terminal.setMouseHandler(_mouseHandler);
}

void _TerminalMouseInteractionState::_restoreMouseHandler(terminal::ITerminalEmulator& terminal) {
  // Someone who replaced ours since keeps theirs.
  if (terminal.mouseHandler() == _mouseHandler) terminal.setMouseHandler(previousMouseHandler);
  previousMouseHandler.reset();
}

// Called by the control's destructor and again by this object's own; the flag makes the second
// call do nothing, as the terminal must not be touched twice.
void _TerminalMouseInteractionState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  dragReporter.cancel();
  _clearSelectionDrag();
  _restoreMouseHandler(control_.terminal());
  _scrollController.reset();
}

// The top edge counts as inside and the bottom edge as outside: for a rectangle from 0 to 400, y =
// -1 gives -1, y = 0 gives 0 and y = 400 gives 1.
int _TerminalMouseInteractionState::_directionFor(QPointF position, QRectF rectangle) {
  if (position.y() < rectangle.top()) return -1;
  if (position.y() >= rectangle.bottom()) return 1;
  return 0;
}

// An unchanged direction returns early, so pointer moves beyond the edge neither add steps nor
// restart the interval. Otherwise the first step happens at once and the timer does the rest.
void _TerminalMouseInteractionState::_setScrollDirection(int direction) {
  if (direction == autoScrollDirection) return;
  _stopAutoScroll();
  autoScrollDirection = direction;
  if (direction == 0) return;
  _scrollSelection();
  // The step just made may have reached the end of the history or dropped the drag, both of which
  // reset the direction to 0.
  if (autoScrollDirection != 0) scheduleTick();
}

// Each tick arms the next one, so scrolling ends as soon as a step resets the direction. The
// active() check keeps a tick armed during the step from being started over.
void _TerminalMouseInteractionState::scheduleTick() {
  autoScrollTimer_.start(kAutoScrollIntervalMs, [this] {
    _scrollSelection();
    if (autoScrollDirection != 0 && !autoScrollTimer_.active()) scheduleTick();
  });
}

// Moves the history by one cell height and stretches the selection to the pointer; with scroll
// false it only stretches the selection.
void _TerminalMouseInteractionState::_scrollSelection(bool scroll) {
  terminal::TerminalView* view = control_.view();
  if (view == nullptr || !dragAnchor || dragBuffer == nullptr || !dragLocalPosition) return;
  terminal::TerminalScrollPosition* position = scrollController().position();
  if (position == nullptr) return;
  const terminal::ITerminalLineStore& buffer = control_.terminal().lines();
  // The program switched screens, or the drag's first line left the history.
  if (&buffer != dragBuffer || !dragAnchor->attached(buffer)) {
    _clearSelectionDrag();
    return;
  }
  if (scroll) {
    const double current = position->pixels();
    // With 16-pixel cells, direction 1, position 100 and maximum 110, this step goes to 110; the
    // next finds nothing left to move and stops the timer.
    const double next = std::clamp(current + view->cellSize().height() * autoScrollDirection, position->minScrollExtent(),
                                   position->maxScrollExtent());
    if (next != current) {
      position->jumpTo(next);
      autoScrolled = true;
    } else {
      _stopAutoScroll();
    }
  }
  // The end cell is looked up after the jump, so a pointer held still selects the line now under
  // it.
  control_.controller().setSelection(*dragAnchor, terminal::CellAnchor(buffer, view->cellAt(*dragLocalPosition)));
  view->viewport()->update();
}

void _TerminalMouseInteractionState::_stopAutoScroll() {
  autoScrollTimer_.stop();
  autoScrollDirection = 0;
}

void _TerminalMouseInteractionState::_clearSelectionDrag() {
  dragPointer.reset();
  dragAnchor.reset();
  dragBuffer = nullptr;
  dragLocalPosition.reset();
  autoScrolled = false;
  _stopAutoScroll();
}

// ---- the control ----

TerminalMouseInteraction::TerminalMouseInteraction(terminal::ITerminalEmulator& terminal,
                                                   terminal::TerminalController& controller, Options options,
                                                   QWidget* parent)
    : QWidget(parent), terminal_(&terminal), controller_(&controller), options_(std::move(options)) {
  if (options_.timers == nullptr) {
    ownTimers_ = std::make_unique<input::QtInputTimers>();
    options_.timers = ownTimers_.get();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The state must exist before buildView(), which takes the scroll controller and the event
  // filter from it.
  state_ = std::make_unique<_TerminalMouseInteractionState>(*this, *options_.timers, options_.modifiers);
  buildView();
  state_->_installMouseHandler(terminal);
}

// Order matters: dispose() still uses the terminal through this control, and destroyView() needs
// the state to remove its filter.
TerminalMouseInteraction::~TerminalMouseInteraction() {
  state_->dispose();
  destroyView();
  state_.reset();
}

void TerminalMouseInteraction::destroyView() {
  if (view_ == nullptr) return;
  // A view going away still sends its viewport events (a leave); they are not ours to route.
  view_->viewport()->removeEventFilter(state_.get());
  delete view_.data();
}

void TerminalMouseInteraction::buildView() {
  view_ = new terminal::TerminalView(*terminal_, *controller_, this);
  view_->setScrollController(&state_->scrollController());
  view_->setTheme(terminal::TerminalTheme::standard());
  view_->setTextStyle(options_.textStyle);
  view_->setPadding(options_.padding);
  view_->setBackgroundOpacity(options_.backgroundOpacity);
  view_->setSecondaryClickAction(options_.secondaryClick);
  view_->setKeyHandler(options_.keyHandler);
  view_->setFocusPolicy(options_.focusPolicy);
  view_->setAutoResize(true);
  view_->setReadOnly(false);
  // Hover moves too, so a wheel turn is reported where the pointer is now.
  view_->viewport()->setMouseTracking(true);
  view_->viewport()->installEventFilter(state_.get());
  layout()->addWidget(view_);
  setFocusProxy(view_);
  armAfterPaint();
}

// Also kept in the options, from which buildView() sets up a view.
void TerminalMouseInteraction::setPadding(const terminal::TerminalPadding& padding) {
  options_.padding = padding;
  if (view_ != nullptr) view_->setPadding(padding);
}

void TerminalMouseInteraction::setViewFocusPolicy(Qt::FocusPolicy policy) {
  options_.focusPolicy = policy;
  if (view_ != nullptr) view_->setFocusPolicy(policy);
}

void TerminalMouseInteraction::runAfterNextPaint(std::function<void()> callback) {
  if (!callback) return;
  afterPaint_.push_back(std::move(callback));
  armAfterPaint();
}

// Arms one callback per view for the whole waiting list; when this view is already armed, a
// repaint request is enough.
void TerminalMouseInteraction::armAfterPaint() {
  if (afterPaint_.empty() || view_ == nullptr) return;
  if (afterPaintView_ == view_) {
    view_->viewport()->update();
    return;
  }
  afterPaintView_ = view_;
  QPointer<TerminalMouseInteraction> self(this);
  // Runs only while this view lives: a view deleted first leaves the callbacks here for the next.
  view_->runAfterNextPaint([self] {
    if (!self) return;
    self->afterPaintView_ = nullptr;
    // The list is emptied and the view disarmed before anything runs, so a callback that calls
    // runAfterNextPaint() waits for a later paint. The local copy also survives a callback that
    // deletes the control.
    const auto callbacks = std::exchange(self->afterPaint_, {});
    for (const auto& callback : callbacks) callback();
  });
}

}  // namespace kestrine::ui::model
