// The remote-desktop window's tab page over the stand-in core, its windows joined by an in-process
// channel: the window methods and their replies, a tab moving to another window with its session,
// the tab label, the tab menu and the close decisions.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QStackedWidget>

#include <qcoro/qcorotimer.h>

#include <map>
#include <set>
#include <QTest>

#include "utils/text_helpers.h"
#include "bridge_test_support.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "desktop/pages/remote_page.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "common/overlay_dialogs.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/view_camera_page.h"
#include "desktop/widgets/remote_toolbar/remote_toolbar.h"
#include "models/model/object_registry.h"
#include "desktop/widgets/remote_image_view.h"
#include <QApplication>
#include <QSet>
#include "common/widgets/popup_menu.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "utils/option_helpers.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "models/model/image_model.h"
#include "ui_instance.h"
#include "manual_clock.h"
#include "step_clock.h"
#include "ui_test_fixture.h"
#include "utils/session_windows.h"
#include "desktop/pages/session_windows_page.h"

namespace kestrine::ui::testing {
namespace {

using desktop::RemoteTabMenuEntry;

// ---- Rules -------------------------------------------------------------------------------------

QString tr(const QString& s) { return s; }

// An empty fingerprint reads N/A, and up to 40 characters stay on one line. From 41 on the newline
// stands in the place of the fortieth character: 39 x followed by YZ12 read as 39 x, a newline and
// Z12.
TEST(RemoteTabRules, FingerprintBreaksAfterFortyCharacters) {
  const QString forty(40, QLatin1Char('a'));
  struct Row {
    QString in, out;
  };
  const Row rows[] = {
      {QString(), QStringLiteral("N/A")},
      {QStringLiteral("ab cd"), QStringLiteral("ab cd")},
      {forty, forty},
      {forty + QLatin1Char('Z'), QString(39, QLatin1Char('a')) + QStringLiteral("\nZ")},
      {QString(39, 'x') + QStringLiteral("YZ12"), QString(39, 'x') + QStringLiteral("\nZ12")},
  };
  for (const Row& row : rows) EXPECT_EQ(desktop::tabFingerprintText(row.in), row.out) << row.in.toStdString();
}

// The picture depends on the secure and direct flags alone. The stream type appears only in the
// tooltip, in brackets, and only if it is not empty.
TEST(RemoteTabRules, ConnectionImageAndTooltip) {
  struct Row {
    bool secure, direct;
    QString stream, path, firstLine;
  };
  // The four rows cover each combination of the two flags.
  const Row rows[] = {
      {true, true, QString(), "assets/secure.svg", "Direct and encrypted connection"},
      {true, false, "Relay", "assets/secure_relay.svg", "Relayed and encrypted connection (TCP)"},
      {false, true, "UDP", "assets/insecure.svg", "Direct and unencrypted connection (UDP)"},
      {false, false, QString(), "assets/insecure_relay.svg", "Relayed and unencrypted connection"},
  };
  for (const Row& row : rows) {
    model::ConnectionType type;
    // A fresh type is not valid yet. It is once the three values are set, even if the stream type
    // is an empty text, as in the first and last row.
    EXPECT_FALSE(type.isValid());
    type.setSecure(row.secure);
    type.setDirect(row.direct);
    type.setStreamType(row.stream);
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(desktop::connectionImagePath(type), row.path);
    // The path must also lead to an image that really loads, otherwise the tab would have an empty
    // icon.
    EXPECT_FALSE(desktop::connectionImage(row.path).isNull()) << row.path.toStdString();
    // 41 times f breaks into 39, a newline and one more, by the same rule as tabFingerprintText.
    EXPECT_EQ(desktop::connectionTooltip(tr, type, QString(41, 'f')),
              row.firstLine + QStringLiteral("\nFingerprint:\n") + QString(39, 'f') + QStringLiteral("\nf"));
  }
  // A missing fingerprint does not drop its line from the tooltip; the line ends in N/A.
  model::ConnectionType type;
  type.setSecure(true);
  type.setDirect(true);
  type.setStreamType(QString());
  EXPECT_TRUE(desktop::connectionTooltip(tr, type, QString()).endsWith(QStringLiteral("Fingerprint:\nN/A")));
}

TEST(RemoteTabRules, OnlyAPlainSecondaryMouseClickOnAKnownPeerOpensTheMenu) {
  using P = QPointingDevice::PointerType;
  struct Row {
    P pointer;
    Qt::MouseButtons buttons;
    bool peerInfo, opens;
  };
  // The buttons have to be exactly the right one: held together with the left button it opens
  // nothing. The last row is a proper right click on a peer whose info has not arrived.
  const Row rows[] = {
      {P::Generic, Qt::RightButton, true, true},
      {P::Finger, Qt::RightButton, true, false},
      {P::Pen, Qt::RightButton, true, false},
      {P::Generic, Qt::RightButton | Qt::LeftButton, true, false},
      {P::Generic, Qt::LeftButton, true, false},
      {P::Generic, Qt::RightButton, false, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(desktop::opensTabMenu(row.pointer, row.buttons, row.peerInfo), row.opens)
        << int(row.pointer) << " " << int(row.buttons) << " " << row.peerInfo;
}

// Reduces entries to their names in order, so a failing comparison prints something readable.
QStringList names(const std::vector<RemoteTabMenuEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.name;
  return out;
}

// Facts go in and a list of entries comes out, with no window or session needed. Each row changes
// the same base a little and names the whole menu it expects.
TEST(RemoteTabRules, MenuEntriesFollowTabsPermissionsAndPlatform) {
  // The base has one tab and no permission set at all. Since restart and lock are offered for it,
  // a permission that is not mentioned counts as granted.
  desktop::RemoteTabMenuFacts base;
  base.platform = QStringLiteral("Windows");
  struct Row {
    const char* what;
    std::function<void(desktop::RemoteTabMenuFacts&)> change;
    QStringList expected;
  };
  // Ctrl+Alt+Del appears for a Linux peer or when sasEnabled is set. A denied keyboard and
  // view-only both take the lock and Ctrl+Alt+Del away, even with sasEnabled or Linux, but leave
  // the restart. Android loses the restart only.
  const Row rows[] = {
      {"one tab", [](auto&) {}, {"toolbar", "restart", "lock", "divider", "copyFingerprint", "close"}},
      {"two tabs", [](auto& f) { f.tabCount = 2; },
       {"toolbar", "move", "restart", "lock", "divider", "copyFingerprint", "close"}},
      {"restart denied", [](auto& f) { f.permissions["restart"] = false; },
       {"toolbar", "lock", "divider", "copyFingerprint", "close"}},
      {"restart granted explicitly", [](auto& f) { f.permissions["restart"] = true; },
       {"toolbar", "restart", "lock", "divider", "copyFingerprint", "close"}},
      {"android", [](auto& f) { f.platform = "Android"; }, {"toolbar", "lock", "divider", "copyFingerprint", "close"}},
      {"linux", [](auto& f) { f.platform = "Linux"; },
       {"toolbar", "restart", "lock", "ctrlAltDel", "divider", "copyFingerprint", "close"}},
      {"sas", [](auto& f) { f.sasEnabled = true; },
       {"toolbar", "restart", "lock", "ctrlAltDel", "divider", "copyFingerprint", "close"}},
      {"keyboard denied", [](auto& f) { f.permissions["keyboard"] = false; f.sasEnabled = true; },
       {"toolbar", "restart", "divider", "copyFingerprint", "close"}},
      {"view only", [](auto& f) { f.viewOnly = true; f.platform = "Linux"; },
       {"toolbar", "restart", "divider", "copyFingerprint", "close"}},
  };
  for (const Row& row : rows) {
    // Each row works on its own copy, so one row's change cannot leak into the next.
    desktop::RemoteTabMenuFacts facts = base;
    row.change(facts);
    // No actions and no cancel callback are passed: which entries appear follows from the facts
    // alone.
    EXPECT_EQ(names(desktop::remoteTabMenuEntries(tr, facts, {}, {})), row.expected) << row.what;
  }
  desktop::RemoteTabMenuFacts hidden = base;
  // The label names what a tap would do, not the present state.
  EXPECT_EQ(desktop::remoteTabMenuEntries(tr, hidden, {}, {}).front().label, "Hide Toolbar");
  hidden.toolbarHidden = true;
  EXPECT_EQ(desktop::remoteTabMenuEntries(tr, hidden, {}, {}).front().label, "Show Toolbar");
}

// A camera menu depends on the number of tabs and the toolbar state. Platform, permissions,
// sasEnabled and viewOnly are varied here to show that they add nothing.
TEST(RemoteTabRules, CameraMenuNeverOffersRemoteActions) {
  struct Row {
    const char* what;
    std::function<void(desktop::RemoteTabMenuFacts&)> change;
    QStringList expected;
  };
  const QStringList one{"toolbar", "divider", "copyFingerprint", "close"};
  const QStringList two{"toolbar", "move", "divider", "copyFingerprint", "close"};
  const Row rows[] = {
      {"windows peer", [](auto& f) { f.platform = "Windows"; }, one},
      {"linux peer with sas", [](auto& f) { f.platform = "Linux"; f.sasEnabled = true; }, one},
      {"mac peer, everything granted",
       [](auto& f) {
         f.platform = "Mac OS";
         f.permissions["restart"] = true;
         f.permissions["keyboard"] = true;
       },
       one},
      {"two tabs", [](auto& f) { f.platform = "Linux"; f.tabCount = 2; }, two},
      {"three tabs, view only", [](auto& f) { f.tabCount = 3; f.viewOnly = true; }, two},
  };
  for (const Row& row : rows) {
    // These facts start from the defaults and not from a Windows base, so a row that names no
    // platform has none.
    desktop::RemoteTabMenuFacts facts;
    row.change(facts);
    EXPECT_EQ(names(desktop::cameraTabMenuEntries(tr, facts, {}, {})), row.expected) << row.what;
  }
  // The actions run; Copy Fingerprint closes the menu through the cancel callback.
  QStringList ran;
  desktop::RemoteTabMenuActions actions;
  actions.switchToolbar = [&] { ran << "switch"; };
  actions.moveToNewWindow = [&] { ran << "move"; };
  actions.copyFingerprint = [&] { ran << "copy"; };
  actions.close = [&] { ran << "close"; };
  // The three remote actions share one recorder, so any of them reaching the camera menu would
  // show up in the list of what ran.
  actions.restart = actions.lockScreen = actions.ctrlAltDel = [&] { ran << "remote action"; };
  desktop::RemoteTabMenuFacts facts;
  // Two tabs bring in the move entry, which fixes the indices used below: toolbar 0, move 1,
  // divider 2, fingerprint 3, close 4.
  facts.tabCount = 2;
  facts.toolbarHidden = true;
  int cancelled = 0;
  auto entries = desktop::cameraTabMenuEntries(tr, facts, actions, [&] { ++cancelled; });
  EXPECT_EQ(entries.front().label, "Show Toolbar");
  for (auto& e : entries)
    if (e.onTap) e.onTap();
  // Four actions ran for five entries, as the divider has none.
  EXPECT_EQ(ran, (QStringList{"switch", "move", "copy", "close"}));
  EXPECT_EQ(cancelled, 2) << "after the toolbar switch and the copy";
  EXPECT_TRUE(entries[3].dismissOnClick);
  EXPECT_FALSE(entries[0].dismissOnClick || entries[1].dismissOnClick || entries[4].dismissOnClick);

  // Of the four parts joined by commas the flag changes only the last one, the kind of window the
  // tab will open in.
  EXPECT_EQ(desktop::moveTabText(7, "111", "sid", true), "7,111,sid,ViewCamera");
  EXPECT_EQ(desktop::moveTabText(7, "111", "sid", false), "7,111,sid,RemoteDesktop");
}

// Actions and the cancel callback write into one list, so the order is tested too: each action
// runs before the menu is cancelled.
TEST(RemoteTabRules, MenuActionsRunAndCloseTheMenu) {
  QStringList calls;
  desktop::RemoteTabMenuActions actions;
  actions.switchToolbar = [&] { calls << "switch"; };
  actions.lockScreen = [&] { calls << "lock"; };
  actions.ctrlAltDel = [&] { calls << "cad"; };
  actions.copyFingerprint = [&] { calls << "copy"; };
  actions.close = [&] { calls << "close"; };
  desktop::RemoteTabMenuFacts facts;
  facts.platform = QStringLiteral("Linux");
  auto entries = desktop::remoteTabMenuEntries(tr, facts, actions, [&] { calls << "cancel"; });
  // Entries without an action are skipped, as a real menu would have nothing to run for them.
  for (auto& e : entries)
    if (e.onTap) e.onTap();
  // "Close" closes the menu itself once its procedure ran (not checked here: the action is a fake).
  EXPECT_EQ(calls, (QStringList{"switch", "cancel", "lock", "cancel", "cad", "cancel", "copy", "cancel", "close"}));
  // The restart stands at index 1 and left no trace above, since no action was given for it. That
  // puts the lock at 2 and Ctrl+Alt+Del at 3.
  EXPECT_EQ(entries[2].label, "Insert Lock");
  EXPECT_EQ(entries[3].label, "Insert Ctrl + Alt + Del");
  EXPECT_TRUE(entries[2].dismissOnClick && entries[3].dismissOnClick);
}

// The loop looks at its two stop conditions before each request, so a window hidden from the start
// gets none at all.
TEST(RemoteTabRules, LoopCloseWindowStopsWhenHiddenWhenTabsReturnOrAfterTwentyTries) {
  struct Row {
    const char* what;
    int hiddenAfter;  // close requests until the window is hidden; -1 never
    int tabsAfter;    // close requests until a tab is back; -1 never
    int requests;
  };
  // In the third row no tab is back after one request but one is after two, so the loop ends at 2.
  // The last row meets neither condition and runs into the limit.
  const Row rows[] = {
      {"already hidden", 0, -1, 0},
      {"hidden by the first request", 1, -1, 1},
      {"a tab came back", -1, 2, 2},
      {"never closes", -1, -1, desktop::kLoopCloseAttempts},
  };
  for (const Row& row : rows) {
    // This clock records each wait instead of sleeping, which makes the row that uses up all tries
    // quick to run.
    utils::testing::StepClock clock;
    int made = 0;
    // The callbacks are, in order: is there a tab again, is the window hidden, and send one close
    // request. The first two look at how many requests were made so far.
    auto loop = desktop::loopCloseWindow([&] { return row.tabsAfter >= 0 && made >= row.tabsAfter; },
                                         [&] { return row.hiddenAfter >= 0 && made >= row.hiddenAfter; },
                                         [&]() -> QCoro::Task<void> {
                                           ++made;
                                           // In the rows that are not hidden the request fails by
                                           // an exception. The loop has to carry on after it,
                                           // otherwise the last row would stop at 1. The count
                                           // goes up before the throw, so failed requests are
                                           // included.
                                           if (row.hiddenAfter < 0) throw MultiWindowError("close refused");
                                           co_return;
                                         },
                                         clock);
    const auto out = await(std::move(loop));
    ASSERT_TRUE(out.done) << row.what;
    // The loop's result is the number of requests it sent.
    EXPECT_EQ(*out.value, row.requests) << row.what;
    EXPECT_EQ(made, row.requests) << row.what;
    // A list of as many hundreds as there were requests: one wait of 100 follows each request,
    // also the last one, and none is made when nothing was sent.
    EXPECT_EQ(clock.waits, QList<qint64>(row.requests, 100)) << row.what;
  }
}

// ---- Windows ---------------------------------------------------------------------------------

class TabHost : public desktop::TabWindowHost {
 public:
  // The set of hidden windows belongs to the Hub and is shared by reference, so hiding a window
  // here is seen at once by the page's isHidden service.
  TabHost(int id, std::set<int>& hidden) : id_(id), hidden_(hidden) {}
  int windowId() override { return id_; }
  bool isMaximized() override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  bool isFullscreen() override { return false; }
  void setFullscreen(bool) override {}
  // Logged as well as stored, because a set cannot tell one hide from two and a test counts them.
  void hide() override {
    log << "hide";
    hidden_.insert(id_);
  }
  void startDragging() override {}
  void setMovable(bool) override {}
  QCoro::Task<void> saveFrame(bool) override { co_return; }
  bool isActiveWindow(int) override { return false; }
  void unregisterActiveWindow(int) override {}
  // Keeps the method name only; the argument is dropped.
  void callMainWindow(const QString& method, const QVariant&) override { log << "main:" + method; }
  QStringList log;

 private:
  int id_;
  std::set<int>& hidden_;
};

// Windows of one process: a call reaches the target's handler on a later turn of the event loop.
class Hub {
 public:
  // One window's side of the channel. It holds nothing but its id: handlers, frames, titles and
  // the log live in the Hub, so all endpoints see the same state.
  class Endpoint final : public IMultiWindowHost {
   public:
    Endpoint(Hub& hub, int id) : hub_(hub), id_(id) {}
    int windowId() const override { return id_; }
    // Hands out the next id and gives the test a chance to build the window through onCreate
    // before the id is returned. With no onCreate set the window has an endpoint but no handler,
    // and calls to it fail.
    QCoro::Task<int> createWindow(QString arguments) override {
      const int id = hub_.nextId++;
      hub_.endpoint(id);
      if (hub_.onCreate) hub_.onCreate(id, arguments);
      co_return id;
    }
    // The parameters are taken by value because the coroutine suspends, and references to the
    // caller's objects might not outlive that.
    QCoro::Task<QVariant> invokeMethod(int target, QString method, QVariant argument) override {
      // Logged before delivery, so a call to a window that does not exist is recorded too. A line
      // reads like 4->0 move_tab_to_new_window.
      hub_.log << QStringLiteral("%1->%2 %3").arg(id_).arg(target).arg(method);
      // Even a zero sleep goes through the event loop. The handler thus never runs inside the
      // caller's own call, much as between real windows.
      auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
      co_await std::move(pause);
      // Looked up after the pause, so what counts is the handler installed at delivery and not at
      // the time of the call.
      const auto it = hub_.handlers.find(target);
      if (it == hub_.handlers.end() || !it->second) throw MultiWindowError("no window " + std::to_string(target));
      // The handler is told which window is calling, so it can ask that window back.
      auto answer = it->second(method, argument, id_);
      co_return co_await std::move(answer);
    }
    void setMethodHandler(MethodHandler handler) override { hub_.handlers[id_] = std::move(handler); }
    // The main window has an endpoint like the others but is not a sub-window, so it is left out.
    QList<int> subWindowIds() override {
      QList<int> out;
      for (const auto& [id, e] : hub_.endpoints)
        if (id != kMainWindowId) out << id;
      return out;
    }
    // Showing and hiding edit the same set that TabHost::hide() fills.
    void show(int id) override { hub_.hidden.erase(id); }
    void hide(int id) override { hub_.hidden.insert(id); }
    // Only logged: the endpoint and its handler stay and the window can still be called.
    void close(int id) override { hub_.log << QStringLiteral("close %1").arg(id); }
    void focus(int) override {}
    void center(int) override {}
    void setFrame(int id, const Rect& f) override { hub_.frames[id] = f; }
    // A window that was given no frame answers with none rather than with an empty rectangle.
    std::optional<Rect> frame(int id) override {
      return hub_.frames.count(id) ? std::optional<Rect>(hub_.frames.at(id)) : std::nullopt;
    }
    void setTitle(int id, const QString& title) override { hub_.titles[id] = title; }
    void setPreventClose(int, bool) override {}
    bool isMaximized(int) override { return false; }
    void maximize(int) override {}
    bool isFullscreen(int) override { return false; }
    // The flag is written as a number, so leaving full screen in window 4 is logged as fullscreen
    // 4 0.
    void setFullscreen(int id, bool on) override { hub_.log << QStringLiteral("fullscreen %1 %2").arg(id).arg(on); }

   private:
    Hub& hub_;
    int id_;
  };

  // Made on first use. The map holds pointers, so a returned reference stays good while more
  // endpoints are added.
  Endpoint& endpoint(int id) {
    auto& e = endpoints[id];
    if (!e) e = std::make_unique<Endpoint>(*this, id);
    return *e;
  }

  std::map<int, std::unique_ptr<Endpoint>> endpoints;
  std::map<int, MethodHandler> handlers;
  // Windows that are hidden now; a window that is not in the set counts as shown.
  std::set<int> hidden;
  std::map<int, Rect> frames;
  std::map<int, QString> titles;
  QStringList log;
  // The first window created through the channel gets id 5. The tests that create one open their
  // own first window as 4, so the two do not collide.
  int nextId = 5;
  // Called with the new id and the arguments given to createWindow; a test builds the page of the
  // new window here.
  std::function<void(int id, QString arguments)> onCreate;
};

// Runs several session windows in one process. Each window has its own endpoint on the Hub, and
// the main window is present with its manager and method handler, so calls between windows take
// their full path.
class RemoteTabPageTest : public UiInstanceTest {
 protected:
  // All that one window owns. The page is declared after the state, the host and the manager it
  // works with, so it is destroyed before them.
  struct Window {
    int id;
    UiInstance* instance;
    StateGlobal state;
    std::unique_ptr<TabHost> tabHost;
    std::unique_ptr<KestrineMultiWindowManager> manager;
    std::unique_ptr<SessionWindowPage> page;
    int onTop = 0;
    QList<std::tuple<QString, int, std::optional<int>, bool>> frames;  // peer, tabs before, display, screen
  };

  void SetUp() override {
    UiInstanceTest::SetUp();
    started(QStringLiteral("remote"), 4);
    // The instance's own start-up calls lie before this mark and do not enter the counts.
    logStart_ = callLog().size();
    // The main window has to answer, because a tab that moves to a new window asks it to create
    // that window.
    mainManager_ = std::make_unique<KestrineMultiWindowManager>(hub_.endpoint(kMainWindowId),
                                                                KestrineMultiWindowManager::Services{});
    mainHandler_ = std::make_unique<MainWindowMethodHandler>(*mainManager_, MainWindowMethodHandler::Services{});
    mainHandler_->install();
  }
  // Sessions are ended first, then the pages are destroyed while their hosts and managers still
  // exist, then the windows, and the instances come last.
  void TearDown() override {
    for (auto& w : windows_)
      if (w->page) w->page->clear();
    // Pages built on the manual clock wait on it while they end, so it has to be moved on in each
    // poll or their sessions would never finish closing.
    EXPECT_TRUE(processUntil([this] {
      manualClock_.advance(100);  // the waits of the pages' ends on it
      for (auto& w : windows_)
        if (w->page && w->page->closingSessions() > 0) return false;
      return true;
    }));
    // The pages go on their own before the windows, so that what they leave on the clock or in the
    // event queue can run in the loop below while the rest of each window is still there.
    for (auto& w : windows_) w->page.reset();
    // Twenty steps of 500 move the manual clock on by 10000 in all, with the event loop run in
    // between so that one step can lead to the next.
    for (int i = 0; i < 20; ++i) {
      manualClock_.advance(500);
      drainEvents();
    }
    windows_.clear();
    mainHandler_.reset();
    mainManager_.reset();
    drainEvents();
    // The windows refer to these instances, so they can go only now.
    extraInstances_.clear();
    UiInstanceTest::TearDown();
  }

  // Builds a window and connects it to the channel. A test passes services of its own, such as a
  // toast or a dialog, and a clock if the default one does not suit.
  Window& window(int id, UiInstance& instance, SessionWindowPage::Services extra = {}, utils::UiClock* clock = nullptr) {
    auto w = std::make_unique<Window>();
    // The callbacks keep this pointer. The window is on the heap, so its address does not change
    // when the owner moves into windows_.
    Window* raw = w.get();
    w->id = id;
    w->instance = &instance;
    w->tabHost = std::make_unique<TabHost>(id, hub_.hidden);
    w->manager = std::make_unique<KestrineMultiWindowManager>(hub_.endpoint(id), KestrineMultiWindowManager::Services{});
    // The test's services come first and the fixture then sets its own over them. A test can
    // therefore not replace the five set below: windowOnTop, windowManager, isHidden,
    // newConnectionFrame and callWindow.
    SessionWindowPage::Services s = std::move(extra);
    s.windowOnTop = [raw] { ++raw->onTop; };
    s.windowManager = [raw] { return raw->manager.get(); };
    s.isHidden = [this, id] { return hub_.hidden.count(id) != 0; };
    // Records the request instead of placing a window. Of the screen rectangle only its presence
    // is kept.
    s.newConnectionFrame = [raw](const QString& peer, int before, std::optional<int> display, std::optional<Rect> screen) {
      raw->frames << std::make_tuple(peer, before, display, screen.has_value());
    };
    // Turns a call over the channel into an optional text: a failed call and an empty answer both
    // come back as nullopt, so the page does not see an exception.
    s.callWindow = [this, id](int target, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
      try {
        auto call = hub_.endpoint(id).invokeMethod(target, method, argument);
        const QVariant answer = co_await std::move(call);
        if (!answer.isValid() || answer.isNull()) co_return std::nullopt;
        co_return answer.toString();
      } catch (const std::exception&) {
        co_return std::nullopt;
      }
    };
    // The step clock is used unless the test passes another one.
    SessionWindowPage::Context context{instance, w->state, *w->tabHost, clock ? *clock : clock_};
    // The kind of window is whatever windowType_ holds at this moment; changing it later does not
    // affect this window.
    w->page = std::make_unique<SessionWindowPage>(windowType_, id, context, std::move(s));
    SessionWindowPage* page = w->page.get();
    // From here on calls from other windows reach the page. It is done last, when the page is
    // complete.
    hub_.endpoint(id).setMethodHandler([page](QString m, QVariant a, int from) { return page->handle(m, a, from); });
    windows_.push_back(std::move(w));
    return *raw;
  }

  // Window `from` calls a method of window `to` through the channel.
  Outcome<QVariant> call(int from, int to, const char* method, const QVariant& argument = QVariant()) {
    // Runs the event loop until the answer is there, as the delivery itself waits for a later turn
    // of it.
    return await(hub_.endpoint(from).invokeMethod(to, QString::fromLatin1(method), argument));
  }
  // Reads the log again on each call, so it can be polled while the event loop runs.
  QList<QJsonObject> calls(const QString& name) const {
    QList<QJsonObject> out;
    for (const QJsonObject& l : callLog(logStart_))
      if (l.value(QStringLiteral("call")).toString() == name) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  // Counts the calls whose argument has this text. An argument of another type reads as an empty
  // text and does not match.
  int countFor(const char* name, const QString& key, const QString& value) const {
    int n = 0;
    for (const QJsonObject& a : calls(QString::fromLatin1(name))) n += a.value(key).toString() == value ? 1 : 0;
    return n;
  }
  // Requests for the next picture stand for frames here: a growing number means the session is
  // still delivering.
  int framesOf(const QString& sid) const { return countFor("session_next_rgba", "sessionId", sid); }
  // Goes straight to the page's handler and not over the channel. A failed check ends this helper
  // only, so the test goes on without the tab.
  static void addTab(SessionWindowPage& p, const QString& json) {
    auto answer = await(p.handle(QStringLiteral("new_remote_desktop"), json, 0));
    ASSERT_TRUE(answer.done);
    ASSERT_FALSE(answer.error);
  }
  // The state has to exist in the instance, which is the case once a page was made there.
  static int remoteCount(UiInstance& instance) { return RemoteCountState::find(instance.states())->value(); }

  // Declared first and so destroyed last: endpoints, hosts and callbacks refer to it.
  Hub hub_;
  utils::testing::StepClock clock_;
  // Stands still until a test moves it, which suits windows whose timed steps must not run on
  // their own.
  utils::testing::ManualClock manualClock_;
  std::unique_ptr<KestrineMultiWindowManager> mainManager_;
  std::unique_ptr<MainWindowMethodHandler> mainHandler_;
  std::vector<std::unique_ptr<Window>> windows_;
  // Declared after windows_ and so destroyed before it by default, which is why TearDown empties
  // the windows explicitly first.
  std::vector<std::unique_ptr<UiInstance>> extraInstances_;
  qsizetype logStart_ = 0;
  WindowType windowType_ = WindowType::RemoteDesktop;  // of the windows made from now on
};

TEST_F(RemoteTabPageTest, WindowMethodsAndTheirReplies) {
  Window& a = window(4, *instance_);
  EXPECT_EQ(remoteCount(*instance_), 1) << "set to 1 when the page is made, before any tab";
  LogCapture logs;
  // The reply is empty even on success, so a caller learns from the absence of an error that the
  // tab was taken.
  EXPECT_EQ(call(0, 4, "new_remote_desktop", R"({"type":1,"id":"111","password":"secret"})").value, QVariant());
  EXPECT_TRUE(logs.contains(QStringLiteral("[Remote Page] call new_remote_desktop with args ")));
  EXPECT_FALSE(logs.contains(QStringLiteral("secret"))) << "the password stays out of the log";
  EXPECT_TRUE(call(0, 4, "new_remote_desktop", R"({"type":1,"id":"222"})").done);
  // The count follows the tabs from here on. Before the first tab it was already 1, so the first
  // one did not change it.
  EXPECT_EQ(remoteCount(*instance_), 2);
  const QString sid1 = a.page->session("111")->sessionId.text(), sid2 = a.page->session("222")->sessionId.text();

  struct Row {
    const char* method;
    QVariant argument;
    QVariant reply;
  };
  // The rows build on each other and run in this order. The calls that fail to find something come
  // after ones that selected a tab, so a wrong selection by them would show afterwards.
  const Row rows[] = {
      {"get_remote_list", {}, QStringLiteral("111,222")},
      {"get_session_id_list", {}, QStringLiteral("111,%1;222,%2").arg(sid1, sid2)},
      {"active_session", QStringLiteral("111"), true},
      {"active_session", QStringLiteral("333"), false},
      {"active_display_session", QStringLiteral(R"({"id":"222","display":0})"), true},
      {"active_display_session", QStringLiteral(R"({"id":"222","display":1})"), false},
      {"active_display_session", QStringLiteral(R"({"id":"333","display":0})"), false},
      {"disable_grab_keyboard", {}, QVariant()},
      {"rebuild", {}, QVariant()},
      {"no_such_method", QStringLiteral("x"), QVariant()},
      {"get_cached_session_data", QStringLiteral(R"({"id":"333","close":true})"), QVariant()},
      {"remote_window_coords", {}, QVariant()},  // the window is hidden: no frame
  };
  // An unknown method and a lookup that finds nothing are answered quietly; none of these rows may
  // end in an error.
  for (const Row& row : rows) {
    const auto out = call(0, 4, row.method, row.argument);
    ASSERT_TRUE(out.done) << row.method;
    ASSERT_FALSE(out.error) << row.method << " " << row.argument.toString().toStdString();
    EXPECT_EQ(*out.value, row.reply) << row.method << " " << row.argument.toString().toStdString();
  }
  // The last successful lookup was 222 on display 0. The two failed lookups after it left the
  // selection alone.
  EXPECT_EQ(a.page->selectedKey(), "222") << "found by peer and display";
  EXPECT_TRUE(logs.contains(QStringLiteral("Failed to get cached session data: no tab for 333")));
  EXPECT_EQ(a.page->keys(), (QStringList{"111", "222"})) << "an unknown peer's release closes nothing";
  // Raising the window may still be queued, so the events are run before counting.
  drainEvents();
  EXPECT_EQ(a.onTop, 2 + 2) << "two new tabs, one found session, one found display";

  // Only the exact "true" enters full screen.
  struct Full {
    const char* argument;
    bool on;
  };
  // Values other than true switch full screen off rather than being ignored, so each wrong
  // spelling is tried right after or along with a state it would have to change.
  for (const Full f : {Full{"true", true}, Full{"True", false}, Full{"true", true}, Full{"1", false}, Full{"", false}}) {
    EXPECT_TRUE(call(0, 4, "set_fullscreen", QString::fromLatin1(f.argument)).done);
    EXPECT_EQ(a.state.fullscreen(), f.on) << f.argument;
  }

  // Bad arguments fail the call and add nothing.
  const char* bad[] = {
      R"({"type":1,"id":"333","session_id":"not-a-uuid"})",
      R"({"type":1,"id":"333","session_id":7})",
      R"({"type":1,"id":"333","display":"1"})",
      R"({"type":1,"id":"333","display":1.5})",
      R"({"type":1,"id":"333","displays":[0,"x"]})",
      R"({"type":1})",
      "not json",
  };
  // The peer 333 is not open, so any of these that slipped through would show as a new tab below.
  for (const char* json : bad) {
    EXPECT_TRUE(call(0, 4, "new_remote_desktop", QString::fromLatin1(json)).errorAs<MultiWindowError>()) << json;
  }
  // This peer is open, so only the text in place of a boolean can make the call fail, and its tab
  // must not be released by it.
  EXPECT_TRUE(call(0, 4, "get_cached_session_data", R"({"id":"111","close":"yes"})").errorAs<MultiWindowError>());
  EXPECT_EQ(a.page->keys(), (QStringList{"111", "222"}));

  // An upper-case session id is kept in lower case.
  EXPECT_TRUE(call(0, 4, "new_remote_desktop",
                   R"({"type":1,"id":"333","session_id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"})")
                  .done);
  // Also shows that 333 was left free by the failed calls above and can be added now.
  ASSERT_NE(a.page->session("333"), nullptr);
  EXPECT_EQ(a.page->session("333")->sessionId.text(), "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

  // A peer already shown: selected, nothing added, and the frame step sees the tabs before it.
  a.page->jumpToByKey("111");
  drainEvents();
  // Earlier tabs left their entries here; only the next call is of interest.
  a.frames.clear();
  EXPECT_TRUE(call(0, 4, "new_remote_desktop", R"({"type":1,"id":"222"})").done);
  drainEvents();
  EXPECT_EQ(a.page->keys(), (QStringList{"111", "222", "333"}));
  EXPECT_EQ(a.page->selectedKey(), "222");
  ASSERT_EQ(a.frames.size(), 1);
  // All three open tabs are counted, including the one for this same peer.
  EXPECT_EQ(std::get<1>(a.frames[0]), 3) << "N >= 1: the stored position is not restored";
  // One session for both calls with this id, since the second found its tab.
  EXPECT_EQ(countFor("session_add_sync", "id", "222"), 1);

  // Sent without an argument. It removes all tabs, and the count goes down to 0 with them.
  EXPECT_EQ(call(0, 4, "onDestroy").value, QVariant());
  EXPECT_TRUE(a.page->keys().isEmpty());
  EXPECT_EQ(remoteCount(*instance_), 0);
}

TEST_F(RemoteTabPageTest, NewTabsLeaveFullScreenAndPlaceTheWindow) {
  Window& a = window(4, *instance_);
  // The window starts in full screen without a call over the channel, so the line looked for below
  // comes from leaving it.
  a.state.setFullscreen(true, false);
  ASSERT_TRUE(call(0, 4, "new_remote_desktop", R"({"type":1,"id":"111","display":1,"screen_rect":{"l":0,"t":0,"r":800,"b":600}})").done);
  drainEvents();
  EXPECT_FALSE(a.state.fullscreen());
  // The final 0 is the false given to setFullscreen: the window itself was told, not just the
  // state changed.
  EXPECT_TRUE(hub_.log.contains("fullscreen 4 0"));
  ASSERT_EQ(a.frames.size(), 1);
  // No tab before this one, display 1, and a screen rectangle was given.
  EXPECT_EQ(a.frames[0], std::make_tuple(QStringLiteral("111"), 0, std::optional<int>(1), true));
  EXPECT_EQ(a.onTop, 1);
}

// A tab moves from window A to a new window B through the main window: the core session is the same
// (no second session, none closed), its frames go on in B, and A closes only its tab.
TEST_F(RemoteTabPageTest, MovingATabToANewWindowKeepsItsSession) {
  Window& a = window(4, *instance_);
  hub_.frames[4] = Rect{100, 100, 900, 700};
  // Filled in by onCreate, so it stays null until the main window has created the new one.
  Window* b = nullptr;
  // The new window gets an instance of its own, as it would in a process of its own. Its shared
  // states and its object registry are thus separate from those of window A.
  hub_.onCreate = [&](int id, QString arguments) {
    auto instance = makeInstance(QStringLiteral("remote"), id);
    EXPECT_TRUE(await(instance->start()).done);
    // Taken before the move. The instance itself stays where it is on the heap, so the reference
    // remains good.
    UiInstance& ref = *instance;
    extraInstances_.push_back(std::move(instance));
    b = &window(id, ref);
    // The new window starts from the text it was created with, in the same way as a window opened
    // for the first time.
    b->page->addFromArguments(QJsonDocument::fromJson(arguments.toUtf8()).object());
  };
  addTab(*a.page, R"({"type":1,"id":"111"})");
  addTab(*a.page, R"({"type":1,"id":"222"})");
  // Good only while the tab is in window A. What is needed after the move, the session id, is
  // copied below.
  model::FFI* moving = a.page->session("111");
  ASSERT_NE(moving, nullptr);
  const QString sid = moving->sessionId.text();
  // Peer info and a first frame have to be there, since the data handed over is taken from what
  // the session has received so far.
  ASSERT_TRUE(processUntil([&] { return moving->ffiModel().pi().isSet.value() && framesOf(sid) >= 1; }));

  // Asked without "close", the data comes and the tab stays.
  const auto kept = call(0, 4, "get_cached_session_data", R"({"id":"111","close":false})");
  // The data travels as one text, because calls between windows carry plain values and cannot pass
  // on the session object.
  ASSERT_TRUE(kept.value && kept.value->typeId() == QMetaType::QString);
  const auto data = model::CachedPeerData::fromString(kept.value->toString());
  ASSERT_TRUE(data.has_value());
  EXPECT_FALSE(data->peerInfo.isEmpty());
  EXPECT_EQ(a.page->keys(), (QStringList{"111", "222"}));

  // The menu is asked for the tab 111 although 222 is selected: the entries belong to the tab they
  // were made for.
  auto entries = a.page->remoteTabs()->menuEntries(QStringLiteral("111"), [] {});
  auto move = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "move"; });
  ASSERT_NE(move, entries.end()) << "two tabs: the move is offered";
  // Sets off the whole chain: window 4 asks the main window, which creates window 5, which then
  // fetches the cached data from window 4 and makes its tab from it.
  move->onTap();
  // Both ends are waited for, because the tab appears in B and leaves A in separate steps.
  ASSERT_TRUE(processUntil([&] { return b && b->page->session("111") && a.page->keys() == QStringList{"222"}; }));
  EXPECT_TRUE(hub_.log.contains("4->0 move_tab_to_new_window"));
  EXPECT_TRUE(hub_.log.contains("5->4 get_cached_session_data"));
  model::FFI* moved = b->page->session("111");
  EXPECT_EQ(moved->sessionId.text(), sid) << "the same core session";
  // The page in A ends in the background. Checking for a close before it has finished would prove
  // nothing.
  ASSERT_TRUE(processUntil([&] { return a.page->closingSessions() == 0; }));
  drainEvents();
  EXPECT_EQ(countFor("session_add_sync", "id", "111"), 1) << "no second session started";
  EXPECT_EQ(countFor("session_close", "sessionId", sid), 0) << "window A left the session running";
  // Taken after the move is complete, so only frames delivered from now on count.
  const int before = framesOf(sid);
  // At least three more are wanted, as one or two might have been on their way before the move.
  ASSERT_TRUE(processUntil([&] { return framesOf(sid) > before + 2; })) << "frames keep arriving in B";
  // Requests alone would not show it: the picture has to arrive in the new window's own bundle.
  ASSERT_TRUE(processUntil([&] { return moved->imageModel().image().has_value(); }));
  EXPECT_EQ(b->page->keys(), QStringList{"111"});
  // Each instance keeps its own state for a peer. A's entry goes with the tab, and B has made its
  // own.
  EXPECT_EQ(ConnectionTypeState::find(instance_->states(), "111"), nullptr) << "A dropped the peer's state";
  EXPECT_NE(ConnectionTypeState::find(b->instance->states(), "111"), nullptr);
  // The tab counts are kept per window instance: one tab stayed and one moved, so both read 1.
  EXPECT_EQ(remoteCount(*instance_), 1);
  EXPECT_EQ(remoteCount(*b->instance), 1);

  // With one tab left the move is no longer offered.
  EXPECT_FALSE(names(a.page->remoteTabs()->menuEntries(QStringLiteral("222"), [] {})).contains("move"));
}

TEST_F(RemoteTabPageTest, TheLastTabGoneClosesTheWindowOnce) {
  Window& a = window(4, *instance_);
  addTab(*a.page, R"({"type":1,"id":"111"})");
  a.page->controller().closeBy(QStringLiteral("111"));
  // Closing the window runs as a task of its own after the tab is gone, so it has to be waited
  // for.
  ASSERT_TRUE(processUntil([&] { return a.tabHost->log.contains("hide"); }));
  drainEvents();
  // Hiding puts the window into the shared set, which the loop checks before it would ask again.
  EXPECT_EQ(a.tabHost->log.count("hide"), 1) << "hidden after the first request: the loop stopped";
  EXPECT_EQ(remoteCount(*instance_), 0);
}

TEST_F(RemoteTabPageTest, TheLabelShowsTheConnectionAndTheUnreadCount) {
  Window& a = window(4, *instance_);
  // The page needs a size and has to be shown, since labels and menu are looked at as widgets
  // here.
  a.page->resize(900, 500);
  a.page->show();
  addTab(*a.page, R"({"type":1,"id":"111"})");
  addTab(*a.page, R"({"type":1,"id":"222"})");
  drainEvents();
  // The label is found by its peer, as the object name ends in the peer id.
  auto* label = a.page->findChild<desktop::RemoteTabLabel*>(QStringLiteral("remoteTabLabel:111"));
  ASSERT_NE(label, nullptr);
  model::FFI* bundle = a.page->session("111");
  // With the peer info here, the refused click below can only be due to the unknown connection.
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value(); }));
  // The stand-in reports the connection soon after it starts; start from the unknown state.
  model::ConnectionType* type = ConnectionTypeState::find(instance_->states(), "111");
  ASSERT_NE(type, nullptr);
  // One invalid part is enough to make the whole connection unknown.
  type->secure.set(model::ConnectionType::kInvalid);
  EXPECT_FALSE(label->connectionShown());
  EXPECT_TRUE(label->connectionImage()->isHidden());
  EXPECT_FALSE(label->pointerDown(QPointingDevice::PointerType::Generic, Qt::RightButton, QPoint(10, 10)))
      << "no menu before the connection is known";

  type->setSecure(true);
  type->setDirect(false);
  type->setStreamType(QStringLiteral("Relay"));
  FingerprintState::find(instance_->states(), "111")->set(QString(41, 'c'));
  // No events are run in between: the label follows the shared state directly.
  EXPECT_TRUE(label->connectionShown());
  EXPECT_EQ(label->imagePath(), "assets/secure_relay.svg");
  EXPECT_EQ(label->connectionImage()->toolTip(),
            QStringLiteral("Relayed and encrypted connection (TCP)\nFingerprint:\n") + QString(39, 'c') +
                QStringLiteral("\nc"));
  // The image path and the picture are separate checks, since a path could be set without anything
  // being loaded.
  EXPECT_FALSE(label->connectionImage()->pixmap().isNull());

  // The badge appears because 222, added last, is the selected tab; selecting 111 further down
  // empties the count.
  UnreadChatCountState::find(instance_->states(), "111")->set(3);
  EXPECT_FALSE(label->unreadBadge()->isHidden());
  EXPECT_EQ(label->unreadBadge()->text(), "3");
  a.page->jumpToByKey("111");
  EXPECT_EQ(UnreadChatCountState::find(instance_->states(), "111")->value(), 0) << "selecting the tab reads the chat";
  EXPECT_TRUE(label->unreadBadge()->isHidden());
  // The core is told as well which session is now in front.
  EXPECT_EQ(calls("set_cur_session_id").last().value("sessionId").toString(), bundle->sessionId.text());

  // Touch or a chord opens nothing; a plain secondary mouse press opens the menu.
  EXPECT_FALSE(label->pointerDown(QPointingDevice::PointerType::Finger, Qt::RightButton, QPoint(10, 10)));
  EXPECT_FALSE(label->pointerDown(QPointingDevice::PointerType::Generic, Qt::RightButton | Qt::LeftButton, QPoint(10, 10)));
  // Checked after the refused presses, as a menu opened by either of them would still be there.
  EXPECT_EQ(a.page->findChild<desktop::PopupMenuRoute*>(), nullptr);
  // The position is given in screen coordinates. The point just has to lie inside the label.
  EXPECT_TRUE(label->pointerDown(QPointingDevice::PointerType::Generic, Qt::RightButton, label->mapToGlobal(QPoint(5, 5))));
  auto* route = a.page->findChild<desktop::PopupMenuRoute*>();
  ASSERT_NE(route, nullptr);
  QWidget* menu = route->content();
  ASSERT_EQ(menu->objectName(), "remoteTabMenu");
  QStringList shown;
  // The card keeps its items as QPointers in the order shown, so the first and last entry can be
  // checked by name.
  for (const QPointer<QWidget>& item : static_cast<desktop::PopupMenuCard*>(menu)->items()) shown << item->objectName();
  EXPECT_EQ(shown.first(), "tabMenu:toolbar");
  EXPECT_TRUE(shown.contains("tabMenu:move"));
  EXPECT_EQ(shown.last(), "tabMenu:close");
  auto* divider = menu->findChild<QWidget*>(QStringLiteral("tabMenu:divider"));
  ASSERT_NE(divider, nullptr);
  // Minimum and maximum are equal, which fixes the divider's height at 12 whatever the layout
  // would give it.
  EXPECT_EQ(divider->minimumHeight(), 12);
  EXPECT_EQ(divider->maximumHeight(), 12);
  auto* toolbarItem = menu->findChild<QWidget*>(QStringLiteral("tabMenu:toolbar"));
  ASSERT_NE(toolbarItem, nullptr);
  EXPECT_GE(toolbarItem->minimumHeight(), 20);

  // "Close" in the menu closes the tab and the menu.
  QPointer<desktop::PopupMenuRoute> open(route);
  auto* close = menu->findChild<desktop::PopupMenuItem*>(QStringLiteral("tabMenu:close"));
  ASSERT_NE(close, nullptr);
  // Runs the entry as a tap would, without having to aim at a position in the menu.
  close->handleTap();
  ASSERT_TRUE(processUntil([&] { return a.page->keys() == QStringList{"222"}; }));
  drainEvents();
  // The route may be deleted already or still wait for it. Both are fine as long as it cannot be
  // popped any more.
  EXPECT_FALSE(open && open->canPop());
}

TEST_F(RemoteTabPageTest, CopyFingerprintAndTheToolbarEntry) {
  QStringList toasts;
  SessionWindowPage::Services s;
  // Toasts go into this list instead of onto the screen.
  s.toast = [&](const QString& t) { toasts << t; };
  Window& a = window(4, *instance_, s);
  addTab(*a.page, R"({"type":1,"id":"111"})");
  model::FFI* bundle = a.page->session("111");
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value(); }));
  int cancelled = 0;
  // The entries are made anew for each tap, so they see the state set just before. A name that is
  // not in the menu fails the test instead of passing unnoticed.
  auto tap = [&](const char* name) {
    auto entries = a.page->remoteTabs()->menuEntries(QStringLiteral("111"), [&] { ++cancelled; });
    for (auto& e : entries)
      if (e.name == QLatin1String(name)) return e.onTap();
    ADD_FAILURE() << name;
  };
  // An empty fingerprint copies nothing and gives a notice instead.
  FingerprintState::find(instance_->states(), "111")->set(QString());
  tap("copyFingerprint");
  FingerprintState::find(instance_->states(), "111")->set(QStringLiteral("ab:cd"));
  tap("copyFingerprint");
  // The first text is compared in its translated form, so the test does not depend on the language
  // in use.
  EXPECT_EQ(toasts, (QStringList{translate(instance_->ffi(), QStringLiteral("no fingerprints")), "ab:cd\nCopied"}));
  // The menu is closed in both cases, also when there was nothing to copy.
  EXPECT_EQ(cancelled, 2);

  auto* toolbar = a.page->remotePage("111")->findChild<desktop::ToolbarState*>();
  ASSERT_NE(toolbar, nullptr);
  // The toolbar may start either way, so the test looks for a change and not for a fixed value.
  const bool before = toolbar->hide.value();
  tap("toolbar");
  ASSERT_TRUE(processUntil([&] { return toolbar->hide.value() != before; }));
  auto entries = a.page->remoteTabs()->menuEntries(QStringLiteral("111"), [] {});
  // If it was hidden before, it is shown now and the entry offers to hide it, and the other way
  // round.
  EXPECT_EQ(entries.front().label, before ? "Hide Toolbar" : "Show Toolbar");

  // The lock is looked for from here on only, apart from the calls that opened the session.
  const qsizetype from = callLog().size();
  tap("lock");
  ASSERT_TRUE(processUntil([&] { return callNames(callLog(from)).contains("session_lock_screen"); }));
}

TEST_F(RemoteTabPageTest, TheHintShowsWhileTheSelectedTabIsInRelativeMouseMode) {
  Window& a = window(4, *instance_);
  a.page->resize(900, 500);
  a.page->show();
  addTab(*a.page, R"({"type":1,"id":"111"})");
  addTab(*a.page, R"({"type":1,"id":"222"})");
  QWidget* hint = a.page->remoteTabs()->relativeMouseHint();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->isHidden());
  // The mode is switched on for 111 while 222, added last, is in front.
  a.page->session("111")->inputModel().relativeMouseMode.set(true);
  EXPECT_TRUE(hint->isHidden()) << "111 is not the selected tab";
  a.page->jumpToByKey(QStringLiteral("111"));
  // Nothing changed in the session itself; selecting its tab is enough to bring the hint up.
  EXPECT_FALSE(hint->isHidden());
  a.page->session("111")->inputModel().relativeMouseMode.set(false);
  // The hint also follows a change in the selected tab, without any switching.
  EXPECT_TRUE(hint->isHidden());
}

TEST_F(RemoteTabPageTest, RestartingTheRemoteDeviceAsksFirst) {
  QStringList questions;
  // The dialog reads this when it is asked, so the same window can be refused first and agreed to
  // later.
  bool agree = false;
  SessionWindowPage::Services s;
  s.confirmRestart = [&](QString text) -> QCoro::Task<bool> {
    questions << text;
    co_return agree;
  };
  Window& a = window(4, *instance_, s);
  addTab(*a.page, R"({"type":1,"id":"111"})");
  model::FFI* bundle = a.page->session("111");
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value(); }));
  const model::PeerInfo& pi = bundle->ffiModel().pi();
  // The restart entry is offered for these platforms, and the test depends on the peer having one
  // of them.
  ASSERT_TRUE(QStringList({"Linux", "Windows", "Mac OS"}).contains(pi.platform)) << pi.platform.toStdString();
  auto restart = [&] {
    for (auto& e : a.page->remoteTabs()->menuEntries(QStringLiteral("111"), [] {}))
      if (e.name == QLatin1String("restart")) return e.onTap();
    ADD_FAILURE() << "no restart entry";
  };
  // One mark for both attempts, so a call sent by the refused one would make the final count 2.
  const qsizetype from = callLog().size();
  restart();
  // The question comes from a task of its own, so the queued events run first.
  drainEvents();
  ASSERT_EQ(questions.size(), 1);
  // The question names the user, the computer and the peer id, so that the right device can be
  // recognised.
  EXPECT_EQ(questions[0], QStringLiteral("Are you sure you want to restart\n\n%1@%2(111)").arg(pi.username, pi.hostname));
  agree = true;
  restart();
  // Waiting is needed as the call goes out only after the dialog's answer has been taken up.
  ASSERT_TRUE(processUntil([&] { return callNames(callLog(from)).contains("session_restart_remote_device"); }));
  EXPECT_EQ(callNames(callLog(from)).count("session_restart_remote_device"), 1) << "the refused one sent nothing";
}

TEST_F(RemoteTabPageTest, ClosingTheWindow) {
  int noteAsks = 0, confirmAsks = 0;
  // True from the note dialog means it was cancelled, while true from confirmCloseTabs would mean
  // agreed. The two answers point in opposite directions.
  bool cancelNote = true;
  SessionWindowPage::Services s;
  s.noteDialog = [&](QString) -> QCoro::Task<bool> {
    ++noteAsks;
    co_return cancelNote;
  };
  s.confirmCloseTabs = [&]() -> QCoro::Task<bool> {
    ++confirmAsks;
    co_return false;
  };
  Window& a = window(4, *instance_, s);
  // One tab whose note is cancelled: window and tab stay.
  addTab(*a.page, R"({"type":1,"id":"111"})");
  ASSERT_TRUE(await(a.page->closeWindow()).done);
  // With a single tab the note is asked for and not the confirmation.
  EXPECT_EQ(noteAsks, 1);
  EXPECT_EQ(a.page->keys(), QStringList{"111"});
  // Checked on the window too, as the close must stop before it is hidden.
  EXPECT_FALSE(a.tabHost->log.contains("hide"));
  // Its close button asks too; cancelled, the tab stays.
  a.page->tabBar()->closeTab(0);
  drainEvents();
  // The second question comes from the tab's own close button, which takes the same path through
  // the note.
  EXPECT_EQ(noteAsks, 2);
  EXPECT_EQ(a.page->keys(), QStringList{"111"});

  // Three tabs, confirmation on and refused: all stay.
  addTab(*a.page, R"({"type":1,"id":"222"})");
  addTab(*a.page, R"({"type":1,"id":"333"})");
  // With several tabs the confirmation takes the place of the note, and its refusal keeps all of
  // them.
  ASSERT_TRUE(await(a.page->closeWindow()).done);
  EXPECT_EQ(confirmAsks, 1);
  EXPECT_EQ(a.page->keys().size(), 3);
  // Confirmation off ("N"): all close without asking.
  ASSERT_TRUE(await(instance_->options().mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), false)).done);
  // The same three tabs and the same dialogs as before: only the option differs.
  ASSERT_TRUE(await(a.page->closeWindow()).done);
  EXPECT_EQ(confirmAsks, 1);
  EXPECT_EQ(noteAsks, 2) << "several tabs: no note dialog";
  EXPECT_TRUE(a.page->keys().isEmpty());
  EXPECT_TRUE(a.tabHost->log.contains("hide"));
  // Put back on, as the three-tab step above found it.
  ASSERT_TRUE(await(instance_->options().mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), true)).done);
}

// Under Xvfb: a window with two tabs and the tab menu open.
TEST_F(RemoteTabPageTest, PictureOfTwoTabsWithTheTabMenu) {
  // The offscreen platform is left out, and the test reports itself as skipped rather than passed.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) GTEST_SKIP() << "drawn under Xvfb only";
  // The menu stays open until this clock moves past its lifetime.
  Window& a = window(4, *instance_, {}, &manualClock_);
  a.page->resize(900, 520);
  a.page->show();
  addTab(*a.page, R"({"type":1,"id":"123456789"})");
  addTab(*a.page, R"({"type":1,"id":"987654321"})");
  for (const char* peer : {"123456789", "987654321"}) {
    model::FFI* bundle = a.page->session(QString::fromLatin1(peer));
    // Both tabs need their picture before the shot, not just the peer info, or the page would be
    // caught half built.
    ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value() && bundle->imageModel().image(); }));
    model::ConnectionType* type = ConnectionTypeState::find(instance_->states(), QString::fromLatin1(peer));
    type->setSecure(true);
    // One peer is direct and the other relayed, so the shot shows two different connection icons.
    type->setDirect(QLatin1String(peer) == QLatin1String("123456789"));
    type->setStreamType(QString());
  }
  // The count is set on the tab that stays in the background, because selecting a tab puts it back
  // to 0.
  UnreadChatCountState::find(instance_->states(), "987654321")->set(2);
  a.page->jumpToByKey(QStringLiteral("123456789"));
  manualClock_.advance(200);  // the page view follows the selection
  // Grabbing before the window is really on the screen could catch it without its final layout.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(a.page.get()));
  QTest::qWait(300);  // the pages settle
  auto* label = a.page->findChild<desktop::RemoteTabLabel*>(QStringLiteral("remoteTabLabel:987654321"));
  ASSERT_NE(label, nullptr);
  // The menu is opened on the tab that is not selected, the one with the unread badge.
  ASSERT_TRUE(label->pointerDown(QPointingDevice::PointerType::Generic, Qt::RightButton, label->mapToGlobal(QPoint(20, 14))));
  auto* route = a.page->findChild<desktop::PopupMenuRoute*>();
  ASSERT_NE(route, nullptr);
  drainEvents();
  const QImage shot = a.page->grab().toImage();
  // The environment variable decides the folder if it is set, otherwise the one fixed at build
  // time.
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  QDir().mkpath(dir);
  ASSERT_TRUE(shot.save(dir + QStringLiteral("/remote_tab_page_menu.png")));
  // The menu card is drawn over the picture: a light card with dark text on it.
  const QRect card = route->content()->geometry().translated(route->mapTo(a.page.get(), QPoint()));
  // Needed for the loops below as well: they read pixels of the shot at the card's position and
  // must stay inside it.
  ASSERT_TRUE(a.page->rect().contains(card)) << "the whole menu fits in the window";
  // All sampled pixels are counted along, so the light share is measured against the card's real
  // size.
  int light = 0, dark = 0, all = 0;
  // Ten pixels are left out on each side, so that the border and the rounded or shaded edge do not
  // enter the count.
  for (int y = card.top() + 10; y < card.bottom() - 10; ++y)
    for (int x = card.left() + 10; x < card.right() - 10; ++x, ++all) {
      // Gray runs from 0 to 255. What lies from 90 to 220, such as the soft edges of letters,
      // counts as neither dark nor light.
      const int gray = qGray(shot.pixel(x, y));
      light += gray > 220 ? 1 : 0;
      dark += gray < 90 ? 1 : 0;
    }
  // More than half has to be light, which fails if the page's picture shows through or the card
  // was not drawn.
  EXPECT_GT(light, all / 2);
  EXPECT_GT(dark, 200) << "the entries' text";
}

}  // namespace
}  // namespace kestrine::ui::testing

namespace kestrine::ui::testing {
namespace {

// A configured in-session shortcut works in a controlling session as in a view-only one: the core
// matches the keys it is sent and reports "shortcut_triggered", the UI matches the keys it keeps.
// "primary" is the Command (GUI) key in both; Control in its place triggers nothing.
TEST_F(RemoteTabPageTest, AConfiguredShortcutWorksInControlModeAndInViewOnly) {
  // The option is written straight to the core, before the window exists, so that its session
  // starts with the shortcut in place.
  auto& core = instance_->ffi().bind();
  // The two raw strings join into one JSON text with a single binding: primary, Alt and V together
  // toggle view-only.
  ASSERT_TRUE(await(core.mainSetLocalOption(
                        QStringLiteral("keyboard-shortcuts"),
                        QStringLiteral(R"({"enabled":true,"pass_through":false,"bindings":[)"
                                       R"({"action":"toggle_view_only","mods":["primary","alt"],"key":"v"}]})")))
                  .done);
  // Storing the option is not enough here; the core is told to read its shortcuts again.
  core.mainReloadKeyboardShortcuts();
  Window& w = window(6, *instance_);
  w.page->resize(800, 500);
  w.page->show();
  addTab(*w.page, R"({"type":1,"id":"222"})");
  model::FFI* session = w.page->session("222");
  desktop::RemotePage* page = w.page->remotePage("222");
  ASSERT_NE(page, nullptr);
  // Frames must be flowing before the keys are sent, so that the session is fully up on both
  // sides.
  ASSERT_TRUE(processUntil([&] { return session->ffiModel().pi().isSet.value() && framesOf(session->sessionId.text()) >= 2; }));
  // X key codes of the keys (evdev code + 8): Super_L, Control_L, Alt_L and V.
  struct Key {
    int qt;
    quint32 code;
    Qt::KeyboardModifier modifier;
  };
  // Each key carries the modifier it stands for, because the combination has to report it as held
  // with the keys that follow.
  const Key command{Qt::Key_Meta, 133, Qt::MetaModifier}, control{Qt::Key_Control, 37, Qt::ControlModifier},
      alt{Qt::Key_Alt, 64, Qt::AltModifier};
  // Presses the given key, Alt and V and lets them go in reverse order, as a hand would. Only the
  // first key differs between the runs, so any difference in the result is due to it.
  const auto combo = [&](const Key& first) {
    Qt::KeyboardModifiers held;
    // Captures the held modifiers by reference, so each event carries those held at the time it is
    // sent.
    const auto send = [&](QEvent::Type type, int qt, quint32 code, const QString& text = {}) {
      // The event carries the native scan code too, not just the Qt key. The virtual key and the
      // native modifiers are left at 0.
      QKeyEvent e(type, qt, held, code, 0, 0, text);
      // Delivered straight to the picture widget, so the test does not depend on which widget has
      // the focus.
      QApplication::sendEvent(page->imageView(), &e);
    };
    for (const Key& k : {first, alt}) {
      // Added before the press and taken away after the release, so a modifier's own two events
      // both carry it.
      held |= k.modifier;
      send(QEvent::KeyPress, k.qt, k.code);
    }
    // V follows the same rule as the modifiers: evdev 47 plus 8 is 55.
    send(QEvent::KeyPress, Qt::Key_V, 55, QStringLiteral("v"));
    send(QEvent::KeyRelease, Qt::Key_V, 55, QStringLiteral("v"));
    for (const Key& k : {alt, first}) {
      send(QEvent::KeyRelease, k.qt, k.code);
      held &= ~k.modifier;
    }
  };
  // The toggle is counted at the core, so an option changed only in the UI would not pass.
  const auto toggles = [&] { return countFor("session_toggle_option", "value", QStringLiteral("view-only")); };

  // The wrong modifier goes first, while the session is still in control mode, so its keys must
  // reach the core and yet toggle nothing.
  combo(control);
  // There is nothing to wait for when nothing should happen, so the event loop is given several
  // turns.
  for (int i = 0; i < 10; ++i) drainEvents();
  EXPECT_GT(calls("session_handle_ovrin_key_event").size(), 0) << "the keys went to the core";
  EXPECT_EQ(toggles(), 0) << "Control is not the primary modifier";
  EXPECT_FALSE(session->ffiModel().viewOnly);

  combo(command);
  // The way round is: the keys go to the core, the core matches them and sends its event, and the
  // UI then switches the option.
  ASSERT_TRUE(processUntil([&] { return session->ffiModel().viewOnly; })) << "the core's shortcut_triggered ran the action";
  // Exactly one toggle. Two would mean that both the UI and the core had matched the same keys.
  EXPECT_EQ(toggles(), 1);

  // View-only: the keys stay in the UI, which matches them itself.
  const qsizetype keysBefore = calls("session_handle_ovrin_key_event").size();
  combo(command);
  // The same keys lead back to control mode, this time without the core taking part in the
  // matching.
  ASSERT_TRUE(processUntil([&] { return !session->ffiModel().viewOnly; }));
  EXPECT_EQ(toggles(), 2);
  // Equal counts show that view-only holds back all keys of the combination, the releases
  // included.
  EXPECT_EQ(calls("session_handle_ovrin_key_event").size(), keysBefore) << "no key reached the core meanwhile";
}

// Adds camera windows to the same fixture, so a camera and a remote-desktop window can stand side
// by side on one channel.
class ViewCameraTabTest : public RemoteTabPageTest {
 protected:
  // The type is switched just for this one window. Windows made afterwards with window() are
  // remote-desktop ones again.
  Window& camera(int id) {
    windowType_ = WindowType::ViewCamera;
    Window& w = window(id, *instance_);
    windowType_ = WindowType::RemoteDesktop;
    return w;
  }
  // The counterpart of addTab with the camera's own method, since a camera window ignores
  // new_remote_desktop.
  static void addCamera(SessionWindowPage& p, const QString& json) {
    auto answer = await(p.handle(QStringLiteral("new_view_camera"), json, 0));
    ASSERT_TRUE(answer.done);
    ASSERT_FALSE(answer.error);
  }
  // A key can reach the core through either of two calls, so both are counted. Looking at one
  // alone could miss the other.
  int keyCalls(qsizetype from) const {
    const QStringList made = callNames(callLog(from));
    return int(made.count("session_input_key") + made.count("session_handle_ovrin_key_event"));
  }
};

TEST_F(ViewCameraTabTest, NewRemoteDesktopIsIgnoredAndCameraMethodsAnswer) {
  Window& c = camera(4);
  LogCapture logs;
  EXPECT_EQ(call(0, 4, "new_view_camera", R"({"type":3,"id":"111","password":"secret","connToken":"tok"})").value,
            QVariant());
  EXPECT_TRUE(logs.contains(QStringLiteral("[View Camera Page] call new_view_camera with args ")));
  EXPECT_FALSE(logs.contains(QStringLiteral("secret")));
  // The window makes a camera page for the peer, and asking for a remote page of the same key
  // gives null.
  ASSERT_NE(c.page->cameraPage("111"), nullptr);
  EXPECT_EQ(c.page->remotePage("111"), nullptr);
  const QList<QJsonObject> added = calls("session_add_sync");
  ASSERT_EQ(added.size(), 1);
  // The session itself is started as a camera session, so the difference does not end at the page.
  EXPECT_EQ(added.first().value("isViewCamera"), QJsonValue(true));
  EXPECT_EQ(remoteCount(*instance_), 1);
  // Under the bare peer id, unlike a port-forward page, which puts pf_ before it.
  EXPECT_NE(instance_->objects().find<model::FFI>("111"), nullptr) << "the bundle is registered under the peer";

  const auto ignored = call(0, 4, "new_remote_desktop", R"({"type":1,"id":"222"})");
  // The wrong method is answered like a successful one, with no error and an empty reply. Only the
  // missing tab shows that it was ignored.
  ASSERT_TRUE(ignored.done);
  ASSERT_FALSE(ignored.error);
  EXPECT_EQ(*ignored.value, QVariant());
  // A session started late by the ignored call would appear now, before the check.
  drainEvents();
  EXPECT_EQ(c.page->keys(), QStringList{"111"});
  EXPECT_EQ(countFor("session_add_sync", "id", "222"), 0) << "no session for the ignored call";

  // The display lookup finds camera pages only.
  EXPECT_EQ(*call(0, 4, "active_display_session", R"({"id":"111","display":0})").value, QVariant(true));
  EXPECT_EQ(*call(0, 4, "get_remote_list").value, QVariant(QStringLiteral("111")));
  // Both windows share one instance here, so the lookup is tested where it could most easily mix
  // them up.
  Window& r = window(6, *instance_);
  addTab(*r.page, R"({"type":1,"id":"333"})");
  // The peer is open on this display, but in the other window: each window answers for its own
  // pages only.
  EXPECT_EQ(*call(0, 4, "active_display_session", R"({"id":"333","display":0})").value, QVariant(false));
  EXPECT_EQ(*call(0, 6, "active_display_session", R"({"id":"333","display":0})").value, QVariant(true));
}

// A remote-desktop or camera page asked to leave stays, and the close-connection dialog asks.
TEST_F(ViewCameraTabTest, APageAskedToLeaveStaysAndAsksWhetherToClose) {
  Window& r = window(4, *instance_);
  addTab(*r.page, R"({"type":1,"id":"111"})");
  Window& c = camera(5);
  addCamera(*c.page, R"({"type":3,"id":"222"})");
  // The two page types are put into one list of plain widgets, so the same steps run for both.
  const QList<QWidget*> pages = {r.page->remotePage("111"), c.page->cameraPage("222")};
  for (QWidget* w : pages) {
    ASSERT_NE(w, nullptr);
    // Turns null if the page is deleted, which is what the check after the close relies on.
    QPointer<QWidget> page(w);
    // Both page types share this interface, and through it the bundle is reached without naming
    // the concrete page.
    model::FFI* bundle = dynamic_cast<dialog::SessionBundlePage*>(w)->ffi();
    ASSERT_NE(bundle, nullptr);
    const qsizetype from = callLog().size();
    // False means the page refused the close. The question comes later, as a dialog of its own.
    EXPECT_FALSE(page->close());
    ASSERT_TRUE(processUntil([&] { return !bundle->dialogManager().tags().isEmpty(); }));
    drainEvents();
    EXPECT_TRUE(page);
    // As long as nobody has answered, the session must go on.
    EXPECT_FALSE(callNames(callLog(from)).contains("session_close"));
    // Dismissed without an answer, so that no open dialog is left behind for the rest of the test.
    bundle->dialogManager().dismissAll();
  }
}

TEST_F(ViewCameraTabTest, KeysNeverReachTheCameraSession) {
  Window& c = camera(4);
  c.page->resize(800, 500);
  c.page->show();
  addCamera(*c.page, R"({"type":3,"id":"111"})");
  desktop::ViewCameraPage* page = c.page->cameraPage("111");
  ASSERT_NE(page, nullptr);
  model::FFI* bundle = page->ffi();
  // The camera must be live before keys are tried, otherwise their absence would prove nothing.
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value() && framesOf(bundle->sessionId.text()) >= 1; }));
  // Puts the page into the state with the pointer over the picture, where a remote page would take
  // keys.
  page->enterView();
  EXPECT_TRUE(page->cursorOverImage());
  // Marks the log after all start-up calls, so only what the keys cause is counted.
  const qsizetype from = callLog().size();
  // The keys are tried at the picture, its viewport, the page and whatever has the focus. There
  // may be no focused widget, so a null is skipped.
  QWidget* targets[] = {page->imageView(), page->imageView()->viewport(), page, QApplication::focusWidget()};
  for (QWidget* target : targets) {
    if (!target) continue;
    QTest::keyClick(target, Qt::Key_A);
    QTest::keyClick(target, Qt::Key_Tab);
    // Ctrl+Alt+Del is tried too, as a combination that is handled apart from plain keys elsewhere
    // in the menu.
    QTest::keyClick(target, Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier);
  }
  // Several turns of the event loop, so that a call made with some delay would be in the log.
  for (int i = 0; i < 10; ++i) drainEvents();
  EXPECT_EQ(keyCalls(from), 0);
  // The picture itself takes no key (the input model would drop a camera's keys too, so this is
  // what shows the page routes none).
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease, QEvent::ShortcutOverride}) {
    QKeyEvent key(type, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(page->imageView(), &key);
    // An event left unaccepted shows that the picture passed it on without using it.
    EXPECT_FALSE(key.isAccepted()) << type;
  }
  // Without a focus policy a click on the picture does not bring the keyboard to it either.
  EXPECT_EQ(page->imageView()->focusPolicy(), Qt::NoFocus);
  page->leaveView(QPointF(1, 1));
  EXPECT_FALSE(page->cursorOverImage());

  // The same keys in a remote tab do reach its session: the check above can tell.
  Window& r = window(6, *instance_);
  r.page->resize(800, 500);
  r.page->show();
  addTab(*r.page, R"({"type":1,"id":"222"})");
  model::FFI* remote = r.page->session("222");
  ASSERT_TRUE(processUntil([&] { return remote->ffiModel().pi().isSet.value(); }));
  // A new mark, so keys from the camera part cannot be taken for those of the remote tab.
  const qsizetype remoteFrom = callLog().size();
  QTest::keyClick(r.page->remotePage("222")->imageView(), Qt::Key_A);
  // A count above 0 is enough, since a press and a release may give more than one call.
  EXPECT_TRUE(processUntil([&] { return keyCalls(remoteFrom) > 0; }));
}

TEST_F(ViewCameraTabTest, CameraTabsHaveTheirOwnCloseOnDisposeMap) {
  // The two windows are of different kinds in one instance, and each keeps its own record of which
  // sessions to leave running.
  Window& c = camera(4);
  Window& r = window(6, *instance_);
  addCamera(*c.page, R"({"type":3,"id":"111"})");
  addCamera(*c.page, R"({"type":3,"id":"222"})");
  model::FFI* moving = c.page->session("111");
  model::FFI* staying = c.page->session("222");
  // Both ids are copied now, because the bundles are gone by the time the closes are counted.
  const QString movingSid = moving->sessionId.text(), stayingSid = staying->sessionId.text();
  // The cached data handed out below includes the peer info, so that has to arrive first.
  ASSERT_TRUE(processUntil([&] { return moving->ffiModel().pi().isSet.value(); }));

  // The move text names the camera window kind.
  auto entries = c.page->remoteTabs()->menuEntries(QStringLiteral("111"), [] {});
  EXPECT_EQ(names(entries), (QStringList{"toolbar", "move", "divider", "copyFingerprint", "close"}));
  auto* toolbar = c.page->cameraPage("111")->findChild<desktop::ToolbarState*>();
  ASSERT_NE(toolbar, nullptr) << "each camera tab has its own toolbar state";
  EXPECT_NE(c.page->cameraPage("111")->findChild<desktop::RemoteToolbar*>(), nullptr) << "the toolbar is mounted";

  // Released with "close": the tab goes, its core session stays, and the remote window's map
  // never learns of it.
  const auto data = call(0, 4, "get_cached_session_data", R"({"id":"111","close":true})");
  // A text in reply is the sign of success; for an unknown peer the reply would be empty.
  ASSERT_TRUE(data.value && data.value->typeId() == QMetaType::QString);
  EXPECT_TRUE(model::CachedPeerData::fromString(data.value->toString()).has_value());
  EXPECT_EQ(c.page->keys(), QStringList{"222"});
  EXPECT_FALSE(r.page->closeSessionOnDispose().contains("111"));
  // The entry is used up by the one page it was meant for. If it stayed, a later tab for the same
  // peer would leave its session running when closed.
  EXPECT_FALSE(c.page->closeSessionOnDispose().contains("111")) << "read once by the ending page";
  // The page has to have ended completely before the absence of a close means anything.
  ASSERT_TRUE(processUntil([&] { return c.page->closingSessions() == 0; }));
  drainEvents();
  EXPECT_EQ(countFor("session_close", "sessionId", movingSid), 0) << "the moved tab's session keeps running";

  // A remote window marking the same peer does not keep a camera session alive.
  r.page->closeSessionOnDispose().set("222", false);
  c.page->controller().closeBy(QStringLiteral("222"));
  // Here the close is expected, so the wait is for the call itself as well as for the page's end.
  ASSERT_TRUE(processUntil([&] { return c.page->closingSessions() == 0 && countFor("session_close", "sessionId", stayingSid) > 0; }));
  drainEvents();
  // Read again after the events have run, so a second close following the first would be noticed.
  EXPECT_EQ(countFor("session_close", "sessionId", stayingSid), 1) << "a real close closes once";
  EXPECT_EQ(instance_->objects().find<model::FFI>("222"), nullptr) << "the ended page's bundle left the registry";
  EXPECT_TRUE(r.page->closeSessionOnDispose().contains("222")) << "the remote window's entry stays untouched";
}

TEST_F(ViewCameraTabTest, PictureOfACameraTabWithItsMenu) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) GTEST_SKIP() << "drawn under Xvfb only";
  // Done by hand here, as camera() offers no way to pass a clock and the menu has to stay open on
  // the manual one.
  windowType_ = WindowType::ViewCamera;
  Window& c = window(4, *instance_, {}, &manualClock_);
  windowType_ = WindowType::RemoteDesktop;
  c.page->resize(900, 520);
  c.page->show();
  addCamera(*c.page, R"({"type":3,"id":"123456789"})");
  addCamera(*c.page, R"({"type":3,"id":"987654321"})");
  for (const char* peer : {"123456789", "987654321"}) {
    model::FFI* bundle = c.page->session(QString::fromLatin1(peer));
    // Info and picture for both tabs, since the shot is also checked for a drawn camera picture.
    ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value() && bundle->imageModel().image(); }));
    model::ConnectionType* type = ConnectionTypeState::find(instance_->states(), QString::fromLatin1(peer));
    type->setSecure(true);
    type->setDirect(true);
    type->setStreamType(QString());
  }
  c.page->jumpToByKey(QStringLiteral("123456789"));
  // Moves the timed step of the page view to its end; on this clock it would not finish by itself.
  manualClock_.advance(200);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c.page.get()));
  QTest::qWait(300);
  auto* label = c.page->findChild<desktop::RemoteTabLabel*>(QStringLiteral("remoteTabLabel:987654321"));
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(label->pointerDown(QPointingDevice::PointerType::Generic, Qt::RightButton, label->mapToGlobal(QPoint(20, 14))));
  auto* route = c.page->findChild<desktop::PopupMenuRoute*>();
  ASSERT_NE(route, nullptr);
  QStringList shown;
  // The route's content is known to be a card here, so the cast needs no check of its own.
  for (const QPointer<QWidget>& item : static_cast<desktop::PopupMenuCard*>(route->content())->items())
    shown << item->objectName();
  // The full camera menu with two tabs, in order and as widgets: the same list the rule tests give
  // as plain names.
  EXPECT_EQ(shown, (QStringList{"tabMenu:toolbar", "tabMenu:move", "tabMenu:divider", "tabMenu:copyFingerprint",
                                "tabMenu:close"}));
  drainEvents();
  const QImage shot = c.page->grab().toImage();
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  QDir().mkpath(dir);
  ASSERT_TRUE(shot.save(dir + QStringLiteral("/view_camera_tab_menu.png")));
  // The camera picture is drawn below the tab bar: not one flat colour.
  desktop::ViewCameraPage* page = c.page->cameraPage("123456789");
  // The page's rectangle is mapped to the window, because the shot was taken of the whole window
  // and its pixels are counted from there.
  const QRect picture(page->mapTo(c.page.get(), QPoint()), page->size());
  QSet<QRgb> colours;
  // Samples are taken every 17 pixels and 40 away from the edges. That is enough to tell a picture
  // from a plain area without reading each pixel.
  for (int y = picture.top() + 40; y < picture.bottom() - 40; y += 17)
    for (int x = picture.left() + 40; x < picture.right() - 40; x += 17) colours.insert(shot.pixel(x, y));
  // An empty page would give one or two colours; more than three distinct ones need something
  // drawn.
  EXPECT_GT(colours.size(), 3) << "the picture is drawn";
}

}  // namespace
}  // namespace kestrine::ui::testing
