// The Security tab's dialogs: the whitelist entry tests and stored form, the IP and ID whitelist
// dialogs and the change-ID dialog over the stand-in core, on a stepping clock.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include <cstdlib>

#include "utils/text_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/custom_password/rule_chips.h"
#include "common/widgets/dialog/change_id_dialog.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/whitelist_dialogs.h"
#include "common/widgets/dialog/whitelist_logic.h"
#include "common/theme.h"
#include "common/widgets/dialog/common_confirm_dialog.h"
#include "common/widgets/dialog/unlock_pin_dialog.h"
#include "common/widgets/dialog/two_factor_dialogs.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;
using dialog::WhitelistKind;

// Each prefix limit is probed on both sides: IPv4 takes /32 but not /33, IPv6 takes /128 but not
// /129, and both refuse /0 although it is well-formed CIDR. An octet with a leading zero, a zone
// such as %eth0 and a slash with no number after it are refused too.
TEST(WhitelistEntries, IpEntriesKeepTheIpv4RulesAndParseIpv6ForReal) {
  struct Case {
    const char* entry;
    bool valid;
  };
  const Case cases[] = {
      {"1.2.3.4", true},          {"10.0.0.0/8", true},      {"1.2.3.4/32", true},
      {"1.2.3.4/0", false},       {"1.2.3.4/33", false},     {"1.2.3.256", false},
      {"01.2.3.4", false},        {"1.2.3", false},          {"0.0.0.0", true},
      {"::", true},               {"::1", true},             {"fe80::1/64", true},
      {"2001:db8::/128", true},   {"2001:db8::/129", false}, {"2001:db8::/0", false},
      {"::ffff:1.2.3.4", true},   {"1:2:3:4:5:6:7:8", true}, {"123456789::", false},
      {"1:2:3:4:5:6:7:8:9::", false}, {"1:2:3:4:5:6:7", false}, {"fe80::1%eth0", false},
      {"", false},                {"example.com", false},    {"::/", false},
  };
  // The entry is streamed because EXPECT_EQ carries on after a mismatch; without it several
  // failing rows would look alike.
  for (const Case& c : cases) EXPECT_EQ(dialog::validIpEntry(QString::fromLatin1(c.entry)), c.valid) << c.entry;
  // The string is joined from pieces because a C literal would end at the NUL. A validator that
  // handed the text to a C-string parser would see only "::", a valid address, and accept the
  // entry.
  EXPECT_FALSE(dialog::validIpEntry(QStringLiteral("::") + QChar(u'\0') + QStringLiteral("x")));
  EXPECT_TRUE(dialog::validIdEntry(QStringLiteral("abc*")));
  // fromUtf8 is needed here: fromLatin1 would turn every byte of the non-ASCII letters into a
  // character of its own. The emoji is a surrogate pair in a QString, so a check made per QChar
  // must let surrogates through.
  EXPECT_TRUE(dialog::validIdEntry(QString::fromUtf8("ümlaut\U0001F600")));
  EXPECT_FALSE(dialog::validIdEntry(QStringLiteral("ab\tc")));
  // U+0085 is a control character above the ASCII range, so a test for codes below 0x20 alone
  // would let it pass.
  EXPECT_FALSE(dialog::validIdEntry(QString(QChar(0x85))));
  EXPECT_FALSE(dialog::validIdEntry(QString(QChar(0x7F))));
}

// Covers the way from typed text to stored value and back. A refusal leaves the value without
// content and puts the offending entry in the error; an accepted list comes out joined by commas,
// with the error empty.
TEST(WhitelistEntries, TypedListToStoredValue) {
  struct Case {
    const char* what;
    WhitelistKind kind;
    const char* typed;
    const char* empty;
    const char* stored;  // null: refused
    const char* error;
  };
  const Case cases[] = {
      {"mixed separators", WhitelistKind::ip, " 1.2.3.4; 5.6.7.8,9.9.9.9\n10.0.0.0/8 ", "",
       "1.2.3.4,5.6.7.8,9.9.9.9,10.0.0.0/8", ""},
      {"first bad entry only", WhitelistKind::ip, "1.2.3.4 1.2.3.256 01.1.1.1", "", nullptr, "Invalid IP 1.2.3.256"},
      {"leading comma in the IP list", WhitelistKind::ip, ",1.2.3.4", "", nullptr, "Invalid IP "},
      {"leading comma in the ID list is dropped", WhitelistKind::id, ",123456789", "", "123456789", ""},
      {"empty, normal build", WhitelistKind::ip, "  \n ", "", "", ""},
      {"empty, custom client", WhitelistKind::id, "", ",", ",", ""},
      {"only separators in the ID list", WhitelistKind::id, ",;,", ",", ",", ""},
      {"duplicates stay", WhitelistKind::id, "a*\na*", "", "a*,a*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = dialog::parseWhitelist(c.kind, QString::fromUtf8(c.typed), QString::fromLatin1(c.empty),
                                               c.kind == WhitelistKind::ip ? QStringLiteral("Invalid IP")
                                                                           : QStringLiteral("Invalid ID"));
    // This has to be an ASSERT: the next step dereferences the optional, which is undefined when
    // it holds nothing.
    ASSERT_EQ(parsed.value.has_value(), c.stored != nullptr);
    if (c.stored) {
      EXPECT_EQ(*parsed.value, QString::fromLatin1(c.stored));
    }
    EXPECT_EQ(parsed.error, QString::fromLatin1(c.error));
  }
  EXPECT_EQ(dialog::whitelistFieldText(QStringLiteral("a,b,c"), QString()), QStringLiteral("a\nb\nc"));
  // A stored value equal to the empty form becomes a blank field. Turned into lines like any other
  // list, "," would show a stray line break.
  EXPECT_EQ(dialog::whitelistFieldText(QStringLiteral(","), QStringLiteral(",")), QString());
  EXPECT_TRUE(dialog::whitelistEmptied(QStringLiteral("1.2.3.4"), QString(), QString()));
  EXPECT_TRUE(dialog::whitelistEmptied(QStringLiteral("1.2.3.4"), QStringLiteral(","), QStringLiteral(",")));
  EXPECT_FALSE(dialog::whitelistEmptied(QStringLiteral(","), QString(), QString()));
  EXPECT_FALSE(dialog::whitelistEmptied(QString(), QStringLiteral("1.2.3.4"), QString()));
}

// Finds a visible descendant by object name and type, or gives null. Hidden widgets are passed
// over, so a dialog that is closed but not yet deleted counts as gone; the tests rely on this when
// they compare a lookup with nullptr. The root window must itself be shown, or nothing in it
// counts as visible.
template <typename T>
T* named(QWidget& root, const char* name) {
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (w->objectName() == QLatin1String(name) && w->isVisible())
      if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

// Shared ground for the dialog tests: one window and one overlay manager that last the whole test,
// over an instance that restartWith() can replace at any point. Pointers and references into the
// instance must therefore be fetched anew after a restart, which is why core() is a method and not
// a member.
class SecurityDialogsTest : public UiInstanceTest {
 protected:
  // The translator reads instance_ at each call instead of capturing the instance itself, so it
  // goes on working after restartWith() has put another one in place.
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith(QStringLiteral("{}"));
    window_.resize(900, 700);
    dialogs_.setOverlayState(&window_);
    // As in the program: the dialogs show the core's texts.
    dialogs_.setTranslator([this](const QString& key) { return translate(instance_->ffi(), key); });
    window_.show();
  }
  // The dialogs go first, then the waits on the clock, and only then are replies and events
  // drained, so that no dialog is left to act on them. The options are cleared while the instance
  // still lives, since the base TearDown comes last.
  void TearDown() override {
    dialogs_.dismissAll();
    clock_.endAll();
    drainReplies();
    drainEvents();
    // The script is reset before the options are cleared: a test may have left one that makes
    // main_set_option fail, and the clearing would fail with it. Stored lists outlive an instance,
    // so a leftover would show up in the next test.
    script("{}");
    for (const char* key : {"whitelist", "id-whitelist"}) await(core().mainSetOption(QString::fromLatin1(key), QString()));
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // The order matters. Open dialogs were given the old instance's ffi() and have to be gone before
  // it is destroyed, and the new script is in place before the next instance starts. A failing
  // ASSERT leaves only this helper, not the test that called it.
  void restartWith(const QString& scriptText) {
    dialogs_.dismissAll();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText.toUtf8().constData()));
    started();
  }
  QString option(const char* key) { return await(core().mainGetOption(QString::fromLatin1(key))).value.value_or(QStringLiteral("<none>")); }
  // Clicks and then drains replies before events, so a test can look at the result on the next
  // line. A hidden or absent button is a failure here, which makes each press also a check that
  // the button is on screen.
  void press(const char* name) {
    auto* b = named<QPushButton>(window_, name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
    drainReplies();
    drainEvents();
  }
  // An absent or hidden label reads as an empty string, the same as a blank one, so an empty
  // result alone does not prove that the label is there.
  QString label(const char* name) {
    auto* l = named<QLabel>(window_, name);
    return l ? l->text() : QString();
  }

  // Members are destroyed in reverse order: the overlay manager goes first, then the window with
  // its widgets, and the clock that dialogs wait on goes last.
  utils::testing::ManualClock clock_;
  QWidget window_;
  OverlayDialogManager dialogs_;
  // Counts the dialogs' callbacks. It belongs to the fixture, so it runs on across restarts and
  // dialogs unless a test sets it back to 0.
  int stored_ = 0;
};

class WhitelistDialogTest : public SecurityDialogsTest {
 protected:
  // Both whitelist dialogs give their text field this name, so the lookup cannot tell them apart.
  // One has to be closed before the other is opened, or the wait in openIp() or openId() would be
  // met by the old field.
  QPlainTextEdit* field() { return named<QPlainTextEdit>(window_, "whitelistField"); }
  void openIp() {
    dialog::changeWhiteList(dialogs_, instance_->ffi(), [this] { ++stored_; });
    ASSERT_TRUE(processUntil([&] { return field() != nullptr; }));
  }
  void openId() {
    dialog::changeIdWhiteList(dialogs_, instance_->ffi(), [this] { ++stored_; });
    ASSERT_TRUE(processUntil([&] { return field() != nullptr; }));
  }
};

// Typing right after the dialog opened goes into its list, as it would in a window the user
// just brought up.
TEST_F(WhitelistDialogTest, TheListTakesTheFocusWhenItOpens) {
  // focusWidget() gives null while none of the application's windows is active, so the window is
  // activated by hand before any focus is checked.
  QApplication::setActiveWindow(&window_);
  for (const bool ip : {true, false}) {
    SCOPED_TRACE(ip ? "IP" : "ID");
    if (ip) {
      openIp();
    } else {
      openId();
    }
    ASSERT_TRUE(processUntil([&] { return QApplication::focusWidget() == field(); }))
        << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    // The keys go to whatever holds the focus, not to field(); sent straight to the field they
    // would arrive even with the focus elsewhere.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("10.0.0.1"));
    // The IP dialog must be gone before the second round, as its field carries the same name as
    // the one in the ID dialog.
    dialogs_.dismissAll();
    drainEvents();
  }
}

// A confirmation stacked over a dialog, cancelled from the keyboard, gives the keyboard back to the
// dialog underneath: Escape and typing reach it again. Both the IP list's Clear and the emptied
// Set PIN ask so.
TEST_F(WhitelistDialogTest, ACancelledStackedConfirmationGivesTheKeyboardBackToTheDialogUnderIt) {
  QApplication::setActiveWindow(&window_);
  const auto focused = [] { return QApplication::focusWidget(); };
  // The IP list in force, its Clear asking first.
  await(core().mainSetOption(QStringLiteral("whitelist"), QStringLiteral("1.2.3.4")));
  openIp();
  ASSERT_TRUE(processUntil([&] { return focused() == field(); }));
  press("whitelistClear");
  ASSERT_TRUE(processUntil([&] { return named<QPushButton>(window_, "confirmCancel") != nullptr; }));
  // The focus may be on any widget of the confirmation, so the test only rules out the list's
  // field and its children. Without this wait the Escape could still go to the list's dialog and
  // close that instead.
  ASSERT_TRUE(processUntil([&] { return focused() && !field()->isAncestorOf(focused()) && focused() != field(); }))
      << "the confirmation takes the keyboard";
  QTest::keyClick(focused(), Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(named<QPushButton>(window_, "confirmCancel"), nullptr);
  // An ASSERT, because the keys that follow are sent to focused() and need a widget there.
  ASSERT_EQ(focused(), field()) << "the keyboard is on "
                                << (focused() ? focused()->metaObject()->className() : "nothing");
  QTest::keyClicks(focused(), QStringLiteral(" 5.6.7.8"));
  EXPECT_TRUE(field()->toPlainText().contains(QStringLiteral(" 5.6.7.8"))) << field()->toPlainText().toStdString();
  QTest::keyClick(focused(), Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(field(), nullptr) << "Escape reaches the list's dialog";
  // Neither the declined Clear nor leaving the dialog with typed text in it has stored anything.
  EXPECT_EQ(option("whitelist"), QStringLiteral("1.2.3.4"));

  // A PIN in force, both fields emptied and OK: the removal asks, and Escape there leaves the PIN
  // dialog with the keyboard.
  dialog::changeUnlockPinDialog(dialogs_, core(), true, {});
  QLineEdit* pin = nullptr;
  // The pointer is looked up again at each poll and is set once the dialog shows. It stays good
  // for the later comparison because the PIN dialog remains open under its confirmation. No PIN is
  // stored in the core here; the true passed to the dialog is enough to make it ask.
  ASSERT_TRUE(processUntil([&] {
    auto* f = named<dialog::DialogTextField>(window_, "setPinField");
    pin = f ? f->input() : nullptr;
    return pin && focused() == pin;
  }));
  press("setPinOk");
  ASSERT_TRUE(processUntil([&] { return named<QPushButton>(window_, "confirmCancel") != nullptr; }));
  QTest::keyClick(focused(), Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(named<QPushButton>(window_, "confirmCancel"), nullptr);
  ASSERT_NE(focused(), nullptr) << "the keyboard is on nothing";
  QWidget* pinDialog = named<QWidget>(window_, "setPinContent");
  ASSERT_NE(pinDialog, nullptr);
  EXPECT_TRUE(pinDialog->window()->isAncestorOf(focused()));
  EXPECT_TRUE(focused() == pin) << "the keyboard is on " << focused()->metaObject()->className();
  QTest::keyClick(focused(), Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(named<QWidget>(window_, "setPinContent"), nullptr) << "Escape reaches the PIN dialog";
}

TEST_F(WhitelistDialogTest, StoresTheCheckedListAndReopensOneEntryPerLine) {
  openIp();
  EXPECT_EQ(field()->toPlainText(), QString());
  field()->setPlainText(QStringLiteral("1.2.3.4; 5.6.7.8,\n::ffff:1.2.3.4"));
  press("whitelistOk");
  EXPECT_EQ(stored_, 1);
  EXPECT_EQ(field(), nullptr);
  EXPECT_EQ(option("whitelist"), QStringLiteral("1.2.3.4,5.6.7.8,::ffff:1.2.3.4"));
  restartWith(QStringLiteral("{}"));  // the list outlives the window
  openIp();
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("1.2.3.4\n5.6.7.8\n::ffff:1.2.3.4"));
  // A bad entry: shown, nothing stored, the text kept.
  field()->setPlainText(QStringLiteral("1.2.3.4\n1.2.3.256"));
  press("whitelistOk");
  EXPECT_EQ(label("whitelistError"), QStringLiteral("Invalid IP 1.2.3.256"));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("1.2.3.4\n1.2.3.256"));
  EXPECT_EQ(option("whitelist"), QStringLiteral("1.2.3.4,5.6.7.8,::ffff:1.2.3.4"));
  EXPECT_EQ(named<QProgressBar>(window_, "whitelistProgress"), nullptr);
  // Still the 1 from the first store: the restart keeps the fixture's count, and the refused list
  // did not add to it.
  EXPECT_EQ(stored_, 1);
}

// There are two ways to lift a list, Clear and OK on an emptied field, and both must ask. Each is
// tried with either answer, and the stored list has to stay unchanged until the confirmation is
// accepted.
TEST_F(WhitelistDialogTest, LiftingAListInForceAsksFirst) {
  struct Case {
    const char* what;
    bool clear;  // else OK on an emptied field
    bool confirm;
  };
  const Case cases[] = {{"Clear, declined", true, false}, {"Clear, confirmed", true, true},
                        {"emptied OK, declined", false, false}, {"emptied OK, confirmed", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stored afresh in each round, since a confirmed round wipes it and the next would then have
    // no list to ask about.
    await(core().mainSetOption(QStringLiteral("id-whitelist"), QStringLiteral("123456789,abc*")));
    stored_ = 0;
    openId();
    if (c.clear) {
      press("whitelistClear");
    } else {
      field()->clear();
      press("whitelistOk");
    }
    ASSERT_NE(named<QPushButton>(window_, "confirmOk"), nullptr);
    EXPECT_EQ(option("id-whitelist"), QStringLiteral("123456789,abc*"));
    press(c.confirm ? "confirmOk" : "confirmCancel");
    EXPECT_EQ(option("id-whitelist"), c.confirm ? QString() : QStringLiteral("123456789,abc*"));
    EXPECT_EQ(stored_, c.confirm ? 1 : 0);
    dialogs_.dismissAll();
    drainEvents();
  }
  // Nothing in force: Clear stores at once.
  stored_ = 0;
  // This leans on the order of the table: its last row is a confirmed one, so the ID list is
  // already empty here. With a declined row at the end, Clear would ask first.
  openId();
  press("whitelistClear");
  EXPECT_EQ(named<QPushButton>(window_, "confirmOk"), nullptr);
  EXPECT_EQ(stored_, 1);
}

TEST_F(WhitelistDialogTest, CustomClientStoresTheEmptyListAsAComma) {
  restartWith(QStringLiteral(R"({"custom_client": {"switches": {"is_custom_client": true}}})"));
  // Starts from the empty form itself, to show that a client of this kind opens it as a blank
  // field and not as an entry.
  await(core().mainSetOption(QStringLiteral("whitelist"), QStringLiteral(",")));
  openIp();
  EXPECT_EQ(field()->toPlainText(), QString());  // "," is the empty list
  field()->setPlainText(QStringLiteral("10.1.1.1"));
  press("whitelistOk");
  EXPECT_EQ(option("whitelist"), QStringLiteral("10.1.1.1"));
  openIp();
  press("whitelistClear");
  press("confirmOk");
  EXPECT_EQ(option("whitelist"), QStringLiteral(","));
}

TEST_F(WhitelistDialogTest, FixedOptionOffersOnlyCancelAndAFailedStoreShowsItsError) {
  restartWith(QStringLiteral(R"({"custom_client": {"fixed": {"whitelist": "1.1.1.1"}}})"));
  // openIp() also works for the locked list, as the lookup asks for a visible field and not for an
  // enabled one.
  openIp();
  EXPECT_FALSE(field()->isEnabled());
  EXPECT_EQ(named<QPushButton>(window_, "whitelistOk"), nullptr);
  EXPECT_EQ(named<QPushButton>(window_, "whitelistClear"), nullptr);
  press("whitelistCancel");
  EXPECT_EQ(field(), nullptr);

  // From here on each store of an option fails, the one in TearDown included, until the script is
  // reset there.
  restartWith(QStringLiteral(R"({"main_set_option": {"error": {"message": "Service not running"}}})"));
  openIp();
  field()->setPlainText(QStringLiteral("1.2.3.4"));
  press("whitelistOk");
  ASSERT_TRUE(processUntil([&] { return !label("whitelistError").isEmpty(); }));
  EXPECT_TRUE(label("whitelistError").contains(QStringLiteral("Service not running")));
  EXPECT_EQ(named<QProgressBar>(window_, "whitelistProgress"), nullptr);  // stopped
  // After a failed store the dialog stays open and the callback is not run, so the list can be
  // sent again.
  EXPECT_NE(field(), nullptr);
  EXPECT_EQ(stored_, 0);
}

// ---- change ID ----------------------------------------------------------------------------

class ChangeIdTest : public SecurityDialogsTest {
 protected:
  // Script first, then the id, then the base: the await needs the instance that the base TearDown
  // gives up.
  void TearDown() override {
    script("{}");
    // The id lives in the stand-in's state for the whole program: give back the one it started with.
    await(core().mainChangeId(QStringLiteral("100200300")));
    SecurityDialogsTest::TearDown();
  }
  dialog::DialogTextField* field() { return named<dialog::DialogTextField>(window_, "changeIdField"); }
  // The dialog gets the stepping clock, so its polling moves only when a test advances it.
  void open() {
    dialog::changeIdDialog(dialogs_, instance_->ffi(), &clock_);
    ASSERT_TRUE(processUntil([&] { return field() != nullptr; }));
  }
  // Goes through key events instead of setText(), so the length limit and the reactions to typing
  // take part as they do for a user. The Delete makes an empty text work as well: typing nothing
  // over a selection would leave the old text standing.
  void type(const QString& text) {
    field()->input()->selectAll();
    QTest::keyClick(field()->input(), Qt::Key_Delete);
    QTest::keyClicks(field()->input(), text);
  }
  // A hidden label counts as no error, whatever text it still holds. The dialog must be open,
  // since field() is used without a check.
  QString error() {
    QLabel* e = field()->errorLabel();
    return e->isVisible() ? e->text() : QString();
  }
  // Counts only calls logged after the given mark, a log size taken earlier, so the calls made at
  // start-up stay out.
  int calls(qsizetype from, const char* name) {
    return static_cast<int>(callNames(callLog(from)).count(QString::fromLatin1(name)));
  }
};

TEST_F(ChangeIdTest, RulesAreCheckedBeforeTheCoreIsAsked) {
  struct Case {
    const char* typed;
    const char* error;
  };
  // The message lists just the rules that are broken, in the order of the chips. "1abcdef" has 7
  // allowed characters and fails on its first letter alone, "abcde" fails on its length alone, and
  // the empty text breaks all three.
  const Case cases[] = {
      {"", "Prompt:  starts with a letter, 6 to 16 characters, allowed characters"},
      {"1abcdef", "Prompt:  starts with a letter"},
      {"abc.defg", "Prompt:  allowed characters"},
      {"abcde", "Prompt:  6 to 16 characters"},
  };
  open();
  auto* chips = named<custom_password::RuleChips>(window_, "changeIdChips");
  ASSERT_NE(chips, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(chips->isMet(i));
  const qsizetype from = callLog().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    type(QString::fromLatin1(c.typed));
    press("changeIdOk");
    EXPECT_EQ(error(), QString::fromLatin1(c.error));
  }
  EXPECT_EQ(calls(from, "main_change_id"), 0);
  // Typing clears the error; the counter counts the trimmed text, the limit the raw one.
  type(QStringLiteral("  abc1234  "));
  EXPECT_EQ(error(), QString());
  // "  abc1234  " is 11 characters as typed and 7 once trimmed, hence 7/16. The error above went
  // away without another OK.
  EXPECT_EQ(label("changeIdCounter"), QStringLiteral("7/16"));
  EXPECT_TRUE(chips->isMet(0) && chips->isMet(1) && chips->isMet(2));
  // Of 20 typed letters the field keeps 16; the limit acts while typing, not at OK.
  type(QString(20, u'a'));
  EXPECT_EQ(field()->input()->text().size(), 16);
}

// At its own size the dialog holds its wrapped tip, the field, the chips and the kept error line
// without a scroll bar, and nothing in it is cut.
TEST_F(ChangeIdTest, OpensWithoutAScrollBar) {
  // As in the program: the window's style sheet sets the texts' sizes and the fields' padding.
  instance_->theme().attach(&window_);
  dialogs_.setTheme(&instance_->theme());
  open();
  drainEvents();
  auto* content = named<QWidget>(window_, "changeIdContent");
  ASSERT_NE(content, nullptr);
  QScrollArea* scroll = nullptr;
  // Climbs from the content to the nearest scroll area above it. The direct parent is not enough,
  // as a QScrollArea puts its viewport in between.
  for (QWidget* w = content->parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
  ASSERT_NE(scroll, nullptr) << "the dialog's content sits in its scroll area";
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  // A scroll bar can be hidden by policy while the content still overflows; a maximum of 0 shows
  // that nothing does.
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "nothing to scroll to";
  // The tip wraps, so the height the content needs depends on the width it was given; it is asked
  // for at the actual width and compared with the actual height.
  EXPECT_GE(content->height(), content->heightForWidth(content->width())) << "the content is cut";
}

// The core answers " " while the change is running and "" once it is done. The first status is
// asked straight after OK, then a wait of 100 ms comes before each further one: three answers make
// three questions and two waits.
TEST_F(ChangeIdTest, PollsEveryTenthOfASecondAndTheIdFollows) {
  restartWith(QStringLiteral(R"({"main_get_async_status": {"answers": [" ", " ", ""]}})"));
  open();
  const qsizetype from = callLog().size();
  type(QStringLiteral(" kestrel_42 "));
  press("changeIdOk");
  EXPECT_NE(named<QProgressBar>(window_, "changeIdProgress"), nullptr);
  press("changeIdOk");  // a second OK while it runs
  for (int i = 0; i < 2; ++i) {
    // Two steps of 100 instead of one of 200: the next wait begins only after the status reply has
    // been handled, so the replies are drained between the steps.
    clock_.advance(100);
    drainReplies();
    drainEvents();
  }
  ASSERT_TRUE(processUntil([&] { return field() == nullptr; }));
  EXPECT_EQ(clock_.waits, (QList<qint64>{100, 100}));
  // One call in spite of two presses of OK. The loop below shows that the id was sent without the
  // blanks typed around it.
  EXPECT_EQ(calls(from, "main_change_id"), 1);
  EXPECT_EQ(calls(from, "main_get_async_status"), 3);
  const QList<QJsonObject> log = callLog(from);
  for (const QJsonObject& l : log) {
    if (l.value("call").toString() == QStringLiteral("main_change_id")) {
      EXPECT_EQ(l.value("args").toObject().value("newId").toString(), QStringLiteral("kestrel_42"));
    }
  }
  EXPECT_EQ(await(core().mainGetMyId()).value.value_or(QString()), QStringLiteral("kestrel_42"));
}

// A status that is neither blank nor empty is an error text: it ends the poll, stops the progress
// bar and leaves the dialog open with the message.
TEST_F(ChangeIdTest, AnErrorIsShownAndClosingStopsThePoll) {
  restartWith(QStringLiteral(R"({"main_get_async_status": {"answers": [" ", "Not available"]}})"));
  open();
  type(QStringLiteral("abcdefg"));
  press("changeIdOk");
  clock_.advance(100);
  drainReplies();
  drainEvents();
  ASSERT_TRUE(processUntil([&] { return !error().isEmpty(); }));
  EXPECT_EQ(error(), QStringLiteral("Prompt: Not available"));
  EXPECT_EQ(named<QProgressBar>(window_, "changeIdProgress"), nullptr);

  // Closed while the core still answers " ": no status is asked after that.
  restartWith(QStringLiteral(R"({"main_get_async_status": {"answer": " "}})"));
  open();
  type(QStringLiteral("abcdefg"));
  press("changeIdOk");
  press("changeIdCancel");
  // The mark is set after Cancel, so the question asked at OK is not counted. The five steps that
  // follow cover half a second, in which a poll still alive would have asked again.
  const qsizetype from = callLog().size();
  for (int i = 0; i < 5; ++i) {
    clock_.advance(100);
    drainReplies();
    drainEvents();
  }
  EXPECT_EQ(calls(from, "main_get_async_status"), 0);
}

}  // namespace
}  // namespace kestrine::ui::settings::testing

namespace kestrine::ui::settings::testing {
namespace {

// Pictures of the change-ID dialog with its chips and of the IP whitelist refusing an entry, saved
// to $KESTRINE_SHOTS_DIR (else the test's build folder); meant to run under Xvfb.
TEST_F(SecurityDialogsTest, PicturesOfTheIdAndWhitelistDialogs) {
  // The variable wins when it is set; the macro, a string literal supplied by the build, is only
  // the fallback.
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  window_.resize(720, 520);
  dialog::changeIdDialog(dialogs_, instance_->ffi(), &clock_);
  ASSERT_TRUE(processUntil([&] { return named<dialog::DialogTextField>(window_, "changeIdField") != nullptr; }));
  auto* id = named<dialog::DialogTextField>(window_, "changeIdField");
  // Eight allowed characters that begin with a digit, so the picture shows chips that are met next
  // to one that is not.
  QTest::keyClicks(id->input(), QStringLiteral("9kestrel"));
  // Real time, not the stepping clock: qWait runs the event loop, which lets the dialog be laid
  // out and painted before it is grabbed.
  QTest::qWait(100);
  const QImage idShot = window_.grab().toImage();
  EXPECT_TRUE(idShot.save(dir + QStringLiteral("/settings_change_id_dialog_xvfb.png")));
  dialogs_.dismissAll();
  drainEvents();

  dialog::changeWhiteList(dialogs_, instance_->ffi(), {});
  ASSERT_TRUE(processUntil([&] { return named<QPlainTextEdit>(window_, "whitelistField") != nullptr; }));
  named<QPlainTextEdit>(window_, "whitelistField")->setPlainText(QStringLiteral("10.0.0.0/8\n1.2.3.256"));
  press("whitelistOk");
  EXPECT_EQ(label("whitelistError"), QStringLiteral("Invalid IP 1.2.3.256"));
  QTest::qWait(100);
  const QImage ipShot = window_.grab().toImage();
  EXPECT_TRUE(ipShot.save(dir + QStringLiteral("/settings_ip_whitelist_invalid_xvfb.png")));
  // Not blank: the pictures hold more than a few colours.
  for (const QImage* shot : {&idShot, &ipShot}) {
    // Every fourth pixel in each direction is enough to tell a drawn dialog from a blank one:
    // about 23,400 samples for a 720 by 520 picture instead of some 374,000.
    QSet<QRgb> colours;
    for (int y = 0; y < shot->height(); y += 4)
      for (int x = 0; x < shot->width(); x += 4) colours.insert(shot->pixel(x, y));
    EXPECT_GT(colours.size(), 8);
  }
}

// The change-ID counter sits right under its field, at the field's end, in both themes; pictures
// go to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(SecurityDialogsTest, TheIdCounterSitsAtTheEndOfItsField) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  window_.resize(720, 520);
  instance_->theme().attach(&window_);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    await(instance_->theme().changeDarkMode(mode));
    dialog::changeIdDialog(dialogs_, instance_->ffi(), &clock_);
    ASSERT_TRUE(processUntil([&] { return named<dialog::DialogTextField>(window_, "changeIdField") != nullptr; }));
    auto* id = named<dialog::DialogTextField>(window_, "changeIdField");
    QTest::keyClicks(id->input(), QStringLiteral("kestrel_007"));
    QTest::qWait(100);
    auto* counter = named<QLabel>(window_, "changeIdCounter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), QStringLiteral("11/16"));
    // The field and the counter may have different parents, so both rectangles are brought into
    // the window's coordinates before they are compared.
    const QRect input(id->input()->mapTo(&window_, QPoint(0, 0)), id->input()->size());
    const QRect box(counter->mapTo(&window_, QPoint(0, 0)), counter->size());
    EXPECT_GE(box.top(), input.bottom()) << "below the field";
    // QRect::bottom() is the last row inside the rectangle, so a counter that touches the field
    // gives a difference of 1, not 0.
    EXPECT_LE(box.top() - input.bottom(), 10) << "a line further down than the field's end";
    EXPECT_LE(std::abs(box.right() - input.right()), 2) << "not at the field's end";
    const QImage shot = window_.grab().toImage();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings_change_id_counter_%1_xvfb.png").arg(themeModeName(mode))));
    dialogs_.dismissAll();
    drainEvents();
    // Widgets handed to deleteLater() can outlast ordinary event processing; this destroys them
    // now, so the dark round starts without remains of the light one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The mode and the stored theme option are both put back here, because the fixture's TearDown
  // clears only the two whitelists.
  await(instance_->theme().changeDarkMode(ThemeMode::system));
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

// The bot, Set PIN and confirmation dialogs are wide enough for their texts and fields, drawn in
// the dark theme; their pictures go to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(SecurityDialogsTest, TheBotSetPinAndConfirmationDialogsAreWideEnough) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  window_.resize(720, 520);
  instance_->theme().attach(&window_);
  await(instance_->theme().changeDarkMode(ThemeMode::dark));
  struct Row {
    const char* picture;
    std::function<void()> open;
    const char* content;  // the dialog's content, by name
  };
  // The lambdas capture by reference and are run within this test, while everything they use is
  // alive. Each name in the last column tells the loop when the dialog is up and which widget to
  // measure.
  const Row rows[] = {
      {"settings_bot_dialog_dark_xvfb.png", [&] { dialog::changeBot(dialogs_, instance_->ffi(), {}); }, "botContent"},
      {"settings_set_pin_dialog_dark_xvfb.png", [&] { dialog::changeUnlockPinDialog(dialogs_, core(), false, {}); },
       "setPinContent"},
      {"settings_confirmation_dialog_dark_xvfb.png",
       [&] { dialog::CommonConfirmDialog(dialogs_, QStringLiteral("confirm_clear_whitelist_tip"), {}); }, "confirmText"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.picture);
    r.open();
    ASSERT_TRUE(processUntil([&] { return named<QWidget>(window_, r.content) != nullptr; }));
    QTest::qWait(100);
    QWidget* content = named<QWidget>(window_, r.content);
    EXPECT_GE(content->width(), 400);
    // Nothing inside is cut by the content's edges.
    for (QWidget* child : content->findChildren<QWidget*>()) {
      if (!child->isVisible()) continue;
      // findChildren() goes down through all levels, so the position is mapped to the content
      // rather than read from the child's own parent. Hidden children are skipped, as their
      // geometry need not be laid out.
      EXPECT_TRUE(content->rect().contains(QRect(child->mapTo(content, QPoint(0, 0)), child->size())))
          << child->objectName().toStdString();
    }
    const QImage shot = window_.grab().toImage();
    EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + QString::fromLatin1(r.picture)));
    // Closed before the next row, so that each picture holds a single dialog.
    dialogs_.dismissAll();
    drainEvents();
  }
  await(instance_->theme().changeDarkMode(ThemeMode::system));
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
