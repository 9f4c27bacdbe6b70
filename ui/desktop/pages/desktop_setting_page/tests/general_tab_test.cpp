// The General tab: which rows a build shows, the relay fallback delay field, the language list,
// and the tab over the stand-in core (service button, login-gated note, monitor rows, failed
// answers, texture rendering, recording folder, wallpaper test, shortcuts), and its options after
// the program starts again over the same stand-in state.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "models/model/store_refusal.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "common/widgets/audio_input/audio_input.h"
#include "common/widgets/dialog/combo_box.h"
#include "desktop/pages/desktop_setting_page/general_tab.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/user_model.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;
using R = GeneralRow;

// ---- rules --------------------------------------------------------------------------------

TEST(GeneralRules, RowsFollowTheBuildSwitches) {
  // The rows expected under each set of switches tried below. They appear in no case's list of
  // absent rows, and the second loop checks them by name, so a case that wrongly lists one of them
  // still fails.
  const QList<R> always = {R::themeCard,       R::languageCard,      R::hwcodecCard,       R::recordingCard,
                           R::recordDirectory, R::waylandCard,       R::otherCard,         R::monitorMainToolbar,
                           R::monitorMinToolbar};
  // The rows about controlling another device: sessions, toolbars, ways of connecting, and
  // shortcuts. An incoming-only build is expected to drop all of them together.
  const QList<R> incomingOnlyGone = {R::recordOutgoing, R::confirmClosingTabs, R::multiEdgeToolbarDock,
                                     R::openInNewTab,   R::portForwardMux,     R::textureRender,
                                     R::tcpPunch,       R::udpPunch,           R::ipv6Punch,
                                     R::webrtc,         R::syncClipboard,      R::keepAwake,
                                     R::shortcutsCard};
  // The counterpart for a build that only connects outwards: the rows about serving this device
  // go, and recordOutgoing stays because it is not listed here.
  const QList<R> outgoingOnlyGone = {R::serviceCard, R::audioInputCard, R::recordIncoming, R::adaptiveBitrate,
                                     R::removeWallpaper};
  struct Case {
    const char* what;
    GeneralBuild build;
    bool stopped;
    QList<R> absent;
  };
  // Each case sets only the switches it names, and the designated initializers leave the others at
  // their defaults. The service card depends on the running state as well: with hideStopService it
  // is absent while the service runs and present once it has stopped, unless outgoingOnly removes
  // it anyway.
  const Case cases[] = {
      {"normal build", {}, false, {}},
      {"outgoing-only", {.outgoingOnly = true}, false, outgoingOnlyGone},
      {"incoming-only", {.incomingOnly = true}, false, incomingOnlyGone},
      {"custom client", {.customClient = true}, false, {R::checkUpdate, R::autoUpdate}},
      {"account disabled", {.disableAccount = true}, false, {R::noteAtConnEnd}},
      {"hide-stop-service while running", {.hideStopService = true}, false, {R::serviceCard}},
      {"hide-stop-service while stopped", {.hideStopService = true}, true, {}},
      {"hide-stop-service, outgoing-only and stopped", {.outgoingOnly = true, .hideStopService = true}, true,
       outgoingOnlyGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The walk covers the numeric values from 0 up to shortcutsCard, so it relies on that
    // enumerator being the last one. A row placed after it in the enum would not be checked here.
    for (int i = 0; i <= static_cast<int>(R::shortcutsCard); ++i) {
      const auto r = static_cast<R>(i);
      // The comparison works both ways: a row listed as absent must be hidden, and a row that is
      // not listed must be shown. A new row is therefore expected in all builds until it is added
      // to the lists above.
      EXPECT_EQ(generalRowShown(r, c.build, c.stopped), !c.absent.contains(r)) << "row " << i;
    }
    for (R r : always) EXPECT_TRUE(generalRowShown(r, c.build, c.stopped));
  }
  // The incoming-only "Other" card keeps exactly these check boxes.
  QList<R> other;
  // The result is collected in the order of otherRows(), so the comparison below checks the order
  // of the check boxes as well as which of them remain.
  for (const OtherRow& row : otherRows())
    if (generalRowShown(row.row, {.incomingOnly = true}, false)) other << row.row;
  EXPECT_EQ(other, (QList<R>{R::adaptiveBitrate, R::removeWallpaper, R::checkUpdate, R::autoUpdate, R::noteAtConnEnd,
                             R::monitorMainToolbar, R::monitorMinToolbar}));
}

TEST(GeneralRules, RelayDelayPatternAndApply) {
  struct Case {
    const char* text;
    bool accepted;
    bool applyEnabled;
  };
  // Accepted means the text may stand in the field while somebody types; applyEnabled means it may
  // also be stored. "2." is a step on the way to "2.5", so it is accepted but cannot be applied,
  // and the same goes for every spelling of zero. For a rejected text the third value is not
  // looked at.
  const Case cases[] = {
      {"", true, true},       {"2.", true, false},  {"0", true, false},      {"0.", true, false},
      {"0.0", true, false},   {"0.5", true, true},  {"12", true, true},      {"99.9", true, true},
      {"9", true, true},      {"100", false, true}, {"1.25", false, false},  {"05", false, false},
      {".5", false, false},   {"a", false, false},  {"1,5", false, false},   {" 1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(RelayDelayValidator::accepts(text), c.accepted);
    if (!c.accepted) continue;
    // The stored text "3" differs from every accepted text in the table, so the button has to be
    // visible each time and only its enabled state varies.
    const RelayApply state = relayApplyState(text, QStringLiteral("3"), true, false);
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.enabled, c.applyEnabled);
  }
  // Hidden while equal to the stored text (trimmed on both sides).
  EXPECT_FALSE(relayApplyState(QStringLiteral("2.5"), QStringLiteral(" 2.5 "), true, false).visible);
  EXPECT_FALSE(relayApplyState(QString(), QString(), true, false).visible);
  // WebRTC off or a fixed option disable a valid text.
  EXPECT_FALSE(relayApplyState(QStringLiteral("3"), QString(), false, false).enabled);
  // The last argument marks the option as fixed. The same valid "3" is refused here although
  // WebRTC is on, so either condition alone is enough to disable the button.
  EXPECT_FALSE(relayApplyState(QStringLiteral("3"), QString(), true, true).enabled);
}

TEST(GeneralRules, LanguageListPutsTheDefaultFirstAndFallsBackToIt) {
  // The core answers with a JSON list of code and name pairs. The default entry is not part of it;
  // languageChoice puts it in front, so "fr" moves from index 1 in the answer to index 2 in the
  // choice.
  const QString answer = QStringLiteral(R"([["en","English"],["fr","Français"]])");
  const LanguageChoice normal = languageChoice(answer, false, QStringLiteral("Default"), QStringLiteral("fr"));
  EXPECT_EQ(normal.codes, (QStringList{"", "en", "fr"}));
  EXPECT_EQ(normal.names, (QStringList{"Default", "English", "Français"}));
  EXPECT_EQ(normal.current, 2);
  // A stored code that the list does not offer selects index 0, the default entry, so that the
  // combo box still has a valid current item.
  const LanguageChoice gone = languageChoice(answer, false, QStringLiteral("Default"), QStringLiteral("xx"));
  EXPECT_EQ(gone.current, 0);
  // The second argument changes the code of the default entry from the empty text to "default",
  // and a stored "default" must then find that entry.
  const LanguageChoice custom = languageChoice(answer, true, QStringLiteral("Default"), QStringLiteral("default"));
  EXPECT_EQ(custom.codes.value(0), QStringLiteral("default"));
  EXPECT_EQ(custom.current, 0);
  // An answer that is no list leaves the default alone.
  EXPECT_EQ(languageChoice(QStringLiteral("oops"), false, QStringLiteral("Default"), QString()).codes,
            (QStringList{""}));
}

// ---- the tab over the stand-in core -------------------------------------------------------

// Every option the tab writes, cleared before and after each test.
const char* const kTouched[] = {"stop-service", "enable-webrtc", "relay-fallback-delay", "allow-ask-for-note",
                                "allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar",
                                "use-texture-render", "lang", "theme", "video-save-directory",
                                "allow-remove-wallpaper", "keyboard-shortcuts", "enable-abr", "enable-hwcodec",
                                "audio-input"};

// Runs a real GeneralTab against the scripted core. The clock, window and state are members, and
// each test sets a script, opens a tab, taps its rows, then reads the stored options or the call
// log. Most answers arrive asynchronously, so tests wait with processUntil or settle before they
// look at the result.
class GeneralTabTest : public UiInstanceTest {
 protected:
  // The base class prepares the instance first, because restartWith replaces it and clearOptions
  // already talks to the new one. A test that needs other answers calls restartWith again with its
  // own script.
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith(QStringLiteral("{}"));
    clearOptions();
    window_.resize(900, 700);
  }
  // The tab goes first so that nothing new is started. The manual clock is then moved on three
  // times, with replies and events handled after each step, so that waits still pending, such as
  // the service button's second, can run out while the instance exists. clearOptions needs that
  // instance too, hence its place before the base class.
  void TearDown() override {
    delete tab_.data();
    for (int i = 0; i < 3; ++i) {
      clock_.advance(1000);
      drainReplies();
      drainEvents();
    }
    clearOptions();
    UiInstanceTest::TearDown();
  }
  // The empty script is set first, because a test may have told the core to refuse stores, and the
  // clearing would then be refused as well. Each key is cleared in both the general and the local
  // options, since the list mixes keys of the two kinds.
  void clearOptions() {
    script("{}");
    for (const char* key : kTouched) {
      await(core().mainSetOption(QString::fromLatin1(key), QString()));
      await(core().mainSetLocalOption(QString::fromLatin1(key), QString()));
    }
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // The order matters: the tab holds a plain pointer to the instance, so it is deleted before the
  // instance is reset, and replies on their way are handled in between. The script is in place
  // before started(), so calls made during the start already get the scripted answers.
  void restartWith(const QString& scriptText) {
    delete tab_.data();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText.toUtf8().constData()));
    started();
  }
  // Everything handed over points into the fixture, so a tab must not outlive it. The callbacks
  // only record what the tab asked for: addresses to open, window reloads and the folder each
  // picker started from. Tests that need dialogs, a user or a login add them to the returned
  // value.
  SettingPageEnv env() {
    SettingPageEnv e;
    e.instance = instance_.get();
    e.state = &state_;
    e.clock = &clock_;
    e.openUrl = [this](const QUrl& u) { opened_ << u; };
    e.reloadAllWindows = [this] { ++reloads_; };
    e.pickFolder = [this](const QString& start) {
      pickerStarts_ << start;
      // The picker returns whatever the test put in picked_. Left untouched it is an empty text,
      // which stands for a picker that was cancelled.
      return picked_;
    };
    return e;
  }
  // Does not remove a tab that is already open, so a test that opens a second one deletes the
  // first or calls restartWith before. The tab gets the window's size by hand, as the fixture sets
  // no layout on the window.
  GeneralTab& open(SettingPageEnv e) {
    tab_ = new GeneralTab(e, &window_);
    tab_->resize(window_.size());
    tab_->show();
    window_.show();
    return *tab_;
  }
  GeneralTab& open() { return open(env()); }
  // Lets the asynchronous cards arrive.
  void settle() {
    drainReplies();
    drainEvents();
  }
  int buildsNow() const { return tab_->builds(); }
  // The count must be read before the action that causes the rebuild. If it were read afterwards,
  // a rebuild that had already happened would be included and the wait would run out.
  bool waitForBuild(int after) {
    return processUntil([&] { return tab_->builds() > after; });
  }
  // Names of the core calls logged since the given position. Tests note callLog().size() before an
  // action, so that calls made while the tab was being opened are left out.
  QStringList calls(qsizetype from) { return callNames(callLog(from)); }

  utils::testing::ManualClock clock_;
  StateGlobal state_;
  QWidget window_;
  // Becomes null by itself when the tab is deleted. That is why tests may delete the tab and
  // TearDown may still call delete on it: deleting a null pointer does nothing.
  QPointer<GeneralTab> tab_;
  QList<QUrl> opened_;
  QStringList pickerStarts_;
  QString picked_;
  int reloads_ = 0;
};

TEST_F(GeneralTabTest, OutgoingAndIncomingOnlyBuildsShowTheirRows) {
  struct Case {
    const char* what;
    const char* script;
    QList<R> present;
    QList<R> absent;
  };
  const Case cases[] = {
      {"outgoing-only", R"({"custom_client": {"switches": {"is_outgoing_only": true}}})",
       {R::themeCard, R::recordOutgoing, R::webrtc, R::shortcutsCard, R::monitorMainToolbar},
       {R::serviceCard, R::audioInputCard, R::recordIncoming, R::adaptiveBitrate, R::removeWallpaper}},
      {"incoming-only", R"({"custom_client": {"switches": {"is_incoming_only": true}}})",
       {R::serviceCard, R::recordIncoming, R::adaptiveBitrate, R::removeWallpaper, R::checkUpdate, R::noteAtConnEnd,
        R::monitorMainToolbar},
       {R::recordOutgoing, R::confirmClosingTabs, R::webrtc, R::textureRender, R::keepAwake, R::shortcutsCard}},
      {"account disabled, custom client", R"({"custom_client": {"switches": {"is_disable_account": true, "is_custom_client": true}}})",
       {R::serviceCard, R::webrtc}, {R::noteAtConnEnd, R::checkUpdate, R::autoUpdate}},
  };
  // Each case starts the instance again, because the build switches come from the script. Rows are
  // looked up only after settle(), as some cards wait for an answer from the core.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restartWith(QString::fromLatin1(c.script));
    GeneralTab& tab = open();
    settle();
    for (R r : c.present) EXPECT_NE(tab.row(r), nullptr) << static_cast<int>(r);
    for (R r : c.absent) EXPECT_EQ(tab.row(r), nullptr) << static_cast<int>(r);
    // The Auto update row also needs an installed product and service.
    EXPECT_EQ(tab.row(R::autoUpdate), nullptr);
  }
}

TEST_F(GeneralTabTest, AutoUpdateNeedsInstalledProductAndServiceAndTheHwcodecCardAHardwareCodec) {
  restartWith(QStringLiteral(R"({"main_is_installed": {"answer": true}, "main_is_installed_daemon": {"answer": true},)"
                             R"( "main_has_vram": {"answer": true}})"));
  GeneralTab& tab = open();
  EXPECT_NE(tab.row(R::autoUpdate), nullptr);
  ASSERT_NE(tab.row(R::hwcodecCard), nullptr);
  // Turning the codec on asks the core to check again; off does not.
  const qsizetype from = callLog().size();
  OptionCheckBox* codec = tab.box(R::hwcodecCard);
  ASSERT_NE(codec, nullptr);
  ASSERT_TRUE(codec->model().shown());  // "enable-" is on unless "N"
  // The first tap turns the codec off, which stores "N" instead of clearing the option, because an
  // "enable-" option without a value counts as on.
  codec->tap();
  ASSERT_TRUE(processUntil([&] { return !codec->model().shown(); }));
  EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("enable-hwcodec")), QStringLiteral("N"));
  codec->tap();
  ASSERT_TRUE(processUntil([&] { return calls(from).contains(QStringLiteral("main_check_hwcodec")); }));
  // The log position was taken before both taps, so a count of exactly one shows that turning the
  // codec off did not ask for a check.
  EXPECT_EQ(calls(from).count(QStringLiteral("main_check_hwcodec")), 1);

  // With only the product installed, the service is not reported and neither is a hardware codec,
  // so both rows have to be missing.
  restartWith(QStringLiteral(R"({"main_is_installed": {"answer": true}})"));
  GeneralTab& notService = open();
  EXPECT_EQ(notService.row(R::autoUpdate), nullptr);
  EXPECT_EQ(notService.row(R::hwcodecCard), nullptr);
}

TEST_F(GeneralTabTest, HideStopServiceShowsTheCardOnlyWhileStopped) {
  restartWith(QStringLiteral(R"({"custom_client": {"buildin": {"hide-stop-service": "Y"}}})"));
  // The home page's flag, as it keeps it.
  instance_->states().put(GeneralTab::kServiceStoppedTag, std::make_unique<utils::ObservableFlag>(false));
  // The states own the flag and this is only a plain pointer to it, valid until the remove() at
  // the end of the test.
  auto* flag = instance_->states().find<utils::ObservableFlag>(GeneralTab::kServiceStoppedTag);
  GeneralTab& tab = open();
  ASSERT_NE(tab.row(R::serviceCard), nullptr);
  // The row exists but is hidden. The tab creates it even while the service runs, so that a change
  // of the flag can show it without a rebuild.
  EXPECT_FALSE(tab.row(R::serviceCard)->isVisible());
  // No events are handled between set() and the checks, so the card and the button label have to
  // follow the flag at once.
  flag->set(true);
  EXPECT_TRUE(tab.row(R::serviceCard)->isVisible());
  EXPECT_EQ(tab.serviceButton()->text(), QStringLiteral("Start"));
  flag->set(false);
  EXPECT_FALSE(tab.row(R::serviceCard)->isVisible());
  // The tab follows the flag, so it is deleted before the flag is taken away.
  delete tab_.data();
  instance_->states().remove<utils::ObservableFlag>(GeneralTab::kServiceStoppedTag);
}

TEST_F(GeneralTabTest, TheServiceButtonWaitsForTheAdministratorCheckAndComesBackAfterASecond) {
  struct Case {
    const char* what;
    const char* script;
    bool checkAsked;
    const char* stored;  // "stop-service" afterwards
  };
  // The refused case must leave the option untouched, and the granted one must store "Y". The last
  // case also scripts a refusal, yet still expects "Y": without an installed product the check is
  // not made, so its answer cannot matter.
  const Case cases[] = {
      {"installed, refused", R"({"main_is_installed": {"answer": true}, "main_check_super_user_permission": {"answer": false}})",
       true, ""},
      {"installed, granted", R"({"main_is_installed": {"answer": true}, "main_check_super_user_permission": {"answer": true}})",
       true, "Y"},
      {"not installed: no check", R"({"main_check_super_user_permission": {"answer": false}})", false, "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restartWith(QString::fromLatin1(c.script));
    // An earlier case may have left "Y" stored. Each case starts with a running service, so that
    // the click means stop.
    ASSERT_TRUE(await(core().mainSetOption(QStringLiteral("stop-service"), QString())).done);
    instance_->states().put(GeneralTab::kServiceStoppedTag, std::make_unique<utils::ObservableFlag>(false));
    GeneralTab& tab = open();
    QPushButton* button = tab.serviceButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Stop"));
    const qsizetype from = callLog().size();
    QTest::mouseClick(button, Qt::LeftButton);
    // The button is disabled within the click itself, before any answer from the core, so a second
    // click cannot start the same action again.
    EXPECT_FALSE(button->isEnabled());
    // One pending wait on the manual clock means the handler has reached its pause of a second.
    // The permission check and the store come before that pause, so both can be examined now. The
    // refused case reaches the pause too.
    ASSERT_TRUE(processUntil([&] { return clock_.pendingWaits() == 1; }));
    EXPECT_EQ(calls(from).contains(QStringLiteral("main_check_super_user_permission")), c.checkAsked);
    EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("stop-service")), QString::fromLatin1(c.stored));
    // Still disabled until the second has passed; the label waits for the home page's poll.
    drainEvents();
    EXPECT_FALSE(button->isEnabled());
    // Stops one millisecond short of the second, then adds the last one, so both sides of the
    // limit are checked: disabled at 999, enabled at 1000.
    clock_.advance(999);
    drainEvents();
    EXPECT_FALSE(button->isEnabled());
    clock_.advance(1);
    ASSERT_TRUE(processUntil([&] { return button->isEnabled(); }));
    // The label still says "Stop" even in the cases that stored "Y", because with a flag present
    // the tab follows the flag, and nothing in this test changes it.
    EXPECT_EQ(button->text(), QStringLiteral("Stop"));
    delete tab_.data();
    instance_->states().remove<utils::ObservableFlag>(GeneralTab::kServiceStoppedTag);
  }
}

TEST_F(GeneralTabTest, WithoutAHomePageTheServiceLabelFollowsTheStoredOption) {
  // Stored before the tab opens, so the first build already reads "Y" and offers "Start". No flag
  // is put into the states here, so the label has to follow the option after the click as well.
  ASSERT_TRUE(await(core().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y"))).done);
  GeneralTab& tab = open();
  EXPECT_EQ(tab.serviceButton()->text(), QStringLiteral("Start"));
  QTest::mouseClick(tab.serviceButton(), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return tab.serviceButton()->text() == QStringLiteral("Stop"); }));
  EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("stop-service")), QString());
}

TEST_F(GeneralTabTest, RelayFallbackDelayFieldKeepsItsTextOnABadKeyAndApplies) {
  ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("relay-fallback-delay"), QStringLiteral("2.5"))).done);
  GeneralTab& tab = open();
  QLineEdit* field = tab.relayField();
  QPushButton* apply = tab.relayApply();
  ASSERT_NE(field, nullptr);
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("2.5"));
  EXPECT_EQ(field->width(), 95);
  EXPECT_EQ(field->placeholderText(), QStringLiteral("2.5"));
  EXPECT_FALSE(apply->isVisible());

  struct Typed {
    const char* keys;
    const char* text;
    bool applyEnabled;
  };
  // The keys go in one at a time, and a key that would make the text unacceptable is dropped while
  // the rest stays. For "1.25" the field passes through "1", "1." and "1.2", then refuses the 5.
  // For "x9" the x is refused and the 9 is taken.
  const Typed typed[] = {
      {"100", "10", true},    // the third key would give "100"
      {"1.25", "1.2", true},  // and here the fourth
      {"2.", "2.", false},   {"0", "0", false},   {"0.", "0.", false},  {"0.0", "0.0", false},
      {"0.5", "0.5", true},  {"12", "12", true},  {"99.9", "99.9", true}, {"x9", "9", true},
  };
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.keys);
    field->clear();
    QTest::keyClicks(field, QString::fromLatin1(t.keys));
    EXPECT_EQ(field->text(), QString::fromLatin1(t.text));
    // None of the typed texts equals the stored "2.5", so the button stays visible throughout,
    // even for a text such as "2." that cannot be applied.
    EXPECT_TRUE(apply->isVisible());
    EXPECT_EQ(apply->isEnabled(), t.applyEnabled);
  }

  // Apply stores the text and hides the button again.
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return !apply->isVisible(); }));
  // The last row of the table left "9" in the field, and that is the text stored here.
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("relay-fallback-delay")), QStringLiteral("9"));
  // An emptied field applies the empty text.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), QString());
  ASSERT_TRUE(apply->isVisible());
  // An empty field counts as a valid text, unlike "2." or "0", so the stored delay can be taken
  // back.
  ASSERT_TRUE(apply->isEnabled());
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return !apply->isVisible(); }));
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("relay-fallback-delay")), QString());
}

TEST_F(GeneralTabTest, RelayRowOnlyWithWebrtcOnAndInertWhenFixed) {
  ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("enable-webrtc"), QStringLiteral("N"))).done);
  GeneralTab& off = open();
  EXPECT_EQ(off.relayField(), nullptr);
  // Turning WebRTC on rebuilds the tab with the row.
  const int before = off.builds();
  // The rebuild replaces the rows inside the same GeneralTab, so the reference stays valid while
  // pointers to old rows do not. The field is therefore asked for again below.
  off.box(R::webrtc)->tap();
  ASSERT_TRUE(waitForBuild(before));
  EXPECT_NE(off.relayField(), nullptr);
  // Turning the option on writes "Y" explicitly here, although a missing value would count as on
  // too.
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("enable-webrtc")), QStringLiteral("Y"));

  restartWith(QStringLiteral(R"({"custom_client": {"fixed": {"relay-fallback-delay": "3"}}})"));
  ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("relay-fallback-delay"), QStringLiteral("3"))).done);
  GeneralTab& fixed = open();
  ASSERT_NE(fixed.relayField(), nullptr);
  EXPECT_FALSE(fixed.relayField()->isEnabled());
  EXPECT_EQ(fixed.relayField()->text(), QStringLiteral("3"));
  // A disabled field takes no keys, but setText still changes it. The new text differs from the
  // stored "3", so the button appears, and it must stay disabled because the option is fixed.
  fixed.relayField()->setText(QStringLiteral("4"));
  EXPECT_TRUE(fixed.relayApply()->isVisible());
  EXPECT_FALSE(fixed.relayApply()->isEnabled());
}

// Finds the radios by their C++ type, in the order in which the child widgets are listed. The
// theme tests rely on that order: index 0 is light, 1 is dark and 2 follows the system.
QList<SettingRadio*> settingRadios(QWidget* card) {
  QList<SettingRadio*> out;
  for (QWidget* w : card->findChildren<QWidget*>())
    if (auto* r = dynamic_cast<SettingRadio*>(w)) out << r;
  return out;
}

// Boxes whose stores the core refuses (its settings file cannot take them) show the stored value
// again, and the window says why: once for a burst of refusals, again for a later one.
TEST_F(GeneralTabTest, ARefusedStoreShowsTheStoredValueAndSaysWhyOncePerBurst) {
  const QString reason = QStringLiteral("The settings could not be saved: the settings file cannot be written");
  const QString refusal = QStringLiteral(R"({"error": {"code": "STORE_REFUSED", "message": "%1"}})").arg(reason);
  // The single arg() call fills both places marked %1, so stores to the general and to the local
  // options are refused with the same message. The message goes into the JSON as it stands and
  // must not contain quotation marks.
  restartWith(QStringLiteral(R"({"main_set_option": %1, "main_set_local_option": %1})").arg(refusal));
  OverlayDialogManager dialogs;
  dialogs.setOverlayState(&window_);
  SettingPageEnv e = env();
  e.dialogs = &dialogs;
  GeneralTab& tab = open(e);
  settle();
  OptionCheckBox* webrtc = tab.box(R::webrtc);
  OptionCheckBox* confirm = tab.box(R::confirmClosingTabs);
  ASSERT_NE(webrtc, nullptr);
  ASSERT_NE(confirm, nullptr);
  const bool webrtcBefore = webrtc->model().shown(), confirmBefore = confirm->model().shown();
  // Counts the toast labels still present in the window. Earlier ones stay in the list, so the
  // expected number grows from one to two to three over the test.
  auto toasts = [&] {
    QStringList texts;
    for (const QLabel* l : window_.findChildren<QLabel*>(QStringLiteral("toast"))) texts << l->text();
    return texts;
  };
  // Adds the calls for both kinds of store, so a test step need not know which kind a row uses.
  auto refusedStores = [&](qsizetype from) {
    const QStringList names = calls(from);
    return names.count(QStringLiteral("main_set_option")) + names.count(QStringLiteral("main_set_local_option"));
  };
  const qsizetype before = callLog().size();
  webrtc->tap();
  confirm->tap();
  // The second tap follows without waiting for the first refusal, which puts both into one burst.
  // The wait ends only when both stores were attempted and a message is there; settle() then gives
  // a surplus second message the chance to appear before the count is checked.
  ASSERT_TRUE(processUntil([&] { return refusedStores(before) == 2 && !toasts().isEmpty(); })) << calls(before).join(' ').toStdString();
  settle();
  EXPECT_EQ(webrtc->model().shown(), webrtcBefore);
  EXPECT_EQ(confirm->model().shown(), confirmBefore);
  EXPECT_EQ(webrtc->box()->isChecked(), webrtcBefore);
  EXPECT_EQ(toasts(), QStringList{reason}) << "one burst, one message";

  // Moves the clock on by the full length of a burst, so the next refusal starts a new one and
  // must show its own message.
  clock_.advance(kStoreRefusalBurst.count());
  const qsizetype later = callLog().size();
  webrtc->tap();
  ASSERT_TRUE(processUntil([&] { return refusedStores(later) == 1 && toasts().size() == 2; })) << toasts().join('|').toStdString();
  EXPECT_EQ(webrtc->model().shown(), webrtcBefore);

  // The theme radios: the window keeps the theme the file holds, and the tab shows it again.
  instance_->theme().attach(&window_);
  const ThemeMode appliedBefore = instance_->theme().windowMode();
  const QColor windowBefore = window_.palette().window().color();
  const QList<SettingRadio*> themes = settingRadios(tab.row(R::themeCard));
  ASSERT_EQ(themes.size(), 3);
  ASSERT_TRUE(themes[2]->radio()->isChecked());  // nothing stored: follow the system
  // Picks the mode the window does not have at the moment, so that a wrongly applied choice would
  // be visible. If the window is light, the test taps the dark radio at index 1, otherwise the
  // light one at index 0.
  const ThemeMode other = appliedBefore == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark;
  clock_.advance(kStoreRefusalBurst.count());
  const qsizetype themed = callLog().size();
  themes[other == ThemeMode::dark ? 1 : 0]->tap();
  ASSERT_TRUE(processUntil([&] { return refusedStores(themed) == 1 && toasts().size() == 3; })) << toasts().join('|').toStdString();
  settle();
  EXPECT_EQ(instance_->theme().windowMode(), appliedBefore);
  EXPECT_EQ(window_.palette().window().color(), windowBefore);
  // The radios are looked up again, because the tab may have built new ones since the tap.
  const QList<SettingRadio*> shown = settingRadios(tab.row(R::themeCard));
  ASSERT_EQ(shown.size(), 3);
  EXPECT_TRUE(shown[2]->radio()->isChecked());
  EXPECT_FALSE(shown[other == ThemeMode::dark ? 1 : 0]->radio()->isChecked());
}

TEST_F(GeneralTabTest, NoteAtConnectionEndAsksForLoginFirstAndStoresOnlyOnSuccess) {
  // The same steps run once with a cancelled and once with a successful login. Clearing the
  // options at the start of each round makes the box begin switched off.
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "login succeeds" : "login cancelled");
    clearOptions();
    int asked = 0;
    SettingPageEnv e = env();
    e.user = &instance_->globalBundle()->userModel();  // logged out
    // The dialog is a coroutine whose captures live in the lambda object and not in the
    // coroutine's frame, so the stored function must exist until the login has ended. It also
    // refers to the local counter, which is why the tab is deleted before the round ends.
    e.account.loginDialog = [&asked, answer]() -> QCoro::Task<bool> {
      ++asked;
      co_return answer;
    };
    GeneralTab& tab = open(e);
    OptionCheckBox* note = tab.box(R::noteAtConnEnd);
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->model().shown());
    note->tap();
    ASSERT_TRUE(processUntil([&] { return asked == 1; }));
    settle();
    // The box must show the result of the login and not the tap: after a cancelled dialog it is
    // still off and nothing is stored.
    EXPECT_EQ(note->model().shown(), answer);
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-ask-for-note")), answer ? QStringLiteral("Y") : QString());
    if (answer) {
      // Turning it off is stored at once, without the dialog.
      note->tap();
      ASSERT_TRUE(processUntil([&] { return !note->model().shown(); }));
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-ask-for-note")), QString());
    }
    delete tab_.data();
  }
}

TEST_F(GeneralTabTest, MonitorSwitchOffTurnsTheMinimizedRowOffAndOnScrollsToIt) {
  // No late cards above the row, so where it ends up does not depend on how fast answers come.
  restartWith(QStringLiteral(R"({"main_get_langs": {"error": {"code": "E", "message": "none"}},)"
                             R"( "main_support_remove_wallpaper": {"answer": false}})"));
  // Both options start as "Y", so the test can see that switching off the main row clears the
  // second option as well, and not only hides its row.
  for (const char* key : {"allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"})
    ASSERT_TRUE(await(core().mainSetLocalOption(QString::fromLatin1(key), QStringLiteral("Y"))).done);
  GeneralTab& tab = open();
  ASSERT_NE(tab.row(R::monitorMinToolbar), nullptr);
  int before = tab.builds();
  tab.box(R::monitorMainToolbar)->tap();
  ASSERT_TRUE(waitForBuild(before));
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-monitor-switch-main-toolbar")), QString());
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-monitor-switch-min-toolbar")), QString());
  EXPECT_EQ(tab.row(R::monitorMinToolbar), nullptr);
  // Two options changed, but the windows are reloaded once for the whole tap.
  EXPECT_EQ(reloads_, 1);

  // On again: the sub-row is back (off) and the list scrolls to centre it.
  tab.scroll()->verticalScrollBar()->setValue(0);
  before = tab.builds();
  tab.box(R::monitorMainToolbar)->tap();
  ASSERT_TRUE(waitForBuild(before));
  ASSERT_NE(tab.row(R::monitorMinToolbar), nullptr);
  // The row comes back switched off, because its option was cleared when the main row went off.
  EXPECT_FALSE(tab.box(R::monitorMinToolbar)->model().shown());
  EXPECT_EQ(reloads_, 2);
  ASSERT_TRUE(processUntil([&] { return tab.scrollAnimation() != nullptr; }));
  QVariantAnimation* animation = tab.scrollAnimation();
  EXPECT_EQ(animation->duration(), 250);
  EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InOutCubic);
  // The tab's pointer goes back to null when the animation has ended. From then on the local
  // pointer taken above must not be used any more.
  ASSERT_TRUE(processUntil([&] { return tab.scrollAnimation() == nullptr; }));
  QScrollBar* bar = tab.scroll()->verticalScrollBar();
  EXPECT_GT(bar->value(), 0);
  QWidget* row = tab.row(R::monitorMinToolbar);
  // The middle of the row in the viewport's coordinates. In a viewport 600 pixels high it should
  // be at 300, give or take 2.
  const int centre = row->mapTo(tab.scroll()->viewport(), QPoint(0, row->height() / 2)).y();
  // A list that has reached its end cannot move the row any higher, so the centre is compared only
  // when there was room left to scroll.
  if (bar->value() < bar->maximum()) {
    EXPECT_NEAR(centre, tab.scroll()->viewport()->height() / 2, 2) << "scrolled " << bar->value() << " of " << bar->maximum();
  }
  // The sub-row's own change reloads the windows.
  tab.box(R::monitorMinToolbar)->tap();
  ASSERT_TRUE(processUntil([&] { return reloads_ == 3; }));
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-monitor-switch-min-toolbar")), QStringLiteral("Y"));
}

// A row whose change rebuilds every window (as the program does, later): the new window's tab
// stands where the old one stood, as after the monitor rows.
TEST_F(GeneralTabTest, ARowThatRebuildsTheWindowsKeepsWhereTheListStood) {
  restartWith(QStringLiteral(R"({"main_get_langs": {"error": {"code": "E", "message": "none"}},)"
                             R"( "main_support_remove_wallpaper": {"answer": false}})"));
  // A smaller window than the fixture's usual one, so that the list is long enough to be scrolled.
  window_.resize(700, 420);
  SettingPageEnv e = env();
  // The lambda copies e before the new callback is assigned to it. The tab opened from inside
  // therefore gets the plain counting callback of env(), and a reload requested by that tab would
  // be counted without building the windows again.
  e.reloadAllWindows = [this, e] {
    ++reloads_;
    // Queued, because the tab itself makes this call: deleting it at once would destroy the object
    // whose code is still running.
    QMetaObject::invokeMethod(&window_, [this, e] {
      delete tab_.data();
      open(e);
    }, Qt::QueuedConnection);
  };
  open(e);
  settle();
  QScrollBar* bar = tab_->scroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 200) << "the list must be longer than the window";
  // The docking row in view, the list well away from its top.
  QWidget* row = tab_->row(R::multiEdgeToolbarDock);
  ASSERT_NE(row, nullptr);
  tab_->scroll()->ensureWidgetVisible(row);
  const int stood = bar->value();
  ASSERT_GT(stood, 100);
  // Turns null once the first tab is gone. The wait below needs this as well as a new tab in tab_,
  // since tab_ alone cannot tell the old tab from its successor.
  QPointer<GeneralTab> old = tab_;
  tab_->box(R::multiEdgeToolbarDock)->tap();
  ASSERT_TRUE(processUntil([&] { return !old && tab_; })) << "the windows were not rebuilt";
  settle();
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-multi-edge-toolbar-dock")), QStringLiteral("Y"));
  EXPECT_EQ(tab_->scroll()->verticalScrollBar()->value(), stood) << "the new window's list went back to the top";
  // This key is not in the list that clearOptions goes through, so the test clears it itself.
  await(core().mainSetLocalOption(QStringLiteral("allow-multi-edge-toolbar-dock"), QString()));
}

// Where the core cannot remove the wallpaper its row is not there at all: the rows around it stand
// as close as any two others. Pictures in both themes go to $KESTRINE_SHOTS_DIR (else the build folder).
TEST_F(GeneralTabTest, AnUnsupportedWallpaperRowLeavesNoGap) {
  restartWith(QStringLiteral(R"({"main_support_remove_wallpaper": {"answer": false}})"));
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  instance_->theme().attach(&window_);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    GeneralTab& tab = open();
    settle();
    QTest::qWait(50);
    settle();
    QWidget* wallpaper = tab.row(R::removeWallpaper);
    ASSERT_NE(wallpaper, nullptr);
    // isVisibleTo asks whether the row would be seen if the tab were shown, so the result depends
    // on the row's own hiding and not on the state of the window.
    EXPECT_FALSE(wallpaper->isVisibleTo(&tab));
    const auto top = [&](R r) { return tab.row(r)->mapTo(&tab, QPoint(0, 0)).y(); };
    const auto bottom = [&](R r) { return top(r) + tab.row(r)->height(); };
    // The usual distance is measured between two neighbouring rows and not written as a number, so
    // the test goes along with a change of spacing. If one row ends at 300 and the next starts at
    // 308, the rows on either side of the hidden one must be 8 apart as well.
    const int usual = top(R::multiEdgeToolbarDock) - bottom(R::confirmClosingTabs);
    EXPECT_EQ(top(R::openInNewTab) - bottom(R::adaptiveBitrate), usual);
    QWidget* other = tab.row(R::otherCard);
    tab.scroll()->ensureWidgetVisible(tab.row(R::openInNewTab), 0, 200);
    settle();
    const QImage shot = window_.grab().toImage();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings_general_other_no_wallpaper_%1_xvfb.png").arg(themeModeName(mode))));
    EXPECT_NE(other, nullptr);
    delete tab_.data();
  }
  // The theme was changed through the instance and not through the tab, so it is set back to
  // following the system here.
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
}

TEST_F(GeneralTabTest, FailedAnswersLeaveTheirCardsEmptyAndAreLogged) {
  restartWith(QStringLiteral(R"({"main_get_langs": {"error": {"code": "E", "message": "no list"}},)"
                             R"( "main_video_save_directory": {"error": {"code": "E", "message": "no folder"}},)"
                             R"( "main_support_remove_wallpaper": {"error": {"code": "E", "message": "no desktop"}}})"));
  // Created before the tab, because the failures are logged while its cards are being read.
  LogCapture log;
  GeneralTab& tab = open();
  settle();
  EXPECT_EQ(tab.findChild<dialog::ComboBox*>(QStringLiteral("languageCombo")), nullptr);
  EXPECT_EQ(tab.row(R::recordDirectory), nullptr);
  // The incoming recording row waits for the same folder answer, so a failed answer removes it
  // together with the folder row. The wallpaper row behaves differently: it remains in the tab,
  // but without a check box.
  EXPECT_EQ(tab.row(R::recordIncoming), nullptr);
  ASSERT_NE(tab.row(R::removeWallpaper), nullptr);
  EXPECT_EQ(tab.box(R::removeWallpaper), nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("reading the languages failed")));
  EXPECT_TRUE(log.contains(QStringLiteral("reading the recording folder failed")));
  EXPECT_TRUE(log.contains(QStringLiteral("asking for wallpaper removal failed")));
  // The rest of the tab is there.
  EXPECT_NE(tab.box(R::webrtc), nullptr);
}

TEST_F(GeneralTabTest, LanguageComboShowsDefaultForAnUnknownCodeAndStoresThenReloadsThenTellsTheCore) {
  // The answer is a string that itself contains JSON, hence the escaped quotation marks inside the
  // script.
  restartWith(QStringLiteral(R"({"main_get_langs": {"answer": "[[\"en\",\"English\"],[\"de\",\"Deutsch\"]]"}})"));
  ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("tlh"))).done);
  GeneralTab& tab = open();
  dialog::ComboBox* combo = nullptr;
  // The combo box appears only after the language answer has come. The lambda looks for it on each
  // turn and keeps the pointer for the checks that follow.
  ASSERT_TRUE(processUntil([&] { return (combo = tab.findChild<dialog::ComboBox*>(QStringLiteral("languageCombo"))); }));
  EXPECT_EQ(combo->currentText(), QStringLiteral("Default"));
  EXPECT_EQ(combo->count(), 3);
  const qsizetype from = callLog().size();
  int reloadsAtStore = -1;
  // Index 0 is the default entry and the answer adds two languages, which makes three items. Index
  // 2 is therefore German, with the code "de".
  combo->pickIndex(2);
  ASSERT_TRUE(processUntil([&] { return calls(from).contains(QStringLiteral("main_change_language")); }));
  // Read as soon as the last call of the sequence is seen, and by then one reload must already
  // have been requested.
  reloadsAtStore = reloads_;
  EXPECT_EQ(reloadsAtStore, 1);
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("lang")), QStringLiteral("de"));
  // Keeps only the two calls whose order matters, so reads and other calls in between do not
  // disturb the comparison.
  const QStringList order = calls(from).filter(QRegularExpression(QStringLiteral("^main_(set_local_option|change_language)$")));
  EXPECT_EQ(order, (QStringList{"main_set_local_option", "main_change_language"}));
}

TEST_F(GeneralTabTest, AudioInputCardListsTheDevicesAndStoresTheChoice) {
  restartWith(QStringLiteral(R"({"main_get_sound_inputs": {"answer": ["Built-in Microphone", "USB Headset"]}})"));
  ASSERT_TRUE(await(core().mainSetOption(QStringLiteral("audio-input"), QStringLiteral("USB Headset"))).done);
  GeneralTab& tab = open();
  dialog::ComboBox* combo = nullptr;
  ASSERT_TRUE(processUntil([&] { return (combo = tab.row(R::audioInputCard)->findChild<dialog::ComboBox*>()); }));
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText(), QStringLiteral("USB Headset"));
  const int before = tab.builds();
  combo->pickIndex(0);
  ASSERT_TRUE(waitForBuild(before));
  // Waits for the value separately, so the test does not depend on whether the rebuild or the
  // store is finished first.
  ASSERT_TRUE(processUntil([&] { return core().mainGetOptionSync(QStringLiteral("audio-input")) == "Built-in Microphone"; }));
  await(core().mainSetOption(QStringLiteral("audio-input"), QString()));
  // Without devices the card shows nothing.
  restartWith(QStringLiteral(R"({"main_get_sound_inputs": {"answer": []}})"));
  GeneralTab& none = open();
  auto* input = dynamic_cast<audio_input::AudioInput*>(none.row(R::audioInputCard));
  ASSERT_NE(input, nullptr);
  // An empty card looks the same before the answer as after an answer without devices. Waiting for
  // loaded() makes sure that the missing combo box is the result of the empty list.
  ASSERT_TRUE(processUntil([&] { return input->loaded(); }));
  EXPECT_EQ(input->findChild<dialog::ComboBox*>(), nullptr);
}

TEST_F(GeneralTabTest, TextureRenderingStoresYOrN) {
  GeneralTab& tab = open();
  OptionCheckBox* texture = tab.box(R::textureRender);
  ASSERT_NE(texture, nullptr);
  EXPECT_FALSE(texture->model().shown());
  texture->tap();
  ASSERT_TRUE(processUntil([&] { return texture->model().shown(); }));
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("use-texture-render")), QStringLiteral("Y"));
  EXPECT_TRUE(core().mainGetUseTextureRender());
  texture->tap();
  ASSERT_TRUE(processUntil([&] { return !texture->model().shown(); }));
  // Turning it off stores "N" and does not clear the option, unlike the toolbar rows, whose
  // options are empty when off.
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("use-texture-render")), QStringLiteral("N"));
}

TEST_F(GeneralTabTest, RecordingFolderOpensWhenItExistsAndChangesThroughThePicker) {
  QTemporaryDir videos;
  ASSERT_TRUE(videos.isValid());
  ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("video-save-directory"), videos.path())).done);
  GeneralTab& tab = open();
  // Looked up in the current build: a rebuilt tab's old rows go a turn later.
  auto current = [&tab](const char* name) {
    return tab.row(R::recordDirectory) ? tab.row(R::recordDirectory)->findChild<QWidget*>(QString::fromLatin1(name))
                                       : nullptr;
  };
  auto* path = static_cast<QLabel*>(current("recordingPath"));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->text(), videos.path());
  // The underline marks a folder that can be opened. It is there because the temporary folder
  // exists, and it must be gone further down for a path that does not.
  EXPECT_TRUE(path->font().underline());
  QTest::mouseClick(path, Qt::LeftButton);
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl::fromLocalFile(videos.path())}));

  // A cancelled picker changes nothing; a picked folder is stored and shown.
  auto* change = static_cast<QPushButton*>(current("recordingChange"));
  ASSERT_NE(change, nullptr);
  ASSERT_TRUE(change->isEnabled());
  QTest::mouseClick(change, Qt::LeftButton);
  EXPECT_EQ(pickerStarts_, (QStringList{videos.path()}));
  const QString other = videos.filePath(QStringLiteral("gone"));  // does not exist
  picked_ = other;
  const int before = tab.builds();
  // The same button can be used again, because the cancelled picker changed nothing and so caused
  // no rebuild.
  QTest::mouseClick(change, Qt::LeftButton);
  ASSERT_TRUE(waitForBuild(before));
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("video-save-directory")), other);
  // The label found earlier belongs to the previous build, so it is looked up again before its
  // text is read.
  path = static_cast<QLabel*>(current("recordingPath"));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->text(), other);
  EXPECT_FALSE(path->font().underline());
  opened_.clear();
  QTest::mouseClick(path, Qt::LeftButton);
  EXPECT_TRUE(opened_.isEmpty());
  // A missing folder is not where the picker starts.
  QTest::mouseClick(current("recordingChange"), Qt::LeftButton);
  EXPECT_EQ(pickerStarts_.value(2), QString());

  restartWith(QStringLiteral(R"({"custom_client": {"fixed": {"video-save-directory": "/srv/rec"}}})"));
  GeneralTab& fixed = open();
  EXPECT_FALSE(fixed.findChild<QPushButton*>(QStringLiteral("recordingChange"))->isEnabled());
}

TEST_F(GeneralTabTest, WallpaperTestButtonOnlyWhileOnAndCountsDown) {
  restartWith(QStringLiteral(R"({"main_support_remove_wallpaper": {"answer": true}})"));
  GeneralTab& off = open();
  ASSERT_TRUE(processUntil([&] { return off.box(R::removeWallpaper) != nullptr; }));
  EXPECT_EQ(off.testWallpaperButton(), nullptr);
  // Turning it on rebuilds the tab with the "Test" button.
  const int before = off.builds();
  off.box(R::removeWallpaper)->tap();
  ASSERT_TRUE(waitForBuild(before));
  // The rebuilt tab gets its wallpaper row only after the core has answered again, so the button
  // is awaited separately from the build.
  ASSERT_TRUE(processUntil([&] { return off.testWallpaperButton() != nullptr; }));
  auto* test = static_cast<TestCountdownButton*>(off.testWallpaperButton());
  ASSERT_TRUE(processUntil([&] { return test->isVisible(); }));
  EXPECT_EQ(test->text(), QStringLiteral("Test"));
  const qsizetype from = callLog().size();
  test->click();
  EXPECT_EQ(test->text(), QStringLiteral("5 s"));
  EXPECT_FALSE(test->isEnabled());
  ASSERT_TRUE(processUntil([&] { return calls(from).contains(QStringLiteral("main_test_wallpaper")); }));
  for (const QJsonObject& l : callLog(from)) {
    if (l.value("call").toString() == QStringLiteral("main_test_wallpaper")) {
      EXPECT_EQ(l.value("args").toObject().value("second").toInt(), 5);
    }
  }
  // The test calls tick() itself instead of waiting for real seconds. Five calls take the label
  // from "5 s" to "0 s" with the button still disabled, and the sixth ends the countdown and
  // brings back "Test".
  for (int i = 0; i < 5; ++i) test->tick();
  EXPECT_EQ(test->text(), QStringLiteral("0 s"));
  test->tick();
  EXPECT_TRUE(test->isEnabled());
  EXPECT_EQ(test->text(), QStringLiteral("Test"));
}

TEST_F(GeneralTabTest, ShortcutCardShowsPassThroughAndConfigureOnlyWhileEnabled) {
  GeneralTab& tab = open();
  QWidget* card = tab.row(R::shortcutsCard);
  ASSERT_NE(card, nullptr);
  // Searches the card afresh on each use. The card pointer is kept over the tap, so the two extra
  // rows have to appear inside the same card.
  auto find = [card](const char* name) { return card->findChild<QWidget*>(QString::fromLatin1(name)); };
  ASSERT_NE(find("shortcutsEnabled"), nullptr);
  EXPECT_EQ(find("shortcutsPassThrough"), nullptr);
  EXPECT_EQ(find("shortcutsConfigure"), nullptr);
  static_cast<OptionCheckBox*>(find("shortcutsEnabled"))->tap();
  ASSERT_TRUE(processUntil([&] { return find("shortcutsPassThrough") != nullptr; }));
  EXPECT_NE(find("shortcutsConfigure"), nullptr);
  const QJsonObject stored =
      QJsonDocument::fromJson(core().mainGetLocalOption(QStringLiteral("keyboard-shortcuts")).toUtf8()).object();
  EXPECT_TRUE(stored.value("enabled").toBool());
  // Switching the shortcuts on stores a set of bindings together with the flag, so the list must
  // not be empty.
  EXPECT_FALSE(stored.value("bindings").toArray().isEmpty());
}

TEST_F(GeneralTabTest, ThemeRadiosStoreTheModeAndAreInertWhenFixed) {
  GeneralTab& tab = open();
  auto radios = settingRadios(tab.row(R::themeCard));
  ASSERT_EQ(radios.size(), 3);
  EXPECT_TRUE(radios[2]->radio()->isChecked());  // nothing stored: follow the system
  const int before = tab.builds();
  radios[1]->tap();
  ASSERT_TRUE(waitForBuild(before));
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));
  // The choice rebuilt the tab, so the radios are collected again; those in the first list belong
  // to the earlier build.
  EXPECT_TRUE(settingRadios(tab.row(R::themeCard)).value(1)->radio()->isChecked());

  restartWith(QStringLiteral(R"({"custom_client": {"fixed": {"theme": "light"}}})"));
  GeneralTab& fixed = open();
  const QList<SettingRadio*> inert = settingRadios(fixed.row(R::themeCard));
  ASSERT_EQ(inert.size(), 3);
  for (SettingRadio* r : inert) EXPECT_FALSE(r->radio()->isEnabled());
}

// ---- a restart over the same stand-in state -----------------------------------------------

// Runs this test program again as a child in one phase; its core loads the state file afresh.
QString runPhase(const QString& phase, const QString& stateFile) {
  // The result is empty when the child succeeded. Otherwise it is the child's output, which the
  // caller shows as the failure message.
  QProcess child;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("KESTRINE_GENERAL_RESTART_PHASE"), phase);
  e.insert(QStringLiteral("KESTRINE_GENERAL_RESTART_STATE"), stateFile);
  child.setProcessEnvironment(e);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The DISABLED_ prefix keeps the phase out of a normal run, so the child needs the second
  // argument besides the filter that selects this one test.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=GeneralTabRestartPhase.DISABLED_Run"), QStringLiteral("--gtest_also_run_disabled_tests")});
  if (!child.waitForFinished(120000)) {
    child.kill();
    // Waits once more after the kill, so that the process has ended before its remaining output is
    // read.
    child.waitForFinished();
    return QStringLiteral("timed out: ") + QString::fromUtf8(child.readAll());
  }
  const QString out = QString::fromUtf8(child.readAll());
  // A crashed child has no meaningful exit code, so the normal end is checked first and the code
  // after it.
  return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 ? QString() : out;
}

TEST(GeneralTabRestart, OptionsChangedThroughTheTabReadBackAfterTheProgramStartsAgain) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("standin-state.json"));
  const QString written = runPhase(QStringLiteral("write"), state);
  // The second phase makes sense only if the first one stored its values, so a failure here ends
  // the test.
  ASSERT_TRUE(written.isEmpty()) << written.toStdString();
  // A child whose filter matches no test also ends with code 0. The presence of the file shows
  // that the write phase really used the given path.
  ASSERT_TRUE(QFile::exists(state));
  const QString read = runPhase(QStringLiteral("read"), state);
  EXPECT_TRUE(read.isEmpty()) << read.toStdString();
}

// The child's side, started only by the restart test above.
class GeneralTabRestartPhase : public GeneralTabTest {
 protected:
  static void SetUpTestSuite() {
    // The core reads this when it first loads, which is after this point in the child.
    if (const char* path = std::getenv("KESTRINE_GENERAL_RESTART_STATE")) setenv("KESTRINE_STANDIN_STATE", path, 1);
  }
  // Calls the base class of GeneralTabTest directly and leaves out clearOptions, which would erase
  // the options that the read phase is meant to find.
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith(QStringLiteral("{}"));
    window_.resize(900, 700);
  }
  // Nothing is cleared here either, because the next process reads what this one stored.
  // Outstanding replies are still handled before the instance goes.
  void TearDown() override {
    delete tab_.data();
    drainReplies();
    drainEvents();
    UiInstanceTest::TearDown();
  }
};

// One test body serves both phases, and the environment variable set by the parent chooses between
// them. A run without it fails at once with a hint at the test that starts it.
TEST_F(GeneralTabRestartPhase, DISABLED_Run) {
  const QByteArray phase = qgetenv("KESTRINE_GENERAL_RESTART_PHASE");
  ASSERT_FALSE(phase.isEmpty()) << "a phase of GeneralTabRestart, started by it";
  if (phase == "write") {
    GeneralTab& tab = open();
    tab.box(R::textureRender)->tap();
    // Adaptive bitrate is on without a stored value, so this tap turns it off and stores "N",
    // while the tap on texture rendering turns that on and stores "Y". Both values differ from the
    // defaults, so the read phase cannot pass on defaults alone.
    tab.box(R::adaptiveBitrate)->tap();
    tab.relayField()->setText(QStringLiteral("4.5"));
    QTest::mouseClick(tab.relayApply(), Qt::LeftButton);
    // The taps and the click only start their stores. The phase must not end before all three
    // values can be read back, or the file might lack one of them.
    ASSERT_TRUE(processUntil([&] {
      return core().mainGetLocalOption(QStringLiteral("relay-fallback-delay")) == QStringLiteral("4.5") &&
             core().mainGetOptionSync(QStringLiteral("enable-abr")) == QStringLiteral("N") &&
             core().mainGetLocalOption(QStringLiteral("use-texture-render")) == QStringLiteral("Y");
    }));
    settle();
    return;
  }
  ASSERT_EQ(phase, QByteArray("read"));
  GeneralTab& tab = open();
  EXPECT_TRUE(tab.box(R::textureRender)->model().shown());
  EXPECT_FALSE(tab.box(R::adaptiveBitrate)->model().shown());
  ASSERT_NE(tab.relayField(), nullptr);
  EXPECT_EQ(tab.relayField()->text(), QStringLiteral("4.5"));
  // The text in the field comes from the stored option, so the two are equal and there is nothing
  // to apply.
  EXPECT_FALSE(tab.relayApply()->isVisible());
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
