// The audit note of a connection: when the end-of-connection dialog is asked, what its two forms
// offer and answer, the note field's keys and limit, the write to a fake account server on
// 127.0.0.1 (body, headers, failures, the 6 s limit on a test clock), the tab lookup, the note of a
// running session, and the stand-in core's audit record.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>

#include "common/widgets/dialog/audit_dialog.h"
#include "models/tab_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "session_dialogs_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using dialog::NoteTextField;

// Fixture for the dialog tests: a test opens the dialog on the bundle `b_`, drives it with clicks
// or keys and reads the answer from an Outcome. True in that answer means the close is cancelled,
// false that it goes on.
class AuditDialogTest : public SessionDialogTest {
 protected:
  // Starts the dialog; its answer arrives in the outcome.
  std::shared_ptr<Outcome<bool>> ask(std::optional<QString> type = std::nullopt, QString title = {}, QString text = {}) {
    // Shared with the pending call, because the answer may arrive long after this helper has
    // returned.
    auto out = std::make_shared<Outcome<bool>>();
    collect(dialog::showConnEndAuditDialogCloseCanceled(*b_, std::move(type), std::move(title), std::move(text)), out);
    settle();
    return out;
  }
  QWidget* endDialog() { return entry("-audit-note"); }
  NoteTextField* noteField() {
    // Looked up again on each call, so a closed dialog gives null here and not a stale pointer.
    QWidget* view = endDialog();
    return view ? view->findChild<NoteTextField*>(QStringLiteral("noteField")) : nullptr;
  }
  void typeNote(const QString& text) {
    NoteTextField* field = noteField();
    // A fatal assertion in a helper leaves only the helper: the test goes on after typeNote, with
    // nothing typed.
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, text);
    settle();
  }
  // Waits until the dialog answered (the write and the option store run on the event loop).
  bool answered(const std::shared_ptr<Outcome<bool>>& out) {
    // The flag is handed back rather than asserted here, so that the caller's ASSERT_TRUE ends the
    // test itself before it reads a value that never came.
    processUntil([&] { return out->done; });
    return out->done;
  }
  // Counts every request the server has seen in this test, so a test that saves several times has
  // to compare with an earlier count.
  int puts() const { return static_cast<int>(server_.seen().size()); }

  FakeAuditServer server_;
};

TEST_F(AuditDialogTest, AskedOnlyWhenEveryConditionHolds) {
  // Each refusing row breaks one condition, so a failure names the check that went wrong. The last
  // two rows have the same answers and differ only in `closing`: a close that would leave the
  // connection open refuses when the user is closing (true), and has no say when the connection
  // ends by itself (false).
  struct Row {
    const char* what;
    const char* option;
    AuditAnswers answers;
    bool closing;
    bool expected;
  };
  const Row rows[] = {
      {"everything holds, end of connection", "Y", {}, false, true},
      {"everything holds, closing a connection that ends", "Y", {}, true, true},
      {"asking switched off", "N", {}, false, false},
      {"no audit server", "Y", {QString(), QStringLiteral("guid-1")}, false, false},
      {"no GUID", "Y", {QStringLiteral("https://audit.example"), QString()}, false, false},
      {"a note was written already",
       "Y",
       {QStringLiteral("https://audit.example"), QStringLiteral("guid-1"), QStringLiteral("earlier")},
       false,
       false},
      {"closing would leave the connection open",
       "Y",
       {QStringLiteral("https://audit.example"), QStringLiteral("guid-1"), QString(), false},
       true,
       false},
      {"the connection ends by itself: the close rule does not count",
       "Y",
       {QStringLiteral("https://audit.example"), QStringLiteral("guid-1"), QString(), false},
       false,
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Set anew for each row, because the "N" of one row would otherwise carry over to the next.
    setLocal("allow-ask-for-note", r.option);
    scriptAudit(r.answers);
    EXPECT_EQ(dialog::allowAskForNoteAtEndOfConnection(b_, r.closing), r.expected);
    if (!r.expected) {
      // A closing row asks without a type, the others with the type of an error message. Either
      // way the answer must be there as soon as ask() returns, since there is no dialog to wait
      // for.
      auto out = ask(r.closing ? std::nullopt : std::optional<QString>(QStringLiteral("error")));
      ASSERT_TRUE(out->done);
      EXPECT_FALSE(*out->value) << "no dialog, so the close goes on";
      EXPECT_EQ(endDialog(), nullptr);
    }
  }
  // Without a bundle there is no session to ask about, so the answer is no, not a crash.
  EXPECT_FALSE(dialog::allowAskForNoteAtEndOfConnection(nullptr, false));
}

TEST_F(AuditDialogTest, OkWritesTheNoteToTheAccountServerAndTheCloseGoesOn) {
  scriptAudit({.apiServer = server_.url()});
  LogCapture log;
  // Another dialog is put up first, so that the tag count of 1 below proves it was dismissed and
  // not merely covered.
  dm().showLoading(QStringLiteral("older"));
  auto out = ask();
  QWidget* view = endDialog();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(dm().tags().size(), 1) << "the session's other dialogs are dismissed";
  EXPECT_EQ(actionLabels(view), (QStringList{"OK", "Cancel"}));
  typeNote(QStringLiteral("checked the backups"));
  action(view, QStringLiteral("OK"))->click();
  ASSERT_TRUE(answered(out));
  EXPECT_FALSE(*out->value);

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/api/audit");
  EXPECT_EQ(seen[0].authorization, "Bearer tok-123");
  EXPECT_EQ(seen[0].contentType, "application/json");
  // Compared as one text, so the order of the keys and the lack of spaces count as well.
  EXPECT_EQ(seen[0].body, R"({"guid":"guid-1","note":"checked the backups"})");
  EXPECT_TRUE(log.contains(QStringLiteral("Updating audit note for GUID: guid-1, note: checked the backups")));
  EXPECT_TRUE(log.contains(QStringLiteral("Successfully updated audit note for GUID: guid-1")));
  EXPECT_FALSE(toastShown("failedToast"));
  EXPECT_EQ(local("allow-ask-for-note"), QStringLiteral("Y")) << "the ask-again choice is stored";
  // The token did go out in the header checked above; here no captured log line may repeat it.
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("tok-123")));
}

TEST_F(AuditDialogTest, ANoteThatWasNotStoredIsReportedAndTheDialogStillCloses) {
  struct Row {
    const char* what;
    QString apiServer;  // "<fake>" for the fake server
    int status;
    int requests;
    const char* logged;
  };
  const Row rows[] = {
      {"stored", QStringLiteral("<fake>"), 200, 1, "Successfully updated audit note for GUID: guid-1"},
      {"refused by the server", QStringLiteral("<fake>"), 500, 1, "Failed to update audit note. Status: 500, Body: nope"},
      {"no API server", QString(), 200, 0, "API server is empty, cannot update audit note"},
      {"plain http off this machine: the token is not sent", QStringLiteral("http://account.example:21114"), 200, 0,
       "Error updating audit note: Refused to send to an http:// address outside this machine"},
      {"nothing listens there", QStringLiteral("http://127.0.0.1:1"), 200, 0, "Error updating audit note: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Toasts and the request count outlive a row, so the toasts are dropped and the count is later
    // compared as a difference from `before`.
    dropToasts();
    const int before = puts();
    server_.answer(r.status, "nope");
    scriptAudit({.apiServer = r.apiServer == QLatin1String("<fake>") ? server_.url() : r.apiServer});
    LogCapture log;
    auto out = ask();
    typeNote(QStringLiteral("n"));
    // Return goes to the dialog's frame, where it works as OK. In the note field it would insert a
    // line break and leave the dialog open.
    key(frame(endDialog()), Qt::Key_Return);
    ASSERT_TRUE(answered(out));
    EXPECT_FALSE(*out->value) << "OK lets the close go on";
    EXPECT_EQ(endDialog(), nullptr);
    EXPECT_EQ(puts() - before, r.requests);
    EXPECT_TRUE(log.contains(QString::fromLatin1(r.logged))) << log.lines().join('\n').toStdString();
    // A toast is due when the server answered with something other than 200 or was never reached.
    // The last three rows carry 200 only as a filler: no request arrives, so `requests` is 0 and
    // the toast is expected.
    EXPECT_EQ(toastShown("failedToast"), r.status != 200 || r.requests == 0);
  }
}

TEST_F(AuditDialogTest, TheWriteGetsSixSecondsAndKeysWaitMeanwhile) {
  // The server holds its reply so that the save stays open, and the manual clock alone decides
  // when the limit falls: nothing yet at 5999 ms, the timeout at 6000.
  server_.hold();
  scriptAudit({.apiServer = server_.url()});
  LogCapture log;
  auto out = ask();
  QWidget* view = endDialog();
  typeNote(QStringLiteral("slow"));
  action(view, QStringLiteral("OK"))->click();
  // The request has to reach the server before the clock moves. The count of 1 taken here is also
  // what the later check needs to show that Escape and Return started no second save.
  processUntil([&] { return puts() == 1; });
  ASSERT_EQ(puts(), 1);

  // Saving: the buttons are off, the bar shows, and neither key answers a second time.
  EXPECT_FALSE(action(view, QStringLiteral("OK"))->isEnabled());
  EXPECT_FALSE(action(view, QStringLiteral("Cancel"))->isEnabled());
  EXPECT_TRUE(view->findChild<QProgressBar*>(QStringLiteral("savingProgress"))->isVisible());
  key(frame(view), Qt::Key_Escape);
  key(frame(view), Qt::Key_Return);
  manual_.advance(5999);
  // Lets a timer that fired too early deliver its answer; without this the check that the dialog
  // is still waiting could pass by mere timing.
  settle();
  EXPECT_FALSE(out->done);
  EXPECT_EQ(puts(), 1) << "a second save was started";

  manual_.advance(1);
  ASSERT_TRUE(answered(out));
  EXPECT_FALSE(*out->value);
  EXPECT_TRUE(log.contains(QStringLiteral("updateAuditNoteByGuid timeout after 6s")));
  EXPECT_TRUE(toastShown("failedToast"));

  // The request was not cancelled: it ends in the background, unheard.
  server_.release();
  // The success line follows the timeout line for the same note, so a log can hold both, and the
  // user may have seen the failure toast for a note the server did take. Waiting here also lets
  // the late reply meet a live server and log capture.
  processUntil([&] { return log.contains(QStringLiteral("Successfully updated audit note")); });
  EXPECT_TRUE(log.contains(QStringLiteral("Successfully updated audit note")));
}

TEST_F(AuditDialogTest, AnEmptyNoteSendsNothingAndOnlyTheChoiceIsStoredUnlessFixed) {
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed" : "free");
    // Put back to "Y" in each round, because the free round ends with the option switched off.
    setLocal("allow-ask-for-note", "Y");
    scriptAudit({.apiServer = server_.url(), .fixed = fixed});
    auto out = ask();
    QWidget* view = endDialog();
    ASSERT_NE(view, nullptr);
    QWidget* row = view->findChild<QWidget*>(QStringLiteral("askAgainRow"));
    if (fixed) {
      EXPECT_EQ(row, nullptr) << "a fixed option shows no check box";
    } else {
      ASSERT_NE(row, nullptr);
      auto* box = row->findChild<QCheckBox*>(QStringLiteral("askAgainBox"));
      EXPECT_TRUE(box->isChecked());
      // A tap on the row's text toggles the choice as the box does.
      QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 5, row->height() / 2));
      // The box started out checked, so one click on the row must leave it unchecked; a click
      // handled by both the row and the box would toggle twice and show as checked.
      EXPECT_FALSE(box->isChecked());
    }
    action(view, QStringLiteral("OK"))->click();
    ASSERT_TRUE(answered(out));
    EXPECT_EQ(puts(), 0);
    // The expected value is `fixed` itself. In the free round the box was unchecked, so the option
    // turns false; in the fixed round there is no box and the option stays true.
    EXPECT_EQ(b_->options().mainGetLocalBoolOptionSync(dialog::kAllowAskForNoteOption), fixed)
        << "the choice reaches the option only when it is not fixed";
  }
}

TEST_F(AuditDialogTest, TheEndFormsActionsAndAnswers) {
  // A null `type` opens the closing form, the others open the end form, whose buttons depend on
  // the type. `cancelled` is the dialog's answer: Retry and Connect via relay give true just as
  // Cancel does, because a reconnect follows and the session must not be closed under it.
  struct Row {
    const char* what;
    const char* type;
    QStringList actions;
    const char* pressed;
    bool cancelled;
    std::optional<bool> forceRelay;  // the reconnect that follows
  };
  const Row rows[] = {
      {"closing form, Cancel", nullptr, {"OK", "Cancel"}, "Cancel", true, std::nullopt},
      {"closing form, OK", nullptr, {"OK", "Cancel"}, "OK", false, std::nullopt},
      {"error message, OK only", "error", {"OK"}, "OK", false, std::nullopt},
      {"relay hint, Retry", "relay-hint", {"OK", "Retry"}, "Retry", true, false},
      {"second relay hint, Retry", "relay-hint2", {"OK", "Retry", "Connect via relay"}, "Retry", true, false},
      {"second relay hint, Connect via relay",
       "relay-hint2",
       {"OK", "Retry", "Connect via relay"},
       "Connect via relay",
       true,
       true},
      {"second relay hint, OK", "relay-hint2", {"OK", "Retry", "Connect via relay"}, "OK", false, std::nullopt},
  };
  scriptAudit({.apiServer = server_.url()});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The call log grows over all rows. Its length is taken before the dialog opens, so that only
    // the calls of this row are looked at.
    const qsizetype logFrom = callLog().size();
    auto out = r.type ? ask(QString::fromLatin1(r.type), QStringLiteral("Connection Error"), QStringLiteral("reset"))
                      : ask();
    QWidget* view = endDialog();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(actionLabels(view), r.actions);
    // Only the end form gets these presses: in the closing form Escape means Cancel and would
    // answer before the button under test is clicked.
    if (r.type) {
      // The end form has no Cancel: Escape, on the dialog or in the note, leaves it open.
      key(frame(view), Qt::Key_Escape);
      key(noteField(), Qt::Key_Escape);
      EXPECT_FALSE(out->done);
      EXPECT_NE(endDialog(), nullptr);
    }
    action(view, QString::fromLatin1(r.pressed))->click();
    ASSERT_TRUE(answered(out));
    EXPECT_EQ(*out->value, r.cancelled);
    // Collected as a list, so the comparison checks how many reconnects there were as well as
    // their flag: Retry must give exactly {false}, Connect via relay exactly {true}, and the other
    // buttons an empty list.
    QList<bool> reconnects;
    for (const QJsonObject& l : callLog(logFrom))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_reconnect"))
        reconnects << l.value(QStringLiteral("args")).toObject().value(QStringLiteral("forceRelay")).toBool();
    EXPECT_EQ(reconnects, r.forceRelay ? QList<bool>{*r.forceRelay} : QList<bool>{});
    // Clears whatever the row left open, so that the next row finds its own dialog.
    dm().dismissAll();
    settle();
  }
}

TEST_F(AuditDialogTest, TheNoteFieldKeepsEnterAndEscapeAndItsLimit) {
  scriptAudit({.apiServer = server_.url()});
  auto out = ask();
  NoteTextField* field = noteField();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Write a note here"));

  // Enter: a line break where the selection starts, the selection kept, the dialog still open.
  QTest::keyClicks(field, QStringLiteral("abcdef"));
  // Selects "cd", from position 2 to 4, with the cursor at the far end, so that an insertion at
  // the cursor and one at the start of the selection give different texts.
  QTextCursor c = field->textCursor();
  c.setPosition(2);
  c.setPosition(4, QTextCursor::KeepAnchor);
  field->setTextCursor(c);
  key(field, Qt::Key_Return);
  // The break goes in at position 2 and replaces nothing, which turns "abcdef" into "ab", a break
  // and "cdef". The cursor ends at 3, just after the break.
  EXPECT_EQ(field->toPlainText(), QStringLiteral("ab\ncdef"));
  EXPECT_EQ(field->textCursor().position(), 3);
  EXPECT_FALSE(out->done);
  EXPECT_EQ(puts(), 0);

  // 256 characters are taken; the next key, a line break or the rest of a paste are refused.
  field->clear();
  const QString full(dialog::kNoteMaxLength, QLatin1Char('x'));
  QTest::keyClicks(field, full);
  QTest::keyClicks(field, QStringLiteral("y"));
  key(field, Qt::Key_Return);
  EXPECT_EQ(field->toPlainText(), full);
  field->clear();
  // With 250 characters typed, 6 of the limit of 256 are left. The paste of 40 is therefore cut to
  // its first 6 and not refused as a whole.
  QTest::keyClicks(field, QString(250, QLatin1Char('a')));
  QGuiApplication::clipboard()->setText(QString(40, QLatin1Char('p')));
  field->paste();
  settle();
  EXPECT_EQ(field->toPlainText(), QString(250, QLatin1Char('a')) + QString(6, QLatin1Char('p')));

  // Escape in the field cancels the closing form.
  key(field, Qt::Key_Escape);
  ASSERT_TRUE(answered(out));
  EXPECT_TRUE(*out->value);
  // The field still holds 256 characters here, so the count of 0 is due to Cancel and not to the
  // rule that an empty note sends nothing.
  EXPECT_EQ(puts(), 0) << "Cancel saves nothing";
}

// No button is pressed here, yet the pending answer must still arrive, or a caller waiting for it
// would never finish its close. It is false, unlike the true that Escape gives in the closing
// form.
TEST_F(AuditDialogTest, DismissedFromOutsideItAnswersThatTheCloseGoesOn) {
  scriptAudit({.apiServer = server_.url()});
  auto out = ask();
  ASSERT_NE(endDialog(), nullptr);
  dm().dismissAll();
  ASSERT_TRUE(answered(out));
  EXPECT_FALSE(*out->value);
}

// A tab page holding a session, as the remote-desktop and camera pages do.
class BundlePage : public QWidget, public dialog::SessionBundlePage {
 public:
  explicit BundlePage(FFI* bundle) : bundle_(bundle) {}
  FFI* ffi() const override { return bundle_; }

 private:
  // Not owned; null stands for a page that has no session yet or any more.
  FFI* bundle_;
};

TEST_F(AuditDialogTest, ATabCloseAsksForTheNoteOfTheTabsSession) {
  scriptAudit({.apiServer = server_.url()});
  desktop::DesktopTabController tabs(desktop::DesktopTabType::remoteScreen, clock_);
  BundlePage withSession(b_);
  BundlePage withoutSession(nullptr);
  QWidget plain;
  tabs.add({QStringLiteral("123456789"), {}, {}, {}, true, {}, {}, &withSession});
  tabs.add({QStringLiteral("222"), {}, {}, {}, true, {}, {}, &withoutSession});
  tabs.add({QStringLiteral("333"), {}, {}, {}, true, {}, {}, &plain});

  // The keys fail at different steps of the lookup: "999" has no tab, "222" has a page whose
  // bundle is null, and "333" has a page that is no SessionBundlePage. Each is logged and answers
  // false, so a tab that cannot be asked about can still be closed.
  for (const char* key : {"999", "222", "333"}) {
    SCOPED_TRACE(key);
    // A capture for each key, so that the line logged for one key cannot satisfy the check of the
    // next.
    LogCapture log;
    auto out = std::make_shared<Outcome<bool>>();
    collect(dialog::desktopTryShowTabAuditDialogCloseCancelled(QString::fromLatin1(key), tabs), out);
    ASSERT_TRUE(answered(out));
    EXPECT_FALSE(*out->value);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to show audit dialog: ")));
  }

  auto out = std::make_shared<Outcome<bool>>();
  collect(dialog::desktopTryShowTabAuditDialogCloseCancelled(QStringLiteral("123456789"), tabs), out);
  settle();
  ASSERT_NE(endDialog(), nullptr);
  action(endDialog(), QStringLiteral("Cancel"))->click();
  ASSERT_TRUE(answered(out));
  EXPECT_TRUE(*out->value) << "Cancel keeps the tab";
}

TEST_F(AuditDialogTest, TheSessionNoteStartsFromTheLastAndGoesToTheCoreAsTyped) {
  scriptAudit({.lastNote = QStringLiteral("before")});
  struct Row {
    const char* what;
    const char* typed;
    Qt::Key finish;  // pressed on the dialog; Key_unknown: the OK button
    std::optional<QString> sent;
  };
  const Row rows[] = {
      {"OK sends the note untrimmed", "  and after  ", Qt::Key_unknown, QStringLiteral("before  and after  ")},
      {"Escape sends nothing", "x", Qt::Key_Escape, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The position before the dialog opens, so that a note sent by an earlier row is not counted
    // again.
    const qsizetype from = callLog().size();
    dialog::showAuditDialog(*b_);
    QWidget* view = entry("-note");
    ASSERT_NE(view, nullptr);
    auto* field = view->findChild<NoteTextField*>(QStringLiteral("noteField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("before"));
    EXPECT_EQ(field->size(), QSize(250, 120));
    // The keys land after the text already there: "before" and "  and after  " give "before  and
    // after  ", with the two blanks at the end kept.
    QTest::keyClicks(field, QString::fromLatin1(r.typed));
    if (r.finish == Qt::Key_unknown) {
      for (QPushButton* p : view->findChildren<QPushButton*>())
        if (p->text() == QLatin1String("OK")) p->click();
    } else {
      key(frame(view), r.finish);
    }
    settle();
    EXPECT_EQ(entry("-note"), nullptr);
    processUntil([&] {
      for (const QJsonObject& l : callLog(from))
        if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_note")) return true;
      // When no note is expected the wait ends at once, since there is no event to wait for. A
      // call logged by then is still caught by the list built below.
      return !r.sent.has_value();
    });
    QStringList notes;
    for (const QJsonObject& l : callLog(from))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_note"))
        notes << l.value(QStringLiteral("args")).toObject().value(QStringLiteral("note")).toString();
    EXPECT_EQ(notes, r.sent ? QStringList{*r.sent} : QStringList{});
  }
}

// The stand-in core keeps the pretend connection's record from its script; a sent note ends asking.
class StandinAuditTest : public SessionModelTest {};

TEST_F(StandinAuditTest, TheScriptedRecordAndASentNote) {
  ASSERT_TRUE(script(R"({"peer":{"audit_server":"https://audit.example","audit_guid":"guid-7"}})"));
  ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y"))).done);
  FFI& b = startWithPeer(bundle(), QStringLiteral("123456789"));
  auto& core = b.platform().bind();
  EXPECT_EQ(core.sessionGetAuditServerSync(b.sessionId, QStringLiteral("conn")), QStringLiteral("https://audit.example"));
  // The audit server is asked for by kind of connection: the scripted one answers for "conn",
  // while "file" gets an empty text.
  EXPECT_EQ(core.sessionGetAuditServerSync(b.sessionId, QStringLiteral("file")), QString());
  EXPECT_EQ(core.sessionGetAuditGuid(b.sessionId), QStringLiteral("guid-7"));
  EXPECT_TRUE(core.willSessionCloseCloseSession(b.sessionId));
  // Every condition holds before the note is sent, so the refusal further down can only come from
  // the note.
  EXPECT_TRUE(dialog::allowAskForNoteAtEndOfConnection(&b, true));

  ASSERT_TRUE(await(core.sessionSendNote(b.sessionId, QStringLiteral("done here"))).done);
  EXPECT_EQ(core.sessionGetLastAuditNote(b.sessionId), QStringLiteral("done here"));
  // Asked with `closing` false, where the close rule does not count, so that rule cannot be the
  // cause of the refusal.
  EXPECT_FALSE(dialog::allowAskForNoteAtEndOfConnection(&b, false)) << "a note was sent: no asking at the end";
  // Set back to empty, so that the choice made for this test is not left behind in the options.
  ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString())).done);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
