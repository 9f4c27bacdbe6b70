// The terminal window's tab page over the stand-in core: one shared session per peer, the close
// and persist rules, the window methods, restores on a manual clock, and the clipboard notice.
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "common/overlay_dialogs.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/pages/terminal_tab_page.h"
#include "common/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/tab_controller.h"
#include "fake_terminal_emulator.h"
#include "manual_clock.h"
#include "models/model/object_registry.h"
#include "models/terminal_model.h"
#include "ui_instance.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using desktop::DesktopTabController;
using desktop::TerminalClipboardSource;
using desktop::TerminalConnectionManager;
using desktop::TerminalPage;
using desktop::TerminalTabPage;

// Runs the tab page without a window manager: the services that a real window supplies are lambdas
// that count, record or answer from the flags below. Terminal calls are answered with null, so
// tests play the peer's side through opened() and handleTerminalResponse.
class TerminalWindowTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    script(R"({"session_open_terminal":{"answer":null},"session_send_terminal_input":{"answer":null},
               "session_resize_terminal":{"answer":null},"session_close_terminal":{"answer":null}})");
    host_.resize(800, 500);
    tabs_ = std::make_unique<DesktopTabController>(desktop::DesktopTabType::terminal, manual_);
    connections_ = std::make_unique<TerminalConnectionManager>(
        [this] {
          FfiEnv e = env(DesktopType::terminal);
          e.clock = &manual_;
          // The window's own methods, as the window manager would route them here.
          e.callWindow = [this](int windowId, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
            // Recorded before the check for a page, so a call that arrives while there is no page
            // still appears in the list.
            windowCalls_ << QStringLiteral("%1 %2").arg(windowId).arg(method);
            // page_ is null during teardown and while makePage swaps windows; a call arriving then
            // is answered with nothing.
            if (page_) {
              auto handled = page_->handle(method, argument, 3);
              co_await std::move(handled);
            }
            co_return std::nullopt;
          };
          return std::make_unique<FFI>(std::move(e));
        },
        &instance_->objects());
    // Last, because makePage passes on the pointers of the two objects created above.
    makePage();
  }
  // A new window: its own tabs, the same instance's shared sessions.
  void makePage() {
    if (page_) {
      // The old page points at the old controller, so the page and its deferred deletions are
      // finished before the controller is replaced. connections_ is left alone, and with it
      // sessions that other tabs may still use.
      page_.reset();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      tabs_ = std::make_unique<DesktopTabController>(desktop::DesktopTabType::terminal, manual_);
    }
    TerminalTabPage::Services s;
    s.tabs = tabs_.get();
    s.connections = connections_.get();
    s.clock = &manual_;
    s.platform = &instance_->ffi();
    // The number that calls routed back to this window carry, as in "3 restore_terminal_sessions".
    s.windowId = 3;
    s.noticeHost = &host_;
    s.windowOnTop = [this] { ++onTop_; };
    s.closeWindow = [this] { ++windowCloses_; };
    // Returning true means the user cancelled, and the tab then stays open. The key is noted
    // either way, so tests can tell that the question was asked.
    s.auditCancelled = [this](QString key) -> QCoro::Task<bool> {
      audited_ << key;
      co_return cancelAudit_;
    };
    s.confirmCloseTabs = [this]() -> QCoro::Task<bool> {
      ++confirms_;
      co_return confirm_;
    };
    // A failing write leaves clipboard_ untouched, so the list holds exactly the texts that
    // arrived.
    s.clipboardWriter = [this](const QString& text) {
      if (failWrites_) return false;
      clipboard_ << text;
      return true;
    };
    // Chooses how real a terminal is, when the page prepares it: a fake emulator by default; with
    // realTerminals_ the real one, with output let through without waiting for a frame; with
    // viewFrames_ the real one and real painting. viewFrames_ wins if both are set. Tests must set
    // the flags before they open the tab.
    s.pageEnv = [this](desktop::TerminalPageEnv& e) {
      if (viewFrames_) return;  // libvterm, and the view's own painted frames
      if (realTerminals_) {
        e.frameScheduler = [](std::function<void()> check) { check(); };
        return;
      }
      e.emulator = [] { return std::make_unique<FakeTerminalEmulator>(); };
    };
    page_ = std::make_unique<TerminalTabPage>(std::move(s));
    // Real terminals get a real size as soon as their tab is there, as in a window, before their
    // session's first output.
    QObject::connect(tabs_.get(), &DesktopTabController::changed, tabs_.get(), [this] {
      // Tested at each change and not when connecting, because tests set realTerminals_ after
      // SetUp has already built the page.
      if (!realTerminals_ || !page_) return;
      for (const QString& key : page_->keys()) {
        TerminalPage* p = page_->page(key);
        // A page that is visible keeps its size. Otherwise each later tab change would undo the
        // geometry a test had given it.
        if (!p || p->isVisible()) continue;
        p->resize(800, 480);
        p->show();
      }
    });
  }
  void TearDown() override {
    // Closes the tabs the regular way first, so the sessions are given up by the page's own rules
    // before it is destroyed.
    if (page_) (void)await(page_->closeAllTabs());
    page_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The session's removal may need further events, and the manager below must not go while it
    // still lists the peer.
    processUntil([this] { return connections_->getExistingConnection(kPeer) == nullptr; });
    drainEvents();
    connections_.reset();
    tabs_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The peer's "terminal-persistent" lives in the stand-in beyond the test, and so would shells a
    // failed test left detached: both go with it.
    hook<KestrineStandinVoidFn>("kestrine_standin_end_detached_terminals")();
    SessionModelTest::TearDown();
  }

  // Opens the window's tab from start arguments, as a new window receives them. A negative id
  // leaves the field out and the page then chooses the number, which is 1 for the first tab.
  void open(int terminalId = -1, const QString& peer = kPeer) {
    QJsonObject args{{"id", peer}, {"password", "secret-pw"}, {"connToken", "tok-123"}};
    if (terminalId >= 0) args.insert("terminalId", terminalId);
    ASSERT_TRUE(page_->addFromArguments(args));
    drainEvents();
  }
  void call(const QString& method, const QVariant& argument) {
    ASSERT_TRUE(await(page_->handle(method, argument, 1)).done);
  }
  // The arguments go as compact JSON text, the form in which another window would send them.
  // Without an id the page numbers the terminal itself.
  void newTerminal(std::optional<int> id = std::nullopt) {
    QJsonObject args{{"id", kPeer}};
    if (id) args.insert("terminalId", *id);
    call(QStringLiteral("new_terminal"), QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
  }
  FFI* bundle() { return connections_->getExistingConnection(kPeer); }
  // The peer opened every terminal of the window.
  void opened() {
    for (const QString& key : page_->keys()) {
      TerminalModel* m = page_->page(key)->model();
      // Terminals opened earlier are passed over, so a test can call this again after adding tabs.
      if (m->opened()) continue;
      m->handleTerminalResponse(
          {{"type", "opened"}, {"terminal_id", m->terminalId()}, {"success", true}});
      ASSERT_TRUE(m->opened());
    }
  }
  void setPersistent(bool on) { ASSERT_TRUE(await(page_->setPersistent(kPeer, on)).done); }
  // The ids in the order of the calls. Tests that do not care about that order sort the list
  // first.
  QList<int> closedTerminals() {
    QList<int> out;
    for (const QJsonObject& a : calls(QStringLiteral("session_close_terminal")))
      out << a.value(QStringLiteral("terminalId")).toInt();
    return out;
  }
  // A closed page is deleted through the event queue. Without handling those events here, the
  // session count would still include it when the test looks.
  void closeTab(const QString& key) {
    ASSERT_TRUE(await(page_->closeTab(key)).done);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainEvents();
  }

  static inline const QString kPeer = QStringLiteral("123456789");
  utils::testing::ManualClock manual_;
  QWidget host_;
  std::unique_ptr<DesktopTabController> tabs_;
  std::unique_ptr<TerminalConnectionManager> connections_;
  std::unique_ptr<TerminalTabPage> page_;
  QStringList audited_, clipboard_;
  // The flags steer the services set up in makePage. As defaults, no tab close is cancelled, the
  // closing of several tabs is confirmed and clipboard writes succeed.
  bool cancelAudit_ = false, confirm_ = true, failWrites_ = false, realTerminals_ = false, viewFrames_ = false;
  QStringList windowCalls_;
  int onTop_ = 0, windowCloses_ = 0, confirms_ = 0;
};

// Three tabs have to share one session object, added to the core a single time. The session goes
// with the last tab and not with the first one closed, so the count must fall by one for each
// page.
TEST_F(TerminalWindowTest, TabsOfOnePeerShareOneCountedSession) {
  open();
  newTerminal();
  newTerminal();
  EXPECT_EQ(page_->keys(), (QStringList{"123456789_1", "123456789_2", "123456789_3"}));
  EXPECT_EQ(connections_->getTerminalCount(kPeer), 3);
  FFI* shared = bundle();
  ASSERT_NE(shared, nullptr);
  for (const QString& key : page_->keys()) EXPECT_EQ(page_->page(key)->ffi(), shared);
  // The session can be found in the instance's object registry under the peer's tag, so code
  // outside the window reaches the same object. The entry must vanish with the session, as checked
  // at the end.
  EXPECT_EQ(instance_->objects().find<FFI>(TerminalConnectionManager::registryTag(kPeer)), shared);
  EXPECT_EQ(countCalls(QStringLiteral("session_add_sync")), 1);

  // The middle tab goes first, which shows that neither the first nor the last tab is what keeps
  // the session alive.
  closeTab(QStringLiteral("123456789_2"));
  EXPECT_EQ(connections_->getTerminalCount(kPeer), 2);
  EXPECT_TRUE(connections_->hasConnection(kPeer));
  EXPECT_EQ(countCalls(QStringLiteral("session_close")), 0);
  closeTab(QStringLiteral("123456789_1"));
  closeTab(QStringLiteral("123456789_3"));
  EXPECT_EQ(connections_->getTerminalCount(kPeer), 0);
  EXPECT_EQ(bundle(), nullptr);
  EXPECT_EQ(instance_->objects().find<FFI>(TerminalConnectionManager::registryTag(kPeer)), nullptr);
  // Closing two of the three tabs sent nothing; the third sent this one call.
  EXPECT_EQ(calls(QStringLiteral("session_close"), 1).size(), 1);
  EXPECT_EQ(windowCloses_, 1);  // the last tab took the window with it
  // The cancel question is asked for each tab, including those whose closing leaves others open.
  EXPECT_EQ(audited_.size(), 3);
}

// The peer's one session shows its dialogs over the peer's selected tab; a closed tab hands them to
// another tab of the peer.
TEST_F(TerminalWindowTest, ThePeersDialogsShowOverItsSelectedTab) {
  open();
  newTerminal();
  newTerminal();
  const QString first = QStringLiteral("123456789_1"), second = QStringLiteral("123456789_2"),
                third = QStringLiteral("123456789_3");
  // The reference stays valid through the test because one tab of the peer is open to the end, and
  // with it the session.
  OverlayDialogManager& dialogs = bundle()->dialogManager();
  EXPECT_EQ(dialogs.ownOverlay(), page_->page(third)) << "the new tab is selected";
  ASSERT_TRUE(tabs_->jumpToByKey(first));
  EXPECT_EQ(dialogs.ownOverlay(), page_->page(first));
  const QString loading = dialogs.showLoading(QStringLiteral("Busy"));
  ASSERT_NE(dialogs.dialog(loading), nullptr);
  // Being the registered overlay is not enough: the dialog's widget must really sit inside the
  // selected page.
  EXPECT_TRUE(page_->page(first)->isAncestorOf(dialogs.dialog(loading)->entry)) << "over the selected tab";
  dialogs.dismissAll();

  // The newest tab is the third, so selecting the second makes the close below one of a tab in the
  // background.
  ASSERT_TRUE(tabs_->jumpToByKey(second));
  closeTab(third);  // not the selected one: the dialogs stay where they are
  EXPECT_EQ(dialogs.ownOverlay(), page_->page(second));
  closeTab(second);
  EXPECT_EQ(dialogs.ownOverlay(), page_->page(first)) << "handed to the peer's remaining tab";
}

// Closing one of several tabs is a choice about that terminal and ends it, persistent or not.
// Closing the last tab is a disconnect, after which a persistent terminal lives on at the peer.
TEST_F(TerminalWindowTest, PersistentSessionsSurviveTheLastTabAndTheWindow) {
  open();
  newTerminal();
  setPersistent(true);
  EXPECT_EQ(page_->persistent(kPeer), true);
  opened();
  closeTab(QStringLiteral("123456789_1"));  // one of two: its terminal ends
  EXPECT_EQ(closedTerminals(), (QList<int>{1}));
  closeTab(QStringLiteral("123456789_2"));  // the last one survives, only the session ends
  // The list still holds 1 alone, so the last tab asked for no terminal to be closed, although its
  // session does end below.
  EXPECT_EQ(closedTerminals(), (QList<int>{1}));
  EXPECT_EQ(calls(QStringLiteral("session_close"), 1).size(), 1);
}

TEST_F(TerminalWindowTest, WindowCloseEndsEveryTerminalUnlessPersistent) {
  open();
  newTerminal();
  newTerminal();
  opened();
  // A refused question must leave all three tabs in place and let the close button be used again;
  // the second attempt then succeeds.
  confirm_ = false;
  auto refused = await(page_->handleWindowCloseButton());
  ASSERT_TRUE(refused.done);
  EXPECT_FALSE(*refused.value);
  EXPECT_EQ(page_->keys().size(), 3);
  confirm_ = true;
  auto closed = await(page_->handleWindowCloseButton());
  ASSERT_TRUE(closed.done);
  EXPECT_TRUE(*closed.value);
  // The answer is not remembered: each press of the close button asks anew.
  EXPECT_EQ(confirms_, 2);
  QList<int> ended = closedTerminals();
  // The rule is that each terminal ends, not in which order, so the ids are sorted before they are
  // compared.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (QList<int>{1, 2, 3}));
  EXPECT_TRUE(page_->keys().isEmpty());
  EXPECT_TRUE(page_->closingAll());
}

// Two tabs are open here. Closed one by one, the first would end its terminal; closed together,
// both persistent terminals survive. The onDestroy message takes the path for all tabs.
TEST_F(TerminalWindowTest, ClosingAllKeepsPersistentTerminals) {
  open();
  newTerminal();
  setPersistent(true);
  opened();
  call(QStringLiteral("onDestroy"), QVariant());
  EXPECT_TRUE(closedTerminals().isEmpty());
  EXPECT_TRUE(page_->keys().isEmpty());
}

TEST_F(TerminalWindowTest, OneTabAskedForItsNoteBeforeTheWindowCloses) {
  open();
  cancelAudit_ = true;
  auto kept = await(page_->handleWindowCloseButton());
  ASSERT_TRUE(kept.done);
  EXPECT_FALSE(*kept.value);
  EXPECT_EQ(audited_, QStringList{"123456789_1"});
  // With a single tab the note question takes the place of the question about closing several
  // tabs, so the window does not ask twice.
  EXPECT_EQ(confirms_, 0);
  // A cancelled tab close leaves the tab and lets it be closed again.
  closeTab(QStringLiteral("123456789_1"));
  EXPECT_EQ(page_->keys(), QStringList{"123456789_1"});
  cancelAudit_ = false;
  closeTab(QStringLiteral("123456789_1"));
  EXPECT_TRUE(page_->keys().isEmpty());
}

// The decision table is tested without a window elsewhere; here the decisions must have their
// effect on the tabs.
TEST_F(TerminalWindowTest, Shortcuts) {
  open();
  EXPECT_FALSE(page_->handleKey(Qt::Key_W, Qt::MetaModifier));  // one tab
  EXPECT_TRUE(page_->handleKey(Qt::Key_T, Qt::MetaModifier));
  EXPECT_TRUE(page_->handleKey(Qt::Key_T, Qt::MetaModifier));
  EXPECT_EQ(page_->keys().size(), 3);
  // Each new tab becomes the selected one, so after two additions the index is 2.
  EXPECT_EQ(tabs_->selected(), 2);
  EXPECT_FALSE(page_->handleKey(Qt::Key_4, Qt::MetaModifier));
  EXPECT_TRUE(page_->handleKey(Qt::Key_1, Qt::MetaModifier));
  EXPECT_EQ(tabs_->selected(), 0);
  // The key is consumed at the left end although the selection cannot move.
  EXPECT_TRUE(page_->handleKey(Qt::Key_Left, Qt::AltModifier));
  EXPECT_EQ(tabs_->selected(), 0);
  EXPECT_TRUE(page_->handleKey(Qt::Key_Right, Qt::AltModifier));
  EXPECT_EQ(tabs_->selected(), 1);
  EXPECT_TRUE(page_->handleKey(Qt::Key_W, Qt::MetaModifier));
  // The close runs as a task of its own and may finish after handleKey has returned.
  processUntil([this] { return page_->keys().size() == 2; });
  // Index 1 was selected, so terminal 2 is gone. The remaining tabs keep their numbers.
  EXPECT_EQ(page_->keys(), (QStringList{"123456789_1", "123456789_3"}));
}

TEST_F(TerminalWindowTest, RestoreAddsMissingTerminalsInOrder300MsApart) {
  open();
  // Forgets the waits made while opening, so that the count further down covers the restore alone.
  manual_.waits.clear();
  call(QStringLiteral("restore_terminal_sessions"), QStringLiteral(R"({"peer_id":"123456789","persistent_sessions":[3,1,2]})"));
  // Terminal 1 is open, which leaves 2 and 3 in ascending order. The first is added without delay,
  // before the clock moves.
  EXPECT_EQ(page_->keys(), (QStringList{"123456789_1", "123456789_2"}));
  // One millisecond short of the step: terminal 3 must not be there yet.
  manual_.advance(299);
  EXPECT_EQ(page_->keys().size(), 2);
  manual_.advance(1);
  EXPECT_EQ(page_->keys(), (QStringList{"123456789_1", "123456789_2", "123456789_3"}));
  // A wait follows the last terminal too. This step lets it end, which makes two waits of 300 for
  // two terminals.
  manual_.advance(300);
  EXPECT_EQ(manual_.waits.count(300), 2);
  EXPECT_EQ(connections_->getTerminalCount(kPeer), 3);
  // Numbering takes account of restored terminals, so the next tab does not collide with 2 or 3.
  newTerminal();
  EXPECT_EQ(page_->keys().last(), QStringLiteral("123456789_4"));
}

// Terminals are added to a peer that already has a tab, whose session they share; for any other
// peer the request is skipped. Text that is no JSON is logged and changes nothing.
TEST_F(TerminalWindowTest, RestoreNeedsASeedTabAndSaneIds) {
  open();
  LogCapture log;
  call(QStringLiteral("restore_terminal_sessions"), QStringLiteral(R"({"peer_id":"999","persistent_sessions":[2]})"));
  EXPECT_TRUE(log.contains(QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer 999")));
  call(QStringLiteral("restore_terminal_sessions"), QStringLiteral("not json"));
  EXPECT_TRUE(log.contains(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ")));
  // Without a peer_id the ids go to the window's own peer. 0 and 10000 are out of range and are
  // logged, while 5 is still restored.
  call(QStringLiteral("restore_terminal_sessions"), QStringLiteral(R"({"persistent_sessions":[0,10000,5]})"));
  EXPECT_TRUE(log.contains(QStringLiteral("Dropped restored terminals")));
  EXPECT_EQ(page_->keys(), (QStringList{"123456789_1", "123456789_5"}));
  // Lets the wait after the restored terminal run out, so no restore is left suspended when the
  // window is torn down.
  manual_.advance(300);
}

TEST_F(TerminalWindowTest, GivenTerminalIdAndActiveSession) {
  open(5);
  EXPECT_EQ(page_->keys(), QStringList{"123456789_5"});
  EXPECT_EQ(tabs_->tabs().front().label, QStringLiteral("123456789 #5"));
  // A number given from outside does not move the window's own numbering, so the first tab it
  // numbers itself is 1 and not 6.
  newTerminal();
  EXPECT_EQ(page_->keys().last(), QStringLiteral("123456789_1"));
  tabs_->jumpTo(0);
  auto yes = await(page_->handle(QStringLiteral("active_session"), kPeer, 2));
  EXPECT_EQ(yes.value->value().toBool(), true);
  // "1234" is a prefix of the peer's id, so this shows that the whole id is compared.
  auto no = await(page_->handle(QStringLiteral("active_session"), QStringLiteral("1234"), 2));
  EXPECT_EQ(no.value->value().toBool(), false);
  auto other = await(page_->handle(QStringLiteral("something_else"), QVariant(), 2));
  // An unknown method gives an empty result, which differs from the answer false above.
  EXPECT_FALSE(other.value->has_value());
}

// The method call is logged with its arguments, so the password and token must be left out of that
// text. All lines captured are searched, not just the one expected above.
TEST_F(TerminalWindowTest, CallLogCarriesNoSecrets) {
  open();
  LogCapture log;
  call(QStringLiteral("new_terminal"),
       QStringLiteral(R"({"id":"123456789","password":"secret-pw","connToken":"tok-123","terminalId":7})"));
  EXPECT_TRUE(log.contains(QStringLiteral("[Remote Terminal] call new_terminal with args ")));
  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains(QStringLiteral("secret-pw"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("tok-123"))) << line.toStdString();
  }
  EXPECT_EQ(onTop_, 1);
  EXPECT_EQ(page_->keys().last(), QStringLiteral("123456789_7"));
}

// closeBy goes to the tab controller and so skips the page's closeTab. The page is dropped and the
// count falls, but the peer is not told to end the terminal.
TEST_F(TerminalWindowTest, RemovingAPageLeavesItsRemoteTerminal) {
  open();
  newTerminal();
  opened();
  tabs_->closeBy(QStringLiteral("123456789_2"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  drainEvents();
  EXPECT_TRUE(closedTerminals().isEmpty());
  EXPECT_EQ(connections_->getTerminalCount(kPeer), 1);
}

TEST_F(TerminalWindowTest, TabMenuOpensATabAndFlipsKeepingSessions) {
  open();
  EXPECT_TRUE(page_->tabMenuEntries(QStringLiteral("123456789")).isEmpty()) << "a key without a terminal id";
  EXPECT_TRUE(page_->tabMenuEntries(QStringLiteral("123456789_x")).isEmpty());
  const desktop::MenuEntries entries = page_->tabMenuEntries(QStringLiteral("123456789_1"));
  // A button, a divider and a switch, in that order; the test relies on these positions when it
  // picks out entries.
  ASSERT_EQ(entries.size(), 3);
  EXPECT_NE(std::dynamic_pointer_cast<desktop::MenuEntryDivider>(entries[1]), nullptr);
  const desktop::MenuContext context{desktop::MenuStyle::of(instance_->theme().toolkit()), &manual_};
  desktop::MenuConfig config;
  config.dividerHeight = 12;
  // Builds real widgets from the entries, so the switch is operated through its check box as a
  // user would do it.
  desktop::PopupMenu menu(context.style, desktop::buildMenuItems(entries, context, config));
  QStringList texts;
  for (QLabel* label : menu.findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("New tab"))) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Keep terminal sessions on disconnect"))) << texts.join('|').toStdString();
  auto* box = menu.findChild<QCheckBox*>(QStringLiteral("menuSwitchBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());

  // The switch flips the session's toggle and then shows what the core holds.
  box->click();
  // Both sides are awaited: the state the session reports and the box that must follow it. A box
  // that flipped by itself would prove nothing about the core.
  ASSERT_TRUE(processUntil([&] { return page_->persistent(kPeer) == true && box->isChecked(); }));
  EXPECT_EQ(countCalls(QStringLiteral("session_toggle_option")), 1);
  box->click();
  ASSERT_TRUE(processUntil([&] { return page_->persistent(kPeer) == false && !box->isChecked(); }));
  EXPECT_EQ(countCalls(QStringLiteral("session_toggle_option")), 2);

  // "New tab" adds a terminal of the tab's peer on the shared session.
  auto newTab = std::dynamic_pointer_cast<desktop::MenuEntryButton>(entries[0]);
  ASSERT_NE(newTab, nullptr);
  newTab->click(&menu);
  drainEvents();
  EXPECT_EQ(page_->keys(), (QStringList{"123456789_1", "123456789_2"}));
  EXPECT_EQ(connections_->getTerminalCount(kPeer), 2);
}

TEST_F(TerminalWindowTest, TabsShowTheTerminalIconFilledWhenSelected) {
  open();
  const desktop::TabInfo& tab = tabs_->tabs().front();
  ASSERT_TRUE(tab.hasIcons());
  // The bar tints icons by their alpha. Inside the console frame, clear of the prompt: covered when
  // filled, see-through when outlined; on the prompt the other way round, so it shows in both.
  const auto alphaAt = [](const QIcon& icon, double x, double y) {
    // Coordinates are given on an 18 by 18 grid and scaled to the real image size, so a
    // high-density pixmap works too. At 36 pixels, the point 13, 6 is read at pixel 26, 12.
    const QImage image = icon.pixmap(QSize(36, 36)).toImage();
    return image.pixelColor(static_cast<int>(image.width() * x / 18), static_cast<int>(image.height() * y / 18)).alpha();
  };
  EXPECT_EQ(alphaAt(tab.selectedIcon, 13, 6), 255);
  EXPECT_EQ(alphaAt(tab.unselectedIcon, 13, 6), 0);
  EXPECT_EQ(alphaAt(tab.selectedIcon, 11, 11.5), 0);
  // Not an exact 255, because smoothing can make a thin drawn stroke slightly transparent.
  EXPECT_GT(alphaAt(tab.unselectedIcon, 11, 11.5), 200);
}

// Output that came before the first painted frame has to be kept and shown afterwards, not lost.
// The flag is set before opening, since the page's environment is built then and would otherwise
// receive the fake emulator.
TEST_F(TerminalWindowTest, OutputWaitsForTheViewsFirstPaintedFrame) {
  viewFrames_ = true;
  open();
  TerminalPage* p = page_->page(QStringLiteral("123456789_1"));
  ASSERT_NE(p, nullptr);
  TerminalModel* m = p->model();
  const auto shows = [m](const QString& text) {
    const auto& lines = m->terminal().emulator().lines();
    for (int i = 0; i < lines.lineCount(); ++i)
      if (lines.lineText(i).contains(text)) return true;
    return false;
  };
  opened();
  m->handleTerminalResponse({{"type", "data"}, {"terminal_id", 1},
                             {"data", QString::fromLatin1(QByteArray("held-until-painted").toBase64())}});
  // The terminal has a size, but its view never painted: the output waits.
  drainEvents();
  EXPECT_FALSE(m->viewReady());
  EXPECT_EQ(m->pendingOutput(), QStringList{"held-until-painted"});
  EXPECT_FALSE(shows(QStringLiteral("held-until-painted")));

  p->resize(800, 480);
  p->show();
  // Showing the page leads to its first paint, which makes the view ready and releases the waiting
  // text.
  ASSERT_TRUE(processUntil([&] { return m->viewReady(); }));
  EXPECT_TRUE(shows(QStringLiteral("held-until-painted")));
  // The held text was moved into the terminal, not copied, so a later release cannot print it a
  // second time.
  EXPECT_TRUE(m->pendingOutput().isEmpty());
}

// ---- Persistent terminals through the stand-in's shells -----------------------------------------

bool waitLong(const std::function<bool()>& done, int ms = 20000) {
  // Starting a shell can outlast a single processUntil, so the wait is repeated until this
  // deadline.
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) processUntil([&] { return done() || deadline.hasExpired(); });
  return done();
}

// Runs the window against real shells, so what persists is a running process. Its environment
// points to a temporary home and to /bin/sh, to make the output independent of the developer's own
// setup.
class TerminalPersistenceTest : public TerminalWindowTest {
 protected:
  // The environment changes before the base SetUp, so whatever that starts already sees the
  // temporary values.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    saved_ = {qgetenv("HOME"), qgetenv("SHELL")};
    qputenv("HOME", home_.path().toUtf8());
    qputenv("SHELL", "/bin/sh");
    TerminalWindowTest::SetUp();
    // Replaces the null answers from the base SetUp, which had kept shells from starting. No tab
    // is open yet, so none has missed a real answer.
    script("{}");  // the stand-in's own terminal calls: real shells
    realTerminals_ = true;
  }
  void TearDown() override {
    TerminalWindowTest::TearDown();
    // Fails the test if a shell outlives it. It runs after the base teardown, which ends the
    // detached ones.
    EXPECT_TRUE(waitLong([] { return children().isEmpty(); })) << children().join(' ').toStdString();
    qputenv("HOME", saved_[0]);
    qputenv("SHELL", saved_[1]);
  }
  // Goes through all threads because Linux lists a child under the thread that started it, which
  // need not be the main one.
  static QStringList children() {
    QStringList out;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile f(QStringLiteral("/proc/self/task/%1/children").arg(task));
      if (f.open(QIODevice::ReadOnly)) out << QString::fromLatin1(f.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return out;
  }
  // Null when the tab does not exist, as for a terminal that a restore has still to bring back.
  TerminalModel* model(int id) {
    TerminalPage* p = page_->page(desktop::terminalTabKey(kPeer, id));
    return p ? p->model() : nullptr;
  }
  // Shown at a real size, so the view gives the terminal whole rows and columns.
  void sized(int id) {
    TerminalPage* p = page_->page(desktop::terminalTabKey(kPeer, id));
    p->resize(800, 480);
    p->show();
    // The new size reaches the emulator through layout events, so the width is awaited. Output
    // wrapped at a narrow width could break the line comparisons.
    ASSERT_TRUE(waitLong([&] { return model(id)->terminal().emulator().viewWidth() > 40; }));
  }
  // Text for failure messages: size and readiness come first, since an empty screen often means
  // that the view was not ready.
  static std::string screen(TerminalModel* m) {
    const auto& lines = m->terminal().emulator().lines();
    QStringList out;
    for (int i = 0; i < lines.lineCount(); ++i) out << lines.lineText(i);
    return QStringLiteral("%1x%2 view %3: ").arg(m->terminal().emulator().viewWidth()).arg(m->terminal().emulator().viewHeight()).arg(m->viewReady()).toStdString() + out.join(QLatin1Char('\n')).trimmed().toStdString();
  }
  // Goes through the emulator's keyboard input and not straight to the session, so typing takes
  // the same route as a user's keys. Splitting into code points keeps a character outside the
  // basic plane in one piece.
  static void type(TerminalModel& m, const QString& text) {
    for (const uint ch : text.toUcs4()) m.terminal().emulator().charInput(ch, 0);
    m.terminal().emulator().keyInput(terminal::ITerminalEmulator::Key::Enter, 0);
  }
  // A line ending with the text that is not the typed command.
  static bool hasLine(TerminalModel* m, const QString& text) {
    if (!m) return false;
    const auto& lines = m->terminal().emulator().lines();
    for (int i = 0; i < lines.lineCount(); ++i) {
      const QString line = lines.lineText(i).trimmed();
      if (line.endsWith(text) && !line.contains(QLatin1String("echo"))) return true;
    }
    return false;
  }

  QTemporaryDir home_;
  QList<QByteArray> saved_;
};

// Follows two shells through a whole cycle: typed into, left behind by their window, found again
// by a new one and finally ended. The child count tells surviving shells from new ones that merely
// look alike.
TEST_F(TerminalPersistenceTest, ClosedWindowsTerminalsComeBackWithTheirOutput) {
  open();
  sized(1);
  newTerminal();
  sized(2);
  ASSERT_TRUE(waitLong([&] { return model(1)->opened() && model(2)->opened(); }))
      << model(1)->opened() << model(2)->opened() << sessionCallNames().join(' ').toStdString();
  setPersistent(true);
  // The shell does the sum, so the result "one-2" does not occur in the command itself. Finding it
  // proves that the command ran.
  type(*model(1), QStringLiteral("echo one-$((1+1))"));
  type(*model(2), QStringLiteral("echo two-$((2+1))"));
  ASSERT_TRUE(waitLong([&] { return hasLine(model(1), "one-2") && hasLine(model(2), "two-3"); }))
      << screen(model(1)) << "\n----\n" << screen(model(2));

  // The window closes: the session ends, its shells stay with the peer.
  auto closed = await(page_->handleWindowCloseButton());
  ASSERT_TRUE(closed.done && *closed.value);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The old session must be gone before the new window opens. Otherwise the second open would join
  // it and nothing would be restored.
  ASSERT_TRUE(waitLong([&] { return connections_->getExistingConnection(kPeer) == nullptr; }));
  ASSERT_EQ(calls(QStringLiteral("session_close"), 1).size(), 1);
  // The session was closed without a request to end a terminal, which is why both shells are still
  // counted below.
  EXPECT_EQ(countCalls(QStringLiteral("session_close_terminal")), 0);
  EXPECT_EQ(children().size(), 2);

  // A new window of the peer: terminal 1 attaches, and the peer's list brings terminal 2 back.
  makePage();
  open();
  sized(1);
  // The page is new and began empty, so "one-2" can come only from output that was kept outside
  // the closed window.
  ASSERT_TRUE(waitLong([&] { return model(1) && model(1)->opened() && hasLine(model(1), "one-2"); }))
      << model(1)->opened() << screen(model(1)) << " children " << children().size() << " calls "
      << windowCalls_.join(' ').toStdString();
  // The test opened terminal 1 alone. The second tab arrives through the restore_terminal_sessions
  // call that the session sends to window 3.
  ASSERT_TRUE(waitLong([&] { return page_->keys().size() == 2; })) << windowCalls_.join(' ').toStdString();
  EXPECT_TRUE(windowCalls_.contains(QStringLiteral("3 restore_terminal_sessions")));
  sized(2);
  ASSERT_TRUE(waitLong([&] { return model(2)->opened() && hasLine(model(2), "two-3"); }));
  // Ends the restore's wait after terminal 2, which stands still until the manual clock moves.
  manual_.advance(300);
  // Still the same shells: they remember what ran in them.
  type(*model(2), QStringLiteral("echo again-$((3+4))"));
  ASSERT_TRUE(waitLong([&] { return hasLine(model(2), "again-7"); }));
  // Still two: both terminals attached to their old shells and no further one was started.
  EXPECT_EQ(children().size(), 2);

  // Persistence off: closing the window ends both shells.
  setPersistent(false);
  auto ended = await(page_->handleWindowCloseButton());
  ASSERT_TRUE(ended.done && *ended.value);
  // One request for each terminal, because with persistence off closing the window counts as
  // ending them.
  EXPECT_EQ(calls(QStringLiteral("session_close_terminal"), 2).size(), 2);
}

// ---- Clipboard ---------------------------------------------------------------------------------

class TerminalClipboardTest : public TerminalWindowTest {
 protected:
  // Written through the instance's own option store, the one the page reads, so a stored consent
  // is tested for real.
  void setOption(const QString& v) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QStringLiteral("allow-terminal-clipboard-write"), v)).done);
  }
  QString option() { return instance_->ffi().bind().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write")); }
  // Builds the same peer, tab key and id that the tab itself has. The notice is matched to its
  // terminal by these values, so they must agree.
  TerminalClipboardSource source(int id) { return {kPeer, desktop::terminalTabKey(kPeer, id), id}; }
  void TearDown() override {
    // The option is stored beyond the page, so it is cleared here while the instance still runs,
    // or the next test would begin with this one's answer.
    setOption(QString());
    TerminalWindowTest::TearDown();
  }
};

TEST_F(TerminalClipboardTest, EnableCopiesThenStoresConsent) {
  setOption(QString());
  open();
  page_->handleClipboardWriteBlocked(source(1), QStringLiteral("hello"));
  ASSERT_NE(page_->notice(), nullptr);
  // With no stored choice the notice asks for consent, hence Decline and Enable. Once "Y" is
  // stored the same notice offers Dismiss and a copy.
  EXPECT_EQ(page_->notice()->negativeLabel(), QStringLiteral("Decline"));
  EXPECT_EQ(page_->notice()->positiveLabel(), QStringLiteral("Enable"));
  EXPECT_TRUE(page_->notice()->buttonsEnabled());
  ASSERT_TRUE(await(page_->positiveAction()).done);
  EXPECT_EQ(clipboard_, QStringList{"hello"});
  // Enable does both things: it copies the text that was blocked and stores the choice for later
  // writes.
  EXPECT_EQ(option(), QStringLiteral("Y"));
  EXPECT_EQ(page_->notice(), nullptr);
  EXPECT_FALSE(page_->noticeCoordinator().showing());
}

TEST_F(TerminalClipboardTest, DeclineStoresRefusalAndLaterWritesAreDropped) {
  setOption(QString());
  open();
  page_->handleClipboardWriteBlocked(source(1), QStringLiteral("hello"));
  ASSERT_TRUE(await(page_->negativeAction()).done);
  EXPECT_EQ(option(), QStringLiteral("N"));
  EXPECT_EQ(page_->notice(), nullptr);
  // The stored "N" turns the second write away before a notice is made, so the user is not asked
  // again.
  page_->handleClipboardWriteBlocked(source(1), QStringLiteral("again"));
  EXPECT_EQ(page_->notice(), nullptr);
  EXPECT_TRUE(clipboard_.isEmpty());
}

TEST_F(TerminalClipboardTest, FailingWriteOffersACopyAndKeepsTheNotice) {
  setOption(QStringLiteral("Y"));
  open();
  page_->handleClipboardWriteBlocked(source(1), QStringLiteral("one"));
  // The second write replaces the first while the notice stays up; there is one notice, not a
  // queue.
  page_->handleClipboardWriteBlocked(source(1), QStringLiteral("two"));
  ASSERT_NE(page_->notice(), nullptr);
  EXPECT_EQ(page_->notice()->negativeLabel(), QStringLiteral("Dismiss"));
  EXPECT_EQ(page_->notice()->positiveLabel(), QStringLiteral("Copy to clipboard"));
  failWrites_ = true;
  ASSERT_TRUE(await(page_->positiveAction()).done);
  // After a failure the request is kept and the buttons work again, so the same text can be tried
  // once more, as happens below.
  EXPECT_NE(page_->notice(), nullptr);
  EXPECT_TRUE(page_->notice()->buttonsEnabled());
  failWrites_ = false;
  ASSERT_TRUE(await(page_->positiveAction()).done);
  EXPECT_EQ(clipboard_, QStringList{"two"});  // the newest of the two
  EXPECT_EQ(page_->notice(), nullptr);
}

// The notice says what the translations say, and its buttons, which take the keyboard when
// pressed, hand it back to the terminal: the keys typed next reach the program.
TEST_F(TerminalClipboardTest, TheNoticeIsTranslatedAndItsButtonsGiveTheKeyboardBack) {
  // A new script replaces the earlier one, so the null answers for the terminal calls are repeated
  // next to the translation.
  script(R"js({"session_open_terminal":{"answer":null},"session_send_terminal_input":{"answer":null},
               "session_resize_terminal":{"answer":null},"session_close_terminal":{"answer":null},
               "translate":{"answer":"(translated)"}})js");
  realTerminals_ = true;
  open();
  TerminalPage* p = page_->page(QStringLiteral("123456789_1"));
  ASSERT_NE(p, nullptr);
  // The page in the window that shows the notice, below the window's other controls (its tab
  // bar), as a terminal window has them.
  QPushButton tabBar(QStringLiteral("tabs"), &host_);
  p->setParent(&host_);
  // The page fills the host below the first 40 pixels: 40 and 460 make up its height of 500.
  p->setGeometry(0, 40, 800, 460);
  host_.show();
  p->show();
  p->requestFocusIfSelected();
  // The starting point for all cases: the terminal's view has the keyboard. Each round must
  // restore this, because the next one relies on it.
  ASSERT_TRUE(processUntil([&] { return host_.focusWidget() == p->view(); }));
  struct Case {
    const char* name;
    const char* option;
    bool failWrite;
    bool positive;
    bool closes;
  };
  const Case cases[] = {
      {"Enable", "", false, true, true},
      {"Decline", "", false, false, true},
      {"Copy to clipboard, failing", "Y", true, true, false},  // the notice stays up
  };
  // The option is set anew for each case, since Enable leaves "Y" behind and Decline "N", and the
  // latter would keep the next notice from showing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setOption(QString::fromLatin1(c.option));
    failWrites_ = c.failWrite;
    page_->handleClipboardWriteBlocked(source(1), QStringLiteral("hello"));
    ASSERT_NE(page_->notice(), nullptr);
    EXPECT_EQ(page_->notice()->tipText(), QStringLiteral("(translated)"));
    EXPECT_EQ(page_->notice()->positiveLabel(), QStringLiteral("(translated)"));
    const auto buttons = page_->notice()->findChildren<QPushButton*>();  // negative first
    ASSERT_EQ(buttons.size(), 2);
    QPushButton* button = buttons[c.positive ? 1 : 0];
    // click() does not move the focus as a real mouse press does, so the button is given it by
    // hand. Without this step there would be nothing to hand back.
    button->setFocus(Qt::MouseFocusReason);  // as a click gives it
    ASSERT_EQ(host_.focusWidget(), button);
    button->click();
    if (c.closes) {
      ASSERT_TRUE(processUntil([&] { return page_->notice() == nullptr; }));
    } else {
      // The buttons are off while the action runs, so their return marks its end when the notice
      // stays open.
      ASSERT_TRUE(processUntil([&] { return page_->notice()->buttonsEnabled(); }));
    }
    EXPECT_TRUE(processUntil([&] { return host_.focusWidget() == p->view(); }));
  }
  failWrites_ = false;
  // Takes the page out of host_, which as its parent would delete it. From here on page_ alone
  // decides when it goes.
  p->setParent(nullptr);
}

// The notice lies over no row of a terminal: while it shows, the terminals of the window (and
// one opened meanwhile) start below it; they have their rows back once it closed.
TEST_F(TerminalClipboardTest, TheNoticeCoversNoRowOfTheTerminals) {
  setOption(QString());
  realTerminals_ = true;
  open();
  TerminalPage* first = page_->page(QStringLiteral("123456789_1"));
  ASSERT_NE(first, nullptr);
  // Below the tab bar of the window that shows the notice, as a terminal window lays it out.
  first->setParent(&host_);
  first->setGeometry(0, desktop::kTabBarHeight, 800, 500 - desktop::kTabBarHeight);
  host_.show();
  first->show();
  // Measured in the host's coordinates, the same ones as the notice's geometry, so the two can be
  // compared.
  const auto viewTop = [this](TerminalPage* p) { return p->view()->mapTo(&host_, QPoint(0, 0)).y(); };
  ASSERT_TRUE(processUntil([&] { return first->model()->terminal().emulator().viewHeight() > 0; }));
  // Kept as the reference: the same number of rows must be back once the notice has closed.
  const int rowsBefore = first->model()->terminal().emulator().viewHeight();
  EXPECT_LT(viewTop(first), desktop::kTabBarHeight + 8);  // where the notice will be

  page_->handleClipboardWriteBlocked(source(1), QStringLiteral("hello"));
  ASSERT_NE(page_->notice(), nullptr);
  const int noticeBottom = page_->notice()->geometry().bottom();
  ASSERT_TRUE(processUntil([&] { return viewTop(first) > noticeBottom; })) << viewTop(first) << " " << noticeBottom;
  // Moving the view down is not enough; the terminal must also learn that it has fewer rows, or
  // programs would draw below the visible end.
  EXPECT_TRUE(processUntil([&] { return first->model()->terminal().emulator().viewHeight() < rowsBefore; }));
  newTerminal();
  TerminalPage* second = page_->page(QStringLiteral("123456789_2"));
  ASSERT_NE(second, nullptr);
  // This page did not exist when the notice appeared and has not been placed in the host, so the
  // inset must be given to new tabs too.
  EXPECT_GT(second->topInset(), page_->notice()->height());

  ASSERT_TRUE(await(page_->negativeAction()).done);
  ASSERT_EQ(page_->notice(), nullptr);
  EXPECT_EQ(first->topInset(), 0);
  EXPECT_EQ(second->topInset(), 0);
  // The inset is reset at once, but the row count follows through layout events and is therefore
  // awaited.
  EXPECT_TRUE(processUntil([&] { return first->model()->terminal().emulator().viewHeight() == rowsBefore; }));
  first->setParent(nullptr);
}

TEST_F(TerminalClipboardTest, AWriteThatCannotHappenAnyMoreChangesNothing) {
  setOption(QString());
  open();
  newTerminal();
  page_->handleClipboardWriteBlocked(source(2), QStringLiteral("x"));
  ASSERT_NE(page_->notice(), nullptr);
  // The peer withdrew the clipboard permission meanwhile.
  bundle()->ffiModel().permissions()[QStringLiteral("clipboard")] = false;
  // The action finishes normally without writing anything. The permission is checked when the
  // button is pressed, not just when the notice was made.
  ASSERT_TRUE(await(page_->positiveAction()).done);
  EXPECT_TRUE(clipboard_.isEmpty());
  // No consent is stored, because storing it comes after a successful copy.
  EXPECT_EQ(option(), QString());
  EXPECT_NE(page_->notice(), nullptr);
}

TEST_F(TerminalClipboardTest, NoNoticeWhenTheOptionCannotBeConfigured) {
  setOption(QString());
  // Scripted before opening. With the settings disabled and no stored "Y", the user could not make
  // the choice that the notice asks for.
  script(R"({"session_open_terminal":{"answer":null},"session_close_terminal":{"answer":null},
             "is_disable_settings":{"answer":true}})");
  open();
  EXPECT_FALSE(page_->canHandleClipboardWriteRequest());
  page_->handleClipboardWriteBlocked(source(1), QStringLiteral("x"));
  EXPECT_EQ(page_->notice(), nullptr);
}

TEST_F(TerminalClipboardTest, TabCloseAndLaterSuccessCloseOnlyTheirNotice) {
  setOption(QString());
  open();
  newTerminal();
  page_->handleClipboardWriteBlocked(source(2), QStringLiteral("x"));
  ASSERT_NE(page_->notice(), nullptr);
  closeTab(QStringLiteral("123456789_1"));  // another tab: the notice stays
  EXPECT_NE(page_->notice(), nullptr);
  // A success of another terminal of the same peer says nothing about the blocked text, so the
  // notice stays. Here that terminal's tab is even closed already.
  page_->handleClipboardWriteSucceeded(source(1));
  EXPECT_NE(page_->notice(), nullptr);
  page_->handleClipboardWriteSucceeded(source(2));  // its own terminal wrote meanwhile
  EXPECT_EQ(page_->notice(), nullptr);

  // The new tab gets number 3 although 1 is free again: numbers of closed tabs are not used a
  // second time here.
  newTerminal();
  page_->handleClipboardWriteBlocked(source(3), QStringLiteral("y"));
  ASSERT_NE(page_->notice(), nullptr);
  closeTab(QStringLiteral("123456789_3"));
  EXPECT_EQ(page_->notice(), nullptr);
}

TEST_F(TerminalClipboardTest, AMoveToARebuiltWindowKeepsTabsSessionsAndTheNotice) {
  setOption(QString());
  open();
  newTerminal();
  // The selected tab and the tab that asked are different ones, so the move must carry over the
  // selection and the owner of the notice separately.
  tabs_->jumpTo(0);
  page_->handleClipboardWriteBlocked(source(2), QStringLiteral("moved"));
  ASSERT_NE(page_->notice(), nullptr);
  TerminalPage* first = page_->page(QStringLiteral("123456789_1"));

  // The host and the controller are local, so they are destroyed when the test body ends, before
  // TearDown runs.
  QWidget host;
  host.resize(800, 500);
  DesktopTabController moved(desktop::DesktopTabType::terminal, manual_);
  int closes = 0;
  // Hands the page the new controller, the new place for the notice and a new way to close the
  // window.
  page_->moveTo(&moved, &host, [&] { ++closes; }, {});
  QStringList keys;
  for (const desktop::TabInfo& t : moved.tabs()) keys << t.key;
  EXPECT_EQ(keys, (QStringList{"123456789_1", "123456789_2"}));
  EXPECT_EQ(moved.selected(), 0);
  // The very same page object, so the terminal's screen and its session were moved and not built
  // anew.
  EXPECT_EQ(moved.tabs().front().page.data(), first);
  EXPECT_EQ(page_->keys(), keys);
  EXPECT_EQ(connections_->getTerminalCount(kPeer), 2);
  EXPECT_EQ(page_->notice()->parentWidget(), &host);
  EXPECT_TRUE(page_->notice()->buttonsEnabled());
  EXPECT_FALSE(static_cast<bool>(tabs_->onRemoved)) << "the old window hears nothing more";
  EXPECT_EQ(tabs_->length(), 2) << "and keeps its list, so its bar drops no page";

  // The tabs answer from the new window: closing the asking tab closes its notice, the last tab
  // closes the new window.
  ASSERT_TRUE(await(page_->closeTab(QStringLiteral("123456789_2"))).done);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page_->notice(), nullptr);
  ASSERT_TRUE(await(page_->closeTab(QStringLiteral("123456789_1"))).done);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  drainEvents();
  EXPECT_EQ(closes, 1);
  // The old window's callback stays silent: the last tab closed the window that now owns the tabs.
  EXPECT_EQ(windowCloses_, 0);
  // The note question still works after the move and is asked in the order in which the tabs are
  // closed.
  EXPECT_EQ(audited_, (QStringList{"123456789_2", "123456789_1"}));
  page_.reset();  // before the controller and host it now uses
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
