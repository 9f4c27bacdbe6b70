// The window root that rebuilds, the main window's tabs, and what the main window starts: the
// service, the account caches and the refresh of the logged-in user over a local HTTP server.
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QTabBar>
#include <QToolButton>
#include <QtTest/qtestspontaneevent.h>

#include <stdexcept>

#include "generated_bridge/reply_ports.h"
#include "desktop/pages/desktop_home_page/desktop_home_page.h"
#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "desktop/pages/desktop_setting_page/general_tab.h"
#include "desktop/pages/desktop_setting_page/security_tab.h"
#include "desktop/widgets/left_shift_listener.h"
#include "common/widgets/autocomplete/all_peers_loader.h"
#include "desktop/pages/connection_page/connection_page.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/peer_tab_page/peer_tab_bar.h"
#include "common/widgets/peer_tab_page/peer_tab_page.h"
#include "common/widgets/peers_view/refresh_button.h"
#include "common/overlay_dialogs.h"
#include "models/peer_tab_model.h"
#include "desktop/widgets/refresh_wrapper.h"
#include "desktop/widgets/tabbar_widget.h"
#include "local_http_server.h"
#include "fake_multi_window_host.h"
#include "main.h"
#include "models/model/ffi.h"
#include "step_clock.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui::testing {
namespace {

using utils::testing::LocalHttpServer;
using utils::testing::SeenRequest;

// The builder writes its call count into a label, so each tree can be told from the one before:
// "build 1" after construction, "build 2" after one rebuild. The last callback belongs to rebuilds
// and not to the first build, hence afterwards is 1 when built is 2.
TEST(RefreshWrapperTest, RebuildReplacesTheWholeTreeAndFindsItsWrapperFromInside) {
  int built = 0, afterwards = 0;
  RefreshWrapper wrapper(
      [&] {
        auto* w = new QWidget;
        new QLabel(QStringLiteral("build %1").arg(++built), w);
        return w;
      },
      4, [&] { ++afterwards; });
  // A QPointer turns null when its widget is destroyed; that is how the deletion of the old tree
  // is seen further down. A raw pointer could not tell.
  QPointer<QWidget> first = wrapper.content();
  auto* inner = first->findChild<QLabel*>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(RefreshWrapper::of(inner), &wrapper);

  // Capturing starts before the rebuild, or its log line would be missed. The 4 given to the
  // constructor comes back in that line as "win-4".
  LogCapture log;
  wrapper.rebuild();
  EXPECT_TRUE(log.contains(QStringLiteral("=====Global State Rebuild (win-4)=====")));
  EXPECT_EQ(built, 2);
  EXPECT_EQ(afterwards, 1);
  EXPECT_NE(wrapper.content(), first.data());
  EXPECT_EQ(wrapper.content()->findChild<QLabel*>()->text(), QStringLiteral("build 2"));
  // Deletions asked for with deleteLater wait for an event loop, and none runs here, so they are
  // delivered by hand before the old tree is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the old tree is gone";

  // A widget with no wrapper above it is answered with null and a log line, so callers of of()
  // have to expect null.
  QWidget outside;
  EXPECT_EQ(RefreshWrapper::of(&outside), nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("RefreshWrapperState not exists in this context")));
}

// Each case starts from Home, B, C, moves the selection and then closes one tab. In the first case
// C is selected at index 2 and B at index 1 goes, so C slides to index 1 and the selection has to
// slide with it to stay on the same tab.
TEST(MainTabListTest, AddSelectsAndClosingKeepsTheViewedTabUnlessItGoes) {
  struct Case {
    const char* name;
    int selectBefore;
    // nullopt closes whichever tab is selected; a key closes that tab, selected or not. A key that
    // no tab has changes nothing.
    std::optional<QString> close;
    QStringList left;
    QString selected;
  };
  const Case cases[] = {
      {"background tab closed", 2, QStringLiteral("B"), {"Home", "C"}, "C"},
      {"selected middle tab closed", 1, std::nullopt, {"Home", "C"}, "C"},
      {"selected last tab closed", 2, std::nullopt, {"Home", "B"}, "B"},
      {"unknown key", 1, QStringLiteral("X"), {"Home", "B", "C"}, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainTabList tabs;
    for (const char* key : {"Home", "B", "C"}) tabs.add(MainTab{QString::fromLatin1(key), {}, {}, true, {}});
    // The loop adds three tabs one after the other, so the last one, at index 2, is the selected
    // one.
    EXPECT_EQ(tabs.selected(), 2) << "a new tab is selected";
    tabs.select(c.selectBefore);
    tabs.closeBy(c.close);
    QStringList left;
    for (const MainTab& t : tabs.tabs()) left << t.key;
    EXPECT_EQ(left, c.left);
    // The selection is compared by key, since indexes shift when a tab before them goes. value()
    // gives a default tab with an empty key for an index out of range, so a bad selection fails
    // the comparison instead of stopping the run.
    EXPECT_EQ(tabs.tabs().value(tabs.selected()).key, c.selected);
  }
  MainTabList tabs;
  tabs.add(MainTab{QStringLiteral("Home"), {}, {}, false, {}});
  tabs.add(MainTab{QStringLiteral("Settings"), {}, {}, true, {}});
  // Home is selected first so that the second add of "Settings" has something to change: the list
  // stays at two tabs and the selection moves from 0 to 1.
  tabs.select(0);
  tabs.add(MainTab{QStringLiteral("Settings"), {}, {}, true, {}});
  EXPECT_EQ(tabs.tabs().size(), 2) << "a second add selects the tab it has";
  EXPECT_EQ(tabs.selected(), 1);
}

// A window made of one plain QWidget, on which most window operations do nothing. Size and
// resizable changes are written to the caller's list in call order, so a test can compare the
// whole sequence. The list is held by reference and must outlive the window.
class FakeWindow final : public WindowPlugin {
 public:
  explicit FakeWindow(QStringList& log) : log_(log) {}
  // Parenting hands the content to widget_, which destroys it with itself. No layout is set, so
  // the content does not follow the window's size: tests that need real geometry also resize the
  // root to window->size().
  void setContent(QWidget* content) override { content->setParent(&widget_); }
  QWidget* window() override { return &widget_; }
  void applyOptions(const Options&) override {}
  void show() override {}
  void hide() override {}
  void focus() override {}
  void minimize() override {}
  void restore() override {}
  void setOpacity(double) override {}
  double opacity() override { return 1; }
  void alignTopRight(const QSizeF&) override {}
  void setTitle(const QString&) override {}
  // The flag is written as a number, so the log reads "resizable 1" or "resizable 0".
  void setResizable(bool on) override { log_ << QStringLiteral("resizable %1").arg(on); }
  void setMovable(bool) override {}
  void setPreventClose(bool) override {}
  void close() override {}
  std::optional<Rect> frame() override { return Rect{0, 0, 800, 600}; }
  bool isMaximized() override { return false; }
  void center() override {}
  void setFrame(const Rect&) override {}
  void setPosition(const QPointF&) override {}
  void setSize(const QSizeF& s) override { log_ << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height()); }
  void maximize() override {}
  void setFullscreen(bool) override {}
  std::vector<Rect> screens() override { return {{0, 0, 1920, 1080}}; }
  QStringList remotePeers() override { return {}; }

 private:
  QStringList& log_;
  QWidget widget_;
};

// Starts whole UI instances on fake host services. shell_ is the instance under test; helper_ is a
// separate one through which options are written and read, also while no shell exists. Options
// outlive a shell, so a test that sets one clears it again at its end or leaves that to TearDown.
class MainWindowTest : public UiInstanceTest {
 protected:
  MainWindowTest() {
    services_.platform = testServices();
    services_.clock = &clock_;
    services_.createWindow = [this](int) { return std::make_unique<FakeWindow>(log_); };
    // Hosts are made on first use and kept per window id. A test that wants a prepared host puts
    // it into plugins_ under that id before start(), and it is then found here instead of a new
    // one. The pointer handed out stays owned by plugins_.
    services_.multiWindow = [this](int id) -> IMultiWindowHost* {
      auto& host = plugins_[id];
      if (!host) host = std::make_unique<FakeMultiWindowHost>(id);
      return host.get();
    };
    // The screen saver is not reached in these tests.
    services_.keepAwake = [] { return std::make_unique<DisplayKeepAwake>(QDBusConnection(QStringLiteral("none"))); };
  }
  // The order matters: owed replies first, then the shell, then the login options. The options are
  // written through the helper instance, so that has to happen before the base class tears down.
  void TearDown() override {
    drainReplies();  // the pages' calls still owed answer while their window lives
    shell_.reset();
    setLocal("access_token", QString());
    setLocal("user_info", QString());
    UiInstanceTest::TearDown();
  }
  // Writes a local option and waits until the write is done, so a shell started next reads the new
  // value. An empty value is how the tests clear an option. A failed ASSERT here returns from this
  // helper, not from the test that called it.
  void setLocal(const char* key, const QString& value) {
    if (!helper_) helper_ = &started();
    ASSERT_TRUE(await(helper_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  QString local(const char* key) {
    if (!helper_) helper_ = &started();
    return helper_->ffi().bind().mainGetLocalOption(QString::fromLatin1(key));
  }
  // Starts an instance and returns once it is usable. For "multi_window" arguments an existing
  // root is enough; the main window must also have an active window in its manager. services_ is
  // passed on here, so changes to it belong before this call. The assignment destroys a previous
  // shell after the new one has been built, so a test that starts twice resets shell_ first, or
  // the two would exist side by side.
  UiShell& start(const QStringList& args) {
    shell_ = startUiInstance(args, services_);
    EXPECT_NE(shell_, nullptr);
    EXPECT_TRUE(processUntil([&] {
      return shell_->root() && (args.value(0) == QLatin1String("multi_window") ||
                                (shell_->winManager() && !shell_->winManager()->activeWindows().isEmpty()));
    }));
    drainEvents();
    return *shell_;
  }
  // Position of the first call with this name, or -1 when there is none. In EXPECT_LT a missing
  // second name therefore fails, as no index is below -1.
  static int indexIn(const QStringList& calls, const char* name) { return int(calls.indexOf(QString::fromLatin1(name))); }

  utils::testing::StepClock clock_;  // session windows wait on no real time
  HostServices services_;
  QStringList log_;
  std::map<int, std::unique_ptr<FakeMultiWindowHost>> plugins_;
  UiInstance* helper_ = nullptr;
  // Declared last and so destroyed first: the shell's windows write to log_ and its hosts live in
  // plugins_, both of which have to be there until it is gone.
  std::unique_ptr<UiShell> shell_;
};

TEST_F(MainWindowTest, StartsTheServiceAndReadsTheCachesBeforeTheWindowWhenLoggedIn) {
  // An empty token stands for logged out, any other for logged in.
  struct Case {
    const char* token;
    bool readsCaches;
  };
  for (const Case& c : {Case{"", false}, Case{"tok-1", true}}) {
    SCOPED_TRACE(c.token);
    setLocal("access_token", QString::fromLatin1(c.token));
    script(R"({"is_disable_account": {"answer": true}})");  // no account server in this test
    // The call log grows over both passes. Remembering its length before the start keeps the
    // second pass from finding calls of the first.
    const qsizetype from = callLog().size();
    UiShell& shell = start({});
    // This is the latest of the three service calls compared below, so once it is logged the other
    // two can be looked up in one copy of the list.
    ASSERT_TRUE(processUntil([&] { return callNames(callLog(from)).contains("cm_get_clients_state"); }));
    const QStringList calls = callNames(callLog(from));
    EXPECT_LT(indexIn(calls, "main_check_connect_status"), indexIn(calls, "main_start_service"));
    EXPECT_LT(indexIn(calls, "main_start_service"), indexIn(calls, "cm_get_clients_state"));
    EXPECT_TRUE(shell.serverModel().serviceStarted());
    // The window's models are those of its instance's process-wide bundle, which is never started.
    model::FFI* global = shell.instance()->globalBundle();
    EXPECT_TRUE(global->serverModel().serviceStarted());
    EXPECT_EQ(global->env().role, DesktopType::main);
    // Starting the main window opens no session.
    EXPECT_FALSE(calls.contains("session_add_sync"));
    // Comparing contains() with the flag checks both directions: the caches are read when logged
    // in and left alone when logged out.
    EXPECT_EQ(calls.contains("main_load_ab"), c.readsCaches);
    EXPECT_EQ(calls.contains("main_load_group"), c.readsCaches);
    // The order can be compared just in the pass that reads the caches; when logged out those
    // names are absent. main_get_my_id marks the point where the window is being built.
    if (c.readsCaches) {
      EXPECT_LT(indexIn(calls, "main_load_ab"), indexIn(calls, "main_get_my_id")) << "caches before the window";
      EXPECT_LT(indexIn(calls, "main_load_group"), indexIn(calls, "main_get_my_id"));
    }
    drainReplies();  // the home page's and the server model's refreshes answer while the window lives
    shell_.reset();
  }
}

TEST_F(MainWindowTest, ServiceStartMakesTheBundleTheFallbackOfUnclaimedEvents) {
  UiInstance& ui = started();
  int unclaimed = 0;
  // The callback is what unclaimed events fall back to once the service has started. Others may
  // arrive during the test, so it counts by name.
  ServerModel model(ui.ffi(), [&](const QJsonObject& e) -> QCoro::Task<void> {
    if (e.value(QStringLiteral("name")) == QStringLiteral("nobody-listens")) ++unclaimed;
    co_return;
  });
  // A whole record is taken; one without an id or with a text id is skipped.
  script(R"({"cm_get_clients_state": {"answer": "[{\"id\": 7, \"authorized\": true, \"is_file_transfer\": false, \"is_view_camera\": false, \"port_forward\": \"\", \"name\": \"Ann\", \"peer_id\": \"123\", \"keyboard\": true, \"clipboard\": true, \"audio\": true, \"file\": true, \"restart\": true, \"recording\": true, \"block_input\": false, \"disconnected\": false, \"from_switch\": false, \"in_voice_call\": false, \"incoming_voice_call\": false}, {\"id\": \"x\"}, {\"name\": \"no id\"}]"}})");
  // startService reads the client list scripted above. Of its three records the one with id 7 is
  // complete, so one client remains.
  ASSERT_TRUE(await(model.startService()).done);
  ASSERT_EQ(model.clients().size(), 1);
  EXPECT_EQ(model.clients()[0]->id, 7);
  // No handler is registered for this name, so the event can only arrive through the model's
  // fallback.
  emitGlobal(R"({"name": "nobody-listens"})");
  EXPECT_TRUE(processUntil([&] { return unclaimed == 1; }));
  // The client's tab keeps page and strip in step 100 ms after its selection: let that finish.
  bool settled = false;
  // With the delay of 100 ms this waits 300 ms. The wait belongs inside the test body, because
  // model is a local and is destroyed when the test returns.
  QTimer::singleShot(3 * desktop::DesktopTabController::kSyncDelay, [&] { settled = true; });
  processUntil([&] { return settled; });
}

// The main window's title bar is the desktop tab bar of the main kind: an empty strip while only
// "Home" is there, the "Settings" action after it, and both tabs once the settings tab is added.
TEST_F(MainWindowTest, TheTabBarShowsAnEmptyStripUntilTheSettingsTabAndTheActionHidesWhenDisabled) {
  UiShell& shell = start({});
  auto* bar = shell.root()->findChild<desktop::DesktopTab*>();
  ASSERT_NE(bar, nullptr) << "the main window's strip is the desktop tab bar";
  EXPECT_EQ(bar->controller().tabType(), desktop::DesktopTabType::main);
  EXPECT_EQ(bar->barHeight(), 27) << "27 and a divider for the main kind";
  // The strip and the controller differ on purpose here: the controller holds one tab, Home, while
  // the strip draws none.
  EXPECT_TRUE(bar->tabItems().isEmpty()) << "a lone home tab shows no tab";
  ASSERT_EQ(bar->controller().length(), 1);
  EXPECT_EQ(bar->controller().tabs()[0].key, QStringLiteral("Home"));
  EXPECT_EQ(bar->pageView()->currentWidget(), bar->controller().tabs()[0].page.data()) << "the home page shows";
  auto* action = bar->findChild<desktop::ActionIcon*>(QStringLiteral("settingsAction"));
  ASSERT_NE(action, nullptr) << "the Settings action is on the bar";
  EXPECT_FALSE(action->isHidden());
  // Two clicks, one new tab: the second click finds the Settings tab already there and selects it,
  // so the size below is 2 and not 3.
  QTest::mouseClick(action, Qt::LeftButton);
  QTest::mouseClick(action, Qt::LeftButton);
  ASSERT_EQ(shell.tabs().tabs().size(), 2);
  EXPECT_EQ(shell.tabs().tabs()[1].key, QStringLiteral("Settings"));
  EXPECT_TRUE(shell.tabs().tabs()[1].closable);
  EXPECT_FALSE(shell.tabs().tabs()[0].closable);
  EXPECT_EQ(shell.tabs().selected(), 1);
  QStringList labels;
  for (desktop::DesktopTabItem* item : bar->tabItems()) labels << item->label()->text();
  EXPECT_EQ(labels, (QStringList{"Home", "Settings"}));
  EXPECT_EQ(bar->controller().selected(), 1);
  // The controller's selection has already moved and is checked at once, but the page view may
  // follow later, so it is waited for.
  EXPECT_TRUE(processUntil([&] { return bar->pageView()->currentWidget() == bar->controller().tabs()[1].page.data(); }));
  EXPECT_TRUE(bar->tabItems()[0]->toolTip().isEmpty()) << "main-kind tabs carry no tooltip";

  // A click on the home tab picks it in the window's list; the settings tab's close removes it.
  QTest::mouseClick(bar->tabItems()[0], Qt::LeftButton);
  // The strip and the window's list have to stay in step both ways: a click on the strip selects
  // in the list, and closing on the strip removes the entry from it.
  EXPECT_EQ(shell.tabs().selected(), 0);
  bar->closeTab(1);
  EXPECT_EQ(shell.tabs().tabs().size(), 1);
  EXPECT_TRUE(bar->tabItems().isEmpty());
  // Settings is added again because it was just closed; with Home alone the rebuilt window would
  // show an empty strip and prove nothing.
  shell.onAddSetting();

  // A rebuilt window shows the same tabs.
  shell.reloadCurrentWindow();
  drainEvents();
  // The rebuild made a new widget tree, so the old bar pointer must not be used any more and the
  // bar is looked up again.
  bar = shell.root()->findChild<desktop::DesktopTab*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->tabItems().size(), 2);
  EXPECT_EQ(bar->tabItems()[1]->label()->text(), QStringLiteral("Settings"));

  drainReplies();  // the settings page's owed answers, while its window lives
  shell_.reset();
  // Scripted before the second shell is started, so the answer holds from that shell's first read
  // on.
  script(R"({"is_disable_settings": {"answer": true}})");
  UiShell& locked = start({});
  QWidget* lockedAction = locked.root()->findChild<QWidget*>(QStringLiteral("settingsAction"));
  // The action is still built when settings are disabled, but hidden. Code that looks it up by
  // name goes on finding it.
  ASSERT_NE(lockedAction, nullptr);
  EXPECT_TRUE(lockedAction->isHidden());
}

TEST_F(MainWindowTest, IncomingOnlyHomeIsSmallAndFixedOtherTabsLargerAndResizable) {
  script(R"({"is_incoming_only": {"answer": true}})");
  UiShell& shell = start({});
  auto* action = shell.root()->findChild<QWidget*>(QStringLiteral("settingsAction"));
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isHidden()) << "no settings action in an incoming-only build";
  // Drops the sizes logged while starting, so that the list below holds the two tab changes and
  // nothing else.
  log_.clear();
  shell.onAddSetting();
  shell.tabs().select(0);
  // Adding Settings selects it, which gives 768x600 and a resizable window; going back to Home
  // gives 282x338 and a fixed one. In both directions the size is set before the resizable flag.
  EXPECT_EQ(log_, (QStringList{"size 768x600", "resizable 1", "size 282x338", "resizable 0"}));
}

// On the Security tab, "Use permanent password" without a password set opens the home page's
// permanent-password dialog on the main window's dialog stack; the method waits for its answer.
TEST_F(MainWindowTest, ThePermanentPasswordMethodOpensTheHomePagesPasswordDialog) {
  UiShell& shell = start({});
  shell.onAddSetting(QStringLiteral("safety"));
  settings::SecurityTab* tab = nullptr;
  // The tab existing is not enough: the wait goes on until its second method radio exists too,
  // since that is what gets tapped.
  ASSERT_TRUE(processUntil([&] {
    for (QWidget* w : shell.root()->findChildren<QWidget*>()) {
      if (auto* t = dynamic_cast<settings::SecurityTab*>(w)) tab = t;
    }
    return tab && tab->methodRadio(1);
  }));
  OverlayDialogManager& dialogs = shell.instance()->globalBundle()->dialogManager();
  // Checked before the tap, so that the dialog found afterwards is known to come from it.
  EXPECT_FALSE(dialogs.existing(home::kSetPasswordDialogTag));
  tab->methodRadio(1)->tap();
  EXPECT_TRUE(processUntil([&] { return dialogs.existing(home::kSetPasswordDialogTag); }));
  EXPECT_NE(shell.instance()->ffi().bind().mainGetOptionSync(QStringLiteral("verification-method")),
            QStringLiteral("use-permanent-password"))
      << "the method changes only once a password was stored";
  drainReplies();
}

TEST_F(MainWindowTest, LanguageChangeRebuildsThisWindowAndAsksTheOthers) {
  for (bool listFails : {false, true}) {
    SCOPED_TRACE(listFails);
    // The shell got a plain pointer to its host, so the hosts may be dropped here only because
    // each pass resets shell_ at its end. The new host has to be in place under id 2 before
    // start(), or the fixture would make an unprepared one.
    plugins_.clear();
    auto plugin = std::make_unique<FakeMultiWindowHost>(2);
    // The host reports this window, 2, and one more, 5. In the second pass asking for the list
    // fails instead.
    plugin->windows = {2, 5};
    plugin->failList = listFails;
    FakeMultiWindowHost& host = *plugin;
    plugins_[2] = std::move(plugin);
    UiShell& shell = start({"multi_window", "2", R"({"type":4,"id":"123"})"});
    ASSERT_EQ(shell.root()->builds(), 1);
    emitGlobal(R"({"name": "language"})");
    // The window rebuilds itself in both passes, also when the list of windows cannot be had.
    ASSERT_TRUE(processUntil([&] { return shell.root()->builds() == 2; }));
    drainEvents();
    QStringList sent;
    for (const QString& line : host.log) {
      if (line.startsWith(QLatin1String("call "))) sent << line;
    }
    // With the list {2, 5} a rebuild call goes to each id in it, this window's own included. When
    // listing fails, no call is sent at all.
    EXPECT_EQ(sent, listFails ? QStringList() : (QStringList{"call 2 rebuild null", "call 5 rebuild null"}));
    shell_.reset();
  }
}

// Returns the first descendant that is a T, or null when there is none or root is null; root
// itself is not considered. It uses dynamic_cast because findChild matches by meta-object and
// cannot tell apart a class that has no Q_OBJECT of its own.
template <typename T>
T* findIn(QWidget* root) {
  if (!root) return nullptr;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) return t;
  return nullptr;
}

// The peer tabs' layout (a drag, a hidden tab, the selected tab) is the user's: a new start of
// the program shows it again.
TEST_F(MainWindowTest, PeerTabsKeepTheirOrderVisibilityAndSelectionAcrossARestart) {
  const char* const keys[] = {"peer-tab-order", "peer-tab-visible", "peer-tab-index"};
  // Run before and after the test, since these options outlast an instance: first so that the test
  // starts from the default layout, then so that later tests do too. It needs helper_, which the
  // setLocal call below creates.
  auto clearLayout = [&] {
    for (const char* key : keys) await(helper_->ffi().bind().setLocalOvrinOption(QString::fromLatin1(key), QString()));
  };
  setLocal("access_token", QString());  // makes the helper instance
  clearLayout();
  {
    UiShell& shell = start({});
    peer_tab::PeerTabPage* page = nullptr;
    ASSERT_TRUE(processUntil([&] { return (page = findIn<peer_tab::PeerTabPage>(shell.root())) != nullptr; }));
    model::PeerTabModel& tabs = shell.instance()->globalBundle()->peerTabModel();
    // Confirms the default order first, so that the order found after the restart must come from
    // the changes made here.
    ASSERT_EQ(tabs.visibleEnabledOrderedIndexs(), (QList<int>{0, 1, 2, 3, 4}));
    QWidget* window = shell.window()->window();
    // The drag works with real button positions, so window and root need a size and have to be
    // shown first.
    window->resize(900, 700);
    shell.root()->resize(window->size());
    window->show();
    drainEvents();
    // Recent dragged past Favorites, Discovered hidden (what its menu entry does), Address book clicked.
    QList<peer_tab::PeerTabButton*> buttons = page->tabBar()->buttons();
    ASSERT_GE(buttons.size(), 4);
    // Takes global positions and maps them to the widget anew for each event, because the button
    // may move while it is dragged. A local position worked out once would drift with it.
    auto mouseAt = [](QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
      QApplication::sendEvent(w, &e);
    };
    const QPoint start = buttons[0]->mapToGlobal(buttons[0]->rect().center());
    // Two pixels inside the right edge of the second button, well past its middle, so that
    // dropping there moves the first button behind it.
    const QPoint target = buttons[1]->mapToGlobal(QPoint(buttons[1]->width() - 2, buttons[1]->height() / 2));
    mouseAt(buttons[0], QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // All the moves go to the pressed button, as they would while it holds the mouse. The pointer
    // gets to the target by way of the midpoint and not in one jump.
    mouseAt(buttons[0], QEvent::MouseMove, (start + target) / 2, Qt::NoButton, Qt::LeftButton);
    mouseAt(buttons[0], QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
    mouseAt(buttons[0], QEvent::MouseButtonRelease, target, Qt::LeftButton, Qt::NoButton);
    // The drag turns 0, 1, 2, 3, 4 into 1, 0, 2, 3, 4. Hiding tab 2 then leaves 1, 0, 3, 4, which
    // is the order expected after the restart.
    ASSERT_TRUE(processUntil([&] { return tabs.visibleEnabledOrderedIndexs().value(0) == 1; }));
    tabs.setTabVisible(2, false);
    page->tabClicked(3);
    ASSERT_TRUE(processUntil([&] { return tabs.currentTab() == 3; }));
    drainReplies();
    ASSERT_EQ(tabs.visibleEnabledOrderedIndexs(), (QList<int>{1, 0, 3, 4}));
    // Ends the first run before the second begins, so what the next shell shows was read back from
    // the stored options. The block also keeps page and tabs, which point into this shell, from
    // being used later.
    shell_.reset();
  }
  UiShell& again = start({});
  const model::PeerTabModel& tabs = again.instance()->globalBundle()->peerTabModel();
  EXPECT_EQ(tabs.visibleEnabledOrderedIndexs(), (QList<int>{1, 0, 3, 4}));
  EXPECT_EQ(tabs.currentTab(), 3);
  peer_tab::PeerTabPage* page = findIn<peer_tab::PeerTabPage>(again.root());
  ASSERT_NE(page, nullptr);
  QList<int> shown;
  // The model is checked above; this reads the buttons themselves, because the bar has to follow
  // the restored order as well.
  for (peer_tab::PeerTabButton* b : page->tabBar()->buttons()) shown << b->tab();
  EXPECT_EQ(shown, (QList<int>{1, 0, 3, 4})) << "the tab bar of the new window";
  drainReplies();
  shell_.reset();
  // Done after the shell is gone, so no window is left that could store its layout again.
  clearLayout();
}

// The close button of the main window: the connection page tells the core, without waiting.
TEST_F(MainWindowTest, TheConnectionPageTellsTheCoreOfTheMainWindowsCloseRequest) {
  UiShell& shell = start({});
  // The connection page has to be built before a close request can reach it; the peer tabs showing
  // up are the sign of that.
  ASSERT_TRUE(processUntil([&] { return findIn<peer_tab::PeerTabPage>(shell.root()) != nullptr; }));
  const qsizetype from = callLog().size();
  ASSERT_TRUE(shell.window()->onCloseRequested);
  // Calls the window's callback directly, in place of a click on a close button, which the fake
  // window does not have.
  shell.window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return callNames(callLog(from)).contains("main_on_main_window_close"); }));
  // One close request must reach the core exactly once, so the calls are counted and not merely
  // looked for.
  EXPECT_EQ(callNames(callLog(from)).count("main_on_main_window_close"), 1);
  drainReplies();
}

// Ticking "Show monitor switch button on the main toolbar" rebuilds every window; the General tab
// of the rebuilt main window then scrolls to the new "Show on the minimized toolbar" row.
TEST_F(MainWindowTest, TheMonitorSwitchRowScrollsTheRebuiltGeneralTabToItsSubRow) {
  using R = settings::GeneralRow;
  // Both options start empty, so the sub-row is absent at first, and a row found later must come
  // from the tick.
  for (const char* key : {"allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"}) setLocal(key, QString());
  // No late cards above the row, so where it ends up does not depend on how fast answers come.
  script(R"({"main_get_langs": {"error": {"code": "E", "message": "none"}},
             "main_support_remove_wallpaper": {"answer": false}})");
  UiShell& shell = start({});
  QWidget* window = shell.window()->window();
  // The window is kept low so that the tab does not fit: the wait below needs a scroll position
  // above 0.
  window->resize(900, 560);
  shell.root()->resize(window->size());
  window->show();
  shell.onAddSetting(QStringLiteral("general"));
  // The rebuild destroys this tab, and the QPointer then becomes null. With a raw pointer, a new
  // tab built at the same address would look like the old one.
  QPointer<settings::GeneralTab> first;
  ASSERT_TRUE(processUntil([&] {
    first = findIn<settings::GeneralTab>(shell.root());
    return first && first->box(R::monitorMainToolbar) && first->isVisible();
  }));
  ASSERT_EQ(first->row(R::monitorMinToolbar), nullptr);
  const int builds = shell.root()->builds();
  first->box(R::monitorMainToolbar)->tap();
  settings::GeneralTab* now = nullptr;
  ASSERT_TRUE(processUntil([&] {
    // The old tree is removed with deleteLater; delivering those deletions in each round lets it
    // go while the test waits.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    now = findIn<settings::GeneralTab>(shell.root());
    // The animation pointer is null before scrolling starts as well as after it ends. The position
    // above 0 tells the two apart, so the wait ends once the scrolling is over.
    return shell.root()->builds() > builds && now && now != first && now->row(R::monitorMinToolbar) &&
           now->scrollAnimation() == nullptr && now->scroll()->verticalScrollBar()->value() > 0;
  })) << "the rebuilt tab scrolls";
  QWidget* row = now->row(R::monitorMinToolbar);
  QWidget* viewport = now->scroll()->viewport();
  // The row's rectangle is moved into the viewport's coordinates, and the whole of it must lie
  // inside; a row that is cut off at the edge does not count as in view.
  const QRect shown(row->mapTo(viewport, QPoint(0, 0)), row->size());
  EXPECT_TRUE(viewport->rect().contains(shown)) << "the new row is in view";
  for (const char* key : {"allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"}) setLocal(key, QString());
  drainReplies();
}

// A setting that rebuilds the windows leaves the user on the settings tab they were on, whichever
// tab the page was first opened on (the Security tab of the password pencil, the General tab of the
// gear).
TEST_F(MainWindowTest, ARebuiltWindowOpensTheSettingsOnTheTabTheUserWasOn) {
  using K = settings::SettingsTabKey;
  struct Case {
    const char* what;
    QString openedOn;
    K movedTo;
    bool byDockRow;  // else a rebuild of every window asked from elsewhere
  };
  const Case cases[] = {
      {"opened on Security, rebuilt from General's dock row", QStringLiteral("safety"), K::general, true},
      {"opened on General, rebuilt while on Security", QStringLiteral("general"), K::safety, false},
      {"opened on Security, rebuilt while on Network", QStringLiteral("safety"), K::network, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setLocal("allow-multi-edge-toolbar-dock", QString());
    UiShell& shell = start({});
    QWidget* window = shell.window()->window();
    window->resize(900, 560);
    shell.root()->resize(window->size());
    window->show();
    shell.onAddSetting(c.openedOn);
    QPointer<settings::DesktopSettingPage> page;
    ASSERT_TRUE(processUntil([&] { return (page = findIn<settings::DesktopSettingPage>(shell.root())) != nullptr; }));
    // The page's index is looked up from its own key list, not written down, so the test does not
    // depend on the order of the tabs. A key that is missing gives -1 and fails the next check.
    const int index = static_cast<int>(page->state().tabKeys().indexOf(c.movedTo));
    ASSERT_GE(index, 0);
    page->state().selectEntry(c.movedTo);
    // The selection is made in the state and the visible page follows it. Rebuilding before it has
    // followed would not test the tab the user sees.
    ASSERT_TRUE(processUntil([&] { return page->pages()->currentIndex() == index; }));
    const int builds = shell.root()->builds();
    if (c.byDockRow) {
      settings::GeneralTab* general = nullptr;
      ASSERT_TRUE(processUntil([&] {
        general = findIn<settings::GeneralTab>(page);
        return general && general->box(settings::GeneralRow::multiEdgeToolbarDock);
      }));
      // Tapping this row stores the option and has the windows rebuilt; the stored "Y" is checked
      // at the end of the pass. The other branch rebuilds without touching a setting.
      general->box(settings::GeneralRow::multiEdgeToolbarDock)->tap();
    } else {
      shell.reloadAllWindows();
    }
    settings::DesktopSettingPage* now = nullptr;
    // Waits for the new page and also for the end of the old one, so that anything the old page
    // does to the shared tab state while it goes has already happened when the checks run.
    ASSERT_TRUE(processUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      now = findIn<settings::DesktopSettingPage>(shell.root());
      return shell.root()->builds() > builds && now && now != page && page.isNull();
    })) << "the window is rebuilt";
    // Both the selected key and the page shown are compared, as a rebuilt page could restore one
    // and not the other.
    EXPECT_EQ(now->state().selectedTab()->value(), c.movedTo);
    EXPECT_EQ(now->pages()->currentIndex(), index);
    if (c.byDockRow) {
      EXPECT_EQ(local("allow-multi-edge-toolbar-dock"), QStringLiteral("Y"));
    }
    drainReplies();
    shell_.reset();
  }
  setLocal("allow-multi-edge-toolbar-dock", QString());
}

// A rebuilt main window's connection page keeps the keyed registrations of its peer loader: the
// old page, cleared after the new one registered, leaves them alone. (The online answers reach the
// suggestions also through the peer models, so the registration itself is what is checked.)
TEST_F(MainWindowTest, ARebuiltWindowsConnectionPageKeepsItsLoadersRegistrations) {
  UiShell& shell = start({});
  QPointer<connection::ConnectionPage> old;
  ASSERT_TRUE(processUntil([&] { return (old = findIn<connection::ConnectionPage>(shell.root())) != nullptr; }));
  shell.reloadCurrentWindow();
  // The old page's clean-up is the step that could remove the new page's registration, so the
  // check has to wait until the old page is gone.
  ASSERT_TRUE(processUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !old;
  }));
  ASSERT_NE(findIn<connection::ConnectionPage>(shell.root()), nullptr);
  // Registering answers false when the event already has a handler under this tag, and that
  // refusal is the proof: had the old page removed the entry, this empty handler would be
  // accepted.
  EXPECT_FALSE(shell.instance()->ffi().registerEventHandler(
      QStringLiteral("callback_query_onlines"), QStringLiteral("AllPeersLoader"),
      [](const QJsonObject&) -> QCoro::Task<void> { co_return; }))
      << "the tag is still held, by the new page's loader";
  drainReplies();
}

// The remote-desktop and camera screens set the input source up when built, then read it afresh;
// the others do not.
TEST_F(MainWindowTest, RemoteAndCameraScreensInitialiseTheInputSource) {
  struct Case {
    const char* args;
    bool initialises;
  };
  const Case cases[] = {{R"({"type":1,"id":"123456789"})", true},
                        {R"({"type":3,"id":"123456789"})", true},
                        {R"({"type":2,"id":"123456789"})", false}};
  // Each pass takes the next window id, 2, 3 and 4, and so gets a host of its own from the
  // fixture.
  int window = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const qsizetype from = callLog().size();
    start({"multi_window", QString::number(window++), QString::fromLatin1(c.args)});
    const QStringList calls = callNames(callLog(from));
    EXPECT_EQ(calls.contains("main_init_input_source"), c.initialises);
    if (c.initialises) {
      // The input source may be read before it is set up as well. What counts is a read after
      // that, so the last read is compared, not the first.
      EXPECT_LT(calls.indexOf("main_init_input_source"), calls.lastIndexOf("main_get_input_source")) << "read afresh after";
    }
    drainReplies();
    shell_.reset();
  }
}

// The scan code tells the two Shift keys apart: 50 is left, 62 is right. With code 0 the side is
// unknown and the key counts as left, and a key other than Shift does not count even with code 50.
TEST(LeftShiftListenerTest, OnlyTheLeftShiftCounts) {
  struct Case {
    const char* what;
    int key;
    quint32 scanCode;
    bool left;
  };
  const Case cases[] = {
      {"left shift (X11 key code 50)", Qt::Key_Shift, 50, true},
      {"right shift (X11 key code 62)", Qt::Key_Shift, 62, false},
      {"a shift whose side is not told", Qt::Key_Shift, 0, true},
      {"another key on the left shift's code", Qt::Key_A, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QKeyEvent e(QEvent::KeyPress, c.key, Qt::ShiftModifier, c.scanCode, 0, 0);
    EXPECT_EQ(LeftShiftListener::isLeftShift(e), c.left);
  }
}

// In the main window, Left Shift held while clicking a second card selects the range between the
// two; a right Shift or a release leaves clicks toggling one card.
TEST_F(MainWindowTest, LeftShiftInTheWindowMakesACardClickSelectARange) {
  script(R"({"peers": {"recent": [{"id": "100000001"}, {"id": "100000002"}, {"id": "100000003"},
                                  {"id": "100000004"}, {"id": "100000005"}]}})");
  UiShell& shell = start({});
  QWidget* window = shell.window()->window();
  window->resize(900, 900);
  shell.root()->resize(window->size());
  window->show();
  peer_tab::PeerTabPage* page = nullptr;
  peer_card::PeerCardView* view = nullptr;
  ASSERT_TRUE(processUntil([&] {
    page = findIn<peer_tab::PeerTabPage>(shell.root());
    view = findIn<peer_card::PeerCardView>(shell.root());
    // All five cards must be there and the view visible before clicking, because the clicks are
    // aimed at the cards' positions on screen.
    return page && view && view->cards().rowCount() == 5 && view->isVisible();
  }));
  model::PeerTabModel& tabs = shell.instance()->globalBundle()->peerTabModel();
  // Range selection belongs to multi-selection mode, so that is switched on first, through the
  // page's own button.
  QTest::mouseClick(page->selectButton(), Qt::LeftButton);
  ASSERT_TRUE(tabs.multiSelectionMode());
  drainEvents();
  // Clicks the middle of a card, found through its row. An empty rectangle means the row is not
  // laid out, and the ASSERT then leaves this lambda without clicking.
  auto click = [&](int row) {
    const QRect r = view->visualRect(view->cards().index(row));
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  };
  auto shift = [&](QEvent::Type type, quint32 scanCode) {
    QKeyEvent e(type, Qt::Key_Shift, type == QEvent::KeyPress ? Qt::ShiftModifier : Qt::NoModifier, scanCode, 0, 0);
    // The event is marked as coming from the window system. QCoreApplication::sendEvent would
    // clear that mark again, so the event is handed to notify() directly.
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(view->viewport(), &e);
  };
  click(0);
  shift(QEvent::KeyPress, 50);
  EXPECT_TRUE(tabs.isShiftDown());
  click(3);
  // Row 0 was clicked before; clicking row 3 with Left Shift down adds rows 1, 2 and 3, which
  // makes 4.
  EXPECT_EQ(tabs.selectedPeers().size(), 4) << "cards 1 to 4";
  shift(QEvent::KeyRelease, 50);
  EXPECT_FALSE(tabs.isShiftDown());
  click(4);
  EXPECT_EQ(tabs.selectedPeers().size(), 5) << "a plain click adds one";
  // The right Shift is not the range key.
  shift(QEvent::KeyPress, 62);
  EXPECT_FALSE(tabs.isShiftDown());
  click(1);
  // Card 2 was part of the range. Without the range key a click just toggles it, so 5 selected
  // cards become 4.
  EXPECT_EQ(tabs.selectedPeers().size(), 4) << "toggles card 2 only";
  // Another window's keys do not reach this window's peer tabs.
  QWidget other;
  QKeyEvent e(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0, 0);
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(&other, &e);
  // The Left Shift press went to a widget of another window, so this window's state must not
  // change.
  EXPECT_FALSE(tabs.isShiftDown());
  drainReplies();
}

TEST_F(MainWindowTest, WindowNameWithIdCarriesThePeersLabel) {
  // The second answer is JSON text inside a JSON string, hence the escaped quotes. The first gives
  // the label before the @, the host name in the second the part after it.
  script(R"({"main_get_peer_option_sync": {"answer": "Office"},
             "main_get_peer_sync": {"answer": "{\"info\": {\"hostname\": \"office-mac\"}}"}})");
  UiShell& shell = start({"multi_window", "3", R"({"type":2,"id":"123456789"})"});
  // Without a second argument the window's own type is used, here the file transfer given at the
  // start. An explicit type replaces it, and Terminal adds no middle part to the name.
  EXPECT_EQ(shell.getWindowNameWithId(QStringLiteral("123456789")),
            QStringLiteral("Office@office-mac - File Transfer - Kestrine"));
  EXPECT_EQ(shell.getWindowNameWithId(QStringLiteral("123456789"), WindowType::Terminal),
            QStringLiteral("Office@office-mac - Kestrine"));
}

TEST_F(MainWindowTest, KeepAwakeFollowsTheLocalOption) {
  // Looks into an object that the shell owns. It is null until the shell creates its keep-awake
  // service, so the checks below test it before using it.
  DisplayKeepAwake* display = nullptr;
  // Replaces the fixture's factory to get hold of the object it makes. This has to come before
  // start(), which is when the services are handed over.
  services_.keepAwake = [&display] {
    auto d = std::make_unique<DisplayKeepAwake>(QDBusConnection(QStringLiteral("none")));
    display = d.get();
    return d;
  };
  // One frame per session: no frame is still on its way when the session ends.
  hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 60000);
  for (const char* option : {"", "N"}) {
    SCOPED_TRACE(option);
    setLocal("keep-awake-during-outgoing-sessions", QString::fromLatin1(option));
    UiShell& shell = start({"multi_window", "1", R"({"type":1,"id":"123"})"});
    shell.wakelock().enable(QStringLiteral("page-1"));
    // An empty option, meaning not set, leaves keep-awake on; "N" turns it off.
    const bool on = QByteArray(option).isEmpty();
    EXPECT_EQ(shell.wakelock().held(), on);
    EXPECT_EQ(display != nullptr && display->wanted(), on);
    // Holds are kept per key. Releasing "page-1" leaves the session page's own hold in place, so
    // the display is still wanted when the option allows it.
    shell.wakelock().disable(QStringLiteral("page-1"));
    // The session page holds its own key while its session runs.
    EXPECT_EQ(display != nullptr && display->wanted(), on);
    // The window's session ends before its instance goes, and with it the page's hold.
    shell.sessionPage()->clear();
    EXPECT_TRUE(processUntil([&] { return shell.sessionPage()->closingSessions() == 0; }));
    // Replies still owed to the page's models (its toolbar's reads) arrive before the instance goes:
    // nothing runs between this check and the reset, so no call can be left unanswered.
    EXPECT_TRUE(processUntil([] { return bridge::ReplyPortTable::global().owedReplies() == 0; }));
    EXPECT_FALSE(shell.wakelock().held());
    EXPECT_FALSE(display != nullptr && display->wanted());
    shell_.reset();
    // The object went with the shell, so the pointer is cleared before the next pass could read
    // it.
    display = nullptr;
  }
  // The hook was changed for this test alone; its values and the option are put back for the tests
  // that follow.
  hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
  setLocal("keep-awake-during-outgoing-sessions", QString());
}

// refreshCurrentUser against a local account server.
class UserRefreshTest : public MainWindowTest {
 protected:
  // Requests are sent directly instead of through the core, and the API server's address is
  // scripted to be the local server, so each request ends up in server_.requests. Both are set
  // before the models are created.
  void SetUp() override {
    MainWindowTest::SetUp();
    ui_ = &started();
    helper_ = ui_;
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}})").arg(server_.url(QString())).toUtf8().constData());
    ab_ = std::make_unique<AbModel>(ui_->ffi(), ui_->options());
    groups_ = std::make_unique<GroupModel>(ui_->ffi(), ui_->options());
    user_ = std::make_unique<UserModel>(ui_->ffi(), ui_->options(), *ab_, *groups_);
  }
  void TearDown() override {
    setLocal(utils::kHttpThroughCoreOption, QString());
    MainWindowTest::TearDown();
  }

  LocalHttpServer server_;
  UiInstance* ui_ = nullptr;
  // UserModel is given the two models below by reference, so they are declared before it and are
  // destroyed after it.
  std::unique_ptr<AbModel> ab_;
  std::unique_ptr<GroupModel> groups_;
  std::unique_ptr<UserModel> user_;
};

TEST_F(UserRefreshTest, ServerAnswersUpdateOrResetTheLogin) {
  // What the server answers, followed by what must be true afterwards: the name shown, the stored
  // token, whether the book and group caches were cleared, and the error with its origin.
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    QString userName;
    QString token;        // the stored token afterwards
    bool clearsBooks;
    QString networkError;
    bool fromServer;
  };
  const QString kToken = QStringLiteral("tok-9");
  // 401 ends the login and clears the cached books; 400 ends the login but keeps them. An error
  // object or an unreadable answer leaves the login as it was and reports an error, marked as the
  // server's own just for the error object.
  const Case cases[] = {
      {"user", 200, R"({"name":"alice","display_name":"Alice","is_admin":true})", "alice", kToken, false, "", false},
      {"unauthorised", 401, "", "", "", true, "", false},
      {"bad request", 400, "", "", "", false, "", false},
      {"error object", 200, R"({"error":"token expired"})", "stored", kToken, false, "token expired", true},
      {"not json", 500, "oops", "stored", kToken, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setLocal("access_token", kToken);
    // The stored record has a name of its own, so a case that ends with "stored" shows that the
    // failed refresh fell back to this record.
    setLocal("user_info", QStringLiteral(R"({"name":"stored","display_name":"","avatar":""})"));
    // Emptied in each pass, so that the size of 1 below means one request per refresh.
    server_.requests.clear();
    server_.onRequest = [&c](LocalHttpServer& s, QList<SeenRequest>& all) { s.reply(all.back(), c.status, c.body); };
    const qsizetype from = callLog().size();
    ASSERT_TRUE(await(user_->refreshCurrentUser()).done);
    drainEvents();
    ASSERT_TRUE(processUntil([&] { return local("access_token") == c.token; }));
    ASSERT_EQ(server_.requests.size(), 1);
    const SeenRequest& r = server_.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/currentUser");
    EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-9");
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    EXPECT_TRUE(body.contains(QStringLiteral("id")) && body.contains(QStringLiteral("uuid")));
    // The name is waited for, like the token above, since a reset may still be finishing when the
    // refresh returns.
    ASSERT_TRUE(processUntil([&] { return user_->userName() == c.userName; })) << user_->userName().toStdString();
    EXPECT_EQ(callNames(callLog(from)).contains("main_clear_ab"), c.clearsBooks);
    EXPECT_EQ(callNames(callLog(from)).contains("main_clear_group"), c.clearsBooks);
    // The text for an unreadable answer is not fixed here; it just has to be there. In the other
    // cases the message must match exactly.
    if (c.status == 500) {
      EXPECT_FALSE(user_->networkError().isEmpty());
    } else {
      EXPECT_EQ(user_->networkError(), c.networkError);
    }
    EXPECT_EQ(user_->errorFromServer(), c.fromServer);
    if (QLatin1String(c.name) == QLatin1String("user")) {
      EXPECT_TRUE(user_->isAdmin());
      const QJsonObject stored = QJsonDocument::fromJson(local("user_info").toUtf8()).object();
      // The whole stored object is compared. The server sent neither avatar nor status, so they
      // are stored as "" and 1, and is_admin, which it did send, is not stored.
      EXPECT_EQ(stored, (QJsonObject{{"name", "alice"}, {"display_name", "Alice"}, {"avatar", ""}, {"status", 1}}));
    }
  }
}

// Two separate reasons to stay quiet: first there is no token, then there is one but accounts are
// disabled. The request list is checked after both, so neither may have reached the server.
TEST_F(UserRefreshTest, NoRequestWhenLoggedOutOrAccountsAreOff) {
  setLocal("access_token", QString());
  ASSERT_TRUE(await(user_->refreshCurrentUser()).done);
  setLocal("access_token", QStringLiteral("tok"));
  script(R"({"is_disable_account": {"answer": true}})");
  ASSERT_TRUE(await(user_->refreshCurrentUser()).done);
  drainEvents();
  EXPECT_TRUE(server_.requests.isEmpty());
  EXPECT_FALSE(user_->isLogin());
}

// A field that is null or missing is accepted and keeps its default, so isAdmin is false here. A
// field of the wrong type, such as a number for the name, refuses the whole record instead of
// dropping that one field.
TEST(UserPayloadTest, ReadsTheRecordAndRefusesWrongTypes) {
  const auto p = UserPayload::fromJson(QJsonObject{{"name", "bob"}, {"status", -1}, {"note", QJsonValue::Null}});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name, QStringLiteral("bob"));
  EXPECT_EQ(p->status, UserStatus::kUnverified);
  EXPECT_FALSE(p->isAdmin);
  EXPECT_FALSE(UserPayload::fromJson(QJsonObject{{"name", 5}}).has_value());
  EXPECT_FALSE(UserPayload::fromJson(QJsonObject{{"verifier", 3}}).has_value());
  EXPECT_EQ(UserPayload::fromJson(QJsonObject{{"status", 0}})->toJson().value("status").toInt(), 0);
}

}  // namespace
}  // namespace kestrine::ui::testing
namespace kestrine::ui::testing {
namespace {

// The bar stays hidden while Home is the window's only tab; the first Settings tab shows it. The
// window asks for the same room before and after, so it does not grow by itself (and store that).
TEST_F(MainWindowTest, TheFirstSettingsTabDoesNotGrowTheWindow) {
  UiShell& shell = start({});
  QWidget* window = shell.window()->window();
  window->show();
  drainEvents();
  auto* bar = shell.root()->findChild<desktop::DesktopTab*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->tabItems().isEmpty());
  // The reference is taken with Home alone, while the bar is hidden. Were the bar's height added
  // when it appears, the hint would differ from this.
  const QSize before = shell.root()->minimumSizeHint();
  shell.onAddSetting();
  ASSERT_TRUE(processUntil([&] { return bar->tabItems().size() == 2; }));
  drainReplies();
  drainEvents();
  EXPECT_EQ(shell.root()->minimumSizeHint(), before) << "the shown bar makes the window taller";
  bar->closeTab(1);
  drainEvents();
  // Closing Settings hides the bar again, and the hint has to stay the same in this direction too.
  EXPECT_EQ(shell.root()->minimumSizeHint(), before);
}

}  // namespace
}  // namespace kestrine::ui::testing
