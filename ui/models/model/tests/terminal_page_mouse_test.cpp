// A terminal window's page with the mouse handling around its view: a tracking program in the
// stand-in's shell gets the page's clicks, and a view rebuilt for another controller keeps the
// page's look, keys, right click and held-back output.
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "common/terminal_emulator/terminal_view.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/pages/terminal_tab_page.h"
#include "models/tab_controller.h"
#include "manual_clock.h"
#include "models/terminal_model.h"
#include "desktop/widgets/terminal_mouse_handler.h"
#include "ui_instance.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using desktop::DesktopTabController;
using desktop::TerminalConnectionManager;
using desktop::TerminalPage;
using terminal::MouseEncoding;
using terminal::MouseTrackingMode;

// processUntil may come back with neither the condition met nor the deadline passed, so the loop
// calls it again until one of the two holds. The closing done() decides the result, which means a
// condition that turns true right at the 20 second deadline still counts as success.
bool waitLong(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) processUntil([&] { return done() || deadline.hasExpired(); });
  return done();
}

// Lists the process ids of this process's direct children. Linux keeps one children file per
// thread, naming what that thread started, so the loop visits each task directory; reading the
// main thread alone would miss a shell started from a worker. A file that cannot be opened, as
// when its thread has just ended, adds nothing.
QStringList children() {
  QStringList out;
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f(QStringLiteral("/proc/self/task/%1/children").arg(task));
    if (f.open(QIODevice::ReadOnly)) out << QString::fromLatin1(f.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  }
  return out;
}

class TerminalPageMouseTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    ASSERT_TRUE(home_.isValid());
    // Read before the lines below replace the values. TearDown picks them out by position: 0 is
    // HOME, 1 is SHELL, 2 is ENV.
    saved_ = {qgetenv("HOME"), qgetenv("SHELL"), qgetenv("ENV")};
    qputenv("HOME", home_.path().toUtf8());
    qputenv("SHELL", "/bin/sh");
    // An interactive POSIX sh runs the file that ENV names at its start, so a value from the
    // developer's own environment could change the prompt or print extra lines.
    qunsetenv("ENV");
    tabs_ = std::make_unique<DesktopTabController>(desktop::DesktopTabType::terminal, manual_);
    // The lambda makes a session and hands it the manual clock, so time inside the session moves
    // with the test and not with the wall clock.
    connections_ = std::make_unique<TerminalConnectionManager>(
        [this] {
          FfiEnv e = env(DesktopType::terminal);
          e.clock = &manual_;
          return std::make_unique<FFI>(std::move(e));
        },
        &instance_->objects());
  }
  void TearDown() override {
    // The page holds bare pointers to connections_ and tabs_ (see makePage), so it has to go
    // before either of them.
    page_.reset();
    // Objects released with deleteLater die when their DeferredDelete event is handled. Sending
    // those events here makes that happen now, while the manager and the tab controller they may
    // use still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The peer's session leaves the manager after its last page is gone, possibly through later
    // events, so the manager is not reset before the lookup comes back null.
    processUntil([this] { return connections_->getExistingConnection(kPeer) == nullptr; });
    drainEvents();
    connections_.reset();
    tabs_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    hook<KestrineStandinVoidFn>("kestrine_standin_end_detached_terminals")();
    SessionModelTest::TearDown();
    // Shells exit in their own time after the session has ended, hence a wait instead of a single
    // look. On failure the message lists the ids that are still running.
    EXPECT_TRUE(waitLong([] { return children().isEmpty(); })) << children().join(' ').toStdString();
    qputenv("HOME", saved_[0]);
    qputenv("SHELL", saved_[1]);
    // qgetenv returns an empty array for an unset variable, so an empty value leaves ENV unset, as
    // SetUp made it, instead of defining it as an empty string.
    if (!saved_[2].isEmpty()) qputenv("ENV", saved_[2]);
  }

  // The terminal id appears twice, in the arguments and in the tab key, and both must agree. The
  // events played by the derived fixture also carry id 1. The page stays hidden until showPage, so
  // a test can act in between.
  void makePage() {
    desktop::TerminalPageArgs args;
    args.peerId = kPeer;
    args.terminalId = 1;
    args.tabKey = desktop::terminalTabKey(kPeer, 1);
    desktop::TerminalPageEnv e;
    e.connections = connections_.get();
    e.tabs = tabs_.get();
    e.windowId = 3;
    page_ = std::make_unique<TerminalPage>(std::move(args), std::move(e));
  }
  void showPage() {
    page_->resize(800, 480);
    page_->show();
  }
  // Sends the pair straight to the viewport, the child of a scroll area that receives mouse
  // events. The press lists the button among those held down; the release lists none, because Qt
  // reports the state after the event.
  void click(QPointF pos, Qt::MouseButton button) {
    terminal::TerminalView& view = *page_->view();
    const QPointF global = view.viewport()->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &release);
  }
  // Half a cell is added to the cell's corner, so rounding cannot push the point into a
  // neighbouring cell.
  QPointF cellCentre(terminal::CellPosition cell) {
    terminal::TerminalView& view = *page_->view();
    return view.positionOf(cell) + QPointF(view.cellSize().width() / 2, view.cellSize().height() / 2);
  }
  // Both ends are columns of the same line and the last one is included: 0 to 4 selects five
  // characters.
  void select(int line, int first, int last) {
    const auto& lines = page_->model()->terminal().emulator().lines();
    page_->model()->terminalController().setSelection(terminal::CellAnchor(lines, {first, line}),
                                                      terminal::CellAnchor(lines, {last, line}));
  }
  // Gives a count and not a yes or no, so a test can require exactly one match and notice a mouse
  // report that was sent twice.
  int linesEndingWith(const QString& text) {
    const auto& lines = page_->model()->terminal().emulator().lines();
    int n = 0;
    for (int i = 0; i < lines.lineCount(); ++i) n += lines.lineText(i).trimmed().endsWith(text) ? 1 : 0;
    return n;
  }
  int lineShowing(const QString& text) {
    const auto& lines = page_->model()->terminal().emulator().lines();
    for (int i = 0; i < lines.lineCount(); ++i)
      if (lines.lineText(i).contains(text)) return i;
    return -1;
  }
  std::string screen() {
    const auto& lines = page_->model()->terminal().emulator().lines();
    QStringList out;
    for (int i = 0; i < lines.lineCount(); ++i) out << lines.lineText(i);
    return out.join(QLatin1Char('\n')).trimmed().toStdString();
  }
  QStringList inputs(int atLeast = 0) {
    QStringList out;
    for (const QJsonObject& a : calls(QStringLiteral("session_send_terminal_input"), atLeast))
      out << a.value(QStringLiteral("data")).toString();
    return out;
  }

  static inline const QString kPeer = QStringLiteral("123456789");
  // Declared ahead of tabs_ and connections_, which are given the clock. Members are destroyed in
  // reverse order, so the clock outlives both.
  utils::testing::ManualClock manual_;
  QTemporaryDir home_;
  QList<QByteArray> saved_;
  std::unique_ptr<DesktopTabController> tabs_;
  std::unique_ptr<TerminalConnectionManager> connections_;
  std::unique_ptr<TerminalPage> page_;
};

TEST_F(TerminalPageMouseTest, AClickInTheWindowsPageReachesATrackingProgram) {
  makePage();
  showPage();
  TerminalModel& m = *page_->model();
  terminal::ITerminalEmulator& emulator = m.terminal().emulator();
  ASSERT_TRUE(waitLong([&] { return m.opened() && m.viewReady(); })) << screen();
  EXPECT_EQ(dynamic_cast<WheelButtonFixMouseHandler*>(emulator.mouseHandler().get()),
            page_->interaction()->state()._mouseHandler.get())
      << "the page's interaction handles the wheel while it shows the terminal";

  // stty stops the terminal from echoing what it receives, printf switches on button-event
  // tracking (1002) and SGR coordinates (1006), and cat -v prints the escape character as ^[ so a
  // report becomes readable text.
  for (const uint ch : QStringLiteral("stty -echo; printf '\\033[?1002h\\033[?1006h'; cat -v").toUcs4()) emulator.charInput(ch, 0);
  emulator.keyInput(terminal::ITerminalEmulator::Key::Enter, 0);
  // The shell needs a moment to run the command. A click sent before both modes are on would not
  // be reported in the expected form.
  ASSERT_TRUE(waitLong([&] {
    return emulator.mouseMode() == MouseTrackingMode::ButtonEvent && emulator.mouseEncoding() == MouseEncoding::Sgr;
  })) << screen();

  click(cellCentre({4, 2}), Qt::LeftButton);
  // The terminal still delivers input line by line, so cat sees the reports once Enter completes
  // the line.
  emulator.keyInput(terminal::ITerminalEmulator::Key::Enter, 0);
  // Echo is off: the line is cat's copy of what it read.
  EXPECT_TRUE(waitLong([&] { return linesEndingWith(QStringLiteral("^[[<0;5;3M^[[<0;5;3m")) == 1; })) << screen();
  EXPECT_FALSE(m.terminalController().hasSelection()) << "a reported drag selects nothing";
  EXPECT_FALSE(m.terminalController().pointerInputSuspended());
}

class TerminalPagePlayedTest : public TerminalPageMouseTest {
 protected:
  // The script is in place before a test makes its page, so the page's first open request already
  // gets the null answer and starts no shell.
  void SetUp() override {
    TerminalPageMouseTest::SetUp();
    // No shells: the test plays the peer's terminal events itself.
    script(R"({"session_open_terminal":{"answer":null},"session_send_terminal_input":{"answer":null},
               "session_resize_terminal":{"answer":null},"session_close_terminal":{"answer":null},
               "call_log":{"terminal_input":true}})");  // the inputs are read back from the call log
  }
  // The data travels as base64 inside JSON, which lets a test send control bytes as well as text.
  // The id must be 1, the terminal that makePage created.
  void output(const QByteArray& bytes) {
    page_->model()->handleTerminalResponse(
        {{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(bytes.toBase64())}});
  }
};

TEST_F(TerminalPagePlayedTest, ThePagesViewTakesTheRightClickAndTheKeys) {
  makePage();
  showPage();
  TerminalModel& m = *page_->model();
  // With the open call answered by null nobody reports success, so the test delivers the event
  // itself before it sends any output.
  m.handleTerminalResponse({{"type", "opened"}, {"terminal_id", 1}, {"success", true}});
  ASSERT_TRUE(waitLong([&] { return m.viewReady(); }));
  output("first line of output\r\n");
  // Index 0 also shows that nothing came before the text, since no shell printed a prompt.
  ASSERT_TRUE(waitLong([&] { return lineShowing(QStringLiteral("first line of output")) == 0; })) << screen();
  drainEvents();
  terminal::TerminalView& view = *page_->view();
  EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus) << "the terminal has a size";

  // The right button copies the selection and clears it, then pastes.
  select(0, 0, 4);
  // Columns 0 to 4 of the output are "first". The same click is repeated below without a selection
  // and then pastes, so the selection alone decides what the button does.
  click(cellCentre({2, 3}), Qt::RightButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
  EXPECT_FALSE(m.terminalController().hasSelection());
  // A text different from the copied one, so the paste check cannot be met by what the first click
  // left on the clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted by right click"));
  click(cellCentre({2, 3}), Qt::RightButton);
  EXPECT_TRUE(inputs(1).contains(QStringLiteral("pasted by right click"))) << inputs().join('|').toStdString();

  // The copy and paste keys still reach the view's own handling.
  select(0, 6, 9);
  // Columns 6 to 9 of "first line of output" are "line", which differs from both earlier clipboard
  // texts.
  QTest::keyClick(&view, Qt::Key_C, Qt::MetaModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("line"));
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted by key"));
  QTest::keyClick(&view, Qt::Key_V, Qt::MetaModifier);
  EXPECT_TRUE(inputs(2).contains(QStringLiteral("pasted by key"))) << inputs().join('|').toStdString();
}

}  // namespace
}  // namespace kestrine::ui::model::testing
