// The confirmations of actions on a running session, read back from the calls the stand-in core
// recorded: restart, switch sides (the tab closes only once the switch completed), the OS password
// (typed as entered, never loaded, kept or logged; Auto Login only from a stored "Y") and closing.
#include <QCheckBox>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>

#include "common/widgets/dialog/audit_dialog.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "session_dialogs_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

class SessionActionTest : public SessionDialogTest {
 protected:
  QList<QJsonObject> argsSince(qsizetype from, const char* call) const {
    QList<QJsonObject> out;
    for (const QJsonObject& l : callLog(from))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String(call)) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  QPushButton* labelled(QWidget* view, const char* label) {
    if (!view) return nullptr;
    for (QPushButton* p : view->findChildren<QPushButton*>())
      if (p->text() == QLatin1String(label)) return p;
    return nullptr;
  }
};

TEST_F(SessionActionTest, TheRestartQuestionNamesTheDevice) {
  PeerInfo& pi = b_->ffiModel().pi();
  pi.username = QStringLiteral("ann");
  pi.hostname = QStringLiteral("lab-pc");
  EXPECT_EQ(dialog::restartConfirmationText(QStringLiteral("Are you sure you want to restart"), pi,
                                            QStringLiteral("123456789")),
            QStringLiteral("Are you sure you want to restart \nann@lab-pc(123456789) ?"));
  EXPECT_EQ(dialog::restartConfirmationText(QStringLiteral("Q"), pi, QString()), QStringLiteral("Q \nann@lab-pc() ?"));
}

// The question wraps only where its own line break is: the peer's name stays whole, hyphens and all.
TEST_F(SessionActionTest, TheRestartQuestionKeepsThePeersNameOnOneLine) {
  struct Row {
    const char* user;
    const char* host;
  };
  const Row rows[] = {{"ann", "lab-pc"}, {"stand-in", "stand-in"}, {"kestrine-operator", "build-server-west-04"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.user) + "@" + r.host);
    PeerInfo& pi = b_->ffiModel().pi();
    pi.username = QString::fromLatin1(r.user);
    pi.hostname = QString::fromLatin1(r.host);
    auto out = std::make_shared<Outcome<bool>>();
    collect(dialog::showRestartRemoteDevice(*b_, pi, QString::fromLatin1(kPeer)), out);
    QWidget* view = entry("-restart-remote");
    ASSERT_NE(view, nullptr);
    auto* text = view->findChild<QLabel*>(QStringLiteral("restartText"));
    ASSERT_NE(text, nullptr);
    settle();
    const QFontMetrics fm(text->font());
    const QString name = QString::fromLatin1(r.user) + QLatin1Char('@') + QString::fromLatin1(r.host) +
                         QLatin1Char('(') + QString::fromLatin1(kPeer) + QStringLiteral(") ?");
    EXPECT_GE(text->contentsRect().width(), fm.horizontalAdvance(name)) << "the name's line fits";
    // Laid out at its width, the text takes its two lines and no more.
    const QRect laid = fm.boundingRect(QRect(0, 0, text->contentsRect().width(), 10000), Qt::TextWordWrap, text->text());
    EXPECT_LE(laid.height(), 2 * fm.lineSpacing() + 1) << text->width();
    key(frame(view), Qt::Key_Escape);
    processUntil([&] { return out->done; });
    ASSERT_TRUE(out->done);
  }
}

TEST_F(SessionActionTest, OnlyAConfirmedRestartIsSent) {
  struct Row {
    const char* what;
    const char* button;  // or null: the key
    Qt::Key key;
    int sent;
  };
  const Row rows[] = {
      {"OK", "OK", Qt::Key_unknown, 1},
      {"Enter", nullptr, Qt::Key_Return, 1},
      {"Cancel", "Cancel", Qt::Key_unknown, 0},
      {"Escape", nullptr, Qt::Key_Escape, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const qsizetype from = callLog().size();
    auto out = std::make_shared<Outcome<bool>>();
    collect(dialog::showRestartRemoteDevice(*b_, b_->ffiModel().pi(), QString()), out);
    QWidget* view = entry("-restart-remote");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("restartText"))->text().endsWith(QStringLiteral("() ?")));
    if (r.button) {
      action(view, QString::fromLatin1(r.button))->click();
    } else {
      key(frame(view), r.key);
    }
    processUntil([&] { return out->done; });
    ASSERT_TRUE(out->done);
    EXPECT_EQ(*out->value, r.sent == 1);
    drainReplies();
    EXPECT_EQ(argsSince(from, "session_restart_remote_device").size(), r.sent);
  }
}

TEST_F(SessionActionTest, SwitchSidesClosesTheTabOnlyOnceTheSwitchCompleted) {
  const qsizetype from = callLog().size();
  dialog::showConfirmSwitchSidesDialog(*b_, QStringLiteral("123456789"));
  QWidget* view = entry("-switch-sides");
  ASSERT_NE(view, nullptr);
  QPushButton* ok = action(view, QStringLiteral("OK"));
  ok->click();
  ok->click();  // while the first runs: nothing more is sent
  EXPECT_TRUE(closedTabs_.isEmpty()) << "closed before the switch completed";
  processUntil([&] { return !closedTabs_.isEmpty(); });
  EXPECT_EQ(closedTabs_, QStringList{QStringLiteral("123456789")});
  EXPECT_EQ(argsSince(from, "session_switch_sides").size(), 1);
}

TEST_F(SessionActionTest, AFailedSwitchKeepsTheTabAndTheQuestion) {
  ASSERT_TRUE(script(R"({"session_switch_sides":{"error":{"code":"x","message":"peer refused"}}})"));
  const qsizetype from = callLog().size();
  dialog::showConfirmSwitchSidesDialog(*b_, QStringLiteral("123456789"));
  QWidget* view = entry("-switch-sides");
  ASSERT_NE(view, nullptr);
  key(frame(view), Qt::Key_Return);
  processUntil([&] { return argsSince(from, "session_switch_sides").size() == 1; });
  drainReplies();
  settle();
  EXPECT_TRUE(closedTabs_.isEmpty());
  ASSERT_NE(entry("-switch-sides"), nullptr);
  // Asked again after the failure, it tries again.
  key(frame(entry("-switch-sides")), Qt::Key_Return);
  processUntil([&] { return argsSince(from, "session_switch_sides").size() == 2; });
  EXPECT_EQ(argsSince(from, "session_switch_sides").size(), 2);
  key(frame(entry("-switch-sides")), Qt::Key_Escape);
  EXPECT_EQ(entry("-switch-sides"), nullptr);
}

TEST_F(SessionActionTest, TheOsPasswordIsStoredTrimmedWithTheAutoLoginChoiceAndTypedOnlyToLogIn) {
  const QString secret = QStringLiteral(" pass word ");
  struct Row {
    const char* what;
    const char* answers;  // JSON answers of session_get_option, in the order the dialog reads
    bool login;
    bool given;           // a password given (the toolbar's empty one), else the stored one is read
    const char* shown;    // the field at opening
    bool ticked;          // the box at opening
    bool tick;            // the box before OK
    QString typed;        // typed after what the field shows
    const char* stored;   // "os-password" handed to the core
    int typedOut;         // passwords sent to be typed on the peer
  };
  const Row rows[] = {
      {"no stored choice: ticked; trimmed, stored and typed", R"([null])", true, true, "", true, true, secret,
       "pass word", 1},
      {"stored empty choice: unticked", R"([""])", true, true, "", false, false, secret, "pass word", 1},
      {"empty with Auto Login: stored empty, nothing typed", R"(["Y"])", true, true, "", true, true, QString(), "", 0},
      {"blanks only count as none", R"(["Y"])", true, true, "", true, true, QStringLiteral("   "), "", 0},
      {"edit icon: the stored one shown, stored again, never typed", R"(["kept", "Y"])", false, false, "kept", true,
       true, QString(), "kept", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(script((std::string(R"({"session_get_option":{"answers":)") + r.answers + "}}").c_str()));
    const qsizetype from = callLog().size();
    LogCapture log;
    int closed = 0;
    dialog::showSetOSPassword(*b_, r.login, r.given ? std::optional<QString>(QString()) : std::nullopt,
                              [&] { ++closed; });
    processUntil([&] { return entry("-os-password") != nullptr; });
    QWidget* view = entry("-os-password");
    ASSERT_NE(view, nullptr);
    auto* widget = view->findChild<dialog::PasswordWidget*>(QStringLiteral("osPasswordField"));
    ASSERT_NE(widget, nullptr);
    QLineEdit* field = widget->field()->input();
    EXPECT_EQ(field->text(), QString::fromLatin1(r.shown));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    auto* box = view->findChild<QCheckBox*>(QStringLiteral("autoLoginBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isChecked(), r.ticked);
    box->setChecked(r.tick);
    field->end(false);
    QTest::keyClicks(field, r.typed);
    key(frame(view), Qt::Key_Return);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(entry("-os-password"), nullptr);
    drainReplies();
    EXPECT_EQ(argsSince(from, "session_input_os_password").size(), r.typedOut);
    // Both stored, in this order; the core's log shows a stored password only as "<redacted>".
    QStringList options;
    for (const QJsonObject& a : argsSince(from, "session_peer_option"))
      options << a.value("name").toString() + QLatin1Char('=') + a.value("value").toString();
    const QString password = QString::fromLatin1(r.stored).isEmpty() ? QString() : QStringLiteral("<redacted>");
    EXPECT_EQ(options, (QStringList{QStringLiteral("os-password=") + password,
                                    QStringLiteral("auto-login=") + (r.tick ? QStringLiteral("Y") : QString())}));
    // Neither this process's log nor the core's call log shows the password.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("pass word")));
    for (const QJsonObject& a : argsSince(from, "session_peer_option"))
      EXPECT_FALSE(a.value("value").toString().contains(QStringLiteral("pass"))) << "redacted by the core";
  }
  // Cancel runs the callback too, and sends nothing.
  const qsizetype from = callLog().size();
  int closed = 0;
  dialog::showSetOSPassword(*b_, true, QString(), [&] { ++closed; });
  processUntil([&] { return entry("-os-password") != nullptr; });
  QTest::keyClicks(
      entry("-os-password")->findChild<dialog::PasswordWidget*>(QStringLiteral("osPasswordField"))->field()->input(),
      secret);
  key(frame(entry("-os-password")), Qt::Key_Escape);
  EXPECT_EQ(closed, 1);
  drainReplies();
  EXPECT_TRUE(argsSince(from, "session_input_os_password").isEmpty());
  EXPECT_TRUE(argsSince(from, "session_peer_option").isEmpty());
}

TEST_F(SessionActionTest, ClientCloseAsksForTheNoteOrConfirms) {
  struct Row {
    const char* what;
    bool noteAsked;
    const char* pressed;
    bool closes;
  };
  const Row rows[] = {
      {"note dialog, Cancel keeps the session", true, "Cancel", false},
      {"note dialog, OK closes once the note is handled", true, "OK", true},
      {"no note asked: the Close box, Cancel", false, "Cancel", false},
      {"no note asked: the Close box, OK", false, "OK", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    closedTabs_.clear();
    setLocal("allow-ask-for-note", r.noteAsked ? "Y" : "N");
    scriptAudit({});
    auto out = std::make_shared<Outcome<void>>();
    collect(dialog::clientClose(*b_), out);
    settle();
    QWidget* view = nullptr;
    if (r.noteAsked) {
      view = entry("-audit-note");
    } else {
      const QStringList tags = dm().tags();
      ASSERT_EQ(tags.size(), 1);
      view = dm().dialog(tags.first())->entry;
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<dialog::NoteTextField*>() != nullptr, r.noteAsked);
    bool asksToClose = false;
    for (QLabel* l : view->findChildren<QLabel*>())
      asksToClose |= l->text() == QLatin1String("Are you sure to close the connection?");
    EXPECT_TRUE(asksToClose);
    QPushButton* p = labelled(view, r.pressed);
    ASSERT_NE(p, nullptr);
    p->click();
    processUntil([&] { return r.noteAsked ? out->done : true; });
    settle();
    EXPECT_EQ(closedTabs_, r.closes ? QStringList{QStringLiteral("123456789")} : QStringList{});
    dm().dismissAll();
    settle();
  }
}

}  // namespace
}  // namespace kestrine::ui::model::testing
