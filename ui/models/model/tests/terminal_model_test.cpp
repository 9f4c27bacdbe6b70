// The terminal model over a recording emulator and the stand-in core's call log, and over the
// stand-in's real shell; the program's terminal (OSC 52, CSI 3 J) and the terminal input shaping.
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include "utils/terminal_emulator/vterm_terminal.h"
#include "fake_terminal_emulator.h"
#include "manual_clock.h"
#include "models/input_modifier_utils.h"
#include "models/kestrine_terminal.h"
#include "models/model/ffi_model.h"
#include "models/terminal_clipboard_writer.h"
#include "models/terminal_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using namespace std::chrono_literals;
using input::TerminalInputSource;

QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

QJsonObject event(const char* json) { return QJsonDocument::fromJson(json).object(); }

QJsonObject dataEvent(int id, const QByteArray& bytes) {
  return {{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", id}, {"data", b64(bytes)}};
}

// Waits longer than processUntil for a real shell on a loaded machine.
bool waitFor(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) processUntil([&] { return done() || deadline.hasExpired(); });
  return done();
}

class TerminalModelTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    // No shell for these: the calls are only recorded.
    script(R"({"session_open_terminal":{"answer":null},"session_send_terminal_input":{"answer":null},
               "session_resize_terminal":{"answer":null},"session_close_terminal":{"answer":null},
               "call_log":{"terminal_input":true}})");  // the inputs are read back from the call log
  }
  void TearDown() override {
    models_.clear();
    SessionModelTest::TearDown();
  }

  FFI& terminalBundle() {
    FfiEnv e = env();
    e.clock = &manual_;
    e.callWindow = [this](int windowId, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
      windowCalls_ << QStringLiteral("%1 %2 %3").arg(windowId).arg(method, argument);
      co_return QString();
    };
    return bundle(std::nullopt, std::move(e));
  }
  // A model on a recording emulator whose frames are painted when the test says so.
  TerminalModel& model(FFI& b, int id = 1, std::optional<int> windowId = 7) {
    TerminalModel::Options options;
    auto emulator = std::make_unique<FakeTerminalEmulator>();
    fake_ = emulator.get();
    options.emulator = std::move(emulator);
    options.windowId = windowId;
    options.frameScheduler = [this](std::function<void()> check) { frames_.push_back(std::move(check)); };
    models_.push_back(std::make_unique<TerminalModel>(b, id, std::move(options)));
    b.registerTerminalModel(id, models_.back().get());
    return *models_.back();
  }
  void paintFrame() {
    auto due = std::exchange(frames_, {});
    for (auto& f : due) f();
  }
  // Laid out and painted: output goes straight into the emulator.
  void ready(TerminalModel& m) {
    fake_->layOut(80, 24);
    paintFrame();
    ASSERT_TRUE(m.viewReady());
  }
  static void open(TerminalModel& m, const char* extra = "") {
    m.handleTerminalResponse(event(QStringLiteral(R"({"type":"opened","terminal_id":%1,"success":true%2})")
                                       .arg(m.terminalId())
                                       .arg(QString::fromLatin1(extra))
                                       .toUtf8()
                                       .constData()));
  }
  QStringList inputs(int atLeast = 0) {
    QStringList out;
    for (const QJsonObject& a : calls(QStringLiteral("session_send_terminal_input"), atLeast))
      out << a.value(QStringLiteral("data")).toString();
    return out;
  }

  utils::testing::ManualClock manual_;
  FakeTerminalEmulator* fake_ = nullptr;
  std::vector<std::function<void()>> frames_;
  QStringList windowCalls_;
  std::vector<std::unique_ptr<TerminalModel>> models_;
};

TEST_F(TerminalModelTest, OnlyATrueSuccessOpensTheTerminal) {
  struct Row {
    const char* success;  // JSON value, or nullptr for none
    bool opens;
  };
  const Row rows[] = {{"true", true}, {"\"TRUE\"", true}, {"\"yes\"", false}, {"1", false}, {nullptr, false}, {"false", false}};
  FFI& b = terminalBundle();
  int id = 1;
  for (const Row& row : rows) {
    TerminalModel& m = model(b, id);
    ready(m);
    const QString json = QStringLiteral(R"({"type":"opened","terminal_id":%1,"message":"no shell"%2})")
                             .arg(id)
                             .arg(row.success ? QStringLiteral(",\"success\":") + QLatin1String(row.success) : QString());
    m.handleTerminalResponse(event(json.toUtf8().constData()));
    EXPECT_EQ(m.opened(), row.opens) << json.toStdString();
    EXPECT_EQ(fake_->text(), row.opens ? QString() : QStringLiteral("Failed to open terminal: no shell\r\n")) << json.toStdString();
    ++id;
  }
}

TEST_F(TerminalModelTest, EventFieldsAreReadFromNumbersAndNumericTexts) {
  struct Row {
    const char* json;
    int id;
    int exitCode;
  };
  const Row rows[] = {
      {R"({"terminal_id":"7","exit_code":3})", 7, 3},
      {R"({"terminal_id":"seven","exit_code":"3"})", 0, 3},
      {R"({"terminal_id":7.5,"exit_code":"x"})", 0, 0},
      {R"({"terminal_id":[7]})", 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(event(row.json)), row.id) << row.json;
    EXPECT_EQ(TerminalModel::getExitCodeFromEvt(event(row.json)), row.exitCode) << row.json;
  }
  LogCapture log;
  EXPECT_EQ(TerminalModel::getExitCodeFromEvt(event("{}")), 0);
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalModel] Event does not contain exit_code")));

  FFI& b = terminalBundle();
  TerminalModel& m = model(b, 7);
  m.handleTerminalResponse(event(R"({"type":"opened","terminal_id":"7","success":true})"));
  EXPECT_TRUE(m.opened());
  m.handleTerminalResponse(event(R"({"type":"closed","terminal_id":8})"));
  EXPECT_TRUE(m.opened());
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalModel] Ignoring event for terminal 8 (not mine)")));
}

TEST_F(TerminalModelTest, OutputBeforeTheFirstFrameIsHeldBackUpToItsCap) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  m.handleTerminalResponse(dataEvent(1, QByteArray(5000, 'a')));
  m.handleTerminalResponse(dataEvent(1, QByteArray(4000, 'b')));
  EXPECT_EQ(m.pendingOutput(), QStringList{QString(4000, QLatin1Char('b'))});
  EXPECT_EQ(m.pendingOutputLength(), 4000);

  QByteArray big = QByteArray(9000, 'c') + QByteArray(1000, 'd');
  m.handleTerminalResponse(dataEvent(1, big));
  ASSERT_EQ(m.pendingOutput().size(), 1);
  EXPECT_EQ(m.pendingOutput()[0], QString::fromLatin1(big.right(8192)));
  // Over the cap with two texts pending: the oldest goes.
  m.handleTerminalResponse(dataEvent(1, "tail"));
  EXPECT_EQ(m.pendingOutput(), QStringList{"tail"});
  m.handleTerminalResponse(dataEvent(1, "more"));
  EXPECT_TRUE(fake_->written.isEmpty());

  // A layout alone does not flush: the first painted frame does, in order.
  fake_->layOut(100, 30);
  EXPECT_TRUE(fake_->written.isEmpty());
  paintFrame();
  EXPECT_EQ(fake_->written, (QStringList{"tail", "more"}));
  EXPECT_EQ(m.pendingOutputLength(), 0);
  m.handleTerminalResponse(dataEvent(1, "now"));
  EXPECT_EQ(fake_->written.last(), QStringLiteral("now"));
}

TEST_F(TerminalModelTest, HeldBackOutputIsCutOnACodePointAndCharactersSplitAcrossEventsArriveWhole) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  // 8,191 letters after an emoji: the last 8,192 code units would start in the emoji's second half.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  m.handleTerminalResponse(dataEvent(1, QByteArray(100, 'x') + emoji.toUtf8() + QByteArray(8191, 'y')));
  ASSERT_EQ(m.pendingOutput().size(), 1);
  EXPECT_EQ(m.pendingOutput()[0], QString(8191, QLatin1Char('y')));
  EXPECT_EQ(m.pendingOutputLength(), 8191);

  ready(m);
  const QByteArray euro = "\xE2\x82\xAC";
  m.handleTerminalResponse(dataEvent(1, "1" + euro.left(1)));
  m.handleTerminalResponse(dataEvent(1, euro.mid(1) + "2"));
  EXPECT_EQ(fake_->text().right(3), QString::fromUtf8("1\xE2\x82\xAC" "2"));
  EXPECT_FALSE(fake_->text().contains(QChar(QChar::ReplacementCharacter)));
  // A list of byte values goes through the same decoder; text that is not base64 is shown as it is.
  m.handleTerminalResponse(event(R"({"type":"data","terminal_id":1,"data":[104,105]})"));
  m.handleTerminalResponse(event(R"({"type":"data","terminal_id":1,"data":"not base64!"})"));
  m.handleTerminalResponse(event(R"({"type":"data","terminal_id":1,"data":"q"})"));
  m.handleTerminalResponse(event(R"({"type":"data","terminal_id":1,"data":{"x":1}})"));
  EXPECT_EQ(fake_->written.mid(fake_->written.size() - 3), (QStringList{"hi", "not base64!", "q"}));
}

// A large event reaches the terminal in slices, so that the view can paint between them, each
// ending on a whole character and all of it in order.
TEST_F(TerminalModelTest, LargeOutputReachesTheTerminalInSlicesOfWholeCharacters) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  ready(m);
  const qsizetype before = fake_->written.size();
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // The emoji's two halves straddle the first slice's end.
  const QString text = QString(TerminalModel::kWriteSlice - 1, QLatin1Char('a')) + emoji +
                       QString(2 * TerminalModel::kWriteSlice + 5, QLatin1Char('b'));
  m.handleTerminalResponse(dataEvent(1, text.toUtf8()));
  const QStringList slices = fake_->written.mid(before);
  ASSERT_GE(slices.size(), 3);
  for (const QString& slice : slices) {
    EXPECT_LE(slice.size(), TerminalModel::kWriteSlice);
    EXPECT_FALSE(slice.back().isHighSurrogate());
  }
  EXPECT_EQ(slices.join(QString()), text);
}

TEST_F(TerminalModelTest, AnswersToReplayedOutputNeverReachThePeer) {
  for (const char* opened : {R"(,"replay_terminal_output":true)",
                             R"(,"message":"Reconnected to existing terminal with pending output")"}) {
    FFI& b = terminalBundle();
    TerminalModel& m = model(b);
    ready(m);
    open(m, opened);
    drainEvents();
    m.handleTerminalResponse(dataEvent(1, "replayed \x1b[6n"));
    ASSERT_EQ(fake_->answered.size(), 1);
    drainEvents();
    EXPECT_TRUE(inputs().isEmpty()) << opened;
    m.handleTerminalResponse(dataEvent(1, "live \x1b[6n"));
    EXPECT_EQ(inputs(1), QStringList{QStringLiteral("\x1b[1;1R")}) << opened;
    auto closed = await(b.close());
    ASSERT_TRUE(closed.done);
    logStart_ = callLog().size();
  }
}

TEST_F(TerminalModelTest, InputBeforeOpenedArrivesInOrderAndInputAfterDisposeIsDropped) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  fake_->type(QStringLiteral("l"));
  fake_->type(QStringLiteral("s"));
  fake_->type(QStringLiteral("\r"));
  drainEvents();
  EXPECT_TRUE(inputs().isEmpty());
  EXPECT_EQ(m.inputBuffer(), (QStringList{"l", "s", "\r"}));

  int notified = 0;
  QObject::connect(&m, &TerminalModel::changed, [&] { ++notified; });
  open(m);
  fake_->type(QStringLiteral("x"));  // while the held input is still on its way
  EXPECT_EQ(inputs(4), (QStringList{"l", "s", "\r", "x"}));
  EXPECT_TRUE(processUntil([&] { return notified >= 1; }));

  m.dispose();
  fake_->type(QStringLiteral("late"));
  drainEvents();
  EXPECT_EQ(inputs().size(), 4);
  EXPECT_TRUE(m.inputBuffer().isEmpty());
}

TEST_F(TerminalModelTest, InvalidResizesAreNotSentAndTheOpenCarriesTheSizeOfTheLastValidOne) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  QList<QList<int>> heard;
  m.onResize = [&](int c, int r, int w, int h) { heard << QList<int>{c, r, w, h}; };
  LogCapture log;
  fake_->layOut(120, 40, 8, 0);
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalModel] Invalid terminal dimensions: 120x40 (pixel: 8x0)")));
  EXPECT_TRUE(heard.isEmpty());
  EXPECT_TRUE(frames_.empty());
  fake_->layOut(100, 30, 8, 16);
  EXPECT_EQ(heard, (QList<QList<int>>{{100, 30, 8, 16}}));
  drainEvents();
  EXPECT_TRUE(calls(QStringLiteral("session_resize_terminal")).isEmpty());

  auto opening = await(m.openTerminal());
  ASSERT_TRUE(opening.done);
  const auto opens = calls(QStringLiteral("session_open_terminal"));
  ASSERT_EQ(opens.size(), 1);
  EXPECT_EQ(opens[0].value(QStringLiteral("rows")).toInt(), 30);
  EXPECT_EQ(opens[0].value(QStringLiteral("cols")).toInt(), 100);
  EXPECT_EQ(opens[0].value(QStringLiteral("terminalId")).toInt(), 1);
  EXPECT_FALSE(m.opened());  // only the "opened" event opens it

  open(m);
  fake_->layOut(90, 20, 8, 16);
  const auto resized = calls(QStringLiteral("session_resize_terminal"), 1);
  ASSERT_EQ(resized.size(), 1);
  EXPECT_EQ(resized[0].value(QStringLiteral("rows")).toInt(), 20);
  EXPECT_EQ(resized[0].value(QStringLiteral("cols")).toInt(), 90);
}

// A first tab opens before its view has its real size: the resizes that come before "opened"
// cannot be sent, so "opened" sends the size the view has by then, once, and only when it changed.
TEST_F(TerminalModelTest, OpenedSendsTheSizeTheViewTookSinceTheOpen) {
  FFI& b = terminalBundle();
  struct Case {
    const char* name;
    int cols, rows;  // the view's size when "opened" arrives
    bool sent;
  };
  const Case cases[] = {{"grew", 120, 40, true}, {"unchanged", 13, 1, false}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalModel& m = model(b, ++id);
    const qsizetype before = calls(QStringLiteral("session_resize_terminal")).size();
    const auto resizes = [&] { return calls(QStringLiteral("session_resize_terminal")).mid(before); };
    fake_->layOut(13, 1, 8, 16);
    ASSERT_TRUE(await(m.openTerminal()).done);
    fake_->layOut(c.cols, c.rows, 8, 16);
    EXPECT_TRUE(resizes().isEmpty());
    open(m);
    const auto resized = resizes();
    ASSERT_EQ(resized.size(), c.sent ? 1 : 0);
    if (c.sent) {
      EXPECT_EQ(resized[0].value(QStringLiteral("terminalId")).toInt(), id);
      EXPECT_EQ(resized[0].value(QStringLiteral("rows")).toInt(), c.rows);
      EXPECT_EQ(resized[0].value(QStringLiteral("cols")).toInt(), c.cols);
    }
    // A second "opened" of the same open sends nothing more.
    open(m);
    EXPECT_EQ(resizes().size(), resized.size());
  }
}

TEST_F(TerminalModelTest, OpenAndCloseWaitOnTheBundlesClock) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  ready(m);
  // The answer can only arrive through the event loop, so moving the clock first times the call out.
  auto opening = m.openTerminal();
  manual_.advance(4999);
  EXPECT_TRUE(fake_->written.isEmpty());
  manual_.advance(1);
  EXPECT_EQ(fake_->text(), QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
  drainReplies();

  // In time: no message; a second open of an open terminal makes no call, a forced one does.
  fake_->written.clear();
  auto inTime = await(m.openTerminal());
  ASSERT_TRUE(inTime.done);
  EXPECT_TRUE(fake_->written.isEmpty());
  open(m);
  auto again = await(m.openTerminal());
  ASSERT_TRUE(again.done);
  EXPECT_EQ(calls(QStringLiteral("session_open_terminal")).size(), 2);
  LogCapture log;
  m.onReady();
  EXPECT_EQ(calls(QStringLiteral("session_open_terminal"), 3).size(), 3);

  // A close that never answers still ends after 3 s, closed.
  auto closing = m.closeTerminal();
  manual_.advance(3000);
  EXPECT_FALSE(m.opened());
  EXPECT_TRUE(log.contains(QStringLiteral("sessionCloseTerminal timed out after 3 seconds")));
  drainReplies();
  auto closedAgain = await(m.closeTerminal());
  ASSERT_TRUE(closedAgain.done);
  EXPECT_EQ(calls(QStringLiteral("session_close_terminal")).size(), 1);
}

TEST_F(TerminalModelTest, ClosedAndErrorEventsAreShownInTheTerminal) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  ready(m);
  int closedCalls = 0;
  m.onClosed = [&] { ++closedCalls; };
  open(m);
  m.handleTerminalResponse(event(R"({"type":"error","terminal_id":1,"message":"disk full"})"));
  m.handleTerminalResponse(event(R"({"type":"error","terminal_id":1})"));
  EXPECT_TRUE(m.opened());
  m.handleTerminalResponse(event(R"({"type":"closed","terminal_id":1,"exit_code":"3"})"));
  EXPECT_FALSE(m.opened());
  EXPECT_EQ(closedCalls, 1);
  EXPECT_EQ(fake_->written, (QStringList{"\r\nTerminal error: disk full\r\n", "\r\nTerminal error: Unknown error\r\n",
                                         "\r\nTerminal closed with exit code: 3\r\n"}));
  // Closed again: input waits for the next "opened".
  fake_->type(QStringLiteral("q"));
  EXPECT_EQ(m.inputBuffer(), QStringList{"q"});
}

TEST_F(TerminalModelTest, PersistentSessionsAreRestoredInThisWindowWithinBounds) {
  FFI& b = terminalBundle();
  TerminalModel& other = model(b, 5);
  (void)other;
  TerminalModel& m = model(b, 1);
  LogCapture log;
  // Integers only; 5 is open already; 0, 10000 and the ids past the 16th are dropped.
  QStringList given{"2", "\"3\"", "5", "0", "10000", "4.5"};
  for (int i = 100; i < 120; ++i) given << QString::number(i);
  open(m, QStringLiteral(R"(,"persistent_sessions":[%1])").arg(given.join(QLatin1Char(','))).toUtf8().constData());
  drainEvents();
  QStringList kept{"2"};
  for (int i = 100; i < 115; ++i) kept << QString::number(i);
  ASSERT_EQ(windowCalls_.size(), 1);
  EXPECT_EQ(windowCalls_[0], QStringLiteral(R"(7 restore_terminal_sessions {"peer_id":"","persistent_sessions":[%1]})")
                                 .arg(kept.join(QLatin1Char(','))));
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalModel] Dropped persistent sessions out of range or over 16: 0, 10000, 115")));

  // Nothing left to restore, or no window: no call.
  TerminalModel& noWindow = model(b, 2, std::nullopt);
  open(noWindow, R"(,"persistent_sessions":[8])");
  open(m, R"(,"persistent_sessions":[5])");
  drainEvents();
  EXPECT_EQ(windowCalls_.size(), 1);
}

TEST_F(TerminalModelTest, ModifierHooksShapeSingleCharactersOnly) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  open(m);
  int ctrlApplied = 0, altApplied = 0;
  m.isCtrlActive = [] { return true; };
  m.isAltActive = [] { return true; };
  m.onCtrlApplied = [&] { ++ctrlApplied; };
  m.onAltApplied = [&] { ++altApplied; };
  fake_->type(QStringLiteral("c"));
  fake_->type(QStringLiteral("ab"));
  EXPECT_EQ(inputs(2), (QStringList{QStringLiteral("\x1b\x03"), "ab"}));
  EXPECT_EQ(ctrlApplied, 1);
  EXPECT_EQ(altApplied, 1);
}

TEST_F(TerminalModelTest, TheClipboardPermissionFollowsTheOptionTheListenerAndThePeersPermission) {
  FFI& b = terminalBundle();
  TerminalModel& m = model(b);
  QStringList blocked;
  auto ask = [&](const char* option, std::optional<bool> peerClipboard, bool listener) {
    script(QStringLiteral(R"({"main_get_local_option":{"answer":"%1"}})").arg(QLatin1String(option)).toUtf8().constData());
    b.ffiModel().permissions().remove(QStringLiteral("clipboard"));
    if (peerClipboard) b.ffiModel().permissions()[QStringLiteral("clipboard")] = *peerClipboard;
    m.onBlockedWrite = listener ? std::function<void(const QString&)>([&](const QString& t) { blocked << t; }) : nullptr;
    blocked.clear();
    fake_->oscHook()(QStringLiteral("52"), {QStringLiteral("c"), b64("copied")});
    return blocked;
  };
  // Empty option and a page that can ask: the page gets the text.
  EXPECT_EQ(ask("", std::nullopt, true), QStringList{"copied"});
  EXPECT_EQ(ask("", true, true), QStringList{"copied"});
  EXPECT_TRUE(ask("", false, true).isEmpty());
  EXPECT_TRUE(ask("", std::nullopt, false).isEmpty());
  EXPECT_TRUE(ask("N", std::nullopt, true).isEmpty());

  struct Row {
    const char* option;
    bool canAsk;
    bool clipboard;
    TerminalClipboardWritePermission result;
  };
  const Row rows[] = {
      {"Y", false, true, TerminalClipboardWritePermission::allowed},
      {"Y", true, false, TerminalClipboardWritePermission::denied},
      {"", true, true, TerminalClipboardWritePermission::unconfigured},
      {"", false, true, TerminalClipboardWritePermission::denied},
      {"N", true, true, TerminalClipboardWritePermission::denied},
      {"maybe", true, true, TerminalClipboardWritePermission::denied},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(terminalClipboardWritePermission(QLatin1String(r.option), r.canAsk, r.clipboard), r.result) << r.option;
  }
}

// ---- the program's terminal ----

struct ClipboardRecord {
  QStringList writes;    // what reached the clipboard writer
  QStringList written;   // the written relay
  QStringList blocked;   // the blocked-write relay
  bool writerAnswers = true;
};

std::unique_ptr<KestrineTerminal> recordingTerminal(ClipboardRecord& rec, TerminalClipboardWritePermission permission,
                                                    std::unique_ptr<terminal::ITerminalEmulator> emulator = nullptr) {
  return std::make_unique<KestrineTerminal>(
      std::move(emulator), [permission] { return permission; }, [&rec](const QString& t) { rec.blocked << t; },
      [&rec](const QString& t) { rec.written << t; },
      [&rec](QString t) -> QCoro::Task<bool> {
        rec.writes << t;
        co_return rec.writerAnswers;
      });
}

TEST(KestrineTerminalTest, Osc52RequestsAreCheckedBeforeAnyClipboardWrite) {
  using P = TerminalClipboardWritePermission;
  const QString hello = b64("hello");
  struct Row {
    const char* name;
    P permission;
    QStringList args;
    QStringList writes;
    QStringList blocked;
    const char* log;  // nullptr: none of the rejection lines
  };
  const Row rows[] = {
      {"clipboard", P::allowed, {"c", hello}, {"hello"}, {}, nullptr},
      {"empty selection is the clipboard", P::allowed, {"", hello}, {"hello"}, {}, nullptr},
      {"primary only", P::allowed, {"p", hello}, {}, {}, "Ignored unsupported OSC 52 selection"},
      {"primary and clipboard", P::allowed, {"pc", hello}, {"hello"}, {}, "Ignored unsupported OSC 52 selections"},
      {"unknown selection", P::allowed, {"x", hello}, {}, {}, "Rejected malformed OSC 52 command"},
      {"three arguments", P::allowed, {"c", hello, "x"}, {}, {}, "Rejected malformed OSC 52 command"},
      {"one argument", P::allowed, {"c"}, {}, {}, "Rejected malformed OSC 52 command"},
      {"query", P::allowed, {"c", "?"}, {}, {}, "Rejected OSC 52 clipboard query"},
      {"denied", P::denied, {"c", hello}, {}, {}, "Rejected unauthorized OSC 52 write"},
      {"pending consent", P::unconfigured, {"c", hello}, {}, {"hello"}, "Blocked OSC 52 write pending consent"},
      {"bad base64", P::allowed, {"c", "@@@"}, {}, {}, "Rejected malformed OSC 52 payload"},
      {"cut-off base64", P::allowed, {"c", hello + "Q"}, {}, {}, "Rejected malformed OSC 52 payload"},
      {"non-ASCII", P::allowed, {"c", QString::fromUtf8("aGVs\xC3\xA9")}, {}, {}, "Rejected malformed OSC 52 payload"},
      {"invalid UTF-8", P::allowed, {"c", b64("\xC3\x28")}, {}, {}, "Rejected malformed OSC 52 payload"},
      {"cut-off UTF-8", P::allowed, {"c", b64("ok\xE2\x82")}, {}, {}, "Rejected malformed OSC 52 payload"},
  };
  for (const Row& row : rows) {
    ClipboardRecord rec;
    auto terminal = recordingTerminal(rec, row.permission);
    LogCapture log;
    terminal->_handlePrivateOsc(QStringLiteral("52"), row.args);
    drainEvents();
    EXPECT_EQ(rec.writes, row.writes) << row.name;
    EXPECT_EQ(rec.written, row.writes) << row.name;
    EXPECT_EQ(rec.blocked, row.blocked) << row.name;
    if (row.log) {
      EXPECT_TRUE(log.contains(QStringLiteral("[KestrineTerminal] ") + QLatin1String(row.log))) << row.name;
    } else {
      EXPECT_FALSE(log.contains(QStringLiteral("[KestrineTerminal] "))) << row.name;
    }
  }
  // Other commands are not this terminal's business.
  ClipboardRecord rec;
  auto terminal = recordingTerminal(rec, P::allowed);
  terminal->_handlePrivateOsc(QStringLiteral("7"), {QStringLiteral("file://host/tmp")});
  EXPECT_TRUE(rec.writes.isEmpty());
}

TEST(KestrineTerminalTest, AWriteTheClipboardRefusesGoesToTheNotice) {
  ClipboardRecord rec;
  rec.writerAnswers = false;
  auto terminal = recordingTerminal(rec, TerminalClipboardWritePermission::allowed);
  LogCapture log;
  // Through the emulator's own parser: OSC 52 as a program prints it.
  terminal->emulator().writeBytes("\x1b]52;c;" + QByteArray("secret").toBase64().toStdString() + "\x07");
  drainEvents();
  EXPECT_EQ(rec.writes, QStringList{"secret"});
  EXPECT_TRUE(rec.written.isEmpty());
  EXPECT_EQ(rec.blocked, QStringList{"secret"});
  EXPECT_TRUE(log.contains(QStringLiteral("[KestrineTerminal] OSC 52 clipboard write requires interaction")));
}

TEST(KestrineTerminalTest, PayloadCapsAreCheckedBeforeAndAfterDecoding) {
  LogCapture log;
  // One character over the encoded cap: refused on its length, whatever it holds.
  EXPECT_FALSE(KestrineTerminal::_decodeClipboardPayload(QString(22'369'625, QLatin1Char('!'))));
  EXPECT_TRUE(log.contains(QStringLiteral("[KestrineTerminal] Rejected oversized OSC 52 payload")));
  EXPECT_FALSE(log.contains(QStringLiteral("malformed")));

  const QByteArray exact(16'777'216, 'a');
  const auto accepted = KestrineTerminal::_decodeClipboardPayload(b64(exact));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->size(), 16'777'216);
  // 16,777,217 bytes encode to 22,369,624 characters: the decoded cap is what refuses them.
  const QString oneOver = b64(QByteArray(16'777'217, 'a'));
  ASSERT_EQ(oneOver.size(), 22'369'624);
  LogCapture log2;
  EXPECT_FALSE(KestrineTerminal::_decodeClipboardPayload(oneOver));
  EXPECT_TRUE(log2.contains(QStringLiteral("[KestrineTerminal] Rejected oversized OSC 52 payload")));
}

TEST(KestrineTerminalTest, EraseSavedLinesKeepsTheScreen) {
  ClipboardRecord rec;
  auto terminal = recordingTerminal(rec, TerminalClipboardWritePermission::denied);
  auto& emulator = terminal->emulator();
  emulator.resize(80, 24, 8, 16);
  std::string lines;
  for (int i = 1; i <= 74; ++i) lines += "line " + std::to_string(i) + "\r\n";
  lines.resize(lines.size() - 2);  // the cursor stays on the last line
  emulator.writeBytes(lines);
  ASSERT_EQ(emulator.lines().lineCount(), 74);
  emulator.writeBytes("\x1b[3J");
  EXPECT_EQ(emulator.lines().lineCount(), 24);
  EXPECT_EQ(emulator.lines().lineText(0), QStringLiteral("line 51"));
  EXPECT_EQ(emulator.lines().lineText(23), QStringLiteral("line 74"));
  emulator.writeBytes("\x1b[3J");
  EXPECT_EQ(emulator.lines().lineCount(), 24);
}

TEST(TerminalClipboardWriterTest, PlainTextReachesTheSystemClipboard) {
  ASSERT_TRUE(writeTerminalClipboardPlatform(QStringLiteral("from the terminal")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from the terminal"));
}

// ---- input shaping ----

TEST(TerminalInputShapingTest, CtrlAndAltTable) {
  struct Row {
    QString text;
    bool alt;
    bool ctrl;
    QString payload;
  };
  const QChar esc(27);
  const Row rows[] = {
      {"a", false, true, QString(QChar(1))},
      {"A", false, true, QString(QChar(1))},
      {"z", false, true, QString(QChar(26))},
      {" ", false, true, QString(QChar(0))},
      {"[", false, true, QString(QChar(27))},
      {"\\", false, true, QString(QChar(28))},
      {"]", false, true, QString(QChar(29))},
      {"^", false, true, QString(QChar(30))},
      {"_", false, true, QString(QChar(31))},
      {"/", false, true, QString(QChar(31))},
      {"?", false, true, "?"},
      {"x", true, false, QString(esc) + "x"},
      {"c", true, true, QString(esc) + QChar(3)},
      {"ab", true, true, "ab"},
      {QString(QChar(127)), true, false, QString(QChar(127))},
      {QString(QChar(13)), false, true, QString(QChar(13))},
      {"e\u0301", true, false, QString(esc) + "e\u0301"},        // one grapheme of two code points: Alt only
      {"e\u0301", false, true, "e\u0301"},
      {"a", false, false, "a"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(input::prepareTerminalInputPayload(r.text, r.alt, false, r.ctrl, TerminalInputSource::keyboard), r.payload)
        << r.text.toStdString() << " alt " << r.alt << " ctrl " << r.ctrl;
  }
  EXPECT_EQ(input::prepareTerminalInputPayload("ls", true, true, true, TerminalInputSource::paste),
            QStringLiteral("\x1b[200~ls\x1b[201~"));
  EXPECT_EQ(input::terminalPastePayload("ls", false), QStringLiteral("ls"));
}

// ---- against the stand-in core's shell ----

class TerminalShellTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    ASSERT_TRUE(home_.isValid());
    saved_ = {qgetenv("HOME"), qgetenv("SHELL"), qgetenv("ENV")};
    qputenv("HOME", home_.path().toUtf8());
    qputenv("SHELL", "/bin/sh");
    qunsetenv("ENV");
  }
  void TearDown() override {
    models_.clear();
    SessionModelTest::TearDown();
    EXPECT_TRUE(children().isEmpty()) << children().join(QLatin1Char(' ')).toStdString();
    qputenv("HOME", saved_[0]);
    qputenv("SHELL", saved_[1]);
    if (!saved_[2].isEmpty()) qputenv("ENV", saved_[2]);
  }
  // The live children of this process (every thread's).
  static QStringList children() {
    QStringList out;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile f(QStringLiteral("/proc/self/task/%1/children").arg(task));
      if (f.open(QIODevice::ReadOnly)) out << QString::fromLatin1(f.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return out;
  }
  // The shell answers long before any limit; the clock is moved by no one, and its waits end with it.
  FFI& shellBundle() {
    FfiEnv e = env();
    e.clock = &manual_;
    return bundle(std::nullopt, std::move(e));
  }
  TerminalModel& shellModel(FFI& b) {
    TerminalModel::Options options;
    options.frameScheduler = [](std::function<void()> check) { check(); };
    models_.push_back(std::make_unique<TerminalModel>(b, 1, std::move(options)));
    TerminalModel& m = *models_.back();
    b.registerTerminalModel(1, &m);
    m.terminal().emulator().resize(80, 24, 8, 16);
    return m;
  }
  static void type(TerminalModel& m, const QString& text) {
    for (const uint ch : text.toUcs4()) m.terminal().emulator().charInput(ch, 0);
    m.terminal().emulator().keyInput(terminal::ITerminalEmulator::Key::Enter, 0);
  }
  // A line that ends with the text and is not the typed command's echo (a prompt may come first
  // when the command was typed before the shell printed it).
  static bool hasLine(TerminalModel& m, const QString& text) {
    const auto& lines = m.terminal().emulator().lines();
    for (int i = 0; i < lines.lineCount(); ++i) {
      const QString line = lines.lineText(i).trimmed();
      if (line.endsWith(text) && !line.contains(QLatin1String("echo")) && !line.contains(QLatin1String("stty")))
        return true;
    }
    return false;
  }
  static std::string screen(TerminalModel& m) {
    const auto& lines = m.terminal().emulator().lines();
    QStringList out;
    for (int i = 0; i < lines.lineCount(); ++i) out << lines.lineText(i);
    return out.join(QLatin1Char('\n')).trimmed().toStdString();
  }
  FFI& startTerminalSession(FFI& b) {
    StartArgs args;
    args.id = QStringLiteral("shellpeer");
    args.isTerminal = true;
    b.start(args);
    return b;
  }

  utils::testing::ManualClock manual_;
  QTemporaryDir home_;
  QList<QByteArray> saved_;
  std::vector<std::unique_ptr<TerminalModel>> models_;
};

TEST_F(TerminalShellTest, ARealShellEchoesFollowsTheSizeAndReportsItsExitCode) {
  FFI& b = shellBundle();
  TerminalModel& m = shellModel(b);
  int closed = 0;
  m.onClosed = [&] { ++closed; };
  startTerminalSession(b);  // the peer's information opens every registered terminal
  ASSERT_TRUE(waitFor([&] { return m.opened(); }));

  type(m, QStringLiteral("echo hi"));
  ASSERT_TRUE(waitFor([&] { return hasLine(m, QStringLiteral("hi")); })) << screen(m);

  m.terminal().emulator().resize(100, 30, 8, 16);
  ASSERT_EQ(calls(QStringLiteral("session_resize_terminal"), 1).size(), 1);
  type(m, QStringLiteral("stty size"));
  ASSERT_TRUE(waitFor([&] { return hasLine(m, QStringLiteral("30 100")); })) << screen(m);

  type(m, QStringLiteral("exit 3"));
  ASSERT_TRUE(waitFor([&] { return closed == 1; }));
  EXPECT_TRUE(hasLine(m, QStringLiteral("Terminal closed with exit code: 3")));
  EXPECT_FALSE(m.opened());
  EXPECT_TRUE(waitFor([] { return children().isEmpty(); }));
}

// A flood of output while the UI is behind: the stand-in stops reading the shell until the UI has
// handled what is on its way, so the shell waits on its terminal instead of memory piling up, and
// nothing is lost.
TEST_F(TerminalShellTest, AFloodWaitsWhileTheUiIsBehindAndLosesNothing) {
  FFI& b = shellBundle();
  TerminalModel& m = shellModel(b);
  startTerminalSession(b);
  ASSERT_TRUE(waitFor([&] { return m.opened(); }));
  const QString done = home_.filePath(QStringLiteral("flood-done"));
  type(m, QStringLiteral("seq 1 100000; touch flood-done"));
  ASSERT_TRUE(waitFor([&] { return m.terminal().emulator().lines().scrollbackCount() > 100; })) << screen(m);
  // The UI handles nothing for a while (a busy window): the shell cannot get through its output.
  QDeadlineTimer behind(3000);
  while (!behind.hasExpired() && !QFile::exists(done)) QThread::msleep(20);
  EXPECT_FALSE(QFile::exists(done)) << "the shell's output went on while the UI was behind";
  // Caught up, the rest arrives, all of it, in order.
  ASSERT_TRUE(waitFor([&] { return QFile::exists(done); }, 120000));
  const auto& lines = m.terminal().emulator().lines();
  const auto lastNumber = [&] {
    int last = -1, gaps = 0;
    for (int i = 0; i < lines.lineCount(); ++i) {
      bool number = false;
      const int value = lines.lineText(i).toInt(&number);
      if (!number) continue;
      if (last >= 0 && value != last + 1) ++gaps;
      last = value;
    }
    return std::pair{last, gaps};
  };
  const auto shown = [&](const QString& text) {
    for (int i = std::max(0, lines.lineCount() - 24); i < lines.lineCount(); ++i)
      if (lines.lineText(i) == text) return true;
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("100000")); }, 120000)) << screen(m);
  EXPECT_EQ(lastNumber().second, 0);
}

TEST_F(TerminalShellTest, ClosingHangsUpTheShellAndReapsIt) {
  FFI& b = shellBundle();
  TerminalModel& m = shellModel(b);
  startTerminalSession(b);
  ASSERT_TRUE(waitFor([&] { return m.opened(); }));
  type(m, QStringLiteral("echo ready"));
  ASSERT_TRUE(waitFor([&] { return hasLine(m, QStringLiteral("ready")); })) << screen(m) << sessionCallNames().join(QLatin1Char(' ')).toStdString();
  ASSERT_FALSE(children().isEmpty());
  auto closing = await(m.closeTerminal());
  ASSERT_TRUE(closing.done);
  EXPECT_FALSE(m.opened());
  EXPECT_TRUE(children().isEmpty());

  // A second terminal goes with its session.
  TerminalModel::Options options;
  options.frameScheduler = [](std::function<void()> check) { check(); };
  models_.push_back(std::make_unique<TerminalModel>(b, 2, std::move(options)));
  TerminalModel& second = *models_.back();
  b.registerTerminalModel(2, &second);
  auto opening = await(second.openTerminal());
  ASSERT_TRUE(opening.done);
  ASSERT_TRUE(waitFor([&] { return second.opened(); }));
  ASSERT_FALSE(children().isEmpty());
  auto ended = await(b.close());
  ASSERT_TRUE(ended.done);
  EXPECT_TRUE(waitFor([] { return children().isEmpty(); }));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
