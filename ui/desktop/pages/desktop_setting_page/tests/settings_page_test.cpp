// The settings page over the stand-in core: visible tabs, switching pages, the page state and its
// poll, the option check box, the cover while a remote user watches, the Account and About tabs
// and the Wayland card.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QBuffer>
#include <QRegularExpression>

#include <qcoro/qcorosignal.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QAbstractButton>
#include <QToolButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/common_confirm_dialog.h"
#include "common/widgets/login/login_dialog.h"
#include "utils/text_helpers.h"
#include "models/user_model.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"
#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "common/theme.h"
#include "models/model/shortcut_config.h"
#include "models/model/shortcut_model.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"
#include "common/widgets/shared_views.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;
using K = SettingsTabKey;

// Each row names the switches that differ from a default TabSwitches, so the first row is the
// baseline: K::printer is absent there although the enum has it. Outgoing-only drops K::safety,
// incoming-only drops K::display, and disableSettings drops both K::safety and K::network while
// leaving K::general and K::display. The last row is initialised by position with seven true
// values, so a new field in TabSwitches has to be added there too.
TEST(TabKeys, BuildSwitchesAndBuiltInOptionsHideTabs) {
  struct Row {
    const char* what;
    TabSwitches switches;
    QList<K> keys;
  };
  const Row rows[] = {
      {"ordinary build", {}, {K::general, K::safety, K::network, K::display, K::account, K::about}},
      {"outgoing only", {.outgoingOnly = true}, {K::general, K::network, K::display, K::account, K::about}},
      {"incoming only", {.incomingOnly = true}, {K::general, K::safety, K::network, K::account, K::about}},
      {"settings disabled", {.disableSettings = true}, {K::general, K::display, K::account, K::about}},
      {"account disabled", {.disableAccount = true}, {K::general, K::safety, K::network, K::display, K::about}},
      {"general hidden, settings disabled", {.disableSettings = true, .hideGeneral = true},
       {K::display, K::account, K::about}},
      {"security and network hidden", {.hideSecurity = true, .hideNetwork = true},
       {K::general, K::display, K::account, K::about}},
      {"everything off but About",
       {true, true, true, true, true, true, true},
       {K::about}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The comparison covers order as well as membership. The page index of a tab is its position
    // in this list, so a reordering would move pages even if the same keys stayed.
    EXPECT_EQ(visibleTabKeys(row.switches), row.keys);
  }
}

TEST(TabKeys, NamesRoundTripAndUnknownNamesAreNone) {
  // K::printer is included here although the rows above never show it: a name must convert back
  // even for a tab that the build hides.
  for (K key : {K::general, K::safety, K::network, K::display, K::account, K::printer, K::about})
    EXPECT_EQ(tabKeyFromName(tabKeyName(key)), key);
  // "Security" is the label of K::safety, not its name. Labels are display text and must not be
  // accepted where a stored or passed tab name is parsed.
  EXPECT_EQ(tabKeyFromName(QStringLiteral("Security")), std::nullopt);
  EXPECT_EQ(tabLabel(K::safety), QStringLiteral("Security"));
}

// Fixture for tests that run the settings code against a scripted core. The options these tests
// write are cleared before and after each test, because a value left in the core would change what
// the next check box shows at first.
class SettingsOverCore : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    clearOptions();
  }
  void TearDown() override {
    // Clearing needs a running instance to write through, so it comes before the base class tears
    // down.
    clearOptions();
    UiInstanceTest::TearDown();
  }
  void clearOptions() {
    // The script goes back to neutral first; otherwise a scripted failure of main_set_option, as
    // one test below sets up, would also hit the clearing writes.
    script("{}");
    // A test can end without an instance, for example when restartWith() stopped after its reset,
    // so one is started for the writes below.
    if (!instance_) started();
    for (const char* key : {"allow-auto-update", "enable-abr", "enable-udp-punch", "allow-remote-x"}) {
      // The server option and the local option are separate stores under the same key, so both are
      // cleared. A test that writes a key outside this list, such as "theme", has to put it back
      // itself.
      await(core().mainSetOption(QString::fromLatin1(key), QString()));
      await(core().mainSetLocalOption(QString::fromLatin1(key), QString()));
    }
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // Replaces the running instance by one that starts under the given script. Pending replies are
  // drained while the old instance still exists, and the script is set between the two, so the new
  // instance sees it from its first call. Pointers and references taken from the old instance,
  // including those inside an env() result, are stale afterwards.
  void restartWith(const QString& scriptText) {
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText.toUtf8().constData()));
    started();
  }
  // Counts server option writes logged since `from`, a log size the caller took earlier. Writes to
  // the local store have another call name and are not counted.
  int setOptionCalls(qsizetype from) {
    return static_cast<int>(callNames(callLog(from)).count(QStringLiteral("main_set_option")));
  }
};

TEST_F(SettingsOverCore, TabKeysComeFromTheCoreOnceAndStayForTheInstance) {
  restartWith(QStringLiteral(
      R"({"custom_client": {"switches": {"is_disable_settings": true}, "buildin": {"hide-general-settings": "Y"}}})"));
  // The first request computes the list: disabled settings remove safety and network, the built-in
  // option removes general, and display, account and about remain.
  const QList<K> first = TabKeys::of(instance_->states(), instance_->ffi());
  EXPECT_EQ(first, (QList<K>{K::display, K::account, K::about}));
  // The switches answering differently later changes nothing for this instance.
  ASSERT_TRUE(script("{}"));
  // Same instance, neutral script: a fresh computation would now include general, so an equal list
  // shows that the first result was kept in the instance's states.
  EXPECT_EQ(TabKeys::of(instance_->states(), instance_->ffi()), first);
  // "y" is not set: only exactly "Y" hides.
  restartWith(QStringLiteral(R"({"custom_client": {"buildin": {"hide-general-settings": "y"}}})"));
  // A new instance has its own states, so the list is computed again. General comes first because
  // the lower-case value does not hide it.
  EXPECT_EQ(TabKeys::of(instance_->states(), instance_->ffi()).value(0), K::general);
}

// Runs one toggle per row and checks the stored text, the shown state and the value handed to
// `update`. An "allow-" key is on for exactly "Y", while "enable-abr" is off for "N". A custom
// client writes an explicit "Y" or "N" in both directions, and "enable-udp-punch" writes "Y" even
// without one.
TEST_F(SettingsOverCore, OptionCheckBoxStoresByKeyClassCustomClientAndReverse) {
  struct Row {
    const char* what;
    const char* key;
    bool custom;
    // Shows the negated option. With "enable-abr" stored as "N" the option is off, so the reversed
    // box is ticked; clearing it turns the option on, and `update` receives true while the box
    // shows false.
    bool reverse;
    const char* stored;
    bool shownBefore;
    const char* storedAfter;
    bool shownAfter;
    bool readBack;  // what `update` receives, not negated
  };
  const Row rows[] = {
      {"allow- ticked", "allow-auto-update", false, false, "", false, "Y", true, true},
      {"allow- cleared", "allow-auto-update", false, false, "Y", true, "", false, false},
      {"allow- cleared, custom", "allow-auto-update", true, false, "Y", true, "N", false, false},
      {"allow- other text is off", "allow-auto-update", false, false, "y", false, "Y", true, true},
      {"enable- cleared", "enable-abr", false, false, "", true, "N", false, false},
      {"enable- ticked", "enable-abr", false, false, "N", false, "", true, true},
      {"enable- ticked, custom", "enable-abr", true, false, "N", false, "Y", true, true},
      {"enable- reversed ticked", "enable-abr", false, true, "", false, "N", true, false},
      {"enable- reversed cleared", "enable-abr", false, true, "N", true, "", false, true},
      {"punch keys store Y", "enable-udp-punch", false, false, "N", false, "Y", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh instance for each row, since whether the client is a custom one comes from the start
    // script and would otherwise carry over from the row before.
    restartWith(row.custom ? QStringLiteral(R"({"custom_client": {"switches": {"is_custom_client": true}}})")
                           : QStringLiteral("{}"));
    const QString key = QString::fromLatin1(row.key);
    // The stored text has to be in the core before the model is built, because shown() is checked
    // straight after construction with no further read in between.
    ASSERT_TRUE(await(core().mainSetOption(key, QString::fromLatin1(row.stored))).done);
    // Starts without a value, so the comparison at the end also fails when `update` was never
    // called, not just when it got the wrong value.
    std::optional<bool> updated;
    OptionCheckBoxModel::Options o;
    o.reverse = row.reverse;
    o.update = [&updated](bool v) { updated = v; };
    OptionCheckBoxModel box(instance_->ffi(), instance_->options(), key, o);
    EXPECT_EQ(box.shown(), row.shownBefore);
    EXPECT_TRUE(box.interactive());
    const auto tap = await(box.toggle());
    ASSERT_TRUE(tap.done);
    ASSERT_FALSE(tap.error);
    EXPECT_EQ(core().mainGetOptionSync(key), QString::fromLatin1(row.storedAfter));
    EXPECT_EQ(box.shown(), row.shownAfter);
    EXPECT_EQ(updated, row.readBack);
  }
}

// Both stores are read under the same key after the toggle, so a write that went to the server
// store by mistake would show up in the second read.
TEST_F(SettingsOverCore, OptionCheckBoxLocalStoreLeavesTheServerOptionAlone) {
  const QString key = QStringLiteral("allow-remote-x");
  OptionCheckBoxModel::Options o;
  o.isServer = false;
  OptionCheckBoxModel box(instance_->ffi(), instance_->options(), key, o);
  EXPECT_FALSE(box.shown());
  ASSERT_TRUE(await(box.toggle()).done);
  EXPECT_EQ(core().mainGetLocalOption(key), QStringLiteral("Y"));
  EXPECT_EQ(core().mainGetOptionSync(key), QString());
  EXPECT_TRUE(box.shown());
}

// Inertness and the look of the label are separate. A fixed option cannot be toggled but keeps a
// normal label, whereas a fake value or enabled = false also greys the label. A fake value wins
// over a fixed one: the third row pins "N" and still shows true.
TEST_F(SettingsOverCore, FixedOrFakeBoxesAreInertAndWriteNothing) {
  struct Row {
    const char* what;
    bool fixed;
    std::optional<bool> fakeValue;
    bool enabledArg;
    bool shown;
    bool labelEnabled;
  };
  const Row rows[] = {
      {"fixed shows the pinned value, normal label", true, std::nullopt, true, false, true},
      {"fake value shown, inert although enabled", false, true, true, true, false},
      {"fake value on a fixed option", true, true, true, true, false},
      {"disabled", false, std::nullopt, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    restartWith(row.fixed ? QStringLiteral(R"({"custom_client": {"fixed": {"enable-abr": "N"}}})") : QStringLiteral("{}"));
    // Taken after the restart, so calls made while the instance started do not count as writes of
    // the box.
    const qsizetype from = callLog().size();
    OptionCheckBoxModel::Options o;
    o.fakeValue = row.fakeValue;
    o.enabled = row.enabledArg;
    OptionCheckBoxModel box(instance_->ffi(), instance_->options(), QStringLiteral("enable-abr"), o);
    EXPECT_FALSE(box.interactive());
    EXPECT_EQ(box.fixed(), row.fixed);
    EXPECT_EQ(box.shown(), row.shown);
    EXPECT_EQ(box.enabled(), row.labelEnabled);
    // Toggling an inert box still has to finish, as a caller may be awaiting it; it just leaves
    // the shown value and the core untouched.
    ASSERT_TRUE(await(box.toggle()).done);
    EXPECT_EQ(box.shown(), row.shown);
    EXPECT_EQ(setOptionCalls(from), 0);
  }
}

// Checks the scripted core rather than the settings code: other tests rely on a fixed option being
// readable, reported as fixed and refused on write.
TEST_F(SettingsOverCore, TheStandInRefusesWritesOfAFixedOption) {
  restartWith(QStringLiteral(R"({"custom_client": {"fixed": {"theme": "dark"}}})"));
  EXPECT_TRUE(core().mainIsOptionFixed(QStringLiteral("theme")));
  EXPECT_FALSE(core().mainIsOptionFixed(QStringLiteral("lang")));
  EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("theme")), QStringLiteral("dark"));
  const auto write = await(core().mainSetOption(QStringLiteral("theme"), QStringLiteral("light")));
  // The refusal arrives as an error of the awaited call, so code that writes options must expect a
  // throw and not just an unchanged value.
  EXPECT_TRUE(write.error);
  EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("theme")), QStringLiteral("dark"));
}

TEST_F(SettingsOverCore, AFailedWriteKeepsTheOldValueAndSkipsUpdate) {
  // Changes the answers of the running instance without a restart; only the write fails, while
  // reads go on as before.
  ASSERT_TRUE(script(R"({"main_set_option": {"error": {"code": "E", "message": "disk full"}}})"));
  bool updated = false;
  OptionCheckBoxModel::Options o;
  o.update = [&updated](bool) { updated = true; };
  OptionCheckBoxModel box(instance_->ffi(), instance_->options(), QStringLiteral("allow-auto-update"), o);
  const auto tap = await(box.toggle());
  // The error reaches whoever awaits toggle(). The box must not have moved ahead of the write, and
  // `update` must not report a change that did not happen.
  EXPECT_TRUE(tap.error);
  EXPECT_FALSE(box.shown());
  EXPECT_FALSE(updated);
}

// Holds two writes open at once. toggle() negates the value shown at that moment, and the shown
// value changes only after the write and the re-read, so two quick taps both write true instead of
// true and then false.
TEST_F(SettingsOverCore, ASecondTapBeforeTheReReadWritesTheSameValue) {
  QList<bool> writes;
  utils::ObservableFlag gate;
  OptionCheckBoxModel::Options o;
  // Stands for the stored option: off until something was written, then the last value written.
  o.optGetter = [&writes] { return !writes.isEmpty() && writes.last(); };
  o.optSetter = [&](QString, bool value) -> QCoro::Task<void> {
    writes << value;
    // The flag is tested before waiting, so a gate that is already open lets the setter through at
    // once; waiting for a change that has already happened would hang.
    while (!gate.value()) {
      auto gateChange = qCoro(&gate, &utils::ObservableFlag::changed);
      co_await std::move(gateChange);
    }
  };
  OptionCheckBoxModel box(instance_->ffi(), instance_->options(), QStringLiteral("allow-x"), o);
  auto first = std::make_shared<Outcome<void>>();
  auto second = std::make_shared<Outcome<void>>();
  // Both tasks run up to their first suspension inside the call itself, so both writes are
  // recorded by the time collect() returns and can be checked without running the event loop.
  collect(box.toggle(), first);
  collect(box.toggle(), second);
  EXPECT_EQ(writes, (QList<bool>{true, true}));
  EXPECT_FALSE(box.shown());  // nothing shown before the write finished
  gate.set(true);
  ASSERT_TRUE(processUntil([&] { return first->done && second->done; }));
  // After both writes finish the re-read returns the last one, true. Had the second tap written
  // false, the box would end up unticked.
  EXPECT_TRUE(box.shown());
}

// ---- page state ---------------------------------------------------------------------------

class PageState : public ::testing::Test {
 protected:
  // Each test has a registry of its own, so the page state can be checked without an instance or a
  // core.
  SharedStateRegistry registry_;
  // Pages are numbered by position: display is 0, account 1 and about 2. General and safety are
  // left out so that tests can ask for hidden tabs.
  const QList<K> keys_{K::display, K::account, K::about};
};

// A requested tab that is hidden must not leave the page without a selection, so K::general, which
// is not in keys_, gives the first key and page 0. The visible K::about starts on its own index,
// 2.
TEST_F(PageState, AHiddenInitialPageStartsOnTheFirstTab) {
  SettingsPageState state(registry_, keys_, K::general);
  EXPECT_EQ(state.selectedTab()->value(), K::display);
  EXPECT_EQ(state.controller()->page(), 0.0);
  SettingsPageState other(registry_, keys_, K::about);
  EXPECT_EQ(other.selectedTab()->value(), K::about);
  EXPECT_EQ(other.controller()->page(), 2.0);
}

TEST_F(PageState, TheSelectedTabFollowsWholePagesBelowTheCount) {
  SettingsPageState state(registry_, keys_, K::display);
  struct Row {
    double page;
    K selected;
  };
  // The rows run in order on one state, so an ignored value is expected to keep the selection of
  // the row before. 1.7 truncates to 1, account; 3 is not below the count of three, so account
  // stays; 7.2 is likewise ignored and display stays from the row before it.
  const Row rows[] = {{1.7, K::account}, {3, K::account}, {2, K::about}, {-0.5, K::display} /* truncates toward zero to 0 */, {7.2, K::display}, {0.2, K::display}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    state.controller()->setPage(row.page);
    EXPECT_EQ(state.selectedTab()->value(), row.selected);
  }
}

TEST_F(PageState, SelectingAnEntryJumpsTheControllerAndIgnoresHiddenKeys) {
  SettingsPageState state(registry_, keys_, K::display);
  // Goes from key to index to controller, and the selection then follows, so both have to agree
  // afterwards.
  state.selectEntry(K::about);
  EXPECT_EQ(state.controller()->page(), 2.0);
  EXPECT_EQ(state.selectedTab()->value(), K::about);
  // K::general has no index in keys_. It must be ignored, not mapped to the first page as a hidden
  // initial tab is.
  state.selectEntry(K::general);
  EXPECT_EQ(state.selectedTab()->value(), K::about);
}

// start() asks once immediately and then at the given interval. One hour is far longer than the
// test runs, so whatever is seen comes from the first question.
TEST_F(PageState, ThePollAsksAtOnceAndDropsAnAnswerAfterTheEnd) {
  int asked = 0;
  utils::ObservableFlag gate;
  auto state = std::make_unique<SettingsPageState>(registry_, keys_, K::display);
  state->start([&]() -> QCoro::Task<bool> {
    ++asked;
    // Keeps the answer pending until the test opens the gate, which leaves room to end the page in
    // between.
    while (!gate.value()) {
      auto gateChange = qCoro(&gate, &utils::ObservableFlag::changed);
      co_await std::move(gateChange);
    }
    co_return true;
  }, std::chrono::hours(1));
  ASSERT_TRUE(processUntil([&] { return asked == 1; }));
  // Closed while the answer is on its way.
  state->end();
  EXPECT_FALSE(state->mounted());
  // Releases the answer true, which would raise the flag if the poll did not check for the end
  // after it resumes.
  gate.set(true);
  drainEvents();
  EXPECT_FALSE(state->canBeBlockedFlag().value());
  EXPECT_EQ(asked, 1);

  // The counterpart: the same answer on a page that has not ended does raise the flag, so the
  // false above is due to end() and not to a poll that never applies its answer.
  SettingsPageState live(registry_, keys_, K::display);
  live.start([]() -> QCoro::Task<bool> { co_return true; }, std::chrono::hours(1));
  ASSERT_TRUE(processUntil([&] { return live.canBeBlockedFlag().value(); }));
}

TEST_F(PageState, EndRemovesBothEntriesAndSwitch2pageThenOpensANewPage) {
  QList<K> added;
  auto add = [&added](K key) { added << key; };
  auto state = std::make_unique<SettingsPageState>(registry_, keys_, K::display);
  // The constructor registers the selected tab and the controller; code outside the page, such as
  // switch2page(), reaches an open page through these two tags.
  EXPECT_NE(registry_.find<ObservableTabKey>(kSettingPageTabKeyTag), nullptr);
  EXPECT_NE(registry_.find<SettingsPageController>(kSettingPageControllerTag), nullptr);

  // An open page: brought to the front, highlighted and shown.
  switch2page(registry_, keys_, K::about, add);
  EXPECT_EQ(added, QList<K>{K::about});
  EXPECT_EQ(state->selectedTab()->value(), K::about);
  EXPECT_EQ(state->controller()->page(), 2.0);
  // A hidden tab does nothing.
  switch2page(registry_, keys_, K::safety, add);
  // The count is still one: for a key outside keys_, `add` is not called either, so no page is
  // opened for a hidden tab.
  EXPECT_EQ(added.size(), 1);

  state->end();
  EXPECT_EQ(registry_.find<ObservableTabKey>(kSettingPageTabKeyTag), nullptr);
  EXPECT_EQ(registry_.find<SettingsPageController>(kSettingPageControllerTag), nullptr);
  // The registry must be completely empty. An entry left behind would make the next switch2page()
  // treat the closed page as open.
  EXPECT_EQ(registry_.size(), 0u);
  // With no page registered, the call comes down to `add` with the wanted key, and opening the
  // page on that tab is left to the callback.
  switch2page(registry_, keys_, K::account, add);
  EXPECT_EQ(added, (QList<K>{K::about, K::account}));
}

// Two pages can overlap for a moment. The newer one takes over both tags, so the older one may
// remove an entry on its way out only if that entry is still its own.
TEST_F(PageState, AnOldPageEndingAfterANewOneKeepsTheNewEntries) {
  auto old = std::make_unique<SettingsPageState>(registry_, keys_, K::display);
  SettingsPageState fresh(registry_, keys_, K::about);
  // No end() is called first, so the destructor has to do the same cleanup.
  old.reset();
  ASSERT_NE(registry_.find<ObservableTabKey>(kSettingPageTabKeyTag), nullptr);
  // K::about identifies the newer page's entry, since the old page was on K::display.
  EXPECT_EQ(registry_.find<ObservableTabKey>(kSettingPageTabKeyTag)->value(), K::about);
}

// ---- account and about --------------------------------------------------------------------

TEST(AboutLabels, RightsNotice) {
  // Just the year is taken from the build date, so "2031-05-06T07:08:09" gives 2031.
  EXPECT_EQ(rightsNotice(QStringLiteral("2031-05-06T07:08:09"), QStringLiteral("Holder")),
            QStringLiteral("Copyright © 2031 Holder."));
}

TEST(AccountAvatar, OnlyADecodableDataImageShowsAPicture) {
  // A real PNG is encoded here so that the positive row has data that decodes. The other rows each
  // break one step: the comma before the data, the base64 text, or the data prefix itself.
  QImage dot(2, 2, QImage::Format_ARGB32);
  dot.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  dot.save(&buffer, "PNG");
  struct Row {
    const char* what;
    QString avatar;
    bool image;
  };
  const Row rows[] = {
      {"data image", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()), true},
      {"no comma", QStringLiteral("data:image/png;base64"), false},
      {"bad base64", QStringLiteral("data:image/png;base64,@@@@"), false},
      {"neither", QStringLiteral("avatar.png"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    utils::AvatarView view(row.avatar, 44);
    EXPECT_EQ(view.showsImage(), row.image);
  }
}

// Adds a window, dialogs laid over that window, a manual clock and the page environment, so that
// whole tabs and pages can be shown, clicked and grabbed.
class SettingsViews : public SettingsOverCore {
 protected:
  // The result holds plain pointers to the current instance and to the fixture's members. Call it
  // after restartWith(), never before, or the instance pointer refers to the one that was
  // destroyed.
  SettingPageEnv env() {
    SettingPageEnv e;
    e.instance = instance_.get();
    e.state = &state_;
    e.dialogs = &dialogs_;
    e.openUrl = [this](const QUrl& u) { opened_ << u; };
    e.clock = &clock_;
    return e;
  }
  void SetUp() override {
    SettingsOverCore::SetUp();
    window_.resize(1000, 700);
    // Dialogs open inside window_, which is why button() and the label lookups search the window's
    // children.
    dialogs_.setOverlayState(&window_);
  }
  void TearDown() override {
    dialogs_.dismissAll();
    // Lets a block check started by the pointer finish while its page lives.
    for (int i = 0; i < 3; ++i) {
      // The clock moves first, so replies and events released by that step are drained in the same
      // round; several rounds let one step lead to the next.
      clock_.advance(200);
      drainReplies();
      drainEvents();
    }
    // Last, because the rounds above still use the instance.
    SettingsOverCore::TearDown();
  }
  // Finds a button by its exact text among the visible ones. The visibility check matters because
  // a dismissed dialog can leave hidden buttons with the same text until it is deleted. Returns
  // null if none matches, which tests also use to prove that a button is absent.
  QPushButton* button(const QString& text) {
    for (auto* b : window_.findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }

  utils::testing::ManualClock clock_;
  StateGlobal state_;
  QWidget window_;
  // Declared after window_ and so destroyed before it, while the overlay window still exists.
  OverlayDialogManager dialogs_;
  QList<QUrl> opened_;
};

TEST_F(SettingsViews, AboutShowsItsFiveTextsOrStaysEmptyWhenAFetchFails) {
  restartWith(QStringLiteral(R"({"custom_client": {"license": "Licensed to test", "fingerprint": "ab12 cd34"}})"));
  AboutTab about(env());
  ASSERT_TRUE(processUntil([&] { return about.loaded(); }));
  const QStringList lines = about.lines();
  // Four lines and the notice make up the five texts; the licence is not a line but the end of the
  // notice label.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Version: ")));
  // "Version: " has 9 characters, so a longer text means that a version really follows.
  EXPECT_GT(lines[0].size(), 9);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Build Date: ")));
  EXPECT_EQ(lines[2], QStringLiteral("Fingerprint: ab12 cd34"));
  EXPECT_EQ(lines[3], QStringLiteral("ID: 100200300"));
  auto* notice = about.findChild<QLabel*>(QStringLiteral("aboutNotice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->text().endsWith(QStringLiteral("\nLicensed to test")));

  // The fourth of the five calls fails: nothing is shown.
  ASSERT_TRUE(script(R"({"main_get_fingerprint": {"error": {"code": "E", "message": "no key"}}})"));
  // Marks the log so that the successful calls of the first tab, which is still alive, are left
  // out of the order check.
  const qsizetype from = callLog().size();
  AboutTab failed(env());
  ASSERT_TRUE(processUntil([&] { return callNames(callLog(from)).contains(QStringLiteral("main_get_fingerprint")); }));
  // The failing call has been logged, but its error may not have been handled yet. Draining gives
  // a wrongly continued sequence the chance to ask for the id before the checks below.
  drainReplies();
  drainEvents();
  EXPECT_FALSE(failed.loaded());
  EXPECT_TRUE(failed.lines().isEmpty());
  // One after the other, in order, and the id is never asked once a call failed.
  EXPECT_EQ(callNames(callLog(from)).filter(QRegularExpression(QStringLiteral("^main_get_(license|version|build_date|fingerprint|my_id)$"))),
            (QStringList{"main_get_license", "main_get_version", "main_get_build_date", "main_get_fingerprint"}));
}

// The About links take the colour of the theme switched to while the page is open, either way,
// and are drawn in it; pictures go to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(SettingsViews, AboutLinksFollowALiveThemeSwitch) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  window_.resize(900, 640);
  instance_->theme().attach(&window_);
  for (ThemeMode to : {ThemeMode::dark, ThemeMode::light}) {
    // The page is built in the opposite theme, so the expected colour can come only from the live
    // switch and not from construction.
    const ThemeMode from = to == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark;
    SCOPED_TRACE(themeModeName(to).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(from)).done);
    auto* page = new DesktopSettingPage(env(), K::about, &window_);
    page->resize(window_.size());
    window_.show();
    page->show();
    // The links appear once the texts have been fetched; switching earlier would test links built
    // after the switch.
    ASSERT_TRUE(processUntil([&] { return page->findChildren<QLabel*>(QStringLiteral("aboutLink")).size() == 2; }));
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(to)).done);
    drainEvents();
    const QColor expected = to == ThemeMode::dark ? ToolkitTheme::darkTheme().link : ToolkitTheme::light().link;
    for (QLabel* link : page->findChildren<QLabel*>(QStringLiteral("aboutLink"))) {
      // The colour is written into the label's rich text as #rrggbb, which a palette change alone
      // does not update, so the text has to be rebuilt on a switch.
      EXPECT_TRUE(link->text().contains(expected.name(QColor::HexRgb))) << link->text().toStdString();
    }
    QTest::qWait(50);
    const QImage shot = window_.grab().toImage();
    // The link's colour is on the screen, not only in its text.
    QLabel* first = page->findChildren<QLabel*>(QStringLiteral("aboutLink")).value(0);
    // The picture is of the whole window, so the label's rectangle is converted to window
    // coordinates before its pixels are read.
    const QRect area(first->mapTo(&window_, QPoint(0, 0)), first->size());
    bool drawn = false;
    for (int y = area.top(); y <= area.bottom() && !drawn; ++y)
      for (int x = area.left(); x <= area.right() && !drawn; ++x) {
        const QColor c = shot.pixelColor(x, y);
        // Glyph edges blend with the background, so each channel may differ by up to 23: an
        // expected 100 accepts 77 to 123. One such pixel is enough and ends the search.
        drawn = std::abs(c.red() - expected.red()) < 24 && std::abs(c.green() - expected.green()) < 24 &&
                std::abs(c.blue() - expected.blue()) < 24;
      }
    EXPECT_TRUE(drawn) << "no pixel of the link is in the theme's link colour";
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings_about_switched_to_%1_xvfb.png").arg(themeModeName(to))));
    // Removes the page before the next round, which would otherwise stack a second page over it in
    // the same window.
    delete page;
  }
  // clearOptions() does not cover "theme", so the test puts the mode and the local option back
  // itself.
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

// The logout question is as wide as the other confirmations and says it on one line, in both
// themes; pictures go to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(SettingsViews, TheLogoutQuestionIsAsWideAsTheOtherConfirmations) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  window_.resize(900, 640);
  instance_->theme().attach(&window_);
  dialogs_.setTheme(&instance_->theme());
  // As in the program: the dialogs show the core's texts.
  dialogs_.setTranslator([this](const QString& key) { return translate(instance_->ffi(), key); });
  window_.show();
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    login::LoginDialogEnv e;
    e.dialogs = &dialogs_;
    e.ffi = &instance_->ffi();
    e.user = &instance_->globalBundle()->userModel();
    login::logOutConfirmDialog(e);
    QLabel* question = nullptr;
    // The dialog is built while events run, so the label is looked up again on every pass until it
    // exists.
    ASSERT_TRUE(processUntil([&] { return (question = window_.findChild<QLabel*>(QStringLiteral("logoutContent"))); }));
    QTest::qWait(50);
    EXPECT_GE(question->width(), dialog::kConfirmTextMinWidth);
    // Less than two line heights means a single line; the height of two or more lines would reach
    // the limit.
    EXPECT_LT(question->height(), 2 * question->fontMetrics().lineSpacing()) << "the question wraps";
    const QImage shot = window_.grab().toImage();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings_logout_confirm_%1_xvfb.png").arg(themeModeName(mode))));
    dialogs_.dismissAll();
    drainEvents();
    // Deferred deletions are not run by ordinary event processing outside an event loop. Without
    // this the next round could find the old logoutContent label and measure the previous theme's
    // dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

// The account button and the user box read the account's names as the user model gives them:
// both trimmed for the handle, a blank display name giving way to the user name.
TEST_F(SettingsViews, TheAccountTabShowsTheUserModelsNames) {
  struct Row {
    const char* user;
    const char* display;
    const char* button;
    const char* name;
  };
  // The last row shows the difference between the two places: for "ann " the button compares
  // trimmed names, finds them equal and shows just "ann", while the name label keeps the trailing
  // space. When the names differ, as "Ann" and "ann" do, the handle gives both.
  const Row rows[] = {
      {"ann", "Ann", "Logout (Ann (@ann))", "Ann"},
      {"ann", "ann", "Logout (ann)", "ann"},
      {"ann", "   ", "Logout (ann)", "ann"},
      {" ann ", "Ann", "Logout (Ann (@ann))", "Ann"},
      {"ann", "ann ", "Logout (ann)", "ann "},
  };
  UserModel& user = instance_->globalBundle()->userModel();
  SettingPageEnv e = env();
  e.user = &user;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("'") + r.user + "' '" + r.display + "'");
    // Feeds a login response straight into the user model, so no server or login dialog is needed.
    // Every round overwrites the user of the round before.
    user.getLoginResponseFromAuthBody(
        {{"access_token", "t"}, {"type", "access_token"}, {"user", QJsonObject{{"name", r.user}, {"display_name", r.display}}}});
    auto account = std::make_unique<AccountTab>(e, &window_);
    window_.show();
    EXPECT_EQ(account->accountButton()->text(), QString::fromUtf8(r.button));
    // Visibility is asked relative to the tab, so the result does not depend on whether the tab
    // itself is shown in the window.
    EXPECT_TRUE(account->userBox()->isVisibleTo(account.get()));
    auto* name = account->userBox()->findChild<QLabel*>(QStringLiteral("accountName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QString::fromUtf8(r.name));
  }
  // Logs out again, so that the user does not stay logged in beyond this test.
  ASSERT_TRUE(await(user.reset(false)).value);
}

TEST_F(SettingsViews, AccountLoggedOutOffersLogin) {
  int logins = 0;
  SettingPageEnv e = env();
  e.user = &instance_->globalBundle()->userModel();
  // Replaces the login dialog by a counter that reports success at once, so the test checks that
  // the button leads here without opening a dialog.
  e.account.loginDialog = [&logins]() -> QCoro::Task<bool> {
    ++logins;
    co_return true;
  };
  AccountTab account(e, &window_);
  window_.show();
  EXPECT_EQ(account.accountButton()->text(), QStringLiteral("Login"));
  EXPECT_FALSE(account.userBox()->isVisible());
  QTest::mouseClick(account.accountButton(), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return logins == 1; }));
}

TEST_F(SettingsViews, WaylandCardHidesWithoutATokenAndClearsOnConfirm) {
  // get -> a token, clear -> "", get again -> "".
  restartWith(QStringLiteral(R"({"main_handle_wayland_screencast_restore_token": {"answers": ["tok", "", ""]}})"));
  auto* card = new WaylandCard(env(), &window_);
  window_.show();
  // The card reads the token asynchronously. The first scripted answer, "tok", makes it visible;
  // the remaining answers are used up in order by the later calls.
  ASSERT_TRUE(processUntil([&] { return card->model().token().has_value(); }));
  EXPECT_TRUE(card->isVisible());
  ASSERT_NE(card->clearButton(), nullptr);
  // The tooltip is translated.
  EXPECT_EQ(card->clearButton()->toolTip(),
            QStringLiteral("Forget the screen chosen for sharing, so the next session asks again."));

  card->clearButton()->click();
  ASSERT_TRUE(processUntil([&] { return dialogs_.tags().size() == 1; }));
  // Enter does nothing; Cancel closes every dialog.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window_, Qt::Key_Return);
  drainEvents();
  // The question survives Return, so a stray key press cannot confirm the removal of the token.
  EXPECT_EQ(dialogs_.tags().size(), 1);
  ASSERT_NE(button(QStringLiteral("Cancel")), nullptr);
  QTest::mouseClick(button(QStringLiteral("Cancel")), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return dialogs_.tags().isEmpty(); }));
  // Cancel sends no call, so the card stays and the second scripted answer is still there for the
  // confirmation below.
  EXPECT_TRUE(card->isVisible());

  card->showConfirmMsgBox();
  ASSERT_TRUE(processUntil([&] { return button(QStringLiteral("OK")) != nullptr; }));
  // Leaves out the first "get" made when the card was built.
  const qsizetype from = callLog().size();
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return !card->isVisible(); }));
  EXPECT_TRUE(dialogs_.tags().isEmpty());
  QStringList values;
  for (const QJsonObject& l : callLog(from))
    if (l.value("call").toString() == QStringLiteral("main_handle_wayland_screencast_restore_token"))
      values << l.value("args").toObject().value("value").toString();
  // The card does not simply assume that the clear worked: it asks for the token again and hides
  // on that answer.
  EXPECT_EQ(values, (QStringList{"clear", "get"}));
}

TEST_F(SettingsViews, AFailedWaylandClearShowsTheErrorWithOnlyOK) {
  // The text returned by the clear call is itself the failure message; the call does not raise an
  // error.
  restartWith(QStringLiteral(
      R"({"main_handle_wayland_screencast_restore_token": {"answers": ["tok", "Failed to remove the token"]}})"));
  auto* card = new WaylandCard(env(), &window_);
  window_.show();
  ASSERT_TRUE(processUntil([&] { return card->isVisible(); }));
  card->showConfirmMsgBox();
  ASSERT_TRUE(processUntil([&] { return button(QStringLiteral("OK")) != nullptr; }));
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  // The question also has a tag and an OK button, so the wait is for the tag part that belongs to
  // the error box.
  ASSERT_TRUE(processUntil([&] { return !dialogs_.tags().isEmpty() && dialogs_.tags().first().contains("custom-nocancel"); }));
  const QStringList tag = dialogs_.tags();
  // One tag means that the question was closed before the error opened, not left lying under it.
  ASSERT_EQ(tag.size(), 1);
  EXPECT_TRUE(tag.first().contains(QStringLiteral("Error")));
  EXPECT_TRUE(tag.first().contains(QStringLiteral("Failed to remove the token")));
  EXPECT_EQ(button(QStringLiteral("Cancel")), nullptr);
  EXPECT_NE(button(QStringLiteral("OK")), nullptr);
  // The token could not be removed, so the card has to stay for another try.
  EXPECT_TRUE(card->isVisible());
}

TEST_F(SettingsViews, HiddenTabsHaveNoEntryOrPage) {
  restartWith(QStringLiteral(R"({"custom_client": {"switches": {"is_outgoing_only": true, "is_disable_account": true}}})"));
  // Safety is hidden in an outgoing-only build, so asking for it has to start on general.
  DesktopSettingPage page(env(), K::safety);
  EXPECT_EQ(page.state().tabKeys(), (QList<K>{K::general, K::network, K::display, K::about}));
  // Entries and pages are built from the same key list and must match in number, as a click on
  // entry n shows page n.
  EXPECT_EQ(page.entries().size(), 4);
  EXPECT_EQ(page.pages()->count(), 4);
  EXPECT_EQ(page.state().selectedTab()->value(), K::general);
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("settingsTab_safety")), nullptr);
  // A page is built when first shown: the About texts are not asked for before.
  const auto aboutTab = [&page] { return page.findChild<QWidget*>(QStringLiteral("aboutTab")); };
  EXPECT_EQ(aboutTab(), nullptr);
  auto* about = page.findChild<QWidget*>(QStringLiteral("settingsTab_about"));
  ASSERT_NE(about, nullptr);
  QTest::mouseClick(about, Qt::LeftButton);
  // About is the fourth of general, network, display and about, hence index 3.
  EXPECT_EQ(page.pages()->currentIndex(), 3);
  EXPECT_EQ(page.state().selectedTab()->value(), K::about);
  QWidget* built = aboutTab();
  ASSERT_NE(built, nullptr);
  // and kept while another tab is shown.
  QTest::mouseClick(page.findChild<QWidget*>(QStringLiteral("settingsTab_general")), Qt::LeftButton);
  EXPECT_EQ(page.pages()->currentIndex(), 0);
  QTest::mouseClick(about, Qt::LeftButton);
  // The same pointer as before: returning to a tab shows the page already built, with its state,
  // and does not build another.
  EXPECT_EQ(aboutTab(), built);
}

TEST_F(SettingsViews, WatchedByARemoteUserThePageIsCoveredAndTakesNoInput) {
  // Remote changes of the configuration are not allowed by the control permissions: can be blocked.
  restartWith(QStringLiteral(R"({"main_get_common": {"answer": "false"}})"));
  auto* page = new DesktopSettingPage(env(), K::general, &window_);
  window_.show();
  // The answer arrives through the page's poll, so the flag has to be waited for.
  ASSERT_TRUE(processUntil([&] { return page->state().canBeBlockedFlag().value(); }));
  // Being blockable is not enough; the cover also needs at least one remote video connection.
  EXPECT_FALSE(page->covered());
  EXPECT_TRUE(page->content()->isEnabled());

  state_.setVideoConnCount(1);
  // Checked without running events: the cover must be in place as soon as the count changes,
  // leaving no moment in which input still gets through.
  EXPECT_TRUE(page->covered());
  EXPECT_FALSE(page->content()->isEnabled());
  // Neither a tap on an entry nor Tab focus gets in.
  auto* about = page->findChild<QWidget*>(QStringLiteral("settingsTab_about"));
  QTest::mouseClick(about, Qt::LeftButton);
  EXPECT_EQ(page->state().selectedTab()->value(), K::general);
  for (QWidget* w : page->content()->findChildren<QWidget*>()) {
    if (w->focusPolicy() & Qt::TabFocus) {
      // A widget inside a disabled parent refuses focus, so disabling the content also closes the
      // keyboard route that a mere overlay would leave open.
      w->setFocus();
      EXPECT_FALSE(w->hasFocus());
    }
  }

  state_.setVideoConnCount(0);
  EXPECT_FALSE(page->covered());
  EXPECT_TRUE(page->content()->isEnabled());
}

// In the dark theme the side bar's icons are drawn light, as its texts are: for a page built in the
// dark theme and for one that was built light before the switch.
TEST_F(SettingsViews, TheSideBarIconsAreLightInTheDarkTheme) {
  for (bool builtDark : {true, false}) {
    SCOPED_TRACE(builtDark ? "built dark" : "switched to dark");
    // Sets the theme in which the page is built; the second round starts light, and its switch
    // comes after the page was shown.
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(builtDark ? ThemeMode::dark : ThemeMode::light)).done);
    auto* page = new DesktopSettingPage(env(), K::general, &window_);
    instance_->theme().attach(&window_);
    page->resize(window_.size());
    window_.show();
    drainEvents();
    if (!builtDark) {
      ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::dark)).done);
    }
    drainEvents();
    // The page is on general, so the About entry is drawn unselected and its icon has the plain
    // side bar colour.
    auto* about = page->findChild<QWidget*>(QStringLiteral("settingsTab_about"));
    ASSERT_NE(about, nullptr);
    const QImage shot = about->grab().toImage();
    int lightest = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 20; x < 40 && x < shot.width(); ++x) lightest = std::max(lightest, shot.pixelColor(x, y).lightness());
    // Lightness runs from 0 to 255, and the brightest pixel counts: a dark icon on the dark side
    // bar would leave the whole strip low.
    EXPECT_GT(lightest, 150) << "the unselected icon is light on the dark side bar";
    delete page;
  }
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
}

// "Configure shortcuts..." pushes the keyboard-shortcut page into the settings page itself; its back
// button takes it away again.
TEST_F(SettingsViews, ConfigureShortcutsPushesItsPageOverTheSettings) {
  // Remembered because enabling shortcuts below changes this option, and clearOptions() does not
  // touch it.
  const QString kept = core().mainGetLocalOption(QString::fromLatin1(model::kKeyboardShortcutsOption));
  ASSERT_TRUE(await(model::ShortcutModel::setEnabled(core(), true)).done);
  auto* page = new DesktopSettingPage(env(), K::general, &window_);
  page->resize(window_.size());
  window_.show();
  QAbstractButton* configure = nullptr;
  ASSERT_TRUE(processUntil([&] {
    configure = page->findChild<QAbstractButton*>(QStringLiteral("shortcutsConfigure"));
    return configure != nullptr;
  }));
  // Counts visible top-level windows, so a page opened as a separate window would raise the
  // number.
  auto shownWindows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() ? 1 : 0;
    return n;
  };
  const int before = shownWindows();
  configure->click();
  drainEvents();
  EXPECT_EQ(shownWindows(), before) << "no window of its own";
  // The settings content stays at the bottom of the navigator and the shortcut page lies on top of
  // it.
  ASSERT_EQ(page->navigator()->count(), 2);
  QWidget* pushed = page->navigator()->currentWidget();
  EXPECT_NE(pushed, page->content());
  EXPECT_EQ(pushed->window(), &window_);
  bool hasShortcutsPage = false;
  for (QWidget* w : pushed->findChildren<QWidget*>())
    if (dynamic_cast<desktop::DesktopKeyboardShortcutsPage*>(w)) hasShortcutsPage = true;
  EXPECT_TRUE(hasShortcutsPage);
  auto* back = pushed->findChild<QToolButton*>(QStringLiteral("settingsBack"));
  ASSERT_NE(back, nullptr);
  back->click();
  drainEvents();
  EXPECT_EQ(page->navigator()->currentWidget(), page->content());
  // Going back has to remove the pushed page, not just hide it, or each visit would leave one more
  // behind.
  EXPECT_EQ(page->navigator()->count(), 1);
  await(core().mainSetLocalOption(QString::fromLatin1(model::kKeyboardShortcutsOption), kept));
}

// The bot dialog opened from the Security tab and answered from the keyboard: its OK button hides while
// the core checks the token, and after a refusal the keyboard is back on the token field, so the
// user can correct it, and Escape closes the dialog.
TEST_F(SettingsViews, ARefusedBotTokenGivesTheKeyboardBackToTheTokenField) {
  // Two-factor on, so the bot row shows; the stand-in has no bot service and refuses every token.
  restartWith(QStringLiteral(R"({"main_has_valid_2fa_sync":{"answer":true}})"));
  auto* page = new DesktopSettingPage(env(), K::safety, &window_);
  page->resize(window_.size());
  window_.show();
  drainEvents();
  // Qt reports a focus widget only for the active window, so without this the keyboard checks
  // below would see null.
  QApplication::setActiveWindow(&window_);
  const auto focused = [] { return QApplication::focusWidget(); };
  // Returns the token field only while it is visible, so a closed dialog that is not yet deleted
  // counts as gone.
  const auto shownToken = [this]() -> QLineEdit* {
    for (auto* t : window_.findChildren<QLineEdit*>(QStringLiteral("botToken")))
      if (t->isVisible()) return t;
    return nullptr;
  };
  QCheckBox* box = nullptr;
  // The box depends on the two-factor state, so the click waits until it is both shown and
  // enabled; a disabled box would swallow it.
  ASSERT_TRUE(processUntil([&] {
    box = page->findChild<QCheckBox*>(QStringLiteral("tfaBotBox"));
    return box && box->isVisible() && box->isEnabled();
  }));
  QTest::mouseClick(box, Qt::LeftButton);
  QLineEdit* token = nullptr;
  ASSERT_TRUE(processUntil([&] { return (token = shownToken()) != nullptr && focused() == token; }))
      << "the keyboard is on " << (focused() ? focused()->metaObject()->className() : "nothing")
      << "; the window is " << (QApplication::activeWindow() == &window_ ? "active" : "no longer active");
  QTest::keyClicks(focused(), QStringLiteral("123:abc"));
  // Tab to Cancel, Tab to OK, and Space presses it.
  QTest::keyClick(focused(), Qt::Key_Tab);
  QTest::keyClick(focused(), Qt::Key_Tab);
  ASSERT_NE(focused(), nullptr);
  // Makes sure that Space lands on OK. A changed tab order would otherwise press Cancel and fail
  // later with a misleading message.
  ASSERT_EQ(focused()->objectName(), QStringLiteral("botOk"));
  const qsizetype from = callLog().size();
  QTest::keyClick(focused(), Qt::Key_Space);
  QLabel* error = nullptr;
  ASSERT_TRUE(processUntil([&] {
    error = window_.findChild<QLabel*>(QStringLiteral("botError"));
    return error && error->isVisible() && !error->text().isEmpty();
  })) << "the core refuses the token";
  // One press asks the core exactly once.
  EXPECT_EQ(callNames(callLog(from)).count(QStringLiteral("main_verify_bot")), 1);
  drainEvents();
  // The very same field as before: the dialog was kept through the refusal, not rebuilt, so the
  // typed text is still there.
  ASSERT_EQ(shownToken(), token);
  ASSERT_EQ(focused(), token) << "the keyboard is on "
                              << (focused() ? focused()->metaObject()->className() : "nothing") << " "
                              << (focused() ? focused()->objectName().toStdString() : std::string());
  // Appending proves more than focus: with the text selected, typing would replace it and leave
  // "def" instead of "123:abcdef".
  QTest::keyClicks(focused(), QStringLiteral("def"));
  EXPECT_EQ(token->text(), QStringLiteral("123:abcdef")) << "typing corrects the token";
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_TRUE(processUntil([&] { return shownToken() == nullptr; })) << "Escape closes the dialog";
  // The dialog manager has to forget the dialog too, not just hide its field.
  EXPECT_TRUE(dialogs_.tags().isEmpty());
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
