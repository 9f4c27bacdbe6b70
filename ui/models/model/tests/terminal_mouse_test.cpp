// Mouse reports for programs that track the mouse: the encoder byte for byte, the drag
// reporter's states with a fake view, the wheel handler by mode and screen, the interaction
// around a real view offscreen on a hand-stepped clock, and a click through the stand-in's shell.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cmath>
#include <string>

#include "utils/terminal_emulator/vterm_terminal.h"
#include "manual_clock.h"
#include "manual_timers.h"
#include "models/terminal_model.h"
#include "models/terminal_mouse_drag_reporter.h"
#include "desktop/widgets/terminal_mouse_handler.h"
#include "models/terminal_mouse_handler_input.h"
#include "desktop/widgets/terminal_scroll_controller.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using terminal::CellPosition;
using terminal::MouseEncoding;
using terminal::MouseTrackingMode;
using terminal::TerminalMouseButton;
using terminal::TerminalMouseEvent;

// Decodes a byte list written the way a hex dump shows it: "1B 5B 4D" becomes three bytes.
QByteArray hex(const char* spaced) { return QByteArray::fromHex(QByteArray(spaced).replace(' ', "")); }

// ---- the encoder ----

TEST(TerminalMouseEncoderTest, ReportsAreByteExact) {
  struct Row {
    const char* what;
    MouseEncoding encoding;
    // The button number with its flag bits already added: 4 is Shift, 16 is Control, 32 is motion,
    // and 64 is wheel up.
    int code;
    CellPosition cell;
    bool release;
    const char* bytes;
  };
  // The releases in the Normal form show which bits survive. Code 4 becomes 32 + 3 + 4 = 0x27, so
  // Shift is kept, while 32 + 16 becomes 32 + 3 + 16 = 0x33, so Control is kept and motion is
  // dropped. In the UTF-8 form column 300 is sent as 32 + 301 = 333, which takes the two bytes C5
  // 8D.
  const Row rows[] = {
      {"normal press", MouseEncoding::Normal, 0, {0, 0}, false, "1B 5B 4D 20 21 21"},
      {"normal release", MouseEncoding::Normal, 0, {0, 0}, true, "1B 5B 4D 23 21 21"},
      {"SGR press", MouseEncoding::Sgr, 0, {0, 0}, false, "1B 5B 3C 30 3B 31 3B 31 4D"},
      {"SGR release keeps the code", MouseEncoding::Sgr, 0, {0, 0}, true, "1B 5B 3C 30 3B 31 3B 31 6D"},
      {"urxvt press", MouseEncoding::Urxvt, 0, {0, 0}, false, "1B 5B 33 32 3B 31 3B 31 4D"},
      {"urxvt release", MouseEncoding::Urxvt, 0, {0, 0}, true, "1B 5B 33 35 3B 31 3B 31 4D"},
      {"normal motion", MouseEncoding::Normal, 32, {0, 0}, false, "1B 5B 4D 40 21 21"},
      {"SGR press with Shift", MouseEncoding::Sgr, 4, {0, 0}, false, "1B 5B 3C 34 3B 31 3B 31 4D"},
      {"normal release with Shift", MouseEncoding::Normal, 4, {0, 0}, true, "1B 5B 4D 27 21 21"},
      {"normal release drops the motion bit", MouseEncoding::Normal, 32 + 16, {0, 0}, true, "1B 5B 4D 33 21 21"},
      {"SGR release with Control and motion", MouseEncoding::Sgr, 48, {1, 2}, true, "1B 5B 3C 34 38 3B 32 3B 33 6D"},
      {"normal column 300", MouseEncoding::Normal, 0, {300, 0}, false, "1B 5B 4D 20 00 21"},
      {"UTF-8 column 300", MouseEncoding::Utf8, 0, {300, 0}, false, "1B 5B 4D 20 C5 8D 21"},
      {"normal at its limit", MouseEncoding::Normal, 0, {222, 222}, false, "1B 5B 4D 20 C3 BF C3 BF"},
      {"normal just above its limit", MouseEncoding::Normal, 0, {223, 0}, false, "1B 5B 4D 20 00 21"},
      {"UTF-8 at its limit", MouseEncoding::Utf8, 0, {2014, 0}, false, "1B 5B 4D 20 DF BF 21"},
      {"UTF-8 just above its limit", MouseEncoding::Utf8, 0, {2015, 2015}, false, "1B 5B 4D 20 00 00"},
      {"SGR has no limit", MouseEncoding::Sgr, 0, {300, 0}, false, "1B 5B 3C 30 3B 33 30 31 3B 31 4D"},
      {"SGR wheel up", MouseEncoding::Sgr, 64, {10, 5}, false, "1B 5B 3C 36 34 3B 31 31 3B 36 4D"},
      {"normal wheel up", MouseEncoding::Normal, 64, {10, 5}, false, "1B 5B 4D 60 2B 26"},
  };
  for (const Row& r : rows) {
    // The encoder returns text, so the bytes are those of its UTF-8 form: a coordinate character
    // of 255 counts as C3 BF, not as a single FF. Comparing hex text makes a failure print
    // readable bytes.
    EXPECT_EQ(encodeTerminalMouseReport(r.encoding, r.code, r.cell, r.release).toUtf8().toHex(' '),
              hex(r.bytes).toHex(' '))
        << r.what;
  }
  // The first argument is already one-based and the second is the largest value allowed. 223 still
  // fits because 223 + 32 = 255. One more gives the character zero, not a clamped or wrapped
  // position. The UTF-8 limit of 2015 comes out the same way, as 2015 + 32 = 2047 is the last
  // character that takes two bytes.
  EXPECT_EQ(_legacyCoordinate(223, 223), QString(QChar(255)));
  EXPECT_EQ(_legacyCoordinate(224, 223), QString(QChar(0)));
  EXPECT_EQ(_legacyCoordinate(2015, 2015).toUtf8(), hex("DF BF"));
  EXPECT_EQ(_legacyCoordinate(2016, 2015), QString(QChar(0)));
}

TEST(TerminalMouseEncoderTest, ModifierBitsComeFromShiftAltAndControlOnly) {
  EXPECT_EQ(terminalMouseModifierBits(Qt::NoModifier), 0);
  EXPECT_EQ(terminalMouseModifierBits(Qt::ShiftModifier), 4);
  EXPECT_EQ(terminalMouseModifierBits(Qt::AltModifier), 8);
  EXPECT_EQ(terminalMouseModifierBits(Qt::ControlModifier), 16);
  // 4 + 8 + 16 = 28; Meta is held as well and adds nothing.
  EXPECT_EQ(terminalMouseModifierBits(Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier), 28);
  EXPECT_EQ(terminalMouseModifierBits(Qt::MetaModifier), 0);
}

// ---- the reporter with a fake view ----

// Cells of 10 x 10 pixels, no padding.
class FakeMouseView final : public TerminalMouseViewAccess {
 public:
  explicit FakeMouseView(terminal::TerminalController& c) : controller_(c) {}
  // Rounding down, not towards zero, keeps a point left of or above the view outside it: x = -3
  // gives column -1, where a plain cast would give 0.
  CellPosition cellAt(QPointF p) const override {
    return {static_cast<int>(std::floor(p.x() / 10)), static_cast<int>(std::floor(p.y() / 10))};
  }
  terminal::TerminalController& controller() const override { return controller_; }

 private:
  // Borrowed, so the controller has to outlive the view built on it.
  terminal::TerminalController& controller_;
};

// The emulator and the controller are real; only the view is fake. Steps the reporter wants to run
// later are collected here instead of going to an event loop, so a test can look at the state
// between a release and the step that follows it.
class TerminalMouseDragReporterTest : public ::testing::Test {
 protected:
  TerminalMouseDragReporterTest() {
    // One callback becomes one list entry, so comparing the list checks the number of reports as
    // well as their contents.
    term.setOutputCallback([this](const QString& text) { sent << text; });
    term.resize(80, 24, 10, 10);
  }
  // Aims at the middle of the cell, so cell {2, 1} becomes the point (25, 15), which FakeMouseView
  // turns back into {2, 1}.
  static TerminalPointerEvent at(int pointer, Qt::MouseButtons buttons, CellPosition cell, bool mouse = true) {
    return {pointer, mouse, buttons, QPointF(cell.column * 10 + 5, cell.line * 10 + 5)};
  }
  void runDeferred() {
    // The list is taken out before it is run. A step that defers another one would otherwise grow
    // the vector while it is being walked; this way the new step waits for the next call.
    auto steps = std::move(deferred);
    deferred.clear();
    for (auto& step : steps) step();
  }
  terminal::CellAnchor anchor(int column) const { return {term.lines(), {column, 0}}; }

  terminal::VtermTerminal term;
  terminal::TerminalController controller;
  // Built from the controller, so it has to be declared after it.
  FakeMouseView view{controller};
  QStringList sent;
  std::vector<std::function<void()>> deferred;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  // Declared last, so it is destroyed first, while the list, the modifiers and the controller that
  // it refers to still exist.
  TerminalMouseDragReporter reporter{[this](std::function<void()> f) { deferred.push_back(std::move(f)); },
                                     [this] { return mods; }};
};

TEST_F(TerminalMouseDragReporterTest, ADragInButtonEventTrackingIsReportedAndTheViewKeepsOutUntilTheReleaseIsOver) {
  term.writeBytes("\x1b[?1002h");
  // There is a selection before the press, so that the check after it proves the press removes it.
  controller.setSelection(anchor(0), anchor(3));
  ASSERT_TRUE(reporter.handleDown(at(1, Qt::LeftButton, {0, 0}), term, &view));
  EXPECT_TRUE(controller.pointerInputSuspended());
  EXPECT_FALSE(controller.hasSelection());
  EXPECT_TRUE(reporter.buttonHeld());
  EXPECT_TRUE(reporter.reportingMotion());

  // One motion report per move, also inside one cell.
  EXPECT_TRUE(reporter.handleMove(at(1, Qt::LeftButton, {0, 0}), term, &view));
  EXPECT_TRUE(reporter.handleMove(at(1, Qt::LeftButton, {0, 0}), term, &view));
  controller.setSelection(anchor(0), anchor(3));  // what the view's drag would have done
  // The move has left a step behind that clears whatever the view selected while handling the same
  // event.
  runDeferred();
  EXPECT_FALSE(controller.hasSelection());
  EXPECT_TRUE(reporter.handleMove(at(1, Qt::LeftButton, {2, 1}), term, &view));
  EXPECT_EQ(reporter.lastReportedPosition(), (CellPosition{2, 1}));

  // Another pointer's events are not the reporter's.
  EXPECT_FALSE(reporter.handleMove(at(2, Qt::LeftButton, {5, 5}), term, &view));
  EXPECT_FALSE(reporter.handleEnd(at(2, Qt::NoButton, {5, 5}), term, &view));

  // The release arrives with no button held, and it is the pointer number that ties it to the
  // drag.
  EXPECT_TRUE(reporter.handleEnd(at(1, Qt::NoButton, {3, 1}), term, &view));
  // No encoding was chosen, so these are Normal reports, where a value is sent as the character 32
  // above it. Space is button 0, '@' is 32 + 32 for motion, and '#' as the first character is 32 +
  // 3 for a release. Cell {2, 1} is '#' and '"' (35 and 34), and cell {3, 1} is '$' and '"'.
  EXPECT_EQ(sent, (QStringList{QStringLiteral("\x1b[M !!"), QStringLiteral("\x1b[M@!!"), QStringLiteral("\x1b[M@!!"),
                                QStringLiteral("\x1b[M@#\""), QStringLiteral("\x1b[M#$\"")}));
  // The view's own handling of the release still finds its input suspended.
  EXPECT_TRUE(controller.pointerInputSuspended());
  // The drag ends in two stages: the pointer is let go at once, but the controller is kept, with
  // its input suspended, until the deferred step has run.
  EXPECT_FALSE(reporter.trackedPointer());
  runDeferred();
  EXPECT_FALSE(controller.pointerInputSuspended());
  EXPECT_EQ(reporter.controller(), nullptr);
  EXPECT_FALSE(reporter.buttonHeld());
}

TEST_F(TerminalMouseDragReporterTest, APressIsTakenOnlyInDragTrackingFromTheMousesLeftButtonOnAFreeView) {
  struct Row {
    const char* what;
    const char* modes;
    Qt::MouseButtons buttons;
    bool mouse;
    bool suspended;
    // The mask of inputs the controller passes on. The row with kDrag alone shows that a press is
    // refused when kTap is missing, even though drags are allowed.
    std::uint8_t inputs;
    bool withView;
    bool taken;
  };
  using C = terminal::TerminalController;
  const std::uint8_t all = C::kTap | C::kDrag | C::kScroll;
  const Row rows[] = {
      {"button-event tracking", "\x1b[?1002h", Qt::LeftButton, true, false, all, true, true},
      {"any-event tracking", "\x1b[?1003h", Qt::LeftButton, true, false, all, true, true},
      {"press and release: the component's", "\x1b[?1000h", Qt::LeftButton, true, false, all, true, false},
      {"click only", "\x1b[?9h", Qt::LeftButton, true, false, all, true, false},
      {"no tracking", "", Qt::LeftButton, true, false, all, true, false},
      {"right button", "\x1b[?1002h", Qt::RightButton, true, false, all, true, false},
      {"not from a mouse", "\x1b[?1002h", Qt::LeftButton, false, false, all, true, false},
      {"input already suspended", "\x1b[?1002h", Qt::LeftButton, true, true, all, true, false},
      {"taps not passed on", "\x1b[?1002h", Qt::LeftButton, true, false, C::kDrag, true, false},
      {"view not built", "\x1b[?1002h", Qt::LeftButton, true, false, all, false, false},
  };
  for (const Row& r : rows) {
    // A fresh emulator, controller and reporter for each row keep one row's modes or suspension
    // from deciding the next.
    terminal::VtermTerminal t;
    QStringList out;
    t.setOutputCallback([&](const QString& s) { out << s; });
    t.writeBytes(r.modes);
    terminal::TerminalController c;
    c.setSuspendPointerInput(r.suspended);
    c.setPointerInputs(r.inputs);
    FakeMouseView v(c);
    // Deferred steps are thrown away here, since only the press is under test.
    TerminalMouseDragReporter rep([](std::function<void()>) {}, [] { return Qt::KeyboardModifiers(); });
    EXPECT_EQ(rep.handleDown(at(1, r.buttons, {0, 0}, r.mouse), t, r.withView ? &v : nullptr), r.taken) << r.what;
    EXPECT_EQ(out.size(), r.taken ? 1 : 0) << r.what;
    // A refused press must leave the suspension as it found it: still on in the row that started
    // with it, off in the others.
    EXPECT_EQ(c.pointerInputSuspended(), r.suspended || r.taken) << r.what;
  }
}

TEST_F(TerminalMouseDragReporterTest, TrackingSwitchedOffDuringADragSendsNoMotionAndNoRelease) {
  term.writeBytes("\x1b[?1002h\x1b[?1006h");
  ASSERT_TRUE(reporter.handleDown(at(1, Qt::LeftButton, {1, 1}), term, &view));
  term.writeBytes("\x1b[?1002l");
  // The move still counts as handled although nothing is sent. The drag stays with the reporter,
  // so the view does not begin selecting halfway through it.
  EXPECT_TRUE(reporter.handleMove(at(1, Qt::LeftButton, {4, 1}), term, &view));
  EXPECT_FALSE(reporter.buttonHeld());
  EXPECT_FALSE(reporter.reportingMotion());
  // Back on before the release: the program never heard of this drag's end, and gets none.
  term.writeBytes("\x1b[?1002h");
  EXPECT_TRUE(reporter.handleMove(at(1, Qt::LeftButton, {5, 1}), term, &view));
  EXPECT_TRUE(reporter.handleEnd(at(1, Qt::NoButton, {5, 1}), term, &view));
  runDeferred();
  // Only the press at {1, 1} was sent. Switching tracking back on does not revive the drag, so the
  // later move and the release stay silent as well.
  EXPECT_EQ(sent, QStringList{QStringLiteral("\x1b[<0;2;2M")});
  EXPECT_FALSE(controller.pointerInputSuspended());
}

TEST_F(TerminalMouseDragReporterTest, ModifierBitsAreTheKeyboardsWhenEachReportIsBuilt) {
  term.writeBytes("\x1b[?1003h");
  mods = Qt::ShiftModifier;
  ASSERT_TRUE(reporter.handleDown(at(1, Qt::LeftButton, {0, 0}), term, &view));
  // Modifiers change between the events without any key event reaching the reporter; it has to ask
  // for them anew for each report.
  mods = Qt::ControlModifier | Qt::MetaModifier;
  reporter.handleMove(at(1, Qt::LeftButton, {0, 0}), term, &view);
  mods = Qt::ShiftModifier;
  reporter.handleEnd(at(1, Qt::NoButton, {0, 0}), term, &view);
  // '$' is 32 + 4, a press with Shift. 'P' is 32 + 32 + 16, motion with Control, with Meta
  // ignored. The apostrophe is 32 + 3 + 4, a release with Shift.
  EXPECT_EQ(sent, (QStringList{QStringLiteral("\x1b[M$!!"), QStringLiteral("\x1b[MP!!"), QStringLiteral("\x1b[M'!!")}));
  EXPECT_EQ(sent.last().toUtf8(), hex("1B 5B 4D 27 21 21"));
}

TEST_F(TerminalMouseDragReporterTest, AMoveWithTheButtonUpEndsTheDragAtOnce) {
  term.writeBytes("\x1b[?1002h\x1b[?1006h");
  ASSERT_TRUE(reporter.handleDown(at(1, Qt::LeftButton, {0, 0}), term, &view));
  // A move with no button held means the release itself was never seen. The reporter sends it now,
  // at the cell of the move: {2, 0} gives "3;1m".
  EXPECT_TRUE(reporter.handleMove(at(1, Qt::NoButton, {2, 0}), term, &view));
  EXPECT_EQ(sent, (QStringList{QStringLiteral("\x1b[<0;1;1M"), QStringLiteral("\x1b[<0;3;1m")}));
  // No deferred step was run before this check: unlike after handleEnd, the suspension is lifted
  // inside the call.
  EXPECT_FALSE(controller.pointerInputSuspended());
  EXPECT_FALSE(reporter.trackedPointer());
  // Without a view any more the drag just ends.
  ASSERT_TRUE(reporter.handleDown(at(2, Qt::LeftButton, {0, 0}), term, &view));
  EXPECT_TRUE(reporter.handleMove(at(2, Qt::LeftButton, {1, 0}), term, nullptr));
  EXPECT_FALSE(controller.pointerInputSuspended());
  // The two reports of the first drag and the press of the second. With no view there is no cell
  // to report, so the second drag ends without a release, but the controller still gets its input
  // back.
  EXPECT_EQ(sent.size(), 3);
}

TEST_F(TerminalMouseDragReporterTest, ReportsCountRowsOfTheScreenNotOfTheHistoryAboveIt) {
  // Thirty lines on a screen of 24 rows push the first ones into the history.
  for (int i = 0; i < 30; ++i) term.writeBytes("line\r\n");
  ASSERT_GT(term.lines().scrollbackCount(), 0);
  term.writeBytes("\x1b[?1002h\x1b[?1006h");
  // The buffer line that is the first row of the screen. The press is at buffer line top + 4, and
  // the program must be told row 5, however long the history is.
  const int top = term.lines().lineCount() - term.viewHeight();
  ASSERT_TRUE(reporter.handleDown(at(1, Qt::LeftButton, {3, top + 4}), term, &view));
  EXPECT_EQ(sent, QStringList{QStringLiteral("\x1b[<0;4;5M")});
}

TEST_F(TerminalMouseDragReporterTest, AReleasesLateStepDoesNothingOnceANewPressIsTrackedOrTheReporterIsGone) {
  term.writeBytes("\x1b[?1002h");
  ASSERT_TRUE(reporter.handleDown(at(1, Qt::LeftButton, {0, 0}), term, &view));
  reporter.handleEnd(at(1, Qt::NoButton, {0, 0}), term, &view);
  // Holds back the step of the first release so that it can run after the second press, the order
  // a busy event loop could produce.
  auto late = std::move(deferred);
  deferred.clear();
  // A new drag begins (through another controller) before the late step runs.
  terminal::TerminalController second;
  FakeMouseView secondView(second);
  reporter.cancel();
  ASSERT_TRUE(reporter.handleDown(at(2, Qt::LeftButton, {0, 0}), term, &secondView));
  // The late step belongs to pointer 1 but finds pointer 2 tracked. If it ended the suspension
  // regardless, the view would start selecting in the middle of the new drag.
  for (auto& step : late) step();
  EXPECT_TRUE(second.pointerInputSuspended());
  EXPECT_EQ(reporter.trackedPointer(), 2);

  // Lives outside the block below, so the steps outlast the reporter that posted them, as well as
  // its controller and view.
  std::vector<std::function<void()>> orphaned;
  {
    TerminalMouseDragReporter gone([&](std::function<void()> f) { orphaned.push_back(std::move(f)); },
                                   [] { return Qt::KeyboardModifiers(); });
    terminal::TerminalController c;
    FakeMouseView v(c);
    ASSERT_TRUE(gone.handleDown(at(1, Qt::LeftButton, {0, 0}), term, &v));
    gone.handleEnd(at(1, Qt::NoButton, {0, 0}), term, &v);
  }
  ASSERT_FALSE(orphaned.empty());
  for (auto& step : orphaned) step();  // must not touch the reporter that went
}

// ---- the wheel handler ----

TEST(WheelButtonFixMouseHandlerTest, WheelTurnsByModeAtThePointersCell) {
  struct Row {
    const char* what;
    const char* modes;
    TerminalMouseButton button;
    bool down;
    // With a source the wheel is reported at {10, 5}, sent as "11;6"; the event itself carries {1,
    // 2}, sent as "2;3". The two differ so that a report shows which one was used.
    bool withSource;
    // No value means the handler declines the event, which leaves the caller free to send a cursor
    // key instead.
    std::optional<QString> report;
  };
  // Wheel codes start at 64: up is 64, down 65 and right 67, which urxvt sends as 67 + 32 = 99.
  // The Normal row has '`' for 32 + 64, '+' for 32 + 11 and '&' for 32 + 6. The left press keeps
  // the event's own cell even though a source is set, because the source serves the wheel only.
  const Row rows[] = {
      {"no tracking: a cursor key instead", "", TerminalMouseButton::WheelUp, true, true, std::nullopt},
      {"click only: a cursor key instead", "\x1b[?9h", TerminalMouseButton::WheelUp, true, true, std::nullopt},
      {"press and release, SGR", "\x1b[?1000h\x1b[?1006h", TerminalMouseButton::WheelUp, true, true,
       QStringLiteral("\x1b[<64;11;6M")},
      {"press and release, normal", "\x1b[?1000h", TerminalMouseButton::WheelUp, true, true, QStringLiteral("\x1b[M`+&")},
      {"button-event, wheel down", "\x1b[?1002h\x1b[?1006h", TerminalMouseButton::WheelDown, true, true,
       QStringLiteral("\x1b[<65;11;6M")},
      {"any-event, wheel right, urxvt", "\x1b[?1003h\x1b[?1015h", TerminalMouseButton::WheelRight, true, true,
       QStringLiteral("\x1b[99;11;6M")},
      {"a wheel is never released", "\x1b[?1000h", TerminalMouseButton::WheelUp, false, true, std::nullopt},
      {"without a cell source: the event's cell", "\x1b[?1000h\x1b[?1006h", TerminalMouseButton::WheelUp, true, false,
       QStringLiteral("\x1b[<64;2;3M")},
      {"left press: the component's report", "\x1b[?1000h\x1b[?1006h", TerminalMouseButton::Left, true, true,
       QStringLiteral("\x1b[<0;2;3M")},
      {"left release in click only: nothing", "\x1b[?9h", TerminalMouseButton::Left, false, true, std::nullopt},
  };
  for (const Row& r : rows) {
    terminal::VtermTerminal t;
    // The rows run on the alternate screen, where the wheel belongs to the program and not to the
    // history.
    t.writeBytes("\x1b[?1049h");
    t.writeBytes(r.modes);
    WheelButtonFixMouseHandler handler(r.withSource ? WheelButtonFixMouseHandler::CellSource([] {
      return std::optional<CellPosition>(CellPosition{10, 5});
    })
                                                    : WheelButtonFixMouseHandler::CellSource());
    EXPECT_EQ(handler.call(TerminalMouseEvent{r.button, r.down, {1, 2}, 0}, t), r.report) << r.what;
  }
  // A source that knows no cell yet leaves the event's own.
  terminal::VtermTerminal t;
  t.writeBytes("\x1b[?1049h\x1b[?1000h\x1b[?1006h");
  // Having a source that returns no cell is a different case from having no source at all, and
  // both must fall back to the event's cell.
  WheelButtonFixMouseHandler unknown([] { return std::optional<CellPosition>(); });
  EXPECT_EQ(unknown.call(TerminalMouseEvent{TerminalMouseButton::WheelUp, true, {1, 2}, 0}, t),
            QStringLiteral("\x1b[<64;2;3M"));
}

TEST(TerminalScrollPhysicsTest, TheAlternateScreenRefusesUserScrollingWhateverThePhysicsAround) {
  terminal::VtermTerminal t;
  struct Refusing : terminal::TerminalScrollPhysics {
    bool shouldAcceptUserOffset() const override { return false; }
  };
  // The physics gets a function that finds the terminal, not a fixed answer, so the same object
  // changes its reply when the program switches screens.
  const _TerminalScrollPhysics plain([&]() -> const terminal::ITerminalEmulator* { return &t; },
                                     std::make_shared<terminal::TerminalScrollPhysics>());
  const _TerminalScrollPhysics aroundRefusing([&]() -> const terminal::ITerminalEmulator* { return &t; },
                                              std::make_shared<Refusing>());
  const _TerminalScrollPhysics noTerminal([]() -> const terminal::ITerminalEmulator* { return nullptr; }, nullptr);
  EXPECT_TRUE(plain.shouldAcceptUserOffset());
  // On the main screen the decision is left to the physics inside, and that one refuses.
  EXPECT_FALSE(aroundRefusing.shouldAcceptUserOffset());
  // With no terminal and nothing inside, scrolling is allowed.
  EXPECT_TRUE(noTerminal.shouldAcceptUserOffset());
  t.writeBytes("\x1b[?1049h");
  EXPECT_FALSE(plain.shouldAcceptUserOffset());
  // Applied to other physics: still ours outside, theirs inside.
  const auto applied = plain.applyTo(std::make_shared<Refusing>());
  ASSERT_NE(dynamic_cast<const _TerminalScrollPhysics*>(applied.get()), nullptr);
  // Back on the main screen the outer rule no longer refuses, so the refusal checked next can only
  // come from the physics inside.
  t.writeBytes("\x1b[?1049l");
  EXPECT_FALSE(applied->shouldAcceptUserOffset());
  EXPECT_TRUE(plain.shouldAcceptUserOffset());
}

// ---- the interaction around a real view, offscreen ----

std::string numbered(int from, int to) {
  // The last line also ends in a line break, so the cursor rests on an empty line below it:
  // numbered(1, 20) fills 20 lines and leaves the cursor on the 21st.
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// Runs the interaction with a real view and real Qt events, while its timers move only when a test
// advances them. Events are sent directly and take effect before the helper returns; posted work
// waits for settle(), which lets a test check the state between the two.
class TerminalMouseInteractionTest : public ::testing::Test {
 protected:
  TerminalMouseInteractionTest() {
    term.setOutputCallback([this](const QString& text) { sent << text; });
    // Set before the interaction is built, so there is an earlier handler for it to remember and
    // put back.
    term.setMouseHandler(modelHandler);
  }
  void SetUp() override { build(); }
  void build() {
    TerminalMouseInteraction::Options options;
    options.timers = &timers;
    // Fixed to none, so a key held on the machine that runs the tests cannot alter the reports.
    options.modifiers = [] { return Qt::KeyboardModifiers(); };
    control = std::make_unique<TerminalMouseInteraction>(term, controller, std::move(options));
    terminal::TerminalView& v = *control->view();
    const QSizeF cell = v.cellSize();
    const auto& pad = v.padding();
    // Room for 40 columns and 10 rows plus the padding and the scroll bar. Rounding up matters
    // because cell sizes can be fractions, and a size one pixel short would cost a whole column or
    // row.
    control->resize(static_cast<int>(std::ceil(40 * cell.width() + pad.left + pad.right)) + v.verticalScrollBar()->sizeHint().width(),
                    static_cast<int>(std::ceil(10 * cell.height() + pad.top + pad.bottom)));
    control->show();
    settle();
    v.setFrameInterval(0);
  }
  static void settle() {
    // Several rounds, because an event handled in one round may post another that is handled only
    // in the next.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  terminal::TerminalView& view() const { return *control->view(); }
  QScrollBar& bar() const { return *view().verticalScrollBar(); }
  // The middle of the cell, so that rounding at its edges cannot move the point into a neighbour.
  QPointF centerOf(CellPosition cell) const {
    return view().positionOf(cell) + QPointF(view().cellSize().width() / 2, view().cellSize().height() / 2);
  }
  void mouseAt(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPointF pos,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, pos, view().viewport()->mapToGlobal(pos), button, held, mods);
    QApplication::sendEvent(view().viewport(), &e);
  }
  void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, CellPosition cell) {
    mouseAt(type, button, held, centerOf(cell));
  }
  void wheelAt(int angle, QPointF pos) {
    // An angle of 120 is one notch of an ordinary wheel, positive for up. The pixel distance is
    // left empty, as from a mouse rather than a touchpad.
    QWheelEvent e(pos, view().viewport()->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view().viewport(), &e);
  }
  QString selected() const { return controller.selectedText(term.lines()); }

  terminal::VtermTerminal term;
  terminal::TerminalController controller;
  std::shared_ptr<WheelButtonFixMouseHandler> modelHandler = std::make_shared<WheelButtonFixMouseHandler>();
  input::testing::ManualTimers timers;
  QStringList sent;
  // Declared last, so it is destroyed before the emulator, the controller and the timers it works
  // with.
  std::unique_ptr<TerminalMouseInteraction> control;
};

TEST_F(TerminalMouseInteractionTest, TheControlsHandlerIsInstalledAndTheEarlierOneIsBackAfterDisposal) {
  EXPECT_EQ(term.mouseHandler(), control->state()._mouseHandler);
  EXPECT_EQ(control->state().previousMouseHandler, modelHandler);
  EXPECT_TRUE(control->state()._mouseHandler->hasCellSource());
  // Disposed in the middle of a reported drag.
  term.writeBytes("\x1b[?1002h");
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {1, 1});
  ASSERT_TRUE(controller.pointerInputSuspended());
  // Destroying the control has to end the drag as well. The controller belongs to the caller and
  // lives on, and a suspension left behind would block the pointer in the next view that uses it.
  control.reset();
  EXPECT_EQ(term.mouseHandler(), modelHandler);
  EXPECT_FALSE(controller.pointerInputSuspended());
  settle();  // late steps of the gone control run into nothing
}

TEST_F(TerminalMouseInteractionTest, TheViewIsDrawnInTheTerminalsColours) {
  const terminal::TerminalTheme& t = view().theme();
  // The values are ARGB: cursor and selection are translucent at 0xAA, the others opaque.
  const std::pair<QColor, QRgb> roles[] = {
      {t.cursor, 0xAAAEAFAD},     {t.selection, 0xAAAEAFAD},   {t.foreground, 0xFFCCCCCC},
      {t.background, 0xFF1E1E1E}, {t.searchHitBackground, 0xFFFFFF2B}, {t.searchHitBackgroundCurrent, 0xFF31FF26},
      {t.searchHitForeground, 0xFF000000},
  };
  for (const auto& [colour, argb] : roles) EXPECT_EQ(colour.rgba(), argb) << std::hex << argb;
  // In the terminal's own order, the eight normal colours first and their bright forms from index
  // 8 on.
  const QRgb ansi[16] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
                         0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t.ansi[static_cast<std::size_t>(i)].rgba(), ansi[i]) << "colour " << i;
}

TEST_F(TerminalMouseInteractionTest, ADragInButtonEventTrackingGoesToTheProgramAndSelectsNothing) {
  term.writeBytes("hello world\r\n\x1b[?1002h\x1b[?1006h");
  settle();
  // Drops anything the terminal sent before, so the list below holds mouse reports alone.
  sent.clear();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {2, 0});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {2, 0});
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {6, 0});
  // Lets the deferred clearing run; the selection is checked after the view has handled the moves
  // too.
  settle();
  EXPECT_FALSE(controller.hasSelection());
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {6, 0});
  EXPECT_EQ(sent, (QStringList{QStringLiteral("\x1b[<0;3;1M"), QStringLiteral("\x1b[<32;3;1M"),
                                QStringLiteral("\x1b[<32;7;1M"), QStringLiteral("\x1b[<0;7;1m")}));
  EXPECT_TRUE(controller.pointerInputSuspended());  // until the view has seen the release too
  settle();
  EXPECT_FALSE(controller.pointerInputSuspended());
  EXPECT_FALSE(controller.hasSelection());
}

TEST_F(TerminalMouseInteractionTest, InPressAndReleaseTrackingTheComponentReportsAndADragSelects) {
  term.writeBytes("hello world\r\n\x1b[?1000h\x1b[?1006h");
  settle();
  sent.clear();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {2, 0});
  EXPECT_FALSE(control->state().dragReporter.trackedPointer());
  EXPECT_FALSE(controller.pointerInputSuspended());
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {6, 0});
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {6, 0});
  // The move sends nothing, as this mode reports presses and releases only. That is why the drag
  // can be left to the view for selecting.
  EXPECT_EQ(sent, (QStringList{QStringLiteral("\x1b[<0;3;1M"), QStringLiteral("\x1b[<0;7;1m")}));
  // Both end cells belong to the selection: columns 2 to 6 of "hello world".
  EXPECT_EQ(selected(), "llo w");
}

TEST_F(TerminalMouseInteractionTest, ADragAboveTheViewScrollsOneLineAtOnceThenOneEvery50msUntilTheTop) {
  term.writeBytes(numbered(1, 20));
  settle();
  const int bottom = bar().maximum();
  ASSERT_GE(bottom, 5);
  ASSERT_EQ(bar().value(), bottom);
  // A line of the buffer, not of the screen: with the view at the bottom this is its fourth row.
  const CellPosition start{4, bottom + 3};
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, start);
  // Ten pixels above the view, in the column of the press.
  mouseAt(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(centerOf(start).x(), -10));
  EXPECT_EQ(bar().value(), bottom - 1);  // at once
  EXPECT_TRUE(control->state().autoScrolling());
  EXPECT_EQ(control->state().autoScrollDirection, -1);
  timers.advance(49);
  EXPECT_EQ(bar().value(), bottom - 1);
  timers.advance(1);
  EXPECT_EQ(bar().value(), bottom - 2);
  // The selection follows the pointer: from the press down there to the line now under the pointer.
  const auto range = controller.selectionRange(term.lines());
  ASSERT_TRUE(range);
  // The drag goes upwards, so the press is the end of the ordered range and the pointer its start.
  EXPECT_EQ(range->second, (CellPosition{start.column, start.line}));
  EXPECT_EQ(range->first.line, bottom - 3);  // the line just above the view's top
  timers.advance(50 * (bottom - 2));
  EXPECT_EQ(bar().value(), 0);
  timers.advance(50);  // the step that finds the top stops the scrolling
  EXPECT_FALSE(control->state().autoScrolling());
  EXPECT_EQ(control->state().autoScrollDirection, 0);
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_EQ(controller.selectionRange(term.lines())->first, (CellPosition{4, 0}));
  settle();
  // The release is outside the view too and must not move either end of the selection.
  mouseAt(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(centerOf({4, 0}).x(), -10));
  EXPECT_EQ(controller.selectionRange(term.lines())->first, (CellPosition{4, 0}));
  EXPECT_EQ(controller.selectionRange(term.lines())->second, start);
  EXPECT_TRUE(sent.isEmpty());
}

TEST_F(TerminalMouseInteractionTest, ComingBackIntoTheViewStopsTheScrollingAndTheSelectionKeepsFollowing) {
  term.writeBytes(numbered(1, 40));
  settle();
  const int bottom = bar().maximum();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {2, bottom + 5});
  mouseAt(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(centerOf({2, 5}).x(), -10));
  timers.advance(100);
  // One line at once and two more after 50 and 100 ms.
  ASSERT_EQ(bar().value(), bottom - 3);
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {6, bottom - 3 + 1});
  EXPECT_FALSE(control->state().autoScrolling());
  timers.advance(500);
  EXPECT_EQ(bar().value(), bottom - 3);
  settle();  // the re-applied selection after the view's own handling of the move
  const auto range = controller.selectionRange(term.lines());
  ASSERT_TRUE(range);
  // The move went to line bottom - 3 + 1, the second visible row, which is bottom - 2. Only the
  // moving end changed; the press is still the other end.
  EXPECT_EQ(range->first, (CellPosition{6, bottom - 2}));
  EXPECT_EQ(range->second, (CellPosition{2, bottom + 5}));
  // Past the bottom edge: down again, and the bottom is the end.
  const double below = view().viewport()->height() + 2;
  mouseAt(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(centerOf({2, 5}).x(), below));
  EXPECT_EQ(control->state().autoScrollDirection, 1);
  EXPECT_EQ(bar().value(), bottom - 2);
  // More time than needed: from bottom - 2 two steps reach the bottom and the third finds no room
  // and stops, so the remaining 100 ms must change nothing.
  timers.advance(50 * 5);
  EXPECT_EQ(bar().value(), bottom);
  EXPECT_FALSE(control->state().autoScrolling());
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {2, bottom + 5});
  EXPECT_FALSE(control->state().dragAnchor);
}

TEST_F(TerminalMouseInteractionTest, AScreenSwitchDuringTheDragEndsItAtTheNextScrollingStep) {
  term.writeBytes(numbered(1, 40));
  settle();
  const int bottom = bar().maximum();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {2, bottom + 5});
  mouseAt(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(centerOf({2, 5}).x(), -10));
  ASSERT_TRUE(control->state().autoScrolling());
  ASSERT_EQ(bar().value(), bottom - 1);
  // The switch comes from the program's output and not from a mouse event, so the interaction has
  // no event to react to and notices it when the next scrolling step runs.
  term.writeBytes("\x1b[?1049h");
  timers.advance(50);
  // The anchor points into the main screen's lines and means nothing on the alternate screen, so
  // the whole drag is dropped along with the scrolling.
  EXPECT_FALSE(control->state().dragAnchor);
  EXPECT_FALSE(control->state().autoScrolling());
  EXPECT_EQ(timers.pending(), 0u);
  settle();
  EXPECT_FALSE(controller.hasSelection());
  // Back on the main screen the history stayed where the drag left it.
  term.writeBytes("\x1b[?1049l");
  settle();
  EXPECT_LE(bar().value(), bottom);
}

TEST_F(TerminalMouseInteractionTest, TheAlternateScreensWheelGoesToTheProgramAndTheHistoryNeverScrolls) {
  term.writeBytes(numbered(1, 40));
  settle();
  const int bottom = bar().maximum();
  term.writeBytes("\x1b[?1000h\x1b[?1006h");
  sent.clear();
  // The main screen: the wheel scrolls the history whatever the tracking.
  wheelAt(120, centerOf({10, bottom + 5}));
  // One notch is three lines. On the alternate screen the same notch becomes three reports or
  // three cursor keys.
  EXPECT_EQ(bar().value(), bottom - 3);
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_TRUE(view().userScrollAllowed());

  term.writeBytes("\x1b[?1049h");
  settle();
  EXPECT_FALSE(view().userScrollAllowed());
  // The pointer moved over the cell without a click; the wheel reports it there.
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {10, 5});
  wheelAt(120, centerOf({10, 5}));
  EXPECT_EQ(sent, (QStringList{QStringLiteral("\x1b[<64;11;6M"), QStringLiteral("\x1b[<64;11;6M"),
                                QStringLiteral("\x1b[<64;11;6M")}));
  EXPECT_EQ(sent.first().toUtf8(), hex("1B 5B 3C 36 34 3B 31 31 3B 36 4D"));
  sent.clear();
  term.writeBytes("\x1b[?1006l");
  wheelAt(120, centerOf({10, 5}));
  ASSERT_EQ(sent.size(), 3);
  // The same cell in the Normal form: 0x60 is 32 + 64, 0x2B is 32 + 11 and 0x26 is 32 + 6.
  EXPECT_EQ(sent.first().toUtf8(), hex("1B 5B 4D 60 2B 26"));
  sent.clear();
  term.writeBytes("\x1b[?1000l");
  wheelAt(120, centerOf({10, 5}));
  // With tracking off the handler declines the wheel, and each of the three lines becomes a
  // cursor-up key.
  EXPECT_EQ(sent.join(QString()), "\x1b[A\x1b[A\x1b[A");
  sent.clear();
  // Click-only tracking has no wheel reports, so the wheel still turns into cursor keys, here
  // downwards.
  term.writeBytes("\x1b[?9h");
  wheelAt(-120, centerOf({10, 5}));
  EXPECT_EQ(sent.join(QString()), "\x1b[B\x1b[B\x1b[B");
  EXPECT_EQ(bar().value(), 0);
  // Moving the scroll bar directly skips the wheel and its physics; it stays at 0 because there is
  // no history to move through on this screen.
  bar().triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(bar().value(), 0);
}

// ---- through the stand-in core's shell ----

bool waitLong(const std::function<bool()>& done, int ms = 20000) {
  // Real time, since a shell that has to start and answer does not follow a hand-stepped clock.
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) processUntil([&] { return done() || deadline.hasExpired(); });
  // Asked once more at the end, so a condition met just as the time ran out still counts.
  return done();
}

class TerminalMouseShellTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    ASSERT_TRUE(home_.isValid());
    // The order is HOME, SHELL, ENV, and TearDown picks the values by index.
    saved_ = {qgetenv("HOME"), qgetenv("SHELL"), qgetenv("ENV")};
    // An empty home directory and a fixed shell keep the user's own startup files and prompt out
    // of the test.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("SHELL", "/bin/sh");
    // A POSIX shell reads the file named by ENV when it starts interactively, which could print
    // text or change settings.
    qunsetenv("ENV");
  }
  void TearDown() override {
    // The control goes first, as it works on the model's emulator and controller and puts the old
    // mouse handler back into that emulator. The model follows before the base class takes its own
    // parts down.
    control_.reset();
    model_.reset();
    SessionModelTest::TearDown();
    qputenv("HOME", saved_[0]);
    qputenv("SHELL", saved_[1]);
    if (!saved_[2].isEmpty()) qputenv("ENV", saved_[2]);
  }
  // Counts over the whole buffer, history included, so output that has scrolled away is still
  // found.
  static int linesEndingWith(TerminalModel& m, const QString& text) {
    const auto& lines = m.terminal().emulator().lines();
    int n = 0;
    // A prompt may stand before it when the command was typed before the shell printed it.
    for (int i = 0; i < lines.lineCount(); ++i) n += lines.lineText(i).trimmed().endsWith(text) ? 1 : 0;
    return n;
  }
  // The text of the whole buffer, added to a failed wait to show what the shell really printed.
  static std::string screen(TerminalModel& m) {
    const auto& lines = m.terminal().emulator().lines();
    QStringList out;
    for (int i = 0; i < lines.lineCount(); ++i) out << lines.lineText(i);
    return out.join(QLatin1Char('\n')).trimmed().toStdString();
  }

  utils::testing::ManualClock manual_;
  QTemporaryDir home_;
  QList<QByteArray> saved_;
  // Declared before the control, so it also outlives it when the fixture is destroyed.
  std::unique_ptr<TerminalModel> model_;
  std::unique_ptr<TerminalMouseInteraction> control_;
};

TEST_F(TerminalMouseShellTest, AClickOnAKnownCellReachesTheProgramAsItsSgrPressAndRelease) {
  FfiEnv e = env();
  e.clock = &manual_;
  FFI& b = bundle(std::nullopt, std::move(e));
  TerminalModel::Options options;
  // Runs the check at once, so the model does not wait for a frame to be drawn.
  options.frameScheduler = [](std::function<void()> check) { check(); };
  model_ = std::make_unique<TerminalModel>(b, 1, std::move(options));
  TerminalModel& m = *model_;
  b.registerTerminalModel(1, &m);
  terminal::ITerminalEmulator& emulator = m.terminal().emulator();
  // Kept for the comparison at the end, after the control has come and gone.
  const auto modelsHandler = emulator.mouseHandler();
  const auto* wheel = dynamic_cast<WheelButtonFixMouseHandler*>(modelsHandler.get());
  ASSERT_NE(wheel, nullptr);
  // The model's own handler knows no cells; the interaction built below installs one that does.
  EXPECT_FALSE(wheel->hasCellSource());

  TerminalMouseInteraction::Options controlOptions;
  controlOptions.modifiers = [] { return Qt::KeyboardModifiers(); };
  control_ = std::make_unique<TerminalMouseInteraction>(emulator, m.terminalController(), std::move(controlOptions));
  control_->resize(700, 420);
  control_->show();
  // The session is started only once the model counts its view as ready.
  ASSERT_TRUE(waitLong([&] { return m.viewReady(); }));

  StartArgs args;
  args.id = QStringLiteral("mousepeer");
  args.isTerminal = true;
  b.start(args);
  ASSERT_TRUE(waitLong([&] { return m.opened(); }));

  // The command is typed character by character. The backslash sequences reach printf as plain
  // text, so the escape bytes that switch on tracking come back as the shell's output. cat -v then
  // shows control bytes in a readable form, with ESC as "^[".
  for (const uint ch : QStringLiteral("stty -echo; printf '\\033[?1002h\\033[?1006h'; cat -v").toUcs4()) emulator.charInput(ch, 0);
  emulator.keyInput(terminal::ITerminalEmulator::Key::Enter, 0);
  // A click before both modes have arrived would be taken as a selection or reported in another
  // encoding, so the test waits for the two together.
  ASSERT_TRUE(waitLong([&] {
    return emulator.mouseMode() == MouseTrackingMode::ButtonEvent && emulator.mouseEncoding() == MouseEncoding::Sgr;
  })) << screen(m);

  terminal::TerminalView& view = *control_->view();
  // The middle of cell {4, 2}, which the program must see as "5;3".
  const QPointF pos = view.positionOf({4, 2}) + QPointF(view.cellSize().width() / 2, view.cellSize().height() / 2);
  const QPointF global = view.viewport()->mapToGlobal(pos);
  QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &release);
  // The shell's terminal hands input to cat a line at a time and the reports contain no line
  // break, so Enter is needed to push them through.
  emulator.keyInput(terminal::ITerminalEmulator::Key::Enter, 0);

  // Echo is off: the line is cat's copy of what it read.
  const QString shown = QStringLiteral("^[[<0;5;3M^[[<0;5;3m");
  // Exactly one such line: with echo still on, the reports would also appear as they were typed.
  EXPECT_TRUE(waitLong([&] { return linesEndingWith(m, shown) == 1; })) << screen(m);
  control_.reset();
  EXPECT_EQ(emulator.mouseHandler(), modelsHandler);
  // The release may have left its deferred step waiting, but destroying the control lifts the
  // suspension either way.
  EXPECT_FALSE(m.terminalController().pointerInputSuspended());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
