// The home page: which help card shows, the one-second refresh over the stand-in core, the
// incoming-only window size, the one-time password board and the permanent-password dialog.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "common/widgets/custom_password/validation_rules.h"
#include "common/widgets/dialog/password_widget.h"
#include "desktop/pages/desktop_home_page/desktop_home_page.h"
#include "desktop/pages/desktop_home_page/help_cards.h"
#include "desktop/pages/desktop_home_page/home_page_model.h"
#include "desktop/pages/desktop_home_page/set_password_dialog_model.h"
#include "desktop/widgets/button.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/server_model.h"
#include "step_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::home::testing {
namespace {

using namespace kestrine::ui::testing;

// ---------------------------------------------------------------------------------------------
// The card choice.

HelpCardInputs allGood() {
  // A starting point at which no card is due. It must stay that way, since each table row changes
  // a few fields on top of it and names the card that follows from just those.
  HelpCardInputs in;
  in.uriPrefix = QStringLiteral("kestrine://");
  in.appName = QStringLiteral("Kestrine");
  // A version alone asks for nothing. The update card depends on updateUrl, which stays empty
  // here, so the row "nothing to ask" gets an empty area although a version is set.
  in.newVersion = QStringLiteral("1.4.2");
  return in;
}

// The priority is shown by making several conditions true at once and checking which one wins. The
// order that comes out is update, core error, permissions, background service. Quit is considered
// just when none of them applies.
TEST(HelpCardChoice, FirstConditionThatHoldsWinsInEveryBuild) {
  struct Row {
    const char* what;
    // Changes a fresh copy of the good inputs, so no row sees what an earlier row has set.
    std::function<void(HelpCardInputs&)> set;
    HelpAreaKind kind;
    // The text as the choice returns it, which is a translation key for most cards and the raw
    // message for a core error.
    QString text;    // for a card
    QString button;  // for a card
    CardAction action = CardAction::none;
  };
  // The key carries the product name in braces, and translating it is left to the page. There the
  // same card reads "A new version of Kestrine is available (1.4.2)."
  const QString versionTip = QStringLiteral("new-version-of-{Kestrine}-tip");
  auto update = [](HelpCardInputs& in) { in.updateUrl = QStringLiteral("https://dl.example/k.dmg"); };
  // Makes the three permission cards and the background-service card due together, so the card
  // that shows is the one that ranks first among them.
  auto allMissing = [](HelpCardInputs& in) {
    in.canScreenRecording = in.processTrusted = in.canInputMonitoring = false;
    // Needed for the background-service card, which is not due on a machine without an
    // installation. It also turns the update button from "Download" into "Update", as the second
    // row expects.
    in.installed = true;
    in.daemonInstalled = false;
  };
  // Two groups of rows are easy to misread. Outgoing-only with input monitoring granted still has
  // the service installed and its daemon missing, so the row also shows that this build gets no
  // background-service card. The hidden-card rows show that hiding comes after the choice: a
  // hidden card is neither replaced by the next one nor by Quit, and the background-service card
  // is exempt from hiding.
  const Row rows[] = {
      {"nothing to ask", [](HelpCardInputs&) {}, HelpAreaKind::nothing, {}, {}},
      {"new version, installed", [&](HelpCardInputs& in) { update(in), allMissing(in); }, HelpAreaKind::card,
       versionTip, "Update", CardAction::update},
      {"new version, not installed", update, HelpAreaKind::card, versionTip, "Download", CardAction::download},
      {"custom client never shows the new version",
       [&](HelpCardInputs& in) { update(in), in.customClient = true, in.canScreenRecording = false; },
       HelpAreaKind::card, "config_screen", "Configure", CardAction::screenRecording},
      {"prefix without the product name falls through",
       [&](HelpCardInputs& in) { update(in), in.uriPrefix = "other://", in.lastError = "broken"; },
       HelpAreaKind::card, "broken", {}},
      {"closed update card falls through",
       [&](HelpCardInputs& in) { update(in), in.updateCardClosed = true, in.processTrusted = false; },
       HelpAreaKind::card, "config_acc", "Configure", CardAction::accessibility},
      {"core error before permissions", [&](HelpCardInputs& in) { allMissing(in), in.lastError = "disk full"; },
       HelpAreaKind::card, "disk full", {}},
      {"screen recording first", allMissing, HelpAreaKind::card, "config_screen", "Configure",
       CardAction::screenRecording},
      {"input monitoring", [](HelpCardInputs& in) { in.canInputMonitoring = false; }, HelpAreaKind::card,
       "config_input", "Configure", CardAction::inputMonitoring},
      {"outgoing-only asks only for input monitoring",
       [&](HelpCardInputs& in) { allMissing(in), in.outgoingOnly = true; }, HelpAreaKind::card, "config_input",
       "Configure", CardAction::inputMonitoring},
      {"outgoing-only with input monitoring granted shows nothing",
       [&](HelpCardInputs& in) { allMissing(in), in.outgoingOnly = true, in.canInputMonitoring = true; },
       HelpAreaKind::nothing, {}, {}},
      {"background service missing", [](HelpCardInputs& in) { in.installed = true, in.daemonInstalled = false; },
       HelpAreaKind::card, kInstallDaemonTip, "Install", CardAction::installDaemon},
      {"stopped service hides the background-service card",
       [](HelpCardInputs& in) { in.installed = true, in.daemonInstalled = false, in.serviceStopped = true; },
       HelpAreaKind::nothing, {}, {}},
      {"not installed: no background-service card", [](HelpCardInputs& in) { in.daemonInstalled = false; },
       HelpAreaKind::nothing, {}, {}},
      {"hidden cards: a hidden permission card leaves the area empty",
       [&](HelpCardInputs& in) { allMissing(in), in.hideHelpCards = true; }, HelpAreaKind::nothing, {}, {}},
      {"hidden cards: a hidden update card leaves the area empty",
       [&](HelpCardInputs& in) { update(in), in.hideHelpCards = true; }, HelpAreaKind::nothing, {}, {}},
      {"hidden cards: the background-service card still shows",
       [](HelpCardInputs& in) { in.installed = true, in.daemonInstalled = false, in.hideHelpCards = true; },
       HelpAreaKind::card, kInstallDaemonTip, "Install", CardAction::installDaemon},
      {"incoming-only without a card: Quit", [](HelpCardInputs& in) { in.incomingOnly = true; }, HelpAreaKind::quit,
       {}, {}},
      {"incoming-only with a card: the card", [](HelpCardInputs& in) { in.incomingOnly = true, in.lastError = "x"; },
       HelpAreaKind::card, "x", {}},
      {"incoming-only with a hidden card: neither card nor Quit",
       [](HelpCardInputs& in) { in.incomingOnly = true, in.lastError = "x", in.hideHelpCards = true; },
       HelpAreaKind::nothing, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HelpCardInputs in = allGood();
    row.set(in);
    // The function is a plain mapping from inputs to an area, so neither the core nor a widget is
    // needed to test the order.
    const HelpArea area = chooseHelpCard(in);
    EXPECT_EQ(area.kind, row.kind);
    // The card fields have a meaning just for the card kind, so for Quit and for the empty area
    // the comparison ends here.
    if (row.kind != HelpAreaKind::card) continue;
    EXPECT_EQ(area.card.text, row.text);
    EXPECT_EQ(area.card.button, row.button);
    EXPECT_EQ(area.card.action, row.action);
  }
}

// Covers the fields the table leaves out: title, suffix, close button, help label and link. The
// card is chosen anew after each change to the inputs.
TEST(HelpCardChoice, CardTextsAndLinks) {
  HelpCardInputs in = allGood();
  in.updateUrl = QStringLiteral("https://dl.example/k.dmg");
  in.installed = true;
  HelpCard card = chooseHelpCard(in).card;
  EXPECT_EQ(card.title, QStringLiteral("Status"));
  EXPECT_EQ(card.textSuffix, QStringLiteral(" (1.4.2)."));
  EXPECT_TRUE(card.closable);
  EXPECT_EQ(card.helpText, QStringLiteral("Changelog"));
  EXPECT_EQ(card.link, releasePageUrl(QStringLiteral("1.4.2")));
  // The line above compares the link with the same helper the card may use, which would hold for a
  // wrong address too. This check ties the link to the version independently.
  EXPECT_TRUE(card.link.endsWith(QLatin1String("1.4.2")));

  // The address and version are kept, so the changed button and the lost changelog link come from
  // this flag alone.
  in.installed = false;
  card = chooseHelpCard(in).card;
  EXPECT_EQ(card.button, QStringLiteral("Download"));
  EXPECT_TRUE(card.helpText.isEmpty()) << "no changelog link when not installed";

  in = allGood();
  in.processTrusted = false;
  card = chooseHelpCard(in).card;
  EXPECT_EQ(card.title, QStringLiteral("Permissions"));
  EXPECT_EQ(card.helpText, QStringLiteral("Help"));
  // The link of a permission card is a key and not an address. The page turns it into one when
  // Help is pressed, so code that opens card links must not treat both kinds alike.
  EXPECT_EQ(card.link, kPermissionDocKey);
  EXPECT_FALSE(card.closable);

  in = allGood();
  in.lastError = QStringLiteral("disk full");
  card = chooseHelpCard(in).card;
  // An error card is bare text, with no title above it and no button to act on.
  EXPECT_TRUE(card.title.isEmpty());
  EXPECT_TRUE(card.button.isEmpty());
}

// The second argument is read and written: the call compares the measured size with it, stores a
// new one and returns the window size, or returns nothing when they are equal. The window is 2
// wider and 38 higher than the measurement.
TEST(IncomingOnlySizing, WindowIsTheMeasuredSizePlusItsFrameAndOnlyOnChange) {
  QSize stored = kInitialIncomingOnlyHomeSize;
  EXPECT_EQ(incomingOnlyWindowSize(QSize(280, 300), stored), std::nullopt) << "equal to the stored size";
  // 280 + 2 gives 282 and 412 + 38 gives 450.
  EXPECT_EQ(incomingOnlyWindowSize(QSize(280, 412), stored), QSize(282, 450));
  // The bare measurement is stored, without the frame. If the window size were stored instead, the
  // next equal measurement would look like a change and the window would be set again each time.
  EXPECT_EQ(stored, QSize(280, 412));
  EXPECT_EQ(incomingOnlyWindowSize(QSize(280, 412), stored), std::nullopt) << "measured again, unchanged";
  EXPECT_EQ(incomingOnlyWindowSize(QSize(300, 412), stored), QSize(302, 450)) << "a width change counts too";
}

// Two independent conditions switch the one-time password off. Approval by click does so even when
// the method allows both passwords, while "password-click" keeps it on. An empty approval mode
// counts as one that accepts a password.
TEST(OneTimePassword, LiveUnlessApprovalByClickOrOnlyThePermanentPassword) {
  struct Row {
    const char* approve;
    const char* method;
    bool live;
  };
  const Row rows[] = {{"", "use-both-passwords", true},
                      {"password", "use-temporary-password", true},
                      {"password-click", "use-both-passwords", true},
                      {"click", "use-both-passwords", false},
                      {"", "use-permanent-password", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.approve) + "/" + r.method);
    EXPECT_EQ(oneTimePasswordLive(QString::fromLatin1(r.approve), QString::fromLatin1(r.method)), r.live);
  }
}

// ---------------------------------------------------------------------------------------------
// Over the stand-in core.

// A ticker the test steps by hand.
struct ManualTicker {
  // The callback handed over by whoever started the ticker last. It stays here after the timer
  // object has gone, so a test can still call it then.
  std::function<void()> tick;
  std::chrono::milliseconds period{0};
  // A guarded pointer that turns null when the owner object is destroyed. This is how a test sees
  // that the model has let go of its timer.
  QPointer<QObject> timer;
  // The returned factory keeps a pointer to this struct and writes into it when the refresh
  // starts, so the struct must not move or go before the model that uses it.
  HomeTicker make() {
    return [this](std::chrono::milliseconds p, std::function<void()> t) {
      period = p;
      tick = std::move(t);
      // The model gets a plain object in place of a real timer. Owning it stands for a running
      // refresh, and no tick happens until a test calls the callback.
      auto owner = std::make_unique<QObject>();
      timer = owner.get();
      return owner;
    };
  }
};

class HomeOverCore : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    ASSERT_TRUE(script("{}"));
    started();
    // Empty values bring the three options back to their unset state, so the tests start with the
    // service running and no choice of approval or verification.
    for (const char* key : {"stop-service", "approve-mode", "verification-method"})
      await(core().mainSetOption(QString::fromLatin1(key), QString()));
  }
  void TearDown() override {
    // The page and the model hold pointers into the instance and into this fixture, so they go
    // first, while the base class still has the instance.
    page_.reset();
    model_.reset();
    drainReplies();  // a remote-input check (on the step clock) still asking the core
    // The options can be restored just while there is an instance to ask; without one the base
    // class still gets its turn.
    if (instance_) {
      for (const char* key : {"stop-service", "approve-mode", "verification-method"})
        await(core().mainSetOption(QString::fromLatin1(key), QString()));
      // Removes a permanent password that a test has stored. A later dialog would otherwise open
      // as locally set and offer Remove.
      await(core().mainSetPermanentPasswordWithResult(QString()));
    }
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }

  // Builds the model without starting it, so a test can look at the state before start() or count
  // calls from there on. The reference points into model_, so another call destroys the earlier
  // model unless the test has moved it out first.
  HomePageModel& makeModel() {
    HomePageModel::Env env;
    env.ffi = &instance_->ffi();
    env.options = &instance_->options();
    env.server = &instance_->globalBundle()->serverModel();
    env.registry = &instance_->states();
    env.state = &state_;
    env.ticker = ticker_.make();
    model_ = std::make_unique<HomePageModel>(std::move(env));
    // Counts the requests to rebuild the help area. A page has a model of its own, which is not
    // connected here, so this counter says nothing about page tests.
    QObject::connect(model_.get(), &HomePageModel::rebuild, [this] { ++rebuilds_; });
    return *model_;
  }
  // Plays one whole refresh and returns when its replies have been handled. It waits for
  // main_get_option, so it suits ticks that get that far. A test whose tick breaks off earlier
  // steps the ticker itself.
  void runTick() {
    ASSERT_TRUE(ticker_.tick);
    // The log keeps growing over the test, so its length is noted first and just the entries after
    // it are searched. Without this an option read from an earlier tick would end the wait at
    // once.
    const qsizetype before = callLog().size();
    ticker_.tick();
    // A tick ends with its last step, the input-monitoring re-check or the stop-service read.
    processUntil([&] {
      for (const QString& c : callNames(callLog(before)))
        if (c == QLatin1String("main_get_option")) return true;
      return false;
    });
    // Seeing the call in the log means it was made, not that its answer has arrived. Draining both
    // lets the model take in the answer before the test looks at it.
    drainReplies();
    drainEvents();
  }
  // Returns null when no flag is registered under the tag, which is what the tests expect before
  // start() and after end().
  utils::ObservableFlag* registeredStopService() {
    return instance_->states().find<utils::ObservableFlag>(kStopServiceTag);
  }

  // Declared before the model and the page, which point to it and to the ticker. Members are
  // destroyed in reverse order, so both outlast their users even if TearDown has not released
  // them.
  StateGlobal state_;
  ManualTicker ticker_;
  std::unique_ptr<HomePageModel> model_;
  std::unique_ptr<DesktopHomePage> page_;
  int rebuilds_ = 0;
};

TEST_F(HomeOverCore, StartRegistersStopServiceAndEndRemovesItAndStopsTheRefresh) {
  HomePageModel& model = makeModel();
  // Building the model registers nothing; the flag appears with start().
  EXPECT_EQ(registeredStopService(), nullptr);
  model.start();
  EXPECT_EQ(ticker_.period, std::chrono::milliseconds(1000));
  ASSERT_NE(registeredStopService(), nullptr);
  // The registry holds the model's own flag and not a copy, so readers elsewhere see each change.
  // It also means the entry must be removed before the model is destroyed.
  EXPECT_EQ(registeredStopService(), &model.serviceStopped());

  await(core().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
  runTick();
  EXPECT_TRUE(registeredStopService()->value()) << "the registered flag mirrors the option";
  EXPECT_EQ(rebuilds_, 1);

  // Kept so that it can be called after end(), like a timeout that was already on its way when the
  // timer was destroyed. The model has to ignore it by itself, since deleting the timer cannot
  // call it back.
  const auto tick = ticker_.tick;
  model.end();
  EXPECT_EQ(registeredStopService(), nullptr);
  EXPECT_TRUE(ticker_.timer.isNull()) << "the refresh timer is gone";
  EXPECT_TRUE(model.serviceStopped().value()) << "the page still reads its last value";
  const qsizetype before = callLog().size();
  tick();  // a tick that was already due
  drainReplies();
  drainEvents();
  EXPECT_TRUE(callLog(before).isEmpty()) << "nothing runs after the end";
}

// Models a page that is replaced while the old one still exists. Both register under the same tag,
// so end() must check that the entry is its own flag. Removing by tag alone would take the newer
// page's flag out of the registry.
TEST_F(HomeOverCore, AnEndedPageLeavesANewerRegistrationInPlace) {
  HomePageModel& old = makeModel();
  old.start();
  // Moves the first model out of the fixture before makeModel() fills the slot again, which would
  // destroy it. The object itself stays where it is.
  auto older = std::move(model_);
  HomePageModel& fresh = makeModel();
  fresh.start();
  older->end();
  EXPECT_EQ(registeredStopService(), &fresh.serviceStopped());
}

TEST_F(HomeOverCore, TickStepsInOrderAndRebuildOnlyOnChange) {
  ASSERT_TRUE(script(R"({"main_get_error": {"answer": "disk full"}})"));
  HomePageModel& model = makeModel();
  model.start();
  // Taken after start(), so what the start itself asks does not count as part of the tick.
  const qsizetype before = callLog().size();
  runTick();
  QStringList calls = callNames(callLog(before));
  calls.removeAll(QStringLiteral("main_get_connect_status"));  // the server model's own poll
  ASSERT_GE(calls.size(), 3);
  // The tick works through identity, error text and options in this order. The position matters
  // because a failing step cuts off the ones behind it.
  EXPECT_EQ(calls.mid(0, 3), (QStringList{"main_get_my_id", "main_get_error", "main_get_option"}));
  EXPECT_EQ(model.lastError(), QStringLiteral("disk full"));
  // The error text went from empty to "disk full", which is one change and so one rebuild. The
  // next tick gets the same text and leaves the count at 1, and the cleared text below raises it
  // to 2.
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(model.helpArea().card.text, QStringLiteral("disk full"));

  runTick();
  EXPECT_EQ(rebuilds_, 1) << "the same answer rebuilds nothing";

  ASSERT_TRUE(script(R"({"main_get_error": {"answer": ""}})"));
  runTick();
  EXPECT_EQ(rebuilds_, 2);
  EXPECT_NE(model.helpArea().card.text, QStringLiteral("disk full")) << "an empty text removes the error card";
}

TEST_F(HomeOverCore, AFailingCallEndsOnlyItsTick) {
  ASSERT_TRUE(script(R"({"main_get_error": {"error": {"code": "E1", "message": "broken"}}})"));
  HomePageModel& model = makeModel();
  model.start();
  // Gives the last step something to find. If the tick went on after the failure it would read "Y"
  // and set the flag, so a flag that is still false shows that it stopped.
  await(core().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
  qsizetype before = callLog().size();
  // Stepped directly, because runTick() waits for the option read that this tick must never reach.
  ticker_.tick();
  processUntil([&] { return callNames(callLog(before)).contains(QStringLiteral("main_get_error")); });
  drainReplies();
  drainEvents();
  EXPECT_FALSE(callNames(callLog(before)).contains(QStringLiteral("main_get_option")))
      << "the steps after the failing call did not run";
  EXPECT_FALSE(model.serviceStopped().value());

  ASSERT_TRUE(script("{}"));
  runTick();
  EXPECT_TRUE(model.serviceStopped().value()) << "the next tick runs normally";
}

TEST_F(HomeOverCore, APermissionCardGoesOneTickAfterTheGrant) {
  HomePageModel& model = makeModel();
  model.start();
  EXPECT_EQ(model.helpArea().card.text, QStringLiteral("config_screen")) << "probes answer false";
  const qsizetype before = callLog().size();
  // Pressing the card asks the core with the prompt switched on and marks the permission for
  // checking again. The ticks then repeat the question until the answer is yes.
  model.onPermissionPressed(Permission::screenRecording);
  const QList<QJsonObject> asked = callLog(before);
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].value("call").toString(), QStringLiteral("main_is_can_screen_recording"));
  EXPECT_EQ(asked[0].value("args").toObject().value("prompt").toBool(), true);
  EXPECT_TRUE(model.recheckPending(Permission::screenRecording));

  // The answer is still no, so the mark stays, the card stays and nothing is rebuilt.
  runTick();
  EXPECT_TRUE(model.recheckPending(Permission::screenRecording)) << "not granted yet";
  EXPECT_EQ(rebuilds_, 0);

  // Just this one probe changes to yes. The tick clears the mark and asks for one rebuild, and the
  // choice moves on to accessibility, whose probe still answers no.
  ASSERT_TRUE(script(R"({"main_is_can_screen_recording": {"answer": true}})"));
  runTick();
  EXPECT_FALSE(model.recheckPending(Permission::screenRecording));
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(model.helpArea().card.text, QStringLiteral("config_acc")) << "the next card in the order";
}

TEST_F(HomeOverCore, CardInputsFollowTheCoreAndTheUpdateAddress) {
  // All three permissions are granted, which leaves the background service as the one card due.
  // The version comes from the core here, while the address that makes the update card show is set
  // separately in state_.
  ASSERT_TRUE(script(R"({"home": {"installed": true, "update": {"version": "1.4.2", "url": "https://dl.example/k.dmg"}},
             "main_is_can_screen_recording": {"answer": true}, "main_is_process_trusted": {"answer": true},
             "main_is_can_input_monitoring": {"answer": true}})"));
  HomePageModel& model = makeModel();
  model.start();
  EXPECT_EQ(model.helpArea().card.text, kInstallDaemonTip) << "installed without its background service";
  // The address is read when the area is asked for, so the update card takes over here without a
  // tick in between.
  state_.setUpdateUrl(QStringLiteral("https://dl.example/k.dmg"));
  HelpArea area = model.helpArea();
  EXPECT_EQ(area.card.button, QStringLiteral("Update"));
  EXPECT_EQ(area.card.textSuffix, QStringLiteral(" (1.4.2)."));
  model.closeUpdateCard();
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(model.helpArea().card.text, kInstallDaemonTip) << "a closed update card lets the next one show at once";

  // The update card remains closed and the address remains set, so stopping the service removes
  // the last card that was due and leaves the area empty.
  await(core().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
  runTick();
  EXPECT_EQ(model.helpArea().kind, HelpAreaKind::nothing) << "a stopped service hides the background-service card";
}

// ---------------------------------------------------------------------------------------------
// The permanent-password dialog's model.

QString identity(const QString& t) { return t; }

// The opened model as a shared pointer, so the test's await can copy its outcome.
QCoro::Task<std::shared_ptr<SetPasswordDialogModel>> openShared(PlatformFFI& ffi, std::function<void()> callback) {
  // The callback is taken by value and moved on, so it lives with the coroutine however long the
  // opening read takes. The ffi is held by reference and must outlast the task.
  auto open = SetPasswordDialogModel::open(ffi, identity, std::move(callback));
  co_return std::shared_ptr<SetPasswordDialogModel>(co_await std::move(open));
}

class PasswordDialogOverCore : public HomeOverCore {
 protected:
  std::shared_ptr<SetPasswordDialogModel> open(std::function<void()> callback = {}) {
    auto opened = await(openShared(instance_->ffi(), std::move(callback)));
    EXPECT_TRUE(opened.value.has_value());
    // Null after a failed opening, so a caller has to check before using the model. The
    // expectation above records the failure but does not end the test.
    return opened.value ? *opened.value : nullptr;
  }
  QString ruleName(int index) {
    // Takes the names from the rule list, so the expected messages follow a renamed rule. The
    // index must lie within that list, and the order of the list is the order in which the message
    // names missing rules.
    return custom_password::permanentPasswordRules(identity)[static_cast<size_t>(index)]->name();
  }
};

TEST_F(PasswordDialogOverCore, SubmitEdgeCases) {
  struct Row {
    const char* what;
    QString password, confirmation;
    // Whether OK is enabled is a separate question from whether submitting succeeds: a password
    // that breaks the rules still lets the user press OK and see why it is refused.
    bool canSubmit;
    bool stored;
    QString passwordError, confirmationError;
  };
  const QString mismatch = QStringLiteral("Prompt: The confirmation is not identical.");
  // Surrounding blanks are cut before any check, so "  Abcdefg1  " equals its confirmation. "abc1"
  // has a lower-case letter and a digit, which leaves rules 1 and 3 to be named. An empty password
  // with the confirmation "x" keeps OK on, skips the rules and fails on the comparison.
  const Row rows[] = {
      {"blanks around the password are not part of it", "  Abcdefg1  ", "Abcdefg1", true, true, {}, {}},
      {"blanks only in both fields: OK stays off", "   ", " ", false, false, {}, {}},
      {"empty password with a confirmation skips the rules", "", "x", true, false, {}, mismatch},
      {"only upper case and length missing, in that order", "abc1", "abc1", true, false,
       "Prompt: " + ruleName(1) + ", " + ruleName(3), {}},
      {"every rule missing", "!!!", "!!!", true, false,
       "Prompt: " + ruleName(0) + ", " + ruleName(1) + ", " + ruleName(2) + ", " + ruleName(3), {}},
      {"confirmation differs", "Abcdefg1", "Abcdefg2", true, false, {}, mismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The first row stores a password, so each row clears it before opening its dialog; otherwise
    // the later ones would open in another state.
    await(core().mainSetPermanentPasswordWithResult(QString()));
    int called = 0;
    auto model = open([&] { ++called; });
    ASSERT_NE(model, nullptr);
    model->setPasswordText(row.password);
    model->setConfirmationText(row.confirmation);
    EXPECT_EQ(model->canSubmit(), row.canSubmit);
    const qsizetype before = callLog().size();
    // Submitted even where OK is off. The row with blanks in both fields shows that submit()
    // refuses by itself and does not rely on the disabled button.
    const auto done = await(model->submit());
    ASSERT_TRUE(done.value.has_value());
    EXPECT_EQ(*done.value, row.stored);
    EXPECT_EQ(model->passwordError(), row.passwordError);
    EXPECT_EQ(model->confirmationError(), row.confirmationError);
    EXPECT_EQ(called, row.stored ? 1 : 0);
    const QStringList calls = callNames(callLog(before));
    // The checks run before the core is asked, so a refused row must leave no such call in the
    // log.
    EXPECT_EQ(calls.contains(QStringLiteral("main_set_permanent_password_with_result")), row.stored);
    if (row.stored) {
      EXPECT_EQ(await(core().mainGetCommon(QStringLiteral("local-permanent-password-set"))).value,
                QStringLiteral("true"));
      // The stored row sends exactly this password as an argument, so its text would turn up in
      // one of these entries if arguments were logged as they are.
      for (const QJsonObject& line : callLog(before))
        EXPECT_FALSE(QJsonDocument(line).toJson().contains("Abcdefg1")) << "the password never reaches the log";
    }
  }
}

TEST_F(PasswordDialogOverCore, TypingClearsItsFieldsErrorAndTheTrimmedTextDrivesTheChips) {
  auto model = open();
  ASSERT_NE(model, nullptr);
  model->setPasswordText(QStringLiteral("abc1"));
  model->setConfirmationText(QStringLiteral("zz"));
  // "abc1" breaks rules and so puts an error under the password field, which the following edits
  // then act on.
  await(model->submit());
  EXPECT_FALSE(model->passwordError().isEmpty());
  model->setConfirmationText(QStringLiteral("zzz"));
  EXPECT_FALSE(model->passwordError().isEmpty()) << "the other field's error stays";
  // Typing removes the error at once without running the rules again; they are next applied on
  // submit. The trimmed value drops the blanks on both sides, so " Abc " becomes "Abc".
  model->setPasswordText(QStringLiteral(" Abc "));
  EXPECT_TRUE(model->passwordError().isEmpty());
  EXPECT_EQ(model->trimmedPassword().value(), QStringLiteral("Abc"));
}

TEST_F(PasswordDialogOverCore, RefusedPasswordShowsFailedAndKeepsTheText) {
  // The password used here meets the rules and matches its confirmation, so the refusal can come
  // from the core alone.
  ASSERT_TRUE(script(R"({"main_set_permanent_password_with_result": {"answer": false}})"));
  int called = 0;
  auto model = open([&] { ++called; });
  ASSERT_NE(model, nullptr);
  model->setPasswordText(QStringLiteral("Abcdefg1"));
  model->setConfirmationText(QStringLiteral("Abcdefg1"));
  EXPECT_EQ(await(model->submit()).value, false);
  EXPECT_EQ(model->passwordError(), QStringLiteral("Prompt: Failed"));
  EXPECT_EQ(model->passwordText(), QStringLiteral("Abcdefg1"));
  EXPECT_EQ(called, 0);

  // An error reply takes the same path as a plain no: the result is false, the message is the same
  // and the callback stays silent. The second submit needs no retyping, because the text was kept.
  ASSERT_TRUE(script(R"({"main_set_permanent_password_with_result": {"error": {"code": "E", "message": "gone"}}})"));
  EXPECT_EQ(await(model->submit()).value, false) << "a failed call is no success";
  EXPECT_EQ(model->passwordError(), QStringLiteral("Prompt: Failed"));
  EXPECT_EQ(called, 0);
}

TEST_F(PasswordDialogOverCore, RemoveOnlyForALocalPasswordAndNeverCallsBack) {
  auto model = open();
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->locallySet());
  EXPECT_FALSE(model->presetInUse());
  EXPECT_TRUE(model->tip().isEmpty());
  EXPECT_EQ(model->maxLength(), core().mainMaxEncryptLen());

  ASSERT_TRUE(script(R"({"home": {"preset_password": true}})"));
  // The dialog's state comes from what it reads while opening, so the test opens a new model after
  // each change in the core.
  model = open();
  EXPECT_FALSE(model->locallySet());
  EXPECT_TRUE(model->presetInUse());
  EXPECT_EQ(model->tip(), QStringLiteral("preset-password-in-use-tip"));

  // The script still reports a preset password. The one set locally takes precedence, which
  // switches both the flags and the tip.
  await(core().mainSetPermanentPasswordWithResult(QStringLiteral("Abcdefg1")));
  int called = 0;
  model = open([&] { ++called; });
  EXPECT_TRUE(model->locallySet());
  EXPECT_FALSE(model->presetInUse());
  EXPECT_EQ(model->tip(), QStringLiteral("password-hidden-tip"));
  EXPECT_EQ(await(model->remove()).value, true);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(await(core().mainGetCommon(QStringLiteral("local-permanent-password-set"))).value, QStringLiteral("false"));
}

TEST_F(PasswordDialogOverCore, AFailedOpeningReadOpensNothing) {
  ASSERT_TRUE(script(R"({"main_get_common": {"error": {"code": "E", "message": "no"}}})"));
  // Uses the task directly, since the fixture's open() treats a missing model as a failure and
  // here it is the expected result.
  auto opened = await(openShared(instance_->ffi(), {}));
  EXPECT_FALSE(opened.value.has_value());
  EXPECT_TRUE(opened.error);
}

// ---------------------------------------------------------------------------------------------
// The page and the dialog as widgets (offscreen).

// A double click delivered to the field alone: no pointer enters the page, so the remote-input
// check (which waits on the core) does not start.
void doubleClick(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent event(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Delivers the event straight to the widget and returns when it is handled, so the test can look
  // at the clipboard on its next line. The event stays owned by this function.
  QCoreApplication::sendEvent(w, &event);
}

class HomePageView : public HomeOverCore {
 protected:
  // The fixture's fields are written over whatever the caller passed for them. A test can choose
  // the others, such as assets, openUrl and handleUpdate.
  DesktopHomePage& makePage(HomePageEnv env = {}) {
    env.instance = instance_.get();
    env.state = &state_;
    env.server = &instance_->globalBundle()->serverModel();
    env.dialogs = &instance_->globalBundle()->dialogManager();
    env.ticker = ticker_.make();
    env.clock = &clock_;
    // The page compares with this stored size and updates it, so a test can read the last
    // measurement from here.
    env.incomingOnlyHomeSize = &homeSize_;
    env.toast = [this](const QString& t) { toasts_ << t; };
    env.setWindowSize = [this](const QSize& s) { windowSizes_ << s; };
    // The new page is complete before the assignment destroys the previous one, so two pages exist
    // for a moment when a test calls this twice.
    page_ = std::make_unique<DesktopHomePage>(std::move(env));
    page_->resize(800, 600);
    // Keep the pointer off the page: entering it starts the remote-input check, which waits on
    // the core past the test's end.
    QCursor::setPos(QPoint(5000, 5000));
    // Nor activate the application: coming to the front re-runs that check too.
    page_->setAttribute(Qt::WA_ShowWithoutActivating);
    page_->show();
    // The help area is empty on the first frame and filled from the event loop, so this makes the
    // returned page show its card already.
    drainEvents();
    return *page_;
  }
  utils::testing::StepClock clock_;  // the remote-input check waits on no real time
  QSize homeSize_ = kInitialIncomingOnlyHomeSize;
  QStringList toasts_;
  QList<QSize> windowSizes_;
};

TEST_F(HomePageView, ApprovalByClickShowsADashWithoutRefreshAndCopiesNothing) {
  await(core().mainSetOption(QStringLiteral("approve-mode"), QStringLiteral("click")));
  ServerModel& server = instance_->globalBundle()->serverModel();
  // The model has to take in the new mode before the page is built, so that the first text the
  // field gets is already the dash.
  await(server.updatePasswordModel());
  DesktopHomePage& page = makePage();
  auto* field = page.findChild<QLineEdit*>(QStringLiteral("homePasswordField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("-"));
  auto* refresh = page.findChild<QWidget*>(QStringLiteral("homePasswordRefresh"));
  ASSERT_NE(refresh, nullptr);
  EXPECT_FALSE(refresh->isVisible());
  // A known text in the clipboard makes "nothing was copied" visible: a copied dash would replace
  // it.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  doubleClick(field);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_TRUE(toasts_.isEmpty());

  await(core().mainSetOption(QStringLiteral("approve-mode"), QString()));
  await(server.updatePasswordModel());
  drainEvents();
  EXPECT_NE(field->text(), QStringLiteral("-"));
  EXPECT_TRUE(refresh->isVisible()) << "the board follows the model";
  doubleClick(field);
  EXPECT_EQ(QApplication::clipboard()->text(), field->text());
  EXPECT_EQ(toasts_, QStringList{"Copied"});
}

TEST_F(HomePageView, IdDoubleClickCopiesTheShownIdAndTheCardShowsFromTheSecondFrame) {
  ServerModel& server = instance_->globalBundle()->serverModel();
  await(server.fetchID());
  HomePageEnv env;
  page_ = nullptr;
  env.instance = instance_.get();
  env.state = &state_;
  env.server = &server;
  env.ticker = ticker_.make();
  env.clock = &clock_;
  // Built here and not through makePage(), which runs the event loop before it returns. The empty
  // first frame could no longer be seen then.
  page_ = std::make_unique<DesktopHomePage>(std::move(env));
  EXPECT_EQ(page_->shownHelpArea().kind, HelpAreaKind::nothing) << "empty on the first frame";
  drainEvents();
  EXPECT_EQ(page_->shownHelpArea().card.text, QStringLiteral("config_screen"));
  auto* id = page_->findChild<QLineEdit*>(QStringLiteral("homeIdField"));
  ASSERT_NE(id, nullptr);
  // The shown identity is grouped in threes.
  EXPECT_EQ(id->text(), QStringLiteral("100 200 300"));
  EXPECT_NE(instance_->states().find<utils::ObservableFlag>(kStopServiceTag), nullptr);
  page_.reset();
  EXPECT_EQ(instance_->states().find<utils::ObservableFlag>(kStopServiceTag), nullptr)
      << "the registration goes with the page";
}

TEST_F(HomePageView, IncomingOnlyHasNoRightPaneQuitAndTheMeasuredWindowSize) {
  // With every permission granted and nothing else due, no card competes with Quit, which an
  // incoming-only build shows in an otherwise empty area.
  ASSERT_TRUE(script(R"({"custom_client": {"switches": {"is_incoming_only": true}},
             "main_is_can_screen_recording": {"answer": true}, "main_is_process_trusted": {"answer": true},
             "main_is_can_input_monitoring": {"answer": true}})"));
  DesktopHomePage& page = makePage();
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("homeRightPane")), nullptr);
  auto* pane = page.findChild<QScrollArea*>(QStringLiteral("homeLeftPane"));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->width(), 280);
  // Nothing in the pane (the status line at its foot among them) asks for more room than it has:
  // the rest would be cut off at the window's right edge.
  ASSERT_NE(pane->widget(), nullptr);
  EXPECT_LE(pane->widget()->minimumSizeHint().width(), pane->viewport()->width());
  EXPECT_EQ(page.shownHelpArea().kind, HelpAreaKind::quit);
  EXPECT_NE(page.findChild<QPushButton*>(QStringLiteral("homeQuit")), nullptr);
  ASSERT_FALSE(windowSizes_.isEmpty()) << "measured after the first frame";
  page.updateWindowSize();  // what the re-measure after the card's rebuild does
  const QSize measured = homeSize_;
  // The last requested window size is compared with the stored measurement, and no fixed height is
  // expected, since that depends on the fonts. The relation holds whether or not the call above
  // found a change.
  EXPECT_EQ(windowSizes_.last(), QSize(measured.width() + 2, measured.height() + 38));
  EXPECT_EQ(measured.width(), 280);
  windowSizes_.clear();
  page.updateWindowSize();
  EXPECT_TRUE(windowSizes_.isEmpty()) << "an unchanged size is not set again";
}

// The left pane shows the build's logo for the theme's brightness and follows a theme switch; a
// build without a logo shows none.
TEST_F(HomePageView, TheLogoFollowsTheThemesBrightness) {
  // Makes a PNG of one solid colour in memory, so that a single pixel tells which of the two logos
  // is on show.
  const auto png = [](QColor colour) {
    QImage image(120, 30, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  };
  const QByteArray red = png(Qt::red), blue = png(Qt::blue);
  HomePageEnv env;
  // Refers to the two local images without copying them. The page that holds this function is
  // replaced by the second makePage() below, while the images are still in scope.
  env.assets = [&](const QString& name) -> std::optional<QByteArray> {
    if (name == QLatin1String("assets/logo_light.png")) return red;
    if (name == QLatin1String("assets/logo_dark.png")) return blue;
    return std::nullopt;
  };
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::light)).done);
  DesktopHomePage& page = makePage(std::move(env));
  instance_->theme().attach(&page);
  auto* logo = page.findChild<QLabel*>(QStringLiteral("homeLogo"));
  ASSERT_NE(logo, nullptr);
  // Reads the pixmap again at each call, because a theme switch puts a new one into the label.
  const auto shownColour = [&] { return logo->pixmap().toImage().pixelColor(2, 2); };
  EXPECT_TRUE(logo->isVisible());
  EXPECT_EQ(shownColour(), QColor(Qt::red));
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::dark)).done);
  // The switch reaches the label through the event loop, so the colour is waited for and not read
  // straight away.
  EXPECT_TRUE(processUntil([&] { return shownColour() == QColor(Qt::blue); }));
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::light)).done);
  EXPECT_TRUE(processUntil([&] { return shownColour() == QColor(Qt::red); }));

  HomePageEnv bare;
  // Finds no asset under any name, as in a build without a logo. The label is still created but
  // stays hidden.
  bare.assets = [](const QString&) -> std::optional<QByteArray> { return std::nullopt; };
  DesktopHomePage& none = makePage(std::move(bare));
  auto* noLogo = none.findChild<QLabel*>(QStringLiteral("homeLogo"));
  ASSERT_NE(noLogo, nullptr);
  EXPECT_FALSE(noLogo->isVisible());
  // The theme belongs to the instance and its choice is stored as an option, so both are put back
  // for the tests that follow.
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

TEST_F(HomePageView, OrdinaryPaneIs200WideWithADividerAndTheRightPane) {
  DesktopHomePage& page = makePage();
  auto* pane = page.findChild<QScrollArea*>(QStringLiteral("homeLeftPane"));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->width(), 200);
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("homeRightPane")), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("homeDivider"))->width(), 1);
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("homePasswordEdit")), nullptr);
  page.updateWindowSize();
  EXPECT_TRUE(windowSizes_.isEmpty()) << "only an incoming-only build sizes the window";
}

TEST_F(HomePageView, CardButtonsAskTheCoreOpenTheirPagesAndTheCloseButtonLetsTheNextCardShow) {
  ASSERT_TRUE(script(R"({"home": {"installed": true, "update": {"version": "1.4.2", "url": "https://dl.example/k.dmg"}}})"));
  QList<QUrl> opened;
  QStringList updates;
  HomePageEnv env;
  env.openUrl = [&](const QUrl& url) { opened << url; };
  env.handleUpdate = [&](const QString& url) { updates << url; };
  DesktopHomePage& page = makePage(std::move(env));
  // Looked up at each use, because a change of card replaces the button; a pointer kept from the
  // first card would dangle after the update card has come.
  auto button = [&page] { return page.findChild<desktop::FixedWidthButton*>(QStringLiteral("homeHelpCardButton")); };
  ASSERT_NE(button(), nullptr);
  // The core already knows a newer version, but no update address has been set, so the first
  // missing permission still decides.
  EXPECT_EQ(page.shownHelpArea().card.text, QStringLiteral("config_screen"));

  // Help: the core's address of the permissions page, not its key.
  auto* help = page.findChild<QPushButton*>(QStringLiteral("homeHelpCardLink"));
  ASSERT_NE(help, nullptr);
  QTest::mouseClick(help, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].scheme(), QStringLiteral("https")) << opened[0].toString().toStdString();
  EXPECT_FALSE(opened[0].host().isEmpty()) << opened[0].toString().toStdString();
  opened.clear();

  // Configure: asks with the prompt and opens the screen-capture pane.
  qsizetype before = callLog().size();
  QTest::mouseClick(button(), Qt::LeftButton);
  EXPECT_EQ(opened, QList<QUrl>{QUrl(kScreenCapturePane)});
  bool asked = false;
  // Other calls may stand in the log as well, so the entries are searched for a screen-recording
  // check that was made with the prompt.
  for (const QJsonObject& line : callLog(before)) {
    if (line.value("call").toString() == QLatin1String("main_is_can_screen_recording"))
      asked = asked || line.value("args").toObject().value("prompt").toBool();
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(page.model().recheckPending(Permission::screenRecording));

  // A newer version: "Update" hands the address to the update download.
  state_.setUpdateUrl(QStringLiteral("https://dl.example/k.dmg"));
  drainEvents();
  // Objects given to deleteLater() are not destroyed by simply processing events outside a running
  // loop. Sending these events by hand makes sure the lookups below cannot find parts of the old
  // card.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old card goes
  ASSERT_EQ(page.shownHelpArea().card.button, QStringLiteral("Update"));
  auto* text = page.findChild<QLabel*>(QStringLiteral("homeHelpCardText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("A new version of Kestrine is available (1.4.2)."));
  QTest::mouseClick(button(), Qt::LeftButton);
  EXPECT_EQ(updates, QStringList{"https://dl.example/k.dmg"});

  // Closed, the card makes way for the next one at once.
  auto* close = page.findChild<QToolButton*>(QStringLiteral("homeHelpCardClose"));
  ASSERT_NE(close, nullptr);
  close->click();
  drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The update address is still set, so it is the closing that brings the permission card back.
  // That card cannot be closed, hence no close button.
  EXPECT_EQ(page.shownHelpArea().card.text, QStringLiteral("config_screen"));
  EXPECT_EQ(page.findChild<QToolButton*>(QStringLiteral("homeHelpCardClose")), nullptr);
}

// Without an update action of its own the page runs the real update on its window's dialogs: the
// core is asked to verify the card's address while the verifying dialog shows.
TEST_F(HomePageView, UpdateButtonStartsTheVerifiedUpdateByDefault) {
  ASSERT_TRUE(script(R"({"home": {"installed": true, "update": {"version": "1.4.2", "url": "https://dl.example/k.dmg"}}})"));
  QWidget window;
  window.resize(800, 600);
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.show();
  OverlayDialogManager& dialogs = instance_->globalBundle()->dialogManager();
  // The dialogs are laid over this local window, so it must be released again before the function
  // ends.
  dialogs.setOverlayState(&window);
  DesktopHomePage& page = makePage();
  state_.setUpdateUrl(QStringLiteral("https://dl.example/k.dmg"));
  drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(page.shownHelpArea().card.button, QStringLiteral("Update"));
  const qsizetype before = callLog().size();
  // Compared as a count, because the verifying dialog may already be gone again by the time a
  // lookup by name could run.
  const quint64 shown = dialogs.shownCount();
  QTest::mouseClick(page.findChild<desktop::FixedWidthButton*>(QStringLiteral("homeHelpCardButton")), Qt::LeftButton);
  EXPECT_GT(dialogs.shownCount(), shown) << "the verifying dialog";
  const auto asked = [&] {
    for (const QJsonObject& line : callLog(before)) {
      // The core receives the request as a key with the address appended to it, so the comparison
      // also proves that the address of the card was passed on unchanged.
      if (line.value("call").toString() == QLatin1String("main_get_common") &&
          line.value("args").toObject().value("key").toString() ==
              QLatin1String("verified-download-url-https://dl.example/k.dmg"))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(processUntil(asked));
  // Whatever the stand-in answers ends the verifying dialog.
  EXPECT_TRUE(processUntil([&] { return !dialogs.existing(QStringLiteral("verifying-update")); }));
  // The answer may have opened a further dialog. Everything is dismissed and the remaining replies
  // are handled while the window still exists, and then the manager lets go of it.
  dialogs.dismissAll();
  drainReplies();
  drainEvents();
  dialogs.setOverlayState(nullptr);
}

TEST_F(HomePageView, DialogOffersRemoveOnlyWhenSetLocallyAndCallsBackOnceOnSave) {
  QWidget window;
  window.resize(800, 600);
  QCursor::setPos(QPoint(5000, 5000));
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.show();
  OverlayDialogManager& dialogs = instance_->globalBundle()->dialogManager();
  dialogs.setOverlayState(&window);
  int called = 0;
  // The task reads the password state first and shows the dialog afterwards, so the dialog can be
  // looked up as soon as this returns.
  await(setPasswordDialog(dialogs, instance_->ffi(), [&] { ++called; }));
  ASSERT_TRUE(dialogs.existing(kSetPasswordDialogTag)) << "shown when the opening task ends";
  QWidget* dialog = dialogs.dialog(kSetPasswordDialogTag)->entry;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("setPasswordRemove")), nullptr);
  auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("setPasswordOk"));
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());
  auto* password = dialog->findChild<dialog::PasswordWidget*>(QStringLiteral("setPasswordField"));
  auto* confirm = dialog->findChild<dialog::PasswordWidget*>(QStringLiteral("setPasswordConfirmation"));
  ASSERT_TRUE(password && confirm);
  QTest::keyClicks(password->field()->input(), QStringLiteral("Abcdefg1"));
  QTest::keyClicks(confirm->field()->input(), QStringLiteral("Abcdefg1"));
  EXPECT_TRUE(ok->isEnabled());
  ok->click();
  // Saving goes through the core, so the click returns before the result is known. The dialog
  // closes once the password is stored, and that is what is waited for.
  processUntil([&] { return !dialogs.existing(kSetPasswordDialogTag); });
  EXPECT_FALSE(dialogs.existing(kSetPasswordDialogTag));
  EXPECT_EQ(called, 1);

  await(setPasswordDialog(dialogs, instance_->ffi()));
  ASSERT_TRUE(dialogs.existing(kSetPasswordDialogTag));
  dialog = dialogs.dialog(kSetPasswordDialogTag)->entry;
  // The first half of the test stored a password, so this second dialog opens with the Remove
  // button that the first one lacked.
  auto* remove = dialog->findChild<QPushButton*>(QStringLiteral("setPasswordRemove"));
  ASSERT_NE(remove, nullptr) << "set locally now";
  remove->click();
  processUntil([&] { return !dialogs.existing(kSetPasswordDialogTag); });
  EXPECT_EQ(called, 1) << "Remove never calls back";
  dialogs.setOverlayState(nullptr);
}

}  // namespace
}  // namespace kestrine::ui::home::testing

namespace kestrine::ui::home::testing {
namespace {

// Under Xvfb (QT_QPA_PLATFORM=xcb): the dialog after OK with a weak password, its failing rules
// red and the error under the field, saved to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(HomePageView, SetPasswordDialogPicture) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "pictures need a screen";
  QWidget window;
  window.resize(720, 560);
  QCursor::setPos(QPoint(5000, 5000));
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.show();
  OverlayDialogManager& dialogs = instance_->globalBundle()->dialogManager();
  dialogs.setOverlayState(&window);
  await(setPasswordDialog(dialogs, instance_->ffi()));
  ASSERT_TRUE(dialogs.existing(kSetPasswordDialogTag));
  QWidget* dialog = dialogs.dialog(kSetPasswordDialogTag)->entry;
  auto* password = dialog->findChild<dialog::PasswordWidget*>(QStringLiteral("setPasswordField"));
  auto* confirm = dialog->findChild<dialog::PasswordWidget*>(QStringLiteral("setPasswordConfirmation"));
  ASSERT_TRUE(password && confirm);
  // Both fields get the same text, so the refusal comes from the rules and not from the
  // comparison. The word has no upper-case letter, which leaves a failing rule to show in the
  // picture.
  QTest::keyClicks(password->field()->input(), QStringLiteral("kestrel"));
  QTest::keyClicks(confirm->field()->input(), QStringLiteral("kestrel"));
  dialog->findChild<QPushButton*>(QStringLiteral("setPasswordOk"))->click();
  drainEvents();
  // Gives painting and animations a fixed time while events keep running. There is no state to
  // wait for here, so the limit itself ends the wait.
  const QDeadlineTimer drawn(400);
  processUntil([&drawn] { return drawn.hasExpired(); });
  drainEvents();
  const QImage shot = window.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  // Creates the folder with its parents if needed, since saving an image does not do so and would
  // fail.
  QDir().mkpath(dir);
  const QString name = dir + QStringLiteral("/set_password_dialog_failing_rules_xvfb.png");
  EXPECT_TRUE(shot.save(name)) << name.toStdString();
  // Takes the dialog away while its window still exists; the local window is destroyed at the end
  // of this function.
  dialogs.dismissAll();
  dialogs.setOverlayState(nullptr);
  drainEvents();
}

}  // namespace
}  // namespace kestrine::ui::home::testing
