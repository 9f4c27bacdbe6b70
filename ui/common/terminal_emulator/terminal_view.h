#pragma once
// The terminal's view: draws the line store with its colours, attributes, wide characters, a
// block cursor and the selection; scrolls the history with its scroll bar and the wheel (the
// alternate screen has none); resizes the terminal to whole cells; turns keys, pastes and
// mouse actions into terminal input. Output asks for a frame; however fast it comes, the view
// repaints at most once per frame, and during a flood it still repaints two frames in three.
#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "utils/terminal_emulator/terminal_controller.h"
#include "utils/terminal_emulator/terminal_emulator.h"
#include "common/terminal_emulator/terminal_scroll.h"
#include "common/terminal_emulator/terminal_theme.h"

namespace kestrine::ui::terminal {

struct TerminalTextStyle {
  double fontSize = 13;    // pixels
  double lineHeight = 1.2; // times the font size
  QStringList families = {QStringLiteral("monospace")};
};

struct TerminalPadding {
  double left = 5;
  double top = 2;
  double right = 5;
  double bottom = 2;
};

class TerminalView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Answers true when it took the key; the view then does nothing more with it.
  using KeyHandler = std::function<bool(QKeyEvent* event)>;
  static constexpr int kDefaultFrameIntervalMs = 16;

  TerminalView(ITerminalEmulator& terminal, TerminalController& controller, QWidget* parent = nullptr);
  ~TerminalView() override;

  ITerminalEmulator& terminal() const { return terminal_; }
  TerminalController& controller() const { return controller_; }

  void setTheme(const TerminalTheme& theme);
  const TerminalTheme& theme() const { return theme_; }
  void setTextStyle(const TerminalTextStyle& style);
  void setPadding(const TerminalPadding& padding);
  const TerminalPadding& padding() const { return padding_; }
  void setBackgroundOpacity(double opacity);
  void setSecondaryClickAction(std::function<void()> action) { secondaryClick_ = std::move(action); }
  void setKeyHandler(KeyHandler handler) { keyHandler_ = std::move(handler); }
  void setAutoResize(bool on);
  void setReadOnly(bool on) { readOnly_ = on; }
  void setFrameInterval(int ms);
  bool framePending() const { return frameTimer_.isActive(); }
  // Runs the callback once, right after the next frame the view actually painted (asking for one).
  void runAfterNextPaint(std::function<void()> callback);

  QSizeF cellSize() const { return {cellWidth_, cellHeight_}; }
  // The cell under a point of the viewport, kept inside the current buffer.
  CellPosition cellAt(QPointF viewportPos) const;
  // Top-left corner of a cell in viewport coordinates.
  QPointF positionOf(CellPosition cell) const;
  // How far the view is scrolled from the buffer's first line, in pixels.
  double scrollOffset() const;
  double maxScrollOffset() const;
  void setScrollOffset(double pixels);
  void scrollToBottom();
  // The controller whose position the view scrolls; null: a position of the view's own.
  // Not owned; whichever of the two goes first detaches them.
  void setScrollController(TerminalScrollController* controller);
  TerminalScrollController* scrollController() const { return scrollController_; }
  TerminalScrollPosition& scrollPosition() const;
  // Whether the user's wheel and scroll bar may scroll the history now.
  bool userScrollAllowed() const { return scrollPosition().physics().shouldAcceptUserOffset(); }

  void copySelection();
  void pasteClipboard();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void onDamage();
  void frame();
  void paintCells();
  void syncScrollBar();
  void layoutCells();
  void updateMetrics();
  const QFont& fontFor(std::uint8_t attrs);
  void drawCellText(QPainter& p, const TerminalCell& cell, const QRectF& box);
  std::optional<TerminalMouseButton> buttonOf(Qt::MouseButton button) const;
  void startSelection(TerminalMouseButton button, CellPosition cell);

  ITerminalEmulator& terminal_;
  TerminalController& controller_;
  TerminalTheme theme_ = TerminalTheme::standard();
  TerminalTextStyle style_;
  TerminalPadding padding_;
  double opacity_ = 1.0;
  std::function<void()> secondaryClick_;
  KeyHandler keyHandler_;
  bool autoResize_ = true;
  bool readOnly_ = false;
  bool resizedOnce_ = false;
  QSize reportedCell_;

  QFont baseFont_;
  std::array<std::optional<QFont>, 16> fonts_;
  double cellWidth_ = 8;
  double cellHeight_ = 16;
  double ascentOffset_ = 12;
  double lineWidth_ = 1;  // of drawn box-drawing lines

  QTimer frameTimer_;
  QElapsedTimer frameAsked_;  // since the pending frame was asked for
  std::vector<std::function<void()>> afterPaint_;
  const ITerminalLineStore* shownStore_ = nullptr;
  std::uint64_t shownFirstLine_ = 0;

  bool dragging_ = false;
  CellAnchor dragAnchor_;
  // A double click selects the word under it; a third click soon after, the line.
  void selectWordAt(CellPosition cell);
  void selectLineAt(CellPosition cell);
  QElapsedTimer doubleClicked_;
  CellPosition doubleClickCell_;
  int reportedButtons_ = 0;  // Qt buttons whose press went to the program
  double wheelRemainder_ = 0;

  TerminalScrollController ownScrollController_;
  TerminalScrollController* scrollController_ = nullptr;
};

}  // namespace kestrine::ui::terminal
