// The view offscreen: whole-cell resizing, frames, history scrolling, mouse reports and the
// selection, driven by the events a window would deliver.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/terminal_emulator/terminal_view.h"
#include "terminal_test_support.h"

namespace kestrine::ui::terminal {
namespace {

using testing::RecordingTerminal;

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

class TerminalViewTest : public ::testing::Test {
 protected:
  explicit TerminalViewTest(int maxLines = ITerminalEmulator::kMaxLines) : rec(maxLines) {}

  // A view of `cols` x `rows` cells (plus padding), shown and laid out.
  void showWithCells(int cols, int rows) {
    const QSizeF cell = view.cellSize();
    const auto& pad = view.padding();
    view.resize(static_cast<int>(std::ceil(cols * cell.width() + pad.left + pad.right)) + view.verticalScrollBar()->sizeHint().width(),
                static_cast<int>(std::ceil(rows * cell.height() + pad.top + pad.bottom)));
    view.show();
    QApplication::processEvents();
    view.setFrameInterval(0);
  }
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QPointF centerOf(CellPosition cell) const {
    return view.positionOf(cell) + QPointF(view.cellSize().width() / 2, view.cellSize().height() / 2);
  }
  void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, CellPosition cell) {
    const QPointF pos = centerOf(cell);
    QMouseEvent e(type, pos, view.viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &e);
  }
  void wheel(int angle, CellPosition cell) {
    const QPointF pos = centerOf(cell);
    QWheelEvent e(pos, view.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &e);
  }
  void key(int k, Qt::KeyboardModifiers mods, const QString& text = {}) {
    QKeyEvent e(QEvent::KeyPress, k, mods, text);
    QApplication::sendEvent(&view, &e);
  }

  RecordingTerminal rec;
  TerminalController controller;
  TerminalView view{rec.terminal, controller};
};

TEST_F(TerminalViewTest, ResizesTheTerminalToWholeCellsAndReportsTheCellSize) {
  std::vector<std::array<int, 4>> reports;
  rec.terminal.setResizeCallback([&](int c, int r, int w, int h) { reports.push_back({c, r, w, h}); });
  EXPECT_EQ(rec.terminal.viewWidth(), 80);
  EXPECT_EQ(rec.terminal.viewHeight(), 24);
  const QSizeF cell = view.cellSize();
  // Room for 50.5 columns and 12.5 rows: only whole cells count.
  view.resize(static_cast<int>(50.5 * cell.width() + 10) + view.verticalScrollBar()->sizeHint().width(),
              static_cast<int>(12.5 * cell.height() + 4));
  view.show();
  settle();
  EXPECT_EQ(rec.terminal.viewWidth(), 50);
  EXPECT_EQ(rec.terminal.viewHeight(), 12);
  ASSERT_FALSE(reports.empty());
  const std::array<int, 4> last = {50, 12, static_cast<int>(std::lround(cell.width())), static_cast<int>(std::lround(cell.height()))};
  EXPECT_EQ(reports.back(), last);
  // Line height 1.2 of a 13-pixel font.
  EXPECT_NEAR(cell.height(), 15.6, 0.01);
}

TEST_F(TerminalViewTest, RepaintsOncePerFrameHoweverFastOutputComes) {
  showWithCells(40, 10);
  settle();
  PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  view.setFrameInterval(60 * 60 * 1000);  // a frame that does not come during the burst
  for (int i = 0; i < 200; ++i) {
    rec.terminal.writeBytes("chunk " + std::to_string(i) + "\r\n");
    QApplication::processEvents();
  }
  EXPECT_EQ(counter.paints, 0);
  EXPECT_TRUE(view.framePending());
  view.setFrameInterval(0);  // the frame is due now
  settle();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_FALSE(view.framePending());
}

// A flood of output keeps the event loop from its timers: the view still paints, overdue frames
// right away, with no turn of the loop between the writes.
TEST_F(TerminalViewTest, PaintsDuringAFloodThatNeverLetsTheLoopRun) {
  showWithCells(40, 10);
  settle();
  PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  view.setFrameInterval(5);
  QElapsedTimer limit;
  limit.start();
  for (int i = 0; counter.paints < 3 && limit.elapsed() < 20000; ++i) rec.terminal.writeBytes(numbered(i, i));
  EXPECT_GE(counter.paints, 3);
}

// A copy that clears the selection (the page's right click, the copy shortcut's handler) goes
// through the controller, not the view: the highlight still goes at once.
TEST_F(TerminalViewTest, AClearedSelectionStopsShowingAtOnce) {
  showWithCells(40, 10);
  rec.terminal.writeBytes("copy me");
  view.setFrameInterval(60 * 60 * 1000);  // no frame for output during the test
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {0, 0});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {6, 0});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {6, 0});
  ASSERT_EQ(controller.selectedText(rec.terminal.lines()), "copy me");
  settle();
  PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  controller.clearSelection();
  settle();
  EXPECT_EQ(counter.paints, 1);
  controller.clearSelection();  // nothing selected: nothing to repaint
  settle();
  EXPECT_EQ(counter.paints, 1);
}

// Box-drawing and DEC special graphics characters join into continuous lines across cells and
// rows, however tall the rows (a font's glyphs end short of them); a combining mark
// stays in its base character's cell.
TEST_F(TerminalViewTest, LinesJoinAcrossCellsAndMarksStayInTheirCell) {
  TerminalTextStyle style;
  style.fontSize = 13;
  style.lineHeight = 1.6;  // rows well taller than the font's glyphs
  style.families = {"monospace", "DejaVu Sans Mono", "Liberation Mono"};
  view.setTextStyle(style);
  showWithCells(12, 8);
  view.setFrameInterval(0);
  rec.terminal.writeBytes("\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90\r\n"   // ┌──┐
                          "\xe2\x94\x82  \xe2\x94\x82\r\n"                          // │  │
                          "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\x98\r\n"   // └──┘
                          "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B\r\n"                    // the same, DEC graphics
                          "e\xcc\x81 a\xcc\x8a\xcc\x81"                           // é, å with an acute
                          "\x1b[1;12H");                                             // the cursor out of the way
  settle();
  const QImage image = view.viewport()->grab().toImage();
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  image.save(dir + QStringLiteral("/terminal_lines_and_marks.png"));
  const QColor background = view.theme().background;
  const auto inked = [&](QPointF at) {
    const QColor c = image.pixelColor(at.toPoint());
    return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
               std::abs(c.blue() - background.blue()) > 60;
  };
  const QSizeF cell = view.cellSize();
  for (const int top : {0, 3}) {
    SCOPED_TRACE(top == 0 ? "box drawing" : "DEC special graphics");
    // The left edge, from the middle of the first row to the middle of the third.
    const double x = view.positionOf({0, top}).x() + cell.width() / 2;
    for (double y = view.positionOf({0, top}).y() + cell.height() / 2 + 1;
         y < view.positionOf({0, top + 2}).y() + cell.height() / 2 - 1; y += 1) {
      ASSERT_TRUE(inked({std::floor(x), y}) || inked({std::ceil(x), y})) << "gap at y " << y;
    }
    // The top edge, from the middle of the first cell to the middle of the fourth.
    const double y = view.positionOf({0, top}).y() + cell.height() / 2;
    for (double x2 = view.positionOf({0, top}).x() + cell.width() / 2 + 1;
         x2 < view.positionOf({3, top}).x() + cell.width() / 2 - 1; x2 += 1) {
      ASSERT_TRUE(inked({x2, std::floor(y)}) || inked({x2, std::ceil(y)})) << "gap at x " << x2;
    }
  }
  // The marks: nothing drawn in the blank cells after their base characters.
  for (const int column : {1, 3}) {
    const QPointF origin = view.positionOf({column, 6});
    for (double yy = origin.y() + 1; yy < origin.y() + cell.height() - 1; yy += 1)
      for (double xx = origin.x() + 1; xx < origin.x() + cell.width() - 1; xx += 1)
        ASSERT_FALSE(inked({xx, yy})) << "column " << column << " at " << xx << "," << yy;
  }
}

// Double lines meet as drawn double lines do: at a corner or a join the inner strokes stop at
// each other and the gap between the two strokes stays open; the DEC diamond stays in its cell.
TEST_F(TerminalViewTest, DoubleLinesJoinAsDrawnAndDiamondsStayInTheirCells) {
  TerminalTextStyle style;
  style.fontSize = 13;
  style.lineHeight = 1.2;
  style.families = {"monospace", "DejaVu Sans Mono", "Liberation Mono"};
  view.setTextStyle(style);
  showWithCells(12, 6);
  view.setFrameInterval(0);
  rec.terminal.writeBytes("\xe2\x95\x94\xe2\x95\x90\xe2\x95\xa6\xe2\x95\x90\xe2\x95\x97\r\n"  // ╔═╦═╗
                          "\xe2\x95\xa0\xe2\x95\x90\xe2\x95\xac\xe2\x95\x90\xe2\x95\xa3\r\n"  // ╠═╬═╣
                          "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\xa9\xe2\x95\x90\xe2\x95\x9d\r\n"  // ╚═╩═╝
                          "\x1b(0` ` `\x1b(B"                                                    // DEC diamonds
                          "\x1b[1;12H");
  settle();
  const QImage image = view.viewport()->grab().toImage();
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  image.save(dir + QStringLiteral("/terminal_double_lines_and_diamonds.png"));
  const QColor background = view.theme().background;
  const auto inked = [&](int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
               std::abs(c.blue() - background.blue()) > 60;
  };
  // The middle of a cell as the lines are drawn around it, one stroke wide (13 px text).
  const auto middle = [&](int column, int row) {
    const QPointF at = view.positionOf({column, row});
    return QPoint(static_cast<int>(std::floor(at.x() + view.cellSize().width() / 2)),
                  static_cast<int>(std::floor(at.y() + view.cellSize().height() / 2)));
  };
  struct Probe {
    const char* name;
    CellPosition cell;
    QPoint offset;  // from the middle: strokes at -1 and +1, the gap at 0
    bool ink;
  };
  const Probe probes[] = {
      {"top-left corner: outer corner closed", {0, 0}, {-1, -1}, true},
      {"top-left corner: inner corner closed", {0, 0}, {1, 1}, true},
      {"top-left corner: gap left of the inner vertical", {0, 0}, {0, 1}, false},
      {"top-left corner: gap above the inner horizontal", {0, 0}, {1, 0}, false},
      {"top-right corner: gap right of the inner vertical", {4, 0}, {0, 1}, false},
      {"top-right corner: gap above the inner horizontal", {4, 0}, {-1, 0}, false},
      {"bottom-left corner: gap below the inner horizontal", {0, 2}, {1, 0}, false},
      {"bottom-right corner: gap left of the inner vertical", {4, 2}, {0, -1}, false},
      {"top tee: top stroke goes through", {2, 0}, {0, -1}, true},
      {"top tee: gap below the top stroke", {2, 0}, {0, 0}, false},
      {"left tee: outer vertical goes through", {0, 1}, {-1, 0}, true},
      {"left tee: gap right of it", {0, 1}, {0, 0}, false},
      {"cross: gap at its centre", {2, 1}, {0, 0}, false},
      {"cross: gap between its upper strokes", {2, 1}, {0, -1}, false},
      {"cross: inner corner closed", {2, 1}, {1, 1}, true},
      {"horizontal: both strokes", {1, 0}, {0, -1}, true},
      {"horizontal: the gap", {1, 0}, {0, 0}, false},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    const QPoint at = middle(probe.cell.column, probe.cell.line) + probe.offset;
    EXPECT_EQ(inked(at.x(), at.y()), probe.ink) << at.x() << "," << at.y();
  }
  // The diamonds: ink in their own cells, none in the blank cells between them.
  const QSizeF cell = view.cellSize();
  for (const int column : {0, 2, 4}) {
    const QPoint at = middle(column, 3);
    EXPECT_TRUE(inked(at.x(), at.y())) << "diamond " << column;
  }
  for (const int column : {1, 3}) {
    const QPointF origin = view.positionOf({column, 3});
    for (double yy = origin.y() + 1; yy < origin.y() + cell.height() - 1; yy += 1)
      for (double xx = origin.x() + 1; xx < origin.x() + cell.width() - 1; xx += 1)
        ASSERT_FALSE(inked(static_cast<int>(xx), static_cast<int>(yy))) << "column " << column << " at " << xx << "," << yy;
  }
}

TEST_F(TerminalViewTest, WheelScrollsTheHistoryAndNewOutputFollowsOnlyAtTheBottom) {
  showWithCells(40, 10);
  rec.terminal.writeBytes(numbered(1, 100));
  settle();
  QScrollBar* bar = view.verticalScrollBar();
  const int bottom = rec.terminal.lines().scrollbackCount();
  EXPECT_EQ(bar->maximum(), bottom);
  EXPECT_EQ(bar->value(), bottom);
  wheel(120, {0, 0});
  EXPECT_EQ(bar->value(), bottom - 3);
  EXPECT_EQ(rec.terminal.lines().lineText(view.cellAt(centerOf({0, bar->value()})).line), "line 89");
  rec.output.clear();
  rec.terminal.writeBytes(numbered(101, 105));
  settle();
  EXPECT_EQ(bar->value(), bottom - 3);  // reading the history is not interrupted
  EXPECT_TRUE(rec.output.isEmpty());   // and nothing went to the program
  view.scrollToBottom();
  rec.terminal.writeBytes(numbered(106, 110));
  settle();
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Refuses user scrolling while `refuse` is set; code may still jump.
class SwitchedPhysics : public TerminalScrollPhysics {
 public:
  explicit SwitchedPhysics(const bool& refuse) : refuse_(refuse) {}
  bool shouldAcceptUserOffset() const override { return !refuse_; }

 private:
  const bool& refuse_;
};

class SwitchedScrollController : public TerminalScrollController {
 public:
  bool refuse = false;
  int made = 0;

 protected:
  std::shared_ptr<const TerminalScrollPhysics> physicsFor(std::shared_ptr<const TerminalScrollPhysics>) override {
    ++made;
    return std::make_shared<SwitchedPhysics>(refuse);
  }
};

TEST_F(TerminalViewTest, AScrollControllersPhysicsCanRefuseTheUsersScrolling) {
  SwitchedScrollController scroll;
  view.setScrollController(&scroll);
  ASSERT_EQ(scroll.made, 1);
  ASSERT_NE(scroll.position(), nullptr);
  showWithCells(40, 10);
  rec.terminal.writeBytes(numbered(1, 100));
  settle();
  QScrollBar* bar = view.verticalScrollBar();
  const int bottom = bar->maximum();
  ASSERT_GT(bottom, 10);
  EXPECT_DOUBLE_EQ(scroll.position()->maxScrollExtent(), bottom * view.cellSize().height());
  EXPECT_DOUBLE_EQ(scroll.position()->pixels(), scroll.position()->maxScrollExtent());

  scroll.refuse = true;
  wheel(120, {0, 0});
  EXPECT_EQ(bar->value(), bottom);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(bar->value(), bottom);
  EXPECT_TRUE(rec.output.isEmpty());  // the main screen's wheel never goes to the program
  scroll.position()->jumpTo(2 * view.cellSize().height());
  EXPECT_EQ(bar->value(), 2);

  scroll.refuse = false;
  wheel(-120, {0, 0});
  EXPECT_EQ(bar->value(), 5);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(bar->value(), 4);
}

TEST(TerminalScrollControllerTest, ControllerAndViewDetachWhicheverGoesFirst) {
  testing::RecordingTerminal rec;
  TerminalController controller;
  auto view = std::make_unique<TerminalView>(rec.terminal, controller);
  {
    SwitchedScrollController scroll;
    view->setScrollController(&scroll);
    EXPECT_EQ(view->scrollController(), &scroll);
  }
  // The view is back on a position of its own.
  ASSERT_NE(view->scrollController(), nullptr);
  EXPECT_TRUE(view->userScrollAllowed());
  SwitchedScrollController later;
  view->setScrollController(&later);
  view.reset();
  EXPECT_FALSE(later.hasClients());
  EXPECT_EQ(later.position(), nullptr);
}

TEST_F(TerminalViewTest, AlternateScreenWheelGoesToTheProgram) {
  showWithCells(40, 10);
  rec.terminal.writeBytes(numbered(1, 50) + "\x1b[?1049h");
  settle();
  EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);  // no history to scroll
  rec.output.clear();
  wheel(120, {10, 5});
  EXPECT_EQ(rec.output, "\x1b[A\x1b[A\x1b[A");  // no tracking: cursor keys
  rec.output.clear();
  rec.terminal.writeBytes("\x1b[?1000h\x1b[?1006h");
  wheel(-120, {10, 5});
  EXPECT_EQ(rec.output, "\x1b[<65;11;6M\x1b[<65;11;6M\x1b[<65;11;6M");
  rec.output.clear();
  rec.terminal.writeBytes("\x1b[?1006l");
  wheel(120, {10, 5});
  EXPECT_EQ(rec.output, QStringLiteral("\x1b[M`+&").repeated(3));
}

TEST_F(TerminalViewTest, ClicksAreReportedWhileTrackingAndADragStillSelects) {
  showWithCells(40, 10);
  rec.terminal.writeBytes("hello world\x1b[?1000h\x1b[?1006h");
  settle();
  rec.output.clear();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {2, 0});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {6, 0});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {6, 0});
  EXPECT_EQ(rec.output, "\x1b[<0;3;1M\x1b[<0;7;1m");
  EXPECT_EQ(controller.selectedText(rec.terminal.lines()), "llo w");

  // A press the view's pointer input may not handle is neither reported nor selecting.
  controller.clearSelection();
  controller.setSuspendPointerInput(true);
  rec.output.clear();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {2, 0});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {6, 0});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {6, 0});
  EXPECT_TRUE(rec.output.isEmpty());
  EXPECT_FALSE(controller.hasSelection());
  controller.setSuspendPointerInput(false);

  rec.output.clear();
  rec.terminal.writeBytes("\x1b[?1006l\x1b[?9h");  // click only, normal encoding: presses alone
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {0, 0});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {0, 0});
  EXPECT_EQ(rec.output, "\x1b[M !!");
}

// As in xterm: a double click selects the word under it (letters, digits and "_"; a run of blanks
// or of one other character), a third click the whole line, across soft wraps both.
TEST_F(TerminalViewTest, DoubleClickSelectsTheWordAndTripleClickTheLine) {
  showWithCells(20, 6);
  // Row 0 and 1: one line wrapped at 20 columns; row 2: a line of its own.
  rec.terminal.writeBytes("echo foo_bar-baz ab\xc3\xa9\xcc\x81z1 wrapped-word-here\r\nnext line");
  settle();
  const auto doubleClick = [&](CellPosition cell) {
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, cell);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, cell);
    mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, cell);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, cell);
  };
  struct Case {
    const char* name;
    CellPosition cell;
    QString word;
  };
  const Case cases[] = {
      {"a word", {1, 0}, "echo"},
      {"letters, digits and underscores", {7, 0}, "foo_bar"},
      {"a hyphen is a word of its own", {12, 0}, "-"},
      {"accented letters with marks", {18, 0}, QString::fromUtf8("ab\xc3\xa9\xcc\x81z1")},
      {"a word across the wrap", {0, 1}, QString::fromUtf8("ab\xc3\xa9\xcc\x81z1")},
      {"a run of blanks", {13, 2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doubleClick(c.cell);
    EXPECT_EQ(controller.selectedText(rec.terminal.lines()), c.word);
  }
  // The third click of a double click takes the line, whole across its wrap.
  doubleClick({3, 1});
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {3, 1});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {3, 1});
  EXPECT_EQ(controller.selectedText(rec.terminal.lines()),
            QString::fromUtf8("echo foo_bar-baz ab\xc3\xa9\xcc\x81z1 wrapped-word-here"));
  // A click alone afterwards starts a new selection.
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {0, 2});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {0, 2});
  EXPECT_FALSE(controller.hasSelection());
  // While a program tracks the mouse it gets the clicks, and nothing is selected.
  rec.terminal.writeBytes("\x1b[?1000h");
  rec.output.clear();
  doubleClick({1, 0});
  EXPECT_FALSE(controller.hasSelection());
  EXPECT_EQ(rec.output.count(QStringLiteral("\x1b[M ")), 2) << "two presses reported";
}

TEST_F(TerminalViewTest, SecondaryClickRunsTheActionWhenNothingTracksTheMouse) {
  showWithCells(40, 10);
  int actions = 0;
  view.setSecondaryClickAction([&] { ++actions; });
  mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {1, 1});
  mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {1, 1});
  EXPECT_EQ(actions, 1);
  rec.terminal.writeBytes("\x1b[?1000h");
  rec.output.clear();
  mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {1, 1});
  mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {1, 1});
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(rec.output, "\x1b[M\"\"\"\x1b[M#\"\"");
}

TEST_F(TerminalViewTest, KeysAndPasteShortcutReachTheOutput) {
  showWithCells(40, 10);
#ifdef Q_OS_MACOS
  const Qt::KeyboardModifier command = Qt::ControlModifier;
  const Qt::KeyboardModifier control = Qt::MetaModifier;
#else
  const Qt::KeyboardModifier command = Qt::MetaModifier;
  const Qt::KeyboardModifier control = Qt::ControlModifier;
#endif
  QApplication::clipboard()->setText("echo hi");
  rec.terminal.writeBytes("\x1b[?2004h");
  key(Qt::Key_V, command);
  key(Qt::Key_C, control, "\x03");
  key(Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(rec.output, "\x1b[200~echo hi\x1b[201~\x03\r");
  // A key handler that takes a key leaves nothing for the view.
  rec.output.clear();
  view.setKeyHandler([](QKeyEvent* e) { return e->key() == Qt::Key_X; });
  key(Qt::Key_X, Qt::NoModifier, "x");
  key(Qt::Key_Y, Qt::NoModifier, "y");
  EXPECT_EQ(rec.output, "y");
}

class TerminalViewSmallStoreTest : public TerminalViewTest {
 protected:
  TerminalViewSmallStoreTest() : TerminalViewTest(60) {}
};

TEST_F(TerminalViewSmallStoreTest, SelectionStaysOnItsTextWhileLinesScrollAndEndsWhenTheyGo) {
  showWithCells(40, 10);
  rec.terminal.writeBytes(numbered(1, 5));
  settle();
  // Drag from "2" of "line 2" to the "e" of "line 4".
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {5, 1});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {2, 2});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {3, 3});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {3, 3});
  const auto& store = rec.terminal.lines();
  ASSERT_EQ(controller.selectedText(store), "2\nline 3\nline");

  // Twenty more lines push the selected ones into the history.
  rec.terminal.writeBytes(numbered(6, 25));
  settle();
  ASSERT_GT(store.scrollbackCount(), 3);
  EXPECT_EQ(controller.selectedText(store), "2\nline 3\nline");
  const auto range = controller.selectionRange(store);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(store.lineText(range->first.line), "line 2");
  EXPECT_EQ(store.lineText(range->second.line), "line 4");

  // Copy puts the same text on the clipboard.
  view.copySelection();
  EXPECT_EQ(QApplication::clipboard()->text(), "2\nline 3\nline");

  // Past the cap the selected lines leave the store: no selection text remains.
  rec.terminal.writeBytes(numbered(26, 100));
  settle();
  EXPECT_FALSE(controller.selectionRange(store).has_value());
  EXPECT_TRUE(controller.selectedText(store).isEmpty());
}

TEST_F(TerminalViewSmallStoreTest, SwitchingScreensEndsTheSelection) {
  showWithCells(40, 10);
  rec.terminal.writeBytes(numbered(1, 5));
  settle();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {0, 0});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {3, 1});
  ASSERT_TRUE(controller.hasSelection());
  rec.terminal.writeBytes("\x1b[?1049h");
  settle();
  EXPECT_FALSE(controller.hasSelection());
}

TEST_F(TerminalViewTest, AfterPaintCallbacksWaitForARealPaintAndRunOnce) {
  int runs = 0;
  PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  view.runAfterNextPaint([&] {
    ++runs;
    EXPECT_GE(counter.paints, 1) << "only once a frame was painted";
  });
  settle();
  EXPECT_EQ(runs, 0) << "a hidden view paints nothing";
  showWithCells(40, 10);
  settle();
  EXPECT_EQ(runs, 1);
  // Later paints run nothing more; a new request waits for the next one.
  view.viewport()->repaint();
  settle();
  EXPECT_EQ(runs, 1);
  const int before = counter.paints;
  view.runAfterNextPaint([&] {
    ++runs;
    EXPECT_GT(counter.paints, before);
  });
  settle();
  EXPECT_EQ(runs, 2) << "the request itself asks for a frame";
}

}  // namespace
}  // namespace kestrine::ui::terminal
