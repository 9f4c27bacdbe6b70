// The confirmations of actions on a running session, read back from the calls the stand-in core
// recorded: restart, switch sides (the tab closes only once the switch completed), the OS password
// (stored and typed as entered, a stored one never shown again, nothing logged; Auto Login only
// from a stored "Y") and closing.
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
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

// Over a started session, so what OK stores is read back from the core: one step after another,
// each starting from what the one before left stored.
TEST_F(SessionActionTest, TheStoredOsPasswordIsNeverShownAndAPasswordIsStoredAsTyped) {
  FfiEnv e = env();
  e.clock = &manual_;
  FFI& s = startWithPeer(bundle(std::nullopt, std::move(e)), QString::fromLatin1(kPeer));
  auto& core = s.platform().bind();
  auto storedOption = [&](const char* name) {
    return await(core.sessionGetOption(s.sessionId, QString::fromLatin1(name))).value.value_or(std::nullopt);
  };
  auto view = [&]() -> QWidget* {
    settle();
    Dialog* d = s.dialogManager().dialog(s.sessionId.text() + QStringLiteral("-os-password"));
    return d ? d->entry.data() : nullptr;
  };
  struct Row {
    const char* what;
    bool login;
    bool given;             // the toolbar's empty password given, else the edit icon's way
    bool storedHint;        // the field says a password is stored
    bool ticked;            // the box at opening
    bool tick;              // the box before OK
    QString typed;
    std::optional<QString> password;  // "os-password" afterwards
    bool passwordWritten;
    int typedOut;           // passwords sent to be typed on the peer
  };
  const QString secret = QStringLiteral(" pass word ");
  const Row rows[] = {
      {"no choice stored: unticked; stored and typed with its blanks", true, true, false, false, true, secret, secret,
       true, 1},
      {"edit icon: the stored one stays out of the field; empty OK keeps it", false, false, true, true, false, QString(),
       secret, false, 0},
      {"edit icon, blanks only: kept too", false, false, true, false, false, QStringLiteral("   "), secret, false, 0},
      {"edit icon: a typed one replaces it, never typed on the peer", false, false, true, false, true,
       QStringLiteral("new pw "), QStringLiteral("new pw "), true, 0},
      {"toolbar, blanks only: none stored, nothing typed", true, true, false, true, true, QStringLiteral("  "),
       std::nullopt, true, 0},
  };
  LogCapture log;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const qsizetype from = callLog().size();
    int closed = 0;
    dialog::showSetOSPassword(s, r.login, r.given ? std::optional<QString>(QString()) : std::nullopt, [&] { ++closed; });
    ASSERT_TRUE(processUntil([&] { return view() != nullptr; }));
    auto* widget = view()->findChild<dialog::PasswordWidget*>(QStringLiteral("osPasswordField"));
    ASSERT_NE(widget, nullptr);
    QLineEdit* field = widget->field()->input();
    EXPECT_EQ(field->text(), QString()) << "a stored password never fills the field";
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(),
              r.storedHint ? QStringLiteral("A password is stored; leave the field empty to keep it.")
                           : QStringLiteral("Enter your password"));
    widget->eye()->trigger();
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field->text(), QString()) << "the eye shows only what is typed";
    auto* box = view()->findChild<QCheckBox*>(QStringLiteral("autoLoginBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isChecked(), r.ticked);
    box->setChecked(r.tick);
    QTest::keyClicks(field, r.typed);
    EXPECT_EQ(field->text(), r.typed);
    key(frame(view()), Qt::Key_Return);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(view(), nullptr);
    drainReplies();
    EXPECT_EQ(argsSince(from, "session_input_os_password").size(), r.typedOut);
    QStringList written;
    for (const QJsonObject& a : argsSince(from, "session_peer_option")) written << a.value("name").toString();
    EXPECT_EQ(written, r.passwordWritten ? QStringList({"os-password", "auto-login"}) : QStringList({"auto-login"}));
    EXPECT_EQ(storedOption("os-password"), r.password);
    EXPECT_EQ(storedOption("auto-login"), r.tick ? std::optional<QString>(QStringLiteral("Y")) : std::nullopt);
  }
  // Neither this process's log nor the core's call log shows a password.
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("pass word"))) << line.toStdString();
  for (const QJsonObject& l : callLog()) EXPECT_FALSE(QJsonDocument(l).toJson().contains("pass word"));

  // Cancel runs the callback too, and sends nothing.
  const qsizetype from = callLog().size();
  int closed = 0;
  dialog::showSetOSPassword(s, true, QString(), [&] { ++closed; });
  ASSERT_TRUE(processUntil([&] { return view() != nullptr; }));
  QTest::keyClicks(view()->findChild<dialog::PasswordWidget*>(QStringLiteral("osPasswordField"))->field()->input(), secret);
  key(frame(view()), Qt::Key_Escape);
  EXPECT_EQ(closed, 1);
  drainReplies();
  EXPECT_TRUE(argsSince(from, "session_input_os_password").isEmpty());
  EXPECT_TRUE(argsSince(from, "session_peer_option").isEmpty());
  // The peer's options as they were for the tests after this one.
  for (const char* name : {"os-password", "auto-login"}) core.sessionPeerOption(s.sessionId, QString::fromLatin1(name), QString());
  drainReplies();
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
