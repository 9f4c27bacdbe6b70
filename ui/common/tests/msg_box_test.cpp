// Message boxes: the button row of each type, what Enter, Tab and Escape do in it, the reconnect
// countdown of a connection error, icons, colours and the body text.
#include "common/msg_box.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

#include "dialog_test_support.h"

#ifndef KESTRINE_SCREENSHOT_DIR
// Fallback for builds that set no directory: connection_error.png then lands in the current
// working directory. Any other value has to be a string literal too, because the countdown test
// joins it to the file name by literal concatenation.
#define KESTRINE_SCREENSHOT_DIR "."
#endif

namespace kestrine::ui::testing {
namespace {

using bridge::SessionId;

// Gives each test its own window, dialog manager and environment. The environment's callbacks only
// record what a box asked for, in closedConnections_, insecure_ and opened_, so a test shows a
// box, lets it settle, presses something and then reads those members.
class MsgBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(760, 420);
    window_.show();
    dialogs_.setOverlayState(&window_);
    env_.closeConnection = [this] { ++closedConnections_; };
    // The coroutine reaches its captured pointer through the lambda object stored in env_, so that
    // object has to outlive the run. The body has no co_await, so it never pauses halfway.
    env_.setContinueInsecure = [this](SessionId, QString value) -> QCoro::Task<void> {
      insecure_ << value;
      co_return;
    };
    env_.openUrl = [this](const QUrl& url) { opened_ << url.toString(); };
    // With this role, submitting a plain "error" box closes the connection. The port forward case
    // below overrides it.
    env_.windowRole = DesktopType::remote;
  }
  void TearDown() override {
    // Boxes still open are ended and the event loop is run while the window and the recording
    // members still exist, since the callbacks point back into this fixture.
    dialogs_.dismissAll();
    settle();
  }

  // The box's buttons, left to right.
  QList<QPushButton*> buttons() {
    QList<QPushButton*> list;
    for (auto* mask : window_.findChildren<QWidget*>(QStringLiteral("overlayDialogMask"))) {
      // A mask that is hidden but still in the widget tree would otherwise add the buttons of a
      // finished box to the row.
      if (mask->isVisible()) list += mask->findChildren<QPushButton*>();
    }
    // findChildren follows the object tree, not the screen, hence the sort. Positions are compared
    // in global coordinates because x() is relative to each button's own parent. They mean
    // something only after layout, so tests call settle() before reading the row.
    std::sort(list.begin(), list.end(), [](QPushButton* a, QPushButton* b) {
      return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    return list;
  }
  QStringList labels() {
    QStringList l;
    for (auto* b : buttons()) l << b->text();
    return l;
  }
  // True while the manager lists any dialog at all, not only a message box.
  bool open() { return !dialogs_.tags().isEmpty(); }
  void key(Qt::Key k) {
    // The key goes to whichever widget holds the focus, so the focus has to arrive first. A failed
    // ASSERT here leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(processUntil([] { return QApplication::focusWidget() != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), k);
    settle();
  }

  // Declared before dialogs_ and therefore destroyed after it, so the manager never outlives the
  // window it was given.
  QWidget window_;
  OverlayDialogManager dialogs_;
  MsgBoxEnv env_;
  SessionId session_ = SessionId::generate();
  int closedConnections_ = 0;
  QStringList insecure_;
  QStringList opened_;
};

// Each type is shown twice, once for Enter and once for Escape, because the first key may already
// close the box. The 14 rows make 28 rounds in one fixture.
TEST_F(MsgBoxTest, ButtonMatrixAndKeysPerType) {
  // What a key does: "submit" (closed, connection closed), "keep" (closed, connection kept),
  // "cancel" (closed), "none" (still open).
  struct Case {
    const char* type;
    const char* link;
    QStringList labels;
    const char* enter;
    const char* escape;
  };
  const std::vector<Case> cases{
      {"error", "", {"OK"}, "submit", "none"},
      {"nocancel-error", "", {"OK"}, "submit", "none"},
      {"error", "https://example.com/help", {"JumpLink", "OK"}, "submit", "none"},
      {"custom-nook-nocancel-hasclose", "", {"Close"}, "none", "none"},
      {"custom-error-nook-nocancel-hasclose", "", {"Close"}, "none", "none"},
      {"connecting", "", {"Cancel"}, "none", "cancel"},
      {"success", "", {"Cancel"}, "none", "cancel"},
      {"restarting", "", {"OK"}, "submit", "none"},
      {"input-password", "", {"Cancel", "OK"}, "submit", "cancel"},
      {"info", "", {"Cancel", "OK"}, "submit", "cancel"},
      {"custom-nocancel", "", {"OK"}, "keep", "none"},
      {"custom-nocancel-info", "", {"OK"}, "keep", "none"},
      {"custom-nook-nocancel-hasclose-info", "", {"Close"}, "none", "none"},
      {"wait-remote-accept-nook", "", {"Cancel"}, "none", "cancel"},
  };
  for (const Case& c : cases) {
    for (const bool useEscape : {false, true}) {
      SCOPED_TRACE(std::string(c.type) + (useEscape ? " escape" : " enter"));
      // The fixture lives through all rounds, so a close counted in the previous one would carry
      // over.
      closedConnections_ = 0;
      msgBox(session_, QString::fromLatin1(c.type), QStringLiteral("Title"), QStringLiteral("Text"),
             QString::fromLatin1(c.link), dialogs_, env_);
      settle();
      EXPECT_EQ(labels(), c.labels);
      const std::string outcome = useEscape ? c.escape : c.enter;
      key(useEscape ? Qt::Key_Escape : Qt::Key_Return);
      // Only "none" leaves the box open and only "submit" counts a close. "keep" and "cancel" both
      // expect a closed box and a count of 0; the two words tell the reader which button acted.
      EXPECT_EQ(open(), outcome == "none");
      EXPECT_EQ(closedConnections_, outcome == "submit" ? 1 : 0);
      // Removes the box that a "none" outcome left open, so the next round's row holds only its
      // own buttons.
      dialogs_.dismissAll();
      settle();
    }
  }
  // Neither key follows the link, even in the row that has a JumpLink button.
  EXPECT_TRUE(opened_.isEmpty());
}

// In the connection manager's 300 px window the box fits the window and its text wraps, instead of
// running past the window's edge.
TEST_F(MsgBoxTest, ABoxInANarrowWindowWrapsItsTextInsideTheWindow) {
  // The width is set before the box is shown, so the box is laid out for 300 pixels from the
  // start.
  window_.resize(300, 420);
  settle();
  msgBox(session_, QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
         QStringLiteral("No audio input device found. Connect a microphone and choose it again."), {}, dialogs_, env_);
  settle();
  auto* dialog = window_.findChild<QWidget*>(QStringLiteral("customAlertDialog"));
  auto* text = window_.findChild<QLabel*>(QStringLiteral("dialogContent"));
  ASSERT_TRUE(dialog && text);
  // Geometry read before the first layout would be meaningless, so the checks wait for a visible
  // box and a label with a width.
  ASSERT_TRUE(processUntil([&] { return dialog->isVisible() && text->width() > 0; }));
  // Both rectangles are mapped into the window's coordinates, which makes contains() compare like
  // with like whatever the nesting of the widgets.
  const QRect box(dialog->mapTo(&window_, QPoint()), dialog->size());
  EXPECT_TRUE(window_.rect().contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
  const QRect shown(text->mapTo(&window_, QPoint()), text->size());
  EXPECT_TRUE(box.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height() << " in " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
  // heightForWidth() is the height the text needs at its present width. A smaller label would cut
  // off the last lines.
  EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every wrapped line is shown";
  EXPECT_GT(text->height(), 2 * text->fontMetrics().height()) << "the text wraps";
}

TEST_F(MsgBoxTest, TabThenEnterPressesTheFocusedButton) {
  msgBox(session_, QStringLiteral("input-password"), QStringLiteral("Title"), QStringLiteral("Text"), {}, dialogs_, env_);
  settle();
  ASSERT_EQ(labels(), (QStringList{"Cancel", "OK"}));
  key(Qt::Key_Tab);  // Cancel
  // Checked before Return is sent: the same key submits this type when no other button has been
  // tabbed to, as the matrix above shows.
  EXPECT_EQ(QApplication::focusWidget(), buttons()[0]);
  key(Qt::Key_Return);
  EXPECT_FALSE(open());
  EXPECT_EQ(closedConnections_, 0);  // Cancel, not submit

  // A box without OK: Tab, then Enter presses Close.
  msgBox(session_, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("T"), QStringLiteral("x"), {}, dialogs_, env_);
  settle();
  // With no OK button, Return has nothing to press until Tab has moved the focus to Close.
  key(Qt::Key_Return);
  EXPECT_TRUE(open());
  key(Qt::Key_Tab);
  key(Qt::Key_Return);
  EXPECT_FALSE(open());
  EXPECT_EQ(closedConnections_, 0);
}

TEST_F(MsgBoxTest, SubmitClosesTheConnectionUnlessCustomOrPortForwardOrOwnAction) {
  struct Case {
    const char* type;
    std::optional<DesktopType> role;
    bool onSubmit;
    int closes;
    int submits;
  };
  // The first and last rows differ only in the callback: closes drops from 1 to 0 and submits
  // rises from 0 to 1, so a caller's own action replaces closing the connection rather than adding
  // to it.
  const std::vector<Case> cases{
      {"error", DesktopType::remote, false, 1, 0},
      {"error", DesktopType::portForward, false, 0, 0},
      {"custom-error", DesktopType::remote, false, 0, 0},
      {"error", DesktopType::remote, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    closedConnections_ = 0;
    int submits = 0;
    env_.windowRole = c.role;
    msgBox(session_, QString::fromLatin1(c.type), QStringLiteral("T"), QStringLiteral("x"), {}, dialogs_, env_,
           c.onSubmit ? std::function<void()>([&] { ++submits; }) : std::function<void()>());
    settle();
    // OK stands at the right end of the row, after JumpLink or Cancel when there is one.
    QTest::mouseClick(buttons().last(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(open());
    EXPECT_EQ(closedConnections_, c.closes);
    EXPECT_EQ(submits, c.submits);
  }
}

TEST_F(MsgBoxTest, InsecureConnectionAsksToContinueOrDisconnect) {
  const QString type = QStringLiteral("insecure-connection-warning");
  msgBox(session_, type, QStringLiteral("T"), QStringLiteral("x"), {}, dialogs_, env_);
  settle();
  ASSERT_EQ(labels(), (QStringList{"Continue", "Disconnect"}));
  EXPECT_TRUE(buttons()[0]->property("outlined").toBool());
  QTest::mouseClick(buttons()[0], Qt::LeftButton);
  settle();
  EXPECT_EQ(insecure_, QStringList{"Y"});
  EXPECT_FALSE(open());
  EXPECT_EQ(closedConnections_, 0);

  // Both keys mean Disconnect here. Escape thus answers "N" and closes the connection, whereas in
  // the types of the matrix it cancels or does nothing.
  for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) {
    insecure_.clear();
    closedConnections_ = 0;
    msgBox(session_, type, QStringLiteral("T"), QStringLiteral("x"), {}, dialogs_, env_);
    settle();
    key(k);
    // Waits on the count itself, so the close may come later than the settling done in key().
    ASSERT_TRUE(processUntil([&] { return closedConnections_ == 1; }));
    EXPECT_EQ(insecure_, QStringList{"N"});
    EXPECT_FALSE(open());
  }
}

TEST_F(MsgBoxTest, EveryBoxClosesTheOthersAndIsTaggedByItsText) {
  // This task finishes only when its dialog ends, and nothing but the msgBox call below ends it.
  // The await therefore proves that the new box dismissed the old one.
  auto other = dialogs_.show([](DialogClose, QWidget*) { return new QLabel(QStringLiteral("other")); });
  msgBox(session_, QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("x"), QStringLiteral("l"), dialogs_, env_);
  EXPECT_TRUE(await(std::move(other)).done);
  // The tag joins session, type, title, text and link with hyphens, so boxes that differ in any of
  // these get different tags.
  EXPECT_EQ(dialogs_.tags(), QStringList{session_.text() + QStringLiteral("-info-T-x-l")});
}

TEST_F(MsgBoxTest, JumpLinkOpensOnlyWebAddressesAndKeepsTheBox) {
  for (const char* link : {"https://example.com/help", "ftp://example.com"}) {
    msgBox(session_, QStringLiteral("error"), QStringLiteral("T"), QStringLiteral("x"), QString::fromLatin1(link), dialogs_, env_);
    settle();
    QTest::mouseClick(buttons().first(), Qt::LeftButton);
    EXPECT_TRUE(open());
  }
  // Two clicks leave one entry: the ftp address was not passed to openUrl.
  EXPECT_EQ(opened_, QStringList{"https://example.com/help"});
}

// Reconnect needs three things together, so the first two boxes each lack one: the first has a
// lower-case "error" in its title, the second no timeout. Both show OK alone.
TEST_F(MsgBoxTest, ConnectionErrorOffersReconnectCountingDown) {
  std::vector<std::pair<OverlayDialogManager*, bool>> reconnects;
  const auto reconnect = [&](OverlayDialogManager& d, SessionId s, bool b) {
    EXPECT_EQ(s, session_);
    reconnects.emplace_back(&d, b);
  };
  // Only with the exact title, a callback and a timeout.
  msgBox(session_, QStringLiteral("error"), QStringLiteral("Connection error"), QStringLiteral("x"), {}, dialogs_, env_, {},
         reconnect, 4);
  settle();
  EXPECT_EQ(labels(), QStringList{"OK"});
  msgBox(session_, QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("x"), {}, dialogs_, env_, {},
         reconnect);
  settle();
  EXPECT_EQ(labels(), QStringList{"OK"});

  // The address stands in the text while the link argument is empty, so the row gains no JumpLink
  // button.
  msgBox(session_, QStringLiteral("error"), QStringLiteral("Connection Error"),
         QStringLiteral("Failed to connect via relay server: Connection timed out. See https://example.com/help."), {},
         dialogs_, env_, {}, reconnect, 4);
  settle();
  ASSERT_EQ(labels(), (QStringList{"Reconnect (4s)", "OK"}));
  auto* button = dynamic_cast<CountdownButton*>(buttons()[0]);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->counting());
  EXPECT_EQ(button->timer().interval(), 1000);
  window_.grab().save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/connection_error.png"));

  QStringList counted;
  // Ticks are made by hand, so the test need not wait for the one-second timer.
  for (int i = 0; i < 4; ++i) {
    button->tick();
    counted << button->text();
  }
  EXPECT_EQ(counted, (QStringList{"Reconnect (3s)", "Reconnect (2s)", "Reconnect (1s)", "Reconnect (0s)"}));
  // A timeout of 4 takes five ticks: four to show 3, 2, 1 and 0, and a fifth to stop counting.
  button->tick();
  EXPECT_FALSE(button->counting());
  EXPECT_TRUE(reconnects.empty());  // waits for a press
  EXPECT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(reconnects.size(), 1u);
  EXPECT_EQ(reconnects[0].first, &dialogs_);
  EXPECT_FALSE(reconnects[0].second);
  // Once pressed, the button is disabled while the box stays open, so a second click cannot start
  // another reconnect.
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(open());
}

TEST_F(MsgBoxTest, SubmitTimeoutPressesOkAtZero) {
  int submits = 0;
  // The 2 is the submit timeout. The empty callback and nullopt before it fill the reconnect
  // parameters, so OK is the button that counts.
  msgBox(session_, QStringLiteral("custom-nocancel"), QStringLiteral("T"), QStringLiteral("x"), {}, dialogs_, env_,
         [&] { ++submits; }, {}, std::nullopt, 2);
  settle();
  ASSERT_EQ(labels(), QStringList{"OK (2s)"});
  auto* ok = dynamic_cast<CountdownButton*>(buttons()[0]);
  ASSERT_NE(ok, nullptr);
  ok->tick();
  ok->tick();
  EXPECT_EQ(submits, 0);
  // The first two ticks show 1 and 0; the third presses OK. Unlike Reconnect, this countdown acts
  // by itself.
  ok->tick();
  EXPECT_EQ(submits, 1);
  EXPECT_FALSE(open());
}

TEST_F(MsgBoxTest, CommonBoxClosesOnEscape) {
  auto shown = msgBoxCommon(dialogs_, QStringLiteral("Note"), new QLabel(QStringLiteral("body")),
                            {dialogButton(dialogs_, QStringLiteral("OK"), {})});
  settle();
  EXPECT_EQ(labels(), QStringList{"OK"});
  key(Qt::Key_Escape);
  const auto result = await(std::move(shown));
  ASSERT_TRUE(result.value);
  // Escape ends the dialog normally, so a value is present, but an invalid one because no button
  // supplied an answer.
  EXPECT_FALSE(result.value->isValid());

  // This manager was never given an overlay window, so the task ends with an OverlayError instead
  // of waiting for a dialog that cannot appear.
  OverlayDialogManager bare;
  EXPECT_TRUE(await(msgBoxCommon(bare, QStringLiteral("Note"), new QLabel, {})).errorAs<OverlayError>());
}

TEST(MsgBoxLook, IconAndColourPrecedence) {
  struct Case {
    const char* type;
    MsgBoxIcon icon;
    QRgb color;
  };
  // Order matters where a type matches several words: "error-success" is a success in both
  // respects. Icon and colour follow separate rules, so "custom-error-info" pairs the info icon
  // with the error colour.
  const std::vector<Case> cases{
      {"error", MsgBoxIcon::error, 0xE04F5F},
      {"re-input-password", MsgBoxIcon::error, 0xE04F5F},
      {"input-password", MsgBoxIcon::none, 0xAD448E},
      {"custom-os-password", MsgBoxIcon::none, 0xAD448E},
      {"wait-uac", MsgBoxIcon::hourglass, 0x2C8CFF},
      {"wait-remote-accept-nook", MsgBoxIcon::hourglass, 0x2C8CFF},
      {"success", MsgBoxIcon::success, 0x32BEA6},
      {"error-success", MsgBoxIcon::success, 0x32BEA6},
      {"on-uac", MsgBoxIcon::admin, 0x2C8CFF},
      {"on-foreground-elevated", MsgBoxIcon::admin, 0x2C8CFF},
      {"info", MsgBoxIcon::info, 0x2C8CFF},
      {"custom-nook-nocancel-hasclose-error", MsgBoxIcon::error, 0xE04F5F},
      {"custom-error-info", MsgBoxIcon::info, 0xE04F5F},
      {"connecting", MsgBoxIcon::none, 0x2C8CFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(msgboxIconKind(QString::fromLatin1(c.type)), c.icon);
    // rgb() carries alpha in its top byte, so the mask turns 0xFFE04F5F into 0xE04F5F for the
    // comparison.
    EXPECT_EQ(msgboxIconColor(QString::fromLatin1(c.type)).rgb() & 0xFFFFFF, c.color);
    std::unique_ptr<QWidget> icon(msgboxIcon(QString::fromLatin1(c.type)));
    // A type without an icon still yields a widget, of width 0, so callers need no null check.
    EXPECT_EQ(icon->width(), c.icon == MsgBoxIcon::none ? 0 : 50);
  }
}

TEST(MsgBoxLook, BodyTextTranslation) {
  // The brackets show exactly which pieces reach the translator, and that separators stay outside
  // them.
  const DialogTranslator tr = [](const QString& t) { return QStringLiteral("[%1]").arg(t); };
  EXPECT_EQ(msgboxText(tr, QStringLiteral("Failed to connect: timeout: again")), QStringLiteral("[Failed to connect]: [timeout]: [again]"));
  EXPECT_EQ(msgboxText(tr, QStringLiteral("Failed to connect")), QStringLiteral("[Failed to connect]"));
  // A leading tip key ends at the first space; the remaining words are translated as one piece.
  EXPECT_EQ(msgboxText(tr, QStringLiteral("relay_hint_tip more words here")), QStringLiteral("[relay_hint_tip] [more words here]"));
  EXPECT_EQ(msgboxText(tr, QStringLiteral("relay_hint_tip")), QStringLiteral("[relay_hint_tip]"));
  EXPECT_EQ(msgboxText(tr, QStringLiteral("Connection refused")), QStringLiteral("[Connection refused]"));
}

TEST(MsgBoxLook, WebAddressesInTheBodyAreLinks) {
  EXPECT_EQ(linkTarget(QStringLiteral("https://example.com/a.")), QStringLiteral("https://example.com/a"));
  // The whole run of closing punctuation goes, while the question mark inside the address stays
  // because more of the address follows it.
  EXPECT_EQ(linkTarget(QStringLiteral("http://x.org/?q=1!?,;.")), QStringLiteral("http://x.org/?q=1"));
  EXPECT_EQ(linkTarget(QStringLiteral("https://x.org/a.b")), QStringLiteral("https://x.org/a.b"));

  QStringList opened;
  std::unique_ptr<QLabel> label(createDialogContent(QStringLiteral("See https://example.com/a. Then <b>"),
                                                    [&](const QUrl& u) { opened << u.toString(); }));
  EXPECT_EQ(label->textFormat(), Qt::RichText);
  EXPECT_TRUE(label->text().contains(QStringLiteral("href=\"https://example.com/a\"")));
  EXPECT_TRUE(label->text().contains(QStringLiteral(">https://example.com/a.</a>")));  // the full stop is shown
  // Text around the link is escaped, since the label is now rich text and would otherwise treat
  // the message's own angle brackets as markup.
  EXPECT_TRUE(label->text().contains(QStringLiteral("&lt;b&gt;")));
  // Emitting the signal directly tests the handler without having to find the link's position on
  // screen.
  emit label->linkActivated(QStringLiteral("https://example.com/a"));
  EXPECT_EQ(opened, QStringList{"https://example.com/a"});

  std::unique_ptr<QLabel> plain(createDialogContent(QStringLiteral("No address <here>"), {}));
  // Without an address the label stays plain text, so "<here>" appears as written and needs no
  // escaping.
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  EXPECT_EQ(plain->text(), QStringLiteral("No address <here>"));
  EXPECT_TRUE(plain->textInteractionFlags() & Qt::TextSelectableByMouse);
}

}  // namespace
}  // namespace kestrine::ui::testing
