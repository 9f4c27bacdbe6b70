// The runners of each window kind over a fake window plug-in and host, against the stand-in core.
#include <QDeadlineTimer>
#include <QSet>

#include "desktop/pages/terminal_page.h"
#include "desktop/pages/terminal_tab_page.h"
#include "desktop/widgets/refresh_wrapper.h"
#include "models/model/ffi.h"
#include "desktop/pages/session_windows_page.h"
#include "fake_multi_window_host.h"
#include "main.h"
#include "step_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {

class ShellFakeWindow final : public WindowPlugin {
 public:
  explicit ShellFakeWindow(QStringList& log) : log_(log) {}
  void setContent(QWidget* content) { content_.reset(content); }
  QWidget* window() override { return &widget_; }
  void applyOptions(const Options& o) override {
    log_ << QStringLiteral("options%1%2%3%4")
                .arg(o.size ? QStringLiteral(" %1x%2").arg(o.size->width()).arg(o.size->height()) : QString(),
                     o.center ? QStringLiteral(" center") : QString(),
                     o.alwaysOnTop.value_or(false) ? QStringLiteral(" on-top") : QString(),
                     o.hiddenTitleBar ? QStringLiteral(" frameless") : QString());
  }
  void show() override { log_ << "show"; }
  void hide() override { log_ << "hide"; }
  void focus() override { log_ << "focus"; }
  void minimize() override { log_ << "minimize"; }
  void restore() override { log_ << "restore"; }
  void setOpacity(double o) override {
    opacity_ = o;
    log_ << QStringLiteral("opacity %1").arg(o);
  }
  double opacity() override { return opacity_; }
  void alignTopRight(const QSizeF& s) override { log_ << QStringLiteral("top-right %1x%2").arg(s.width()).arg(s.height()); }
  void setTitle(const QString& t) override { log_ << QStringLiteral("title ") + t; }
  void setResizable(bool on) override { log_ << QStringLiteral("resizable %1").arg(on); }
  void setMovable(bool on) override { log_ << QStringLiteral("movable %1").arg(on); }
  void setPreventClose(bool on) override { log_ << QStringLiteral("prevent-close %1").arg(on); }
  void close() override { log_ << "close"; }
  std::optional<Rect> frame() override { return Rect{10, 20, 810, 620}; }
  bool isMaximized() override { return false; }
  void center() override { log_ << "center"; }
  void setFrame(const Rect& r) override { log_ << QStringLiteral("frame %1,%2").arg(r.left).arg(r.top); }
  void setPosition(const QPointF& p) override { log_ << QStringLiteral("position %1,%2").arg(p.x()).arg(p.y()); }
  void setSize(const QSizeF& s) override { log_ << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height()); }
  void maximize() override { log_ << "maximize"; }
  void setFullscreen(bool on) override { log_ << QStringLiteral("fullscreen %1").arg(on); }
  std::vector<Rect> screens() override { return {{0, 0, 1920, 1080}}; }
  QStringList remotePeers() override { return {}; }

 private:
  QStringList& log_;
  QWidget widget_;
  std::unique_ptr<QWidget> content_;
  double opacity_ = 1;
};

class FakeHost final : public HostChannel {
 public:
  FakeHost() {
    services.platform = testServices();
    services.channel = this;
    services.clock = &clock;
    services.createWindow = [this](int id) {
      log << QStringLiteral("window %1").arg(id);
      return std::make_unique<ShellFakeWindow>(log);
    };
    services.multiWindow = [this](int id) -> IMultiWindowHost* {
      auto& host = windows[id];
      if (!host) host = std::make_unique<FakeMultiWindowHost>(id);
      return host.get();
    };
  }
  QCoro::Task<QVariant> invoke(QString method, QVariantMap) override {
    if (method == QLatin1String("terminate")) ++terminates;
    co_return QVariant();
  }

  utils::testing::StepClock clock;  // session windows wait on no real time
  HostServices services;
  QStringList log;
  std::map<int, std::unique_ptr<FakeMultiWindowHost>> windows;
  int terminates = 0;
};

class UiShellTest : public UiInstanceTest {
 protected:
  // Starts the instance and waits until its window did `until`.
  std::unique_ptr<UiShell> start(const QStringList& args, const QString& until) {
    auto shell = startUiInstance(args, host_.services);
    EXPECT_TRUE(processUntil([&] { return host_.log.contains(until); })) << host_.log.join('\n').toStdString();
    return shell;
  }
  // The session windows the main window's manager created, as "type id" from their arguments.
  QStringList created() {
    QStringList out;
    if (!host_.windows.count(kMainWindowId)) return out;
    for (const QString& line : host_.windows.at(kMainWindowId)->log) {
      if (!line.startsWith(QLatin1String("create "))) continue;
      const QJsonObject args = QJsonDocument::fromJson(line.section(QLatin1Char(' '), 2).toUtf8()).object();
      out << QStringLiteral("%1 %2").arg(args.value("type").toInt()).arg(args.value("id").toString());
    }
    return out;
  }
  FakeHost host_;
};

TEST_F(UiShellTest, MainWindowStartsShowsRegistersAndShutsDownWhenClosed) {
  script(R"({"get_local_ovrin_option": {"answer": ""}})");
  const qsizetype from = callLog().size();
  auto shell = start({}, "resizable 1");
  EXPECT_EQ(host_.log, (QStringList{"window 0", "options", "prevent-close 1", "movable 0", "show", "focus", "opacity 1",
                                    "title Kestrine", "resizable 1"}));
  ASSERT_TRUE(shell->winManager());
  EXPECT_EQ(shell->winManager()->activeWindows(), QSet<int>{0});
  EXPECT_TRUE(host_.windows.at(0)->handler) << "the main window answers the other windows";
  // "rebuild" from another window builds the main window's views again.
  ASSERT_EQ(shell->root()->builds(), 1);
  ASSERT_TRUE(await(host_.windows.at(0)->handler("rebuild", QVariant(), 2)).value.has_value());
  EXPECT_EQ(shell->root()->builds(), 2);
  // The home page's refresh reads the own id, the server model's the one-time password.
  EXPECT_TRUE(processUntil([&] {
    const QStringList c = callNames(callLog(from));
    return c.contains("main_get_my_id") && c.contains("main_get_temporary_password");
  }));
  const QStringList calls = callNames(callLog(from));
  EXPECT_LT(calls.indexOf("main_check_connect_status"), calls.indexOf("main_get_my_id"));

  host_.log.clear();
  shell->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return host_.terminates >= 2; }));
  EXPECT_EQ(host_.log, (QStringList{"prevent-close 0", "close"}));
  EXPECT_TRUE(shell->winManager()->activeWindows().isEmpty());
  const QStringList saved = callNames(callLog(from));
  EXPECT_TRUE(saved.contains("set_local_ovrin_option")) << "closing writes the position at once";
  drainReplies();  // the home page's and the server model's refreshes answer while the window lives
}

TEST_F(UiShellTest, MainWindowStartedByALinkOrSwitchStaysHidden) {
  script(R"({"get_local_ovrin_option": {"answer": ""}})");
  struct Case {
    QStringList args;
    std::optional<QString> initialLink;
    QString opened;  // "type id" of the session window
    bool terminalAdmin;
  };
  const std::vector<Case> cases{
      {{"kestrine://connection/new/123456789"}, std::nullopt, "1 123456789", false},
      {{"--file-transfer", "5", "--password", "pw"}, std::nullopt, "2 5", false},
      {{}, QStringLiteral("kestrine://terminal/7"), "5 7", false},
      {{"--terminal-admin", "8"}, std::nullopt, "5 8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    host_.log.clear();
    host_.windows.clear();
    const qsizetype from = callLog().size();
    host_.services.initialLink = [&c] { return c.initialLink; };
    auto shell = start(c.args, "resizable 1");
    EXPECT_EQ(host_.log, (QStringList{"window 0", "options", "prevent-close 1", "movable 0", "hide", "opacity 1",
                                      "title Kestrine", "resizable 1"}));
    ASSERT_TRUE(processUntil([&] { return !created().isEmpty(); }));
    EXPECT_EQ(created(), QStringList{c.opened}) << "through the main window's manager";
    EXPECT_EQ(shell->winManager()->findWindowsByType(WindowType(c.opened.section(' ', 0, 0).toInt())).size(), 1);
    EXPECT_EQ(callNames(callLog(from)).contains("main_set_env"), c.terminalAdmin);
    drainReplies();  // the home page's and the server model's refreshes answer while the window lives
  }
}

TEST_F(UiShellTest, LinksThatReachTheRunningMainWindow) {
  auto shell = start({}, "resizable 1");
  int activeChanges = 0;
  shell->winManager()->registerActiveWindowListener([&]() -> QCoro::Task<void> {
    ++activeChanges;
    co_return;
  });

  // From a second start through the host (its link socket hands the start's switches over), and
  // from other processes through the core.
  EXPECT_TRUE(shell->links()->handleCmdArgs({QStringLiteral("kestrine://connect/3")}));
  EXPECT_FALSE(shell->links()->handleCmdArgs({QStringLiteral("kestrine://ab")})) << "nothing to open";
  emitGlobal(R"({"name":"on_url_scheme_received","url":" kestrine://file-transfer/4 "})");
  ASSERT_TRUE(processUntil([&] { return created().size() == 2; }));
  EXPECT_EQ(created(), (QStringList{"1 3", "2 4"}));
  drainEvents();
  const int afterLinks = activeChanges;

  // Nothing to open: the window comes to the front.
  host_.log.clear();
  emitGlobal(R"({"name":"on_url_scheme_received","url":"something else"})");
  ASSERT_TRUE(processUntil([&] { return activeChanges == afterLinks + 1; })) << "registered as active";
  EXPECT_EQ(host_.log, (QStringList{"show", "focus"}));
  EXPECT_TRUE(shell->winManager()->activeWindows().contains(kMainWindowId));

  // "close" closes the session windows and then the main window.
  host_.log.clear();
  FakeMultiWindowHost& plugin = *host_.windows.at(kMainWindowId);
  emitGlobal(R"({"name":"on_url_scheme_received","url":"close"})");
  ASSERT_TRUE(processUntil([&] { return host_.log.contains("close"); }));
  EXPECT_EQ(host_.log, (QStringList{"close"}));
  EXPECT_TRUE(plugin.log.contains("1: close")) << plugin.log.join('\n').toStdString();
  EXPECT_TRUE(plugin.log.contains("2: close"));
  EXPECT_EQ(created().size(), 2) << "no session opened since the links";
  drainReplies();  // the home page's and the server model's refreshes answer while the window lives
}

TEST_F(UiShellTest, FileTransferWindowGetsItsTitleAndSavedPlace) {
  script(R"({"get_local_ovrin_option": {"answer": "{\"width\":700,\"height\":500,\"offsetWidth\":40,\"offsetHeight\":50}"}})");
  auto shell = start({"multi_window", "3", R"({"type":2,"id":"123456789"})"}, "show");
  EXPECT_EQ(shell->plan().windowArgs.value("windowId").toInt(), 3);
  EXPECT_EQ(host_.log, (QStringList{"window 3", "prevent-close 1", "movable 0", "title 123456789@stand-in-host - File Transfer - Kestrine",
                                    "frame 40,50", "show"}));
  ASSERT_TRUE(shell->sessionPage());
  EXPECT_EQ(shell->sessionPage()->keys(), QStringList{"123456789"});
  EXPECT_TRUE(host_.windows.at(3)->handler) << "the tab page answers the other windows";

  // "rebuild" makes a new page with the same tabs, and the new page answers from then on.
  ASSERT_TRUE(await(host_.windows.at(3)->handler("new_file_transfer", R"({"type":2,"id":"555"})", 0)).value.has_value());
  SessionWindowPage* before = shell->sessionPage();
  ASSERT_TRUE(await(host_.windows.at(3)->handler("rebuild", QVariant(), 0)).value.has_value());
  EXPECT_EQ(shell->root()->builds(), 2);
  ASSERT_TRUE(shell->sessionPage());
  EXPECT_NE(shell->sessionPage(), before);
  EXPECT_EQ(shell->sessionPage()->keys(), (QStringList{"123456789", "555"}));
  EXPECT_EQ(shell->sessionPage()->selectedKey(), QStringLiteral("555"));
  ASSERT_TRUE(await(host_.windows.at(3)->handler("new_file_transfer", R"({"type":2,"id":"123456789"})", 0)).value.has_value());
  EXPECT_EQ(shell->sessionPage()->selectedKey(), QStringLiteral("123456789"));
  EXPECT_EQ(shell->sessionPage()->keys(), (QStringList{"123456789", "555"}));
  drainEvents();

  // With the confirmation for closing several tabs off, its close button hides it for reuse and
  // tells the main window; its tabs go.
  ASSERT_TRUE(await(shell->instance()->ffi().bind().mainSetLocalOption("enable-confirm-closing-tabs", "N")).done);
  host_.log.clear();
  shell->window()->onCloseRequested();
  FakeMultiWindowHost& plugin = *host_.windows.at(3);
  ASSERT_TRUE(processUntil([&] { return plugin.log.contains(R"(call 0 hide {"id":3})"); }));
  EXPECT_TRUE(host_.log.contains("hide"));
  EXPECT_FALSE(host_.log.contains("close"));
  EXPECT_TRUE(shell->sessionPage()->keys().isEmpty());
  // The tabs' file-transfer sessions end before the window goes.
  EXPECT_TRUE(processUntil([&] { return shell->sessionPage()->closingSessions() == 0; }));
  drainReplies();
}

TEST_F(UiShellTest, TerminalWindowGetsItsSavedPlaceAndKeepsItsTerminalsThroughARebuild) {
  script(R"({"get_local_ovrin_option": {"answer": "{\"width\":700,\"height\":500,\"offsetWidth\":40,\"offsetHeight\":50}"}})");
  const qsizetype from = callLog().size();
  auto shell = start({"multi_window", "4", R"({"type":5,"id":"123456789"})"}, "show");
  // The terminal window's own saved frame, read before it shows.
  const qsizetype placed = host_.log.indexOf("frame 40,50");
  ASSERT_GE(placed, 0) << host_.log.join('\n').toStdString();
  EXPECT_LT(placed, host_.log.indexOf("show"));
  QStringList keysRead;
  for (const QJsonObject& c : callLog(from))
    if (c.value("call").toString() == "get_local_ovrin_option") keysRead << QString::fromUtf8(QJsonDocument(c).toJson(QJsonDocument::Compact));
  EXPECT_TRUE(keysRead.join(' ').contains("wm_Terminal")) << keysRead.join('\n').toStdString();

  SessionWindowPage* before = shell->sessionPage();
  ASSERT_TRUE(before && before->terminalTabs());
  ASSERT_TRUE(await(host_.windows.at(4)->handler("new_terminal", R"({"id":"123456789"})", 0)).value.has_value());
  ASSERT_EQ(before->keys(), (QStringList{"123456789_1", "123456789_2"}));
  before->controller().jumpTo(0);
  desktop::TerminalTabPage* terminals = before->terminalTabs();
  desktop::TerminalPage* first = terminals->page("123456789_1");
  model::FFI* session = before->session("123456789_1");
  ASSERT_TRUE(first && session);

  // "rebuild": a new page with the same terminals, pages and shared session, the same one selected.
  ASSERT_TRUE(await(host_.windows.at(4)->handler("rebuild", QVariant(), 0)).value.has_value());
  drainEvents();
  SessionWindowPage* after = shell->sessionPage();
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->keys(), (QStringList{"123456789_1", "123456789_2"}));
  EXPECT_EQ(after->selectedKey(), QStringLiteral("123456789_1"));
  EXPECT_EQ(after->terminalTabs(), terminals);
  EXPECT_EQ(after->terminalTabs()->page("123456789_1"), first);
  EXPECT_EQ(after->session("123456789_1"), session);
  EXPECT_EQ(after->tabBar()->pageView()->indexOf(first), 0) << "the page shows in the new window";
  EXPECT_FALSE(callNames(callLog(from)).contains("session_close")) << "the terminals go on";
  // The moved tabs answer in the new window: another terminal, then closing one.
  ASSERT_TRUE(await(host_.windows.at(4)->handler("new_terminal", R"({"id":"123456789"})", 0)).value.has_value());
  EXPECT_EQ(after->keys().size(), 3);
  for (const char* key : {"123456789_3", "123456789_2"}) ASSERT_TRUE(await(after->terminalTabs()->closeTab(key)).done);
  drainEvents();
  EXPECT_EQ(after->keys(), QStringList{"123456789_1"});
  EXPECT_FALSE(callNames(callLog(from)).contains("session_close")) << "one tab of the peer is left";

  // The session's own close (as the "Connecting..." dialog's cancel does) still reaches the rebuilt
  // window: it closes, saving where it stands under the terminal window's key.
  const qsizetype beforeClose = callLog().size();
  ASSERT_TRUE(session->env().closeConnection);
  session->env().closeConnection(QStringLiteral("123456789"));
  ASSERT_TRUE(processUntil([&] { return callNames(callLog(beforeClose)).contains("set_local_ovrin_option"); }));
  QString saved;
  for (const QJsonObject& c : callLog(beforeClose))
    if (c.value("call").toString() == "set_local_ovrin_option") saved += QString::fromUtf8(QJsonDocument(c).toJson(QJsonDocument::Compact));
  EXPECT_TRUE(saved.contains("wm_Terminal")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("offsetWidth") && saved.contains("10")) << saved.toStdString();
  ASSERT_TRUE(processUntil([&] { return after->keys().isEmpty(); }));
  // The last tab took the shared session with it.
  ASSERT_TRUE(processUntil([&] { return callNames(callLog(beforeClose)).contains("session_close"); }));
  drainEvents();
}

TEST_F(UiShellTest, ConnectionManagerShownAtTopRightOrHiddenByConfig) {
  struct Case {
    const char* script;
    QStringList log;
  };
  const std::array cases{
      // Close is prevented so that every close runs the page's close sequence.
      Case{"{}",
           {"window 0", "title ", "prevent-close 1", "options 300x490 on-top frameless", "show", "focus", "opacity 1",
            "top-right 300x490", "resizable 0"}},
      Case{R"({"cm_get_config": {"answer": "true"}})",
           {"window 0", "title ", "prevent-close 1", "opacity 0", "options 300x490 frameless", "minimize", "hide", "resizable 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    script(c.script);
    host_.log.clear();
    auto shell = start({"--cm"}, "resizable 0");
    EXPECT_EQ(host_.log, c.log);
    drainReplies();  // the window's poll has started: its calls are answered before it goes
  }
}

TEST_F(UiShellTest, InstallPageIsCentredAt800x600) {
  auto shell = start({"x", "--install"}, "center");
  EXPECT_EQ(host_.log, (QStringList{"window 0", "title ", "prevent-close 1", "options 800x600 center frameless", "show", "focus",
                                    "opacity 1", "center"}));
  EXPECT_FALSE(shell->plan().role.has_value());
  ASSERT_NE(shell->root()->findChild<QWidget*>(QStringLiteral("installPage")), nullptr);
  // The close button runs the page's close: the global bundle ends, then the window closes.
  host_.log.clear();
  shell->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return host_.log.contains("close"); }));
  EXPECT_EQ(host_.log.mid(host_.log.indexOf("prevent-close 0")), (QStringList{"prevent-close 0", "close"}));
  EXPECT_TRUE(shell->instance()->globalBundle()->closed);
  drainReplies();
}

TEST_F(UiShellTest, MainWindowAsksForUpdatesUnlessCustomClient) {
  host_.services.updateCheckDelay = std::chrono::milliseconds(1);
  struct Case {
    const char* script;
    bool asks;
  };
  for (const Case& c : {Case{"{}", true}, Case{R"({"is_custom_client": {"answer": true}})", false}}) {
    SCOPED_TRACE(c.script);
    script(c.script);
    host_.log.clear();
    const qsizetype from = callLog().size();
    auto shell = start({}, "resizable 1");
    if (c.asks) {
      ASSERT_TRUE(processUntil([&] { return callNames(callLog(from)).contains("main_get_software_update_url"); }));
      emitGlobal(R"({"name":"check_software_update_finish","url":"https://example.invalid/new"})");
      ASSERT_TRUE(processUntil([&] { return !shell->state().updateUrl().isEmpty(); }));
      EXPECT_EQ(shell->state().updateUrl(), QStringLiteral("https://example.invalid/new"));
    } else {
      // Fifty times the delay: a check that was going to be made has been made.
      for (QDeadlineTimer wait(50); !wait.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      EXPECT_FALSE(callNames(callLog(from)).contains("main_get_software_update_url"));
    }
    drainReplies();  // the home page's and the server model's refreshes answer while the window lives
  }
}

TEST_F(UiShellTest, SessionWindowOfNoKnownTypeStartsNothing) {
  EXPECT_EQ(startUiInstance({"multi_window", "1", ""}, host_.services), nullptr);
  EXPECT_EQ(startUiInstance({"multi_window", "1", R"({"type":0})"}, host_.services), nullptr);
  EXPECT_TRUE(host_.log.isEmpty());
}

}  // namespace
}  // namespace kestrine::ui::testing
