#include "common/terminal_emulator/terminal_view.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/terminal_emulator/terminal_keys.h"

namespace kestrine::ui::terminal {

namespace {
constexpr std::uint8_t kFontAttrs = kAttrBold | kAttrItalic | kAttrUnderline | kAttrStrike;

int fontIndex(std::uint8_t attrs) {
  return ((attrs & kAttrBold) ? 1 : 0) | ((attrs & kAttrItalic) ? 2 : 0) | ((attrs & kAttrUnderline) ? 4 : 0) |
         ((attrs & kAttrStrike) ? 8 : 0);
}
}  // namespace

TerminalView::TerminalView(ITerminalEmulator& terminal, TerminalController& controller, QWidget* parent)
    : QAbstractScrollArea(parent), terminal_(terminal), controller_(controller) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always there, so that the first line into the history does not change the column count.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  frameTimer_.setSingleShot(true);
  frameTimer_.setInterval(kDefaultFrameIntervalMs);
  connect(&frameTimer_, &QTimer::timeout, this, &TerminalView::frame);
  terminal_.setDamageCallback([this] { onDamage(); });
  // Whoever changes the selection (a copy that clears it, a paste), it shows at once. The view
  // may go before its controller: the viewport is looked up, never assumed.
  controller_.setSelectionListener([viewport = QPointer<QWidget>(viewport())] {
    if (viewport) viewport->update();
  });
  // The user's scroll bar moves ask the physics; the view's own jumps do not come through here.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) {
    if (!userScrollAllowed()) verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
  });
  setScrollController(nullptr);
  updateMetrics();
  syncScrollBar();
}

TerminalView::~TerminalView() {
  terminal_.setDamageCallback(nullptr);
  if (scrollController_ != nullptr) scrollController_->detach(*this);
}

void TerminalView::setScrollController(TerminalScrollController* controller) {
  if (controller == nullptr) controller = &ownScrollController_;
  if (controller == scrollController_) return;
  if (scrollController_ != nullptr) scrollController_->detach(*this);
  scrollController_ = controller;
  scrollController_->attach(*this);
}

TerminalScrollPosition& TerminalView::scrollPosition() const { return *scrollController_->position(); }

void TerminalView::setTheme(const TerminalTheme& theme) {
  theme_ = theme;
  viewport()->update();
}

void TerminalView::setTextStyle(const TerminalTextStyle& style) {
  style_ = style;
  updateMetrics();
  layoutCells();
  viewport()->update();
}

void TerminalView::setPadding(const TerminalPadding& padding) {
  padding_ = padding;
  layoutCells();
  viewport()->update();
}

void TerminalView::setBackgroundOpacity(double opacity) {
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  viewport()->update();
}

void TerminalView::setAutoResize(bool on) {
  autoResize_ = on;
  layoutCells();
}

void TerminalView::setFrameInterval(int ms) {
  frameTimer_.setInterval(std::max(ms, 0));
  if (frameTimer_.isActive()) frameTimer_.start();
}

void TerminalView::updateMetrics() {
  baseFont_ = QFont();
  baseFont_.setFamilies(style_.families);
  baseFont_.setStyleHint(QFont::Monospace);
  baseFont_.setFixedPitch(true);
  baseFont_.setPixelSize(std::max(1, static_cast<int>(std::lround(style_.fontSize))));
  baseFont_.setKerning(false);
  fonts_ = {};
  const QFontMetricsF fm(baseFont_);
  cellWidth_ = std::max(1.0, fm.horizontalAdvance(QLatin1Char('W')));
  // The line height is a multiple of the font size, as the page's padding expects.
  cellHeight_ = std::max(1.0, style_.fontSize * style_.lineHeight);
  ascentOffset_ = (cellHeight_ - fm.height()) / 2 + fm.ascent();
}

const QFont& TerminalView::fontFor(std::uint8_t attrs) {
  auto& slot = fonts_[static_cast<std::size_t>(fontIndex(attrs & kFontAttrs))];
  if (!slot) {
    QFont f = baseFont_;
    f.setBold((attrs & kAttrBold) != 0);
    f.setItalic((attrs & kAttrItalic) != 0);
    f.setUnderline((attrs & kAttrUnderline) != 0);
    f.setStrikeOut((attrs & kAttrStrike) != 0);
    slot = f;
  }
  return *slot;
}

void TerminalView::layoutCells() {
  if (!autoResize_) return;
  const QSize size = viewport()->size();
  const int cols = static_cast<int>(std::floor((size.width() - padding_.left - padding_.right) / cellWidth_));
  const int rows = static_cast<int>(std::floor((size.height() - padding_.top - padding_.bottom) / cellHeight_));
  if (cols < 1 || rows < 1) return;
  const QSize cell(static_cast<int>(std::lround(cellWidth_)), static_cast<int>(std::lround(cellHeight_)));
  // A new font changes the cell size even when the cell count stays: callers lay out by it.
  if (!resizedOnce_ || cols != terminal_.viewWidth() || rows != terminal_.viewHeight() || cell != reportedCell_) {
    resizedOnce_ = true;
    reportedCell_ = cell;
    terminal_.resize(cols, rows, cell.width(), cell.height());
  }
  syncScrollBar();
}

void TerminalView::onDamage() {
  if (!frameTimer_.isActive()) {
    frameTimer_.start();
    frameAsked_.start();
    return;
  }
  // While output keeps coming the event loop may never get round to the timer (it runs timers
  // when nothing else waits): a frame that is overdue is painted now, so a flood still shows.
  if (frameAsked_.isValid() && frameAsked_.elapsed() >= std::max(2 * frameTimer_.interval(), 1)) {
    frameTimer_.stop();
    syncScrollBar();
    viewport()->repaint();
  }
}

void TerminalView::frame() {
  syncScrollBar();
  viewport()->update();
}

void TerminalView::syncScrollBar() {
  const ITerminalLineStore& store = terminal_.lines();
  QScrollBar* bar = verticalScrollBar();
  const int max = std::max(0, store.lineCount() - terminal_.viewHeight());
  const bool switched = &store != shownStore_;
  const bool atBottom = bar->value() >= bar->maximum();
  int value = bar->value();
  if (switched) {
    // A new buffer: a selection or drag in the other one means nothing here.
    controller_.clearSelection();
    dragging_ = false;
  } else if (store.firstLineNumber() > shownFirstLine_) {
    // Lines left the top of the history: keep the same text in view.
    value -= static_cast<int>(std::min<std::uint64_t>(store.firstLineNumber() - shownFirstLine_, static_cast<std::uint64_t>(value)));
  }
  shownStore_ = &store;
  shownFirstLine_ = store.firstLineNumber();
  const QSignalBlocker block(bar);
  bar->setRange(0, max);
  bar->setPageStep(std::max(1, terminal_.viewHeight()));
  bar->setSingleStep(1);
  bar->setValue(switched || atBottom ? max : std::clamp(value, 0, max));
}

double TerminalView::scrollOffset() const { return verticalScrollBar()->value() * cellHeight_; }

double TerminalView::maxScrollOffset() const { return verticalScrollBar()->maximum() * cellHeight_; }

void TerminalView::setScrollOffset(double pixels) {
  verticalScrollBar()->setValue(static_cast<int>(std::lround(pixels / cellHeight_)));
}

void TerminalView::scrollToBottom() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

void TerminalView::scrollContentsBy(int, int) { viewport()->update(); }

CellPosition TerminalView::cellAt(QPointF pos) const {
  const int cols = std::max(1, terminal_.viewWidth());
  const int lines = std::max(1, terminal_.lines().lineCount());
  const int column = static_cast<int>(std::floor((pos.x() - padding_.left) / cellWidth_));
  const int line = static_cast<int>(std::floor((pos.y() - padding_.top + scrollOffset()) / cellHeight_));
  return {std::clamp(column, 0, cols - 1), std::clamp(line, 0, lines - 1)};
}

QPointF TerminalView::positionOf(CellPosition cell) const {
  return {padding_.left + cell.column * cellWidth_, padding_.top + cell.line * cellHeight_ - scrollOffset()};
}

void TerminalView::runAfterNextPaint(std::function<void()> callback) {
  if (!callback) return;
  afterPaint_.push_back(std::move(callback));
  viewport()->update();
}

void TerminalView::paintEvent(QPaintEvent* event) {
  paintCells();
  (void)event;
  if (afterPaint_.empty()) return;
  // After the paint event: what runs may write into the terminal the painter just read.
  QTimer::singleShot(0, this, [callbacks = std::exchange(afterPaint_, {})] {
    for (const auto& callback : callbacks) callback();
  });
}

void TerminalView::paintCells() {
  QPainter p(viewport());
  const QRect area = viewport()->rect();
  QColor background = theme_.background;
  background.setAlphaF(static_cast<float>(background.alphaF() * opacity_));
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(area, background);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const ITerminalLineStore& store = terminal_.lines();
  const int top = verticalScrollBar()->value();
  const int rows = terminal_.viewHeight();
  const int cursorLine = store.scrollbackCount() + terminal_.cursor().line;
  const auto selection = controller_.selectionRange(store);

  for (int r = 0; r <= rows; ++r) {
    const int index = top + r;
    if (index >= store.lineCount()) break;
    const double y = padding_.top + r * cellHeight_;
    if (y > area.height()) break;
    const TerminalLine line = store.line(index);
    const int count = static_cast<int>(line.size());

    // Backgrounds first, so that wide glyphs drawn later are not cut by the next cell's fill.
    for (int c = 0; c < count; ++c) {
      const TerminalCell& cell = line[static_cast<std::size_t>(c)];
      const bool reverse = (cell.attrs & kAttrReverse) != 0;
      if (cell.bg.kind == TerminalColor::Kind::Default && !reverse) continue;
      const QColor bg = reverse ? theme_.resolve(cell.fg, true) : theme_.resolve(cell.bg, false);
      const int span = cell.width == 2 ? 2 : 1;
      p.fillRect(QRectF(padding_.left + c * cellWidth_, y, span * cellWidth_, cellHeight_), bg);
    }

    // Text in runs of one style; characters outside ASCII each at their own cell.
    int c = 0;
    while (c < count) {
      const TerminalCell& cell = line[static_cast<std::size_t>(c)];
      if (cell.width == 0 || cell.ch == 0 || cell.ch == U' ') {
        ++c;
        continue;
      }
      const bool reverse = (cell.attrs & kAttrReverse) != 0;
      const QColor fg = reverse ? theme_.resolve(cell.bg, false) : theme_.resolve(cell.fg, true);
      p.setPen(fg);
      p.setFont(fontFor(cell.attrs));
      const double x = padding_.left + c * cellWidth_;
      if (cell.ch < 0x80 && cell.combining.empty()) {
        QString run;
        int end = c;
        while (end < count) {
          const TerminalCell& next = line[static_cast<std::size_t>(end)];
          if (next.ch >= 0x80 || next.width != 1 || !next.combining.empty() || next.attrs != cell.attrs ||
              !(next.fg == cell.fg) || !(next.bg == cell.bg)) {
            break;
          }
          run += QChar(next.ch == 0 ? U' ' : next.ch);
          ++end;
        }
        p.drawText(QPointF(x, y + ascentOffset_), run);
        c = end;
      } else {
        QString text = QString::fromUcs4(&cell.ch, 1);
        if (!cell.combining.empty()) text += QString::fromUcs4(cell.combining.data(), static_cast<qsizetype>(cell.combining.size()));
        const double span = (cell.width == 2 ? 2 : 1) * cellWidth_;
        const double advance = QFontMetricsF(fontFor(cell.attrs)).horizontalAdvance(text);
        p.drawText(QPointF(x + std::max(0.0, (span - advance) / 2), y + ascentOffset_), text);
        ++c;
      }
    }

    if (selection && index >= selection->first.line && index <= selection->second.line) {
      const int from = index == selection->first.line ? selection->first.column : 0;
      const int to = index == selection->second.line ? selection->second.column : std::max(count, terminal_.viewWidth()) - 1;
      if (to >= from) {
        p.fillRect(QRectF(padding_.left + from * cellWidth_, y, (to - from + 1) * cellWidth_, cellHeight_), theme_.selection);
      }
    }

    if (index == cursorLine && terminal_.cursorVisible()) {
      const int column = terminal_.cursor().column;
      const bool wide = column < count && line[static_cast<std::size_t>(column)].width == 2;
      p.fillRect(QRectF(padding_.left + column * cellWidth_, y, (wide ? 2 : 1) * cellWidth_, cellHeight_), theme_.cursor);
    }
  }
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutCells();
}

void TerminalView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  layoutCells();
}

bool TerminalView::focusNextPrevChild(bool) { return false; }

void TerminalView::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (keyHandler_ && keyHandler_(event)) return;
  if (isCopyShortcut(event->key(), event->modifiers())) {
    copySelection();
    return;
  }
  if (isPasteShortcut(event->key(), event->modifiers())) {
    pasteClipboard();
    return;
  }
  if (readOnly_) return;
  if (sendKey(terminal_, event->key(), event->modifiers(), event->text())) {
    scrollToBottom();
  } else {
    event->ignore();
  }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  if (readOnly_ || event->commitString().isEmpty()) return;
  for (const char32_t ch : event->commitString().toUcs4()) terminal_.charInput(ch, 0);
  scrollToBottom();
  event->accept();
}

void TerminalView::copySelection() {
  const QString text = controller_.selectedText(terminal_.lines());
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard() {
  if (readOnly_) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  terminal_.paste(text);
  scrollToBottom();
}

std::optional<TerminalMouseButton> TerminalView::buttonOf(Qt::MouseButton button) const {
  switch (button) {
    case Qt::LeftButton: return TerminalMouseButton::Left;
    case Qt::MiddleButton: return TerminalMouseButton::Middle;
    case Qt::RightButton: return TerminalMouseButton::Right;
    default: return std::nullopt;
  }
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  event->accept();
  if (controller_.pointerInputSuspended()) return;
  const CellPosition cell = cellAt(event->position());
  const auto button = buttonOf(event->button());
  if (!button) return;
  if (terminal_.mouseMode() != MouseTrackingMode::None && !readOnly_) {
    const TerminalMouseEvent report{*button, true, cell, terminalModifiers(event->modifiers())};
    if (terminal_.mouseInput(report)) {
      reportedButtons_ |= event->button();
      // The program has the click; dragging still selects, as it does without tracking.
      startSelection(*button, cell);
      return;
    }
  }
  startSelection(*button, cell);
  if (*button == TerminalMouseButton::Right && secondaryClick_) secondaryClick_();
}

void TerminalView::startSelection(TerminalMouseButton button, CellPosition cell) {
  if (button != TerminalMouseButton::Left) return;
  controller_.clearSelection();
  dragAnchor_ = CellAnchor(terminal_.lines(), cell);
  dragging_ = true;
  viewport()->update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (controller_.pointerInputSuspended() || !dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  const ITerminalLineStore& store = terminal_.lines();
  if (!dragAnchor_.attached(store)) {
    dragging_ = false;
    return;
  }
  controller_.setSelection(dragAnchor_, CellAnchor(store, cellAt(event->position())));
  viewport()->update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (reportedButtons_ & event->button()) {
    reportedButtons_ &= ~event->button();
    if (event->button() == Qt::LeftButton) dragging_ = false;
    const auto button = buttonOf(event->button());
    if (button && terminal_.mouseMode() != MouseTrackingMode::None) {
      terminal_.mouseInput({*button, false, cellAt(event->position()), terminalModifiers(event->modifiers())});
    }
    return;
  }
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  event->accept();
  double lines = 0;
  if (!event->pixelDelta().isNull()) {
    lines = event->pixelDelta().y() / cellHeight_;
  } else {
    lines = event->angleDelta().y() / 120.0 * 3;
  }
  wheelRemainder_ += lines;
  const int whole = static_cast<int>(wheelRemainder_);
  wheelRemainder_ -= whole;
  if (whole == 0) return;
  if (terminal_.isUsingAltBuffer()) {
    // No history here: the wheel goes to the program, as reports or as cursor keys.
    if (controller_.pointerInputSuspended() || readOnly_) return;
    const CellPosition cell = cellAt(event->position());
    const bool up = whole > 0;
    for (int i = 0; i < std::abs(whole); ++i) {
      const TerminalMouseEvent report{up ? TerminalMouseButton::WheelUp : TerminalMouseButton::WheelDown, true, cell,
                                      terminalModifiers(event->modifiers())};
      if (!terminal_.mouseInput(report)) {
        terminal_.keyInput(up ? ITerminalEmulator::Key::Up : ITerminalEmulator::Key::Down, 0);
      }
    }
    return;
  }
  if (!userScrollAllowed()) return;
  verticalScrollBar()->setValue(verticalScrollBar()->value() - whole);
}

}  // namespace kestrine::ui::terminal
