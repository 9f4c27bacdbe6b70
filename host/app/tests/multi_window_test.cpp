// The main window and its session windows as the program runs them: UI instances over the
// stand-in core, Qt windows, and the hub between them. Saves a picture of each session window.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDeadlineTimer>
#include <QPointer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <ctime>

#include "utils/state_global.h"
#include "utils/window_state.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "common/widgets/toolbar/control_menu.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/pages/terminal_tab_page.h"
#include "desktop/widgets/remote_toolbar/end_menus.h"
#include "desktop/widgets/remote_toolbar/resolutions_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "common/widgets/toolbar/keyboard_menu.h"
#include "generated_bridge/kestrine_impl.h"
#include "main.h"
#include "desktop/pages/session_windows_page.h"
#include "models/model/canvas_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/model/ffi.h"
#include "models/chat_model.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"
#include "models/model/image_model.h"
#include "models/model/peer_info.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/recording_model.h"
#include "models/desktop_render_texture.h"
#include "models/input_model.h"
#include "models/terminal_model.h"
#include "standin_hooks.h"
#include "totp.h"
#include "multi_window_hub.h"
#include "qt_window.h"
#include "manual_clock.h"
#include "step_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::host {
namespace {

using namespace ui::testing;

// The host's channel, recording what the windows ask of the program.
class NoChannel final : public ui::HostChannel {
 public:
  QCoro::Task<QVariant> invoke(QString method, QVariantMap) override {
    methods << method;
    co_return QVariant();
  }
  QStringList methods;
};

// What the program's main does, for one main window and the windows it opens.
class Program {
 public:
  Program() : hub_([] { return std::make_unique<QtWindow>(); }) {
    services.platform = testServices();
    services.channel = &channel_;
    services.clock = &clock_;
    services.createWindow = [this](int id) { return hub_.takeWindow(id); };
    services.multiWindow = [this](int id) -> ui::IMultiWindowHost* { return &hub_.endpoint(id); };
    hub_.setOpener([this](int id, const QString& arguments) {
      return open({QStringLiteral("multi_window"), QString::number(id), arguments}) != nullptr;
    });
  }
  ~Program() {
    // The sessions of the windows end before their instances go.
    for (auto& shell : shells) {
      if (shell && shell->sessionPage()) shell->sessionPage()->clear();
    }
    processUntil([this] {
      for (auto& shell : shells) {
        if (shell && shell->sessionPage() && shell->sessionPage()->closingSessions() > 0) return false;
      }
      return true;
    });
    // On the real clock the textures of those sessions close 100 ms after their pages went.
    if (!services.clock) {
      for (QDeadlineTimer until(500); !until.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    drainReplies();
    drainEvents();
    // Those events may have run a window's poll: its call is answered too before the windows go.
    drainReplies();
  }

  ui::UiShell* open(const QStringList& args) {
    auto shell = ui::startUiInstance(args, services);
    if (!shell) return nullptr;
    shells.push_back(std::move(shell));
    return shells.back().get();
  }
  ui::UiShell* shellOf(int windowId) {
    for (auto& s : shells) {
      if (s && s->plan().windowId == windowId) return s.get();
    }
    return nullptr;
  }
  MultiWindowHub& hub() { return hub_; }
  const QStringList& hostCalls() const { return channel_.methods; }
  // Session windows made from now on wait on the system clock.
  void useRealTime() { services.clock = nullptr; }

 private:
  NoChannel channel_;
  ui::utils::testing::StepClock clock_;  // session windows wait on no real time
  MultiWindowHub hub_;  // outlives the instances, which hold its endpoints

 public:
  ui::HostServices services;
  std::vector<std::unique_ptr<ui::UiShell>> shells;
};

class MultiWindowTest : public UiInstanceTest {
 protected:
  // The core keeps the frames windows saved as they closed for the whole test program: each case
  // starts from none, so a window opens at the size it asks for.
  void SetUp() override {
    UiInstanceTest::SetUp();
    auto ui = makeInstance(QStringLiteral("main"));
    ASSERT_TRUE(await(ui->start()).done);
    for (int type = 0; type <= ui::windowTypeIndex(ui::WindowType::Terminal); ++type) {
      for (const auto& [incoming, outgoing] : {std::pair{false, false}, {true, false}, {false, true}}) {
        const QString key = ui::windowFrameKey(ui::windowTypeFromIndex(type), incoming, outgoing);
        ASSERT_TRUE(await(ui->ffi().bind().setLocalOvrinOption(key, QString())).done);
        for (const char* peer : {"123", "456", "789"}) {
          ui->ffi().bind().mainSetPeerOvrinOptionSync(QString::fromLatin1(peer), key, QString());
        }
      }
    }
    drainReplies();
  }
  ui::KestrineMultiWindowManager& startMain() {
    main_ = program_.open({});
    EXPECT_TRUE(processUntil([&] { return main_->window() && main_->window()->window()->isVisible(); }));
    return *main_->winManager();
  }
  // The stand-in's picture at width x height until the returned guard goes, then 1280x720 again.
  static std::shared_ptr<void> standinDisplay(int width, int height) {
    const auto setDisplay = ui::testing::hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display");
    setDisplay(width, height, 33);
    return std::shared_ptr<void>(nullptr, [setDisplay](void*) { setDisplay(1280, 720, 33); });
  }
  // The window's tab peers once it has `count` tabs.
  QStringList tabsOf(int windowId, int count) {
    EXPECT_TRUE(processUntil([&] {
      ui::UiShell* s = program_.shellOf(windowId);
      return s && s->sessionPage() && s->sessionPage()->controller().length() == count && s->window()->window()->isVisible();
    })) << "window " << windowId;
    QStringList texts;
    if (ui::UiShell* s = program_.shellOf(windowId)) {
      for (const ui::desktop::TabInfo& tab : s->sessionPage()->controller().tabs()) texts << tab.label;
    }
    return texts;
  }
  QWidget* widgetOf(int windowId) { return program_.shellOf(windowId)->window()->window(); }
  // Whether the session's picture below the tab bar shows more than one colour: a window grabbed
  // before its first frame is blank there.
  static bool painted(const QImage& image) {
    constexpr int kBelowTabBar = 40;
    if (image.height() <= kBelowTabBar) return false;
    const QRgb first = image.pixel(0, kBelowTabBar);
    for (int y = kBelowTabBar; y < image.height(); y += 7)
      for (int x = 0; x < image.width(); x += 7)
        if (image.pixel(x, y) != first) return true;
    return false;
  }
  void screenshot(int windowId, const QString& name) {
    QImage image = widgetOf(windowId)->grab().toImage();
    // A new window lays out and shows its session's first frame over a few turns of the loop.
    for (QDeadlineTimer shown(5000); !painted(image) && !shown.hasExpired();) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      image = widgetOf(windowId)->grab().toImage();
    }
    EXPECT_TRUE(painted(image)) << name.toStdString() << " is blank";
    EXPECT_TRUE(image.save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/") + name));
    // On a display server (Xvfb), the whole screen as well.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      widgetOf(windowId)->raise();  // over the main window, which a window manager may keep on top
      widgetOf(windowId)->activateWindow();
      for (QDeadlineTimer paint(300); !paint.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/screen_") + name);
    }
  }
  // The shown widget of that type and name inside `root` (a dialog of a tab shows in that tab).
  template <typename T>
  static T* shownIn(QWidget* root, const char* name) {
    for (T* w : root->findChildren<T*>(QString::fromLatin1(name)))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // The shown button inside `root` whose label starts with `label` (a countdown adds its seconds).
  static QPushButton* buttonIn(QWidget* root, const QString& label) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
      if (b->isVisible() && b->text().startsWith(label)) return b;
    return nullptr;
  }
  static bool showsText(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
      if (l->isVisible() && l->text().contains(text)) return true;
    return false;
  }
  // Whether something accepts connections on that port of 127.0.0.1.
  static bool acceptsOn(const QString& port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port.toUShort());
    return socket.waitForConnected(10000);
  }
  // A port nobody on this computer listens on just now: the stand-in's tunnels really listen.
  static QString unusedPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return QString::number(probe.serverPort());
  }
  template <typename T>
  void run(QCoro::Task<T> task) {
    auto out = await(std::move(task));
    ASSERT_TRUE(out.done);
    ASSERT_FALSE(out.error);
  }

  // Outlives the program: waits still pending on it when the windows are gone end with it.
  ui::utils::testing::ManualClock manualClock_;
  Program program_;
  ui::UiShell* main_ = nullptr;
};

TEST_F(MultiWindowTest, TwoSessionsWithTabsShareOneWindow) {
  script("{}");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  run(manager.newRemoteDesktop("456", {}));
  EXPECT_EQ(tabsOf(1, 2), (QStringList{"123", "456"}));
  EXPECT_EQ(program_.shellOf(2), nullptr);
  EXPECT_EQ(widgetOf(1)->size(), QSize(1300, 740));
  EXPECT_EQ(widgetOf(1)->windowTitle(), "456 - Remote Desktop - Kestrine") << "the selected tab's peer";
  // The same peer again only selects its tab.
  run(manager.newRemoteDesktop("123", {}));
  EXPECT_EQ(tabsOf(1, 2), (QStringList{"123", "456"}));
  EXPECT_EQ(program_.shellOf(1)->sessionPage()->selectedKey(), "123");
  screenshot(1, "session_window_tabs.png");

  // A session window asks the main window to connect; the session becomes a tab.
  ui::IMultiWindowHost& session = program_.hub().endpoint(1);
  run(session.invokeMethod(0, "connect", QVariantMap{{"id", "789"}, {"password", "pw"}}));
  EXPECT_EQ(tabsOf(1, 3), (QStringList{"123", "456", "789"}));
}

// A chat that arrives while the session window is minimised brings the window back, on the tab of
// the session it came from.
TEST_F(MultiWindowTest, AChatBringsAMinimisedSessionWindowBackToItsTab) {
  script("{}");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  // The second comes by a link the main window was handed, as a user's click on one brings it.
  ASSERT_TRUE(main_->links()->handleCmdArgs({QStringLiteral("--connect"), QStringLiteral("456")}));
  ASSERT_EQ(tabsOf(1, 2), (QStringList{"123", "456"}));
  ui::UiShell* shell = program_.shellOf(1);
  ASSERT_EQ(shell->sessionPage()->selectedKey(), "456");
  ui::model::FFI* bundle = shell->sessionPage()->session("123");
  ASSERT_NE(bundle, nullptr);
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value(); }));
  // The window system's own reports of the window's earlier states come first.
  for (QDeadlineTimer until(300); !until.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  shell->window()->minimize();
  for (QDeadlineTimer until(300); !until.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(widgetOf(1)->isMinimized());
  ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
      bundle->sessionId.text().toUtf8().constData(), R"({"name":"chat_client_mode","text":"Are you there?"})"));
  EXPECT_TRUE(processUntil([&] { return !widgetOf(1)->isMinimized() && widgetOf(1)->isVisible(); }))
      << "the chat brings the window back";
  EXPECT_TRUE(processUntil([&] { return shell->sessionPage()->selectedKey() == "123"; })) << "on the chat's tab";
  const ui::model::MessageBody* chat = bundle->chatModel().body({"123", ui::model::ChatModel::clientModeID});
  ASSERT_NE(chat, nullptr);
  ASSERT_FALSE(chat->messages.isEmpty());
  EXPECT_EQ(chat->messages.first().text, "Are you there?");
}

TEST_F(MultiWindowTest, WithoutTabsEachPeerGetsAWindowAndHiddenWindowsAreReused) {
  script(R"({"main_get_local_option": {"answer": "N"}})");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  run(manager.newRemoteDesktop("456", {}));
  EXPECT_EQ(tabsOf(1, 1), QStringList{"123"});
  EXPECT_EQ(tabsOf(2, 1), QStringList{"456"});
  EXPECT_EQ(widgetOf(1)->size(), QSize(1300, 740));
  EXPECT_EQ(widgetOf(2)->size(), QSize(1320, 760));
  EXPECT_EQ(widgetOf(1)->windowTitle(), "123 - Remote Desktop - Kestrine");
  EXPECT_EQ(widgetOf(2)->windowTitle(), "456 - Remote Desktop - Kestrine");
  screenshot(1, "session_window_1.png");
  screenshot(2, "session_window_2.png");
  run(manager.newRemoteDesktop("123", {}));
  EXPECT_EQ(program_.shellOf(3), nullptr) << "the peer's window comes to the front instead";

  // The close button hides window 2; the next new peer reuses it.
  program_.shellOf(2)->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return manager.inactiveWindows().contains(2); }));
  EXPECT_FALSE(widgetOf(2)->isVisible());
  run(manager.newRemoteDesktop("789", {}));
  EXPECT_EQ(tabsOf(2, 1), QStringList{"789"});
  EXPECT_TRUE(manager.activeWindows().contains(2));
  EXPECT_EQ(program_.shellOf(3), nullptr);

  // Closing all session windows; a call to a closed window then fails at once.
  run(manager.closeAllSubWindows());
  EXPECT_FALSE(widgetOf(1)->isVisible());
  auto late = await(manager.host().invokeMethod(1, "get_remote_list", QVariant()));
  ASSERT_TRUE(late.done);
  EXPECT_TRUE(late.errorAs<ui::MultiWindowError>().has_value());
}

// The window saves its frame for the peers it shows as well: the peer's next window opens where
// its last one was, not a window-id step down and right of the last window of any peer.
TEST_F(MultiWindowTest, APeersNextWindowOpensWhereItsLastOneWas) {
  script(R"({"main_get_local_option": {"answer": "N"}})");
  auto& manager = startMain();
  const QString peer = QStringLiteral("314159265");
  run(manager.newRemoteDesktop(peer, {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{peer});
  QWidget* window = widgetOf(1);
  window->setGeometry(QRect(QPoint(140, 90), QSize(900, 600)));
  ASSERT_TRUE(processUntil([&] { return window->geometry().topLeft() == QPoint(140, 90); }));

  // The close button saves at once, then hides the window.
  program_.shellOf(1)->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return manager.inactiveWindows().contains(1); }));
  auto& core = main_->instance()->ffi().bind();
  const auto stored = ui::LastWindowPosition::loadFromString(
      core.mainGetPeerOvrinOptionSync(peer, QStringLiteral("wm_RemoteDesktop")));
  ASSERT_TRUE(stored.has_value()) << "nothing saved for the peer";
  EXPECT_EQ(stored->offsetWidth, 140.0);
  EXPECT_EQ(stored->offsetHeight, 90.0);
  EXPECT_EQ(stored->width, 900.0);
  EXPECT_EQ(stored->height, 600.0);

  run(manager.newRemoteDesktop(peer, {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{peer});
  EXPECT_TRUE(processUntil([&] { return widgetOf(1)->geometry() == QRect(QPoint(140, 90), QSize(900, 600)); }))
      << "opened at " << widgetOf(1)->geometry().x() << "," << widgetOf(1)->geometry().y();
}

TEST_F(MultiWindowTest, AWindowWhoseInstanceIsGoneAnswersNothingMore) {
  script("{}");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  EXPECT_EQ(tabsOf(1, 1), QStringList{"123"});
  for (auto& shell : program_.shells) {
    if (!shell || shell->plan().windowId != 1) continue;
    // Its session ends first: a core reply still due to an instance that is gone would never arrive.
    shell->sessionPage()->clear();
    processUntil([&] { return shell->sessionPage()->closingSessions() == 0; });
    drainEvents();
    shell.reset();
  }
  auto late = await(manager.newRemoteDesktop("456", {}));
  ASSERT_TRUE(late.done);
  EXPECT_TRUE(late.errorAs<ui::MultiWindowError>().has_value()) << "the failure reaches the caller";
}

// Lets the event loop run for that long, whatever is pending.
void runFor(int ms) {
  for (QDeadlineTimer until(ms); !until.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A tab closed while another stays: its session ends, its textures are destroyed after its page and
// bundle have gone (on the real clock, past the wait before each texture closes), and the other
// session goes on painting.
TEST_F(MultiWindowTest, ClosingOneOfTwoTabsLeavesTheOtherPainting) {
  script("{}");
  program_.useRealTime();
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  // The second comes by a link the main window was handed, as a user's click on one brings it.
  ASSERT_TRUE(main_->links()->handleCmdArgs({QStringLiteral("--connect"), QStringLiteral("456")}));
  ASSERT_EQ(tabsOf(1, 2), (QStringList{"123", "456"}));
  ui::SessionWindowPage* page = program_.shellOf(1)->sessionPage();
  std::shared_ptr<ui::model::PixelbufferTexture> texture;
  ASSERT_TRUE(processUntil([&] {
    ui::model::FFI* session = page->session("123");
    if (!session || session->textureModel().pixelbufferTextures().empty()) return false;
    texture = session->textureModel().pixelbufferTextures().begin()->second;
    return texture->id.has_value();
  })) << "the first session has its texture";
  QPointer<ui::model::FFI> closed = page->session("123");
  QPointer<ui::model::FFI> kept = page->session("456");
  ASSERT_TRUE(kept);

  page->tabBar()->closeTab(0);
  ASSERT_TRUE(processUntil([&] { return !closed && page->closingSessions() == 0; })) << "the closed session's bundle goes";
  int frames = 0;
  QObject counting;  // the count ends with the test, while the session goes on until the teardown
  QObject::connect(kept, &ui::model::FFI::frameHandled, &counting, [&frames](int) { ++frames; });
  // Well past every texture's wait: a destroy that used what went with the bundle ends the program.
  runFor(1000);
  EXPECT_EQ(texture->textureKey, -1) << "the destroy ran to its end";
  EXPECT_FALSE(texture->destroying);
  auto* buffers = dynamic_cast<ui::model::MemoryPixelbufferTextures*>(texture->renderer.get());
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(buffers->liveTextures(), 0u) << "its buffer was closed";
  EXPECT_EQ(tabsOf(1, 1), QStringList{"456"});
  EXPECT_GT(frames, 0) << "the other session still paints";
  ASSERT_TRUE(kept);
  screenshot(1, "session_window_tab_closed.png");
}

// Closing the main window while a session window is open hides it and leaves the session window;
// every later close is heard again, and the last window's close ends the program.
TEST_F(MultiWindowTest, ClosingTheMainWindowWhileASessionWindowIsOpen) {
  script("{}");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  QWidget* mainWidget = main_->window()->window();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    main_->window()->onCloseRequested();
    ASSERT_TRUE(processUntil([&] { return !mainWidget->isVisible(); })) << "the close click was heard";
    EXPECT_FALSE(manager.activeWindows().contains(0));
    EXPECT_TRUE(widgetOf(1)->isVisible());
    EXPECT_FALSE(program_.hostCalls().contains("terminate"));
    // The session window's "+" brings the main window back.
    run(program_.hub().endpoint(1).invokeMethod(0, "main_window_on_top", QString()));
    ASSERT_TRUE(processUntil([&] { return mainWidget->isVisible() && manager.activeWindows().contains(0); }));
  }

  main_->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return !mainWidget->isVisible(); }));
  program_.shellOf(1)->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return program_.hostCalls().contains("terminate"); })) << "no window is left";
  EXPECT_FALSE(widgetOf(1)->isVisible());
}

// Session windows started on their own, with no main window: each closes for good, and only the last
// one's close ends the program.
TEST_F(MultiWindowTest, WithoutAMainWindowTheLastSessionWindowEndsTheProgram) {
  script("{}");
  ASSERT_NE(program_.open({"multi_window", "3", R"({"type":2,"id":"123"})"}), nullptr);
  ASSERT_NE(program_.open({"multi_window", "4", R"({"type":1,"id":"456"})"}), nullptr);
  const auto shown = [&](int id) {
    ui::UiShell* s = program_.shellOf(id);
    return s && s->window() && s->window()->window()->isVisible();
  };
  ASSERT_TRUE(processUntil([&] { return shown(3) && shown(4); }));
  // The sizes asked for; a window manager may fit a window to its screen as it likes.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    EXPECT_EQ(widgetOf(3)->size(), QSize(1340, 780));
    EXPECT_EQ(widgetOf(4)->size(), QSize(1360, 800));
  }

  program_.shellOf(3)->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return !program_.hub().hasWindow(3); })) << "closed, not kept for reuse";
  EXPECT_FALSE(widgetOf(3)->isVisible());
  EXPECT_TRUE(widgetOf(4)->isVisible());
  runFor(100);
  EXPECT_FALSE(program_.hostCalls().contains("terminate")) << "a window is still shown";

  program_.shellOf(4)->window()->onCloseRequested();
  ASSERT_TRUE(processUntil([&] { return program_.hostCalls().contains("terminate"); }));
  EXPECT_FALSE(widgetOf(4)->isVisible());
  EXPECT_FALSE(program_.hub().hasWindow(4));
}

// The control menu's connection entries of a session go through the window's connect helper to the
// main window, which opens a window of their kind for the same peer.
TEST_F(MultiWindowTest, ControlMenuConnectionsOpenTheirWindows) {
  script("{}");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  ui::model::FFI* session = nullptr;
  ASSERT_TRUE(processUntil([&] {
    session = program_.shellOf(1)->sessionPage()->session("123");
    return session != nullptr;
  }));
  struct Row {
    const char* entry;
    ui::WindowType type;
    const char* title;
  };
  const Row rows[] = {
      {"Transfer file", ui::WindowType::FileTransfer, "123 - File Transfer - Kestrine"},
      {"View camera", ui::WindowType::ViewCamera, "123 - View Camera - Kestrine"},
      {"Terminal (beta)", ui::WindowType::Terminal, "123 - Kestrine"},
      {"TCP tunneling", ui::WindowType::PortForward, "123 - Port Forward - Kestrine"},
  };
  int windowId = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    const ui::toolbar::MenuEntries entries = ui::toolbar::toolbarControls(*session, "123");
    const ui::toolbar::TTextMenu* entry = nullptr;
    for (const auto& e : entries) {
      if (const auto* t = std::get_if<ui::toolbar::TTextMenu>(&e.item); t && t->text == QLatin1String(row.entry)) entry = t;
    }
    ASSERT_NE(entry, nullptr);
    entry->onPressed();
    ++windowId;
    ASSERT_TRUE(processUntil([&] {
      ui::UiShell* s = program_.shellOf(windowId);
      return s && s->window() && s->window()->window()->isVisible();
    })) << "no window " << windowId;
    EXPECT_EQ(program_.shellOf(windowId)->plan().windowType, row.type);
    EXPECT_EQ(widgetOf(windowId)->windowTitle(), QLatin1String(row.title));
    if (row.type == ui::WindowType::FileTransfer) screenshot(windowId, "control_menu_transfer_file.png");
  }
  EXPECT_EQ(program_.shellOf(windowId + 1), nullptr);
}

// A plain shell in a home of its own while this lives: the user's start-up files are not a
// terminal test's business.
class PlainShellHome {
 public:
  PlainShellHome() : saved_{qgetenv("HOME"), qgetenv("SHELL"), qgetenv("ENV")} {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("SHELL", "/bin/sh");
    qunsetenv("ENV");
  }
  ~PlainShellHome() {
    qputenv("HOME", saved_[0]);
    qputenv("SHELL", saved_[1]);
    if (!saved_[2].isEmpty()) qputenv("ENV", saved_[2]);
  }
  PlainShellHome(const PlainShellHome&) = delete;
  PlainShellHome& operator=(const PlainShellHome&) = delete;
  bool valid() const { return home_.isValid(); }

 private:
  QTemporaryDir home_;
  QList<QByteArray> saved_;
};

// Waits on the program's own loop, with a limit a loaded machine still keeps.
bool multiWindowWaitLong(const std::function<bool()>& done) {
  for (QDeadlineTimer until(30000); !done() && !until.hasExpired();)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Whether one of the terminal's lines reads exactly `text`.
bool multiWindowShows(ui::model::TerminalModel* terminal, const QString& text) {
  const auto& lines = terminal->terminal().emulator().lines();
  for (int i = 0; i < lines.lineCount(); ++i)
    if (lines.lineText(i) == text) return true;
  return false;
}

// The first tab of a terminal window is opened before its view has its real size: its shell
// still gets the size the view shows, so full-screen programs fill the window.
TEST_F(MultiWindowTest, FirstTerminalTabsShellGetsTheViewsSize) {
  const PlainShellHome home;
  ASSERT_TRUE(home.valid());
  script("{}");
  auto& manager = startMain();
  // The terminal's open waits on the window's clock (which no one moves) for the real shell.
  program_.services.clock = &manualClock_;
  run(manager.newTerminal("123456789", {}));
  ASSERT_EQ(tabsOf(1, 1).size(), 1);
  ui::desktop::TerminalTabPage* tabs = program_.shellOf(1)->sessionPage()->terminalTabs();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->keys().size(), 1);
  ui::model::TerminalModel* terminal = tabs->page(tabs->keys().first())->model();
  ASSERT_TRUE(multiWindowWaitLong([&] { return terminal->opened() && terminal->viewReady(); }));
  auto& emulator = terminal->terminal().emulator();
  // The shell's prompt first, so that the answer gets a line of its own.
  ASSERT_TRUE(multiWindowWaitLong([&] { return !emulator.lines().lineText(emulator.lines().scrollbackCount()).isEmpty(); }));
  emulator.textInput(QStringLiteral("stty size\r"));
  static const QRegularExpression answer(QStringLiteral("^(?:\\S*[#$] )?(\\d+) (\\d+)$"));
  QRegularExpressionMatch size;
  ASSERT_TRUE(multiWindowWaitLong([&] {
    const auto& lines = emulator.lines();
    for (int i = 0; i < lines.lineCount(); ++i) {
      size = answer.match(lines.lineText(i));
      if (size.hasMatch()) return true;
    }
    return false;
  })) << "no answer from stty on the screen:\n" << [&] {
    QStringList text;
    for (int i = 0; i < emulator.lines().lineCount(); ++i) text << emulator.lines().lineText(i);
    return text.join(QLatin1Char('\n')).trimmed().toStdString();
  }();
  EXPECT_GT(emulator.viewHeight(), 20);
  EXPECT_GT(emulator.viewWidth(), 80);
  EXPECT_EQ(size.captured(1).toInt(), emulator.viewHeight());
  EXPECT_EQ(size.captured(2).toInt(), emulator.viewWidth());
  screenshot(1, "terminal_first_tab_size.png");
}

// A click on a terminal tab gives that tab's terminal the keyboard once the tab bar shows its
// page: the keys typed next reach its shell, whichever tab was chosen before.
TEST_F(MultiWindowTest, ClickingATerminalTabGivesItsTerminalTheKeyboard) {
  const PlainShellHome home;
  ASSERT_TRUE(home.valid());
  script("{}");
  auto& manager = startMain();
  // The window waits on a clock of the test's: the tab bar shows a chosen tab's page once the
  // test moves it past the bar's delay (and the terminals' opens never time out).
  program_.services.clock = &manualClock_;
  run(manager.newTerminal("123456789", {}));
  ASSERT_EQ(tabsOf(1, 1).size(), 1);
  ui::desktop::TerminalTabPage* tabs = program_.shellOf(1)->sessionPage()->terminalTabs();
  ASSERT_NE(tabs, nullptr);
  // Each tab's shell shows its prompt before the next tab comes.
  const auto ready = [&](const QString& key) {
    ui::model::TerminalModel* terminal = tabs->page(key)->model();
    manualClock_.advance(2 * ui::desktop::DesktopTabController::kSyncDelay.count());
    EXPECT_TRUE(multiWindowWaitLong([&] { return terminal->opened() && terminal->viewReady(); })) << key.toStdString();
    auto& emulator = terminal->terminal().emulator();
    EXPECT_TRUE(multiWindowWaitLong([&] { return !emulator.lines().lineText(emulator.lines().scrollbackCount()).isEmpty(); }));
  };
  ready(tabs->keys().value(0));
  tabs->addNewTerminalForCurrentPeer();
  ASSERT_EQ(tabsOf(1, 2).size(), 2);
  const QStringList keys = tabs->keys();
  ASSERT_EQ(keys.size(), 2);
  ready(keys[1]);
  ASSERT_FALSE(HasFailure());
  QWidget* window = widgetOf(1);
  window->raise();
  window->activateWindow();
  auto* bar = window->findChild<ui::desktop::DesktopTab*>();
  ASSERT_NE(bar, nullptr);
  // The second tab is selected; the first, then the second again, are clicked.
  int round = 0;
  for (const int index : {0, 1, 0}) {
    SCOPED_TRACE(index);
    ++round;
    const QList<ui::desktop::DesktopTabItem*> items = bar->tabItems();
    ASSERT_EQ(items.size(), 2);
    QTest::mouseClick(items[index], Qt::LeftButton, {}, items[index]->rect().center());
    QCoreApplication::processEvents();
    manualClock_.advance(2 * ui::desktop::DesktopTabController::kSyncDelay.count());
    ui::desktop::TerminalPage* page = tabs->page(keys[index]);
    ASSERT_TRUE(multiWindowWaitLong([&] { return page->isVisible() && window->focusWidget() == page->view(); }))
        << "the keyboard is on " << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "nothing");
    // Typed as the user types: to whichever widget has the window's keyboard.
    const QString word = QStringLiteral("clicked-tab-%1-round-%2").arg(index).arg(round);
    QTest::keyClicks(window->focusWidget(), QStringLiteral("echo ") + word);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(multiWindowWaitLong([&] { return multiWindowShows(page->model(), word); })) << word.toStdString();
  }
}

// Keys typed right after a click on a terminal tab reach the clicked tab, with no wait for the tab
// bar's later sync (on a clock nobody moves here, it never comes): not the tab shown before, not
// nowhere.
TEST_F(MultiWindowTest, KeysTypedRightAfterATabClickReachTheClickedTab) {
  const PlainShellHome home;
  ASSERT_TRUE(home.valid());
  script("{}");
  auto& manager = startMain();
  program_.services.clock = &manualClock_;
  run(manager.newTerminal("123456789", {}));
  ASSERT_EQ(tabsOf(1, 1).size(), 1);
  ui::desktop::TerminalTabPage* tabs = program_.shellOf(1)->sessionPage()->terminalTabs();
  ASSERT_NE(tabs, nullptr);
  // Three tabs, each with its shell's prompt shown.
  for (int n = 1; n <= 3; ++n) {
    if (n > 1) tabs->addNewTerminalForCurrentPeer();
    ASSERT_EQ(tabsOf(1, n).size(), n);
    ui::model::TerminalModel* terminal = tabs->page(tabs->keys().last())->model();
    manualClock_.advance(2 * ui::desktop::DesktopTabController::kSyncDelay.count());
    ASSERT_TRUE(multiWindowWaitLong([&] { return terminal->opened() && terminal->viewReady(); }));
    auto& emulator = terminal->terminal().emulator();
    ASSERT_TRUE(multiWindowWaitLong([&] { return !emulator.lines().lineText(emulator.lines().scrollbackCount()).isEmpty(); }));
  }
  const QStringList keys = tabs->keys();
  QWidget* window = widgetOf(1);
  auto* bar = window->findChild<ui::desktop::DesktopTab*>();
  ASSERT_NE(bar, nullptr);
  int round = 0;
  for (const int index : {0, 1, 2, 0}) {
    SCOPED_TRACE(index);
    const QList<ui::desktop::DesktopTabItem*> items = bar->tabItems();
    ASSERT_EQ(items.size(), 3);
    QTest::mouseClick(items[index], Qt::LeftButton, {}, items[index]->rect().center());
    // At once: whatever has the window's keyboard now gets the line.
    QWidget* keyboard = window->focusWidget();
    ASSERT_NE(keyboard, nullptr) << "the keyboard is on nothing";
    const QString word = QStringLiteral("typed-at-once-%1-%2").arg(index).arg(++round);
    QTest::keyClicks(keyboard, QStringLiteral("echo ") + word);
    QTest::keyClick(keyboard, Qt::Key_Return);
    EXPECT_TRUE(multiWindowWaitLong([&] { return multiWindowShows(tabs->page(keys[index])->model(), word); })) << word.toStdString();
    for (int other = 0; other < 3; ++other) {
      if (other != index) {
        EXPECT_FALSE(multiWindowShows(tabs->page(keys[other])->model(), word)) << "tab " << other;
      }
    }
  }
}

// Escape on a terminal tab's right-click menu closes it and leaves the keyboard on the terminal:
// the next line typed runs.
TEST_F(MultiWindowTest, EscapeOnATerminalTabsMenuGivesTheKeyboardBackToTheTerminal) {
  const PlainShellHome home;
  ASSERT_TRUE(home.valid());
  script("{}");
  auto& manager = startMain();
  program_.services.clock = &manualClock_;
  run(manager.newTerminal("123456789", {}));
  ASSERT_EQ(tabsOf(1, 1).size(), 1);
  ui::desktop::TerminalTabPage* tabs = program_.shellOf(1)->sessionPage()->terminalTabs();
  ASSERT_NE(tabs, nullptr);
  ui::desktop::TerminalPage* page = tabs->page(tabs->keys().first());
  ui::model::TerminalModel* terminal = page->model();
  manualClock_.advance(2 * ui::desktop::DesktopTabController::kSyncDelay.count());
  ASSERT_TRUE(multiWindowWaitLong([&] { return terminal->opened() && terminal->viewReady(); }));
  auto& emulator = terminal->terminal().emulator();
  ASSERT_TRUE(multiWindowWaitLong([&] { return !emulator.lines().lineText(emulator.lines().scrollbackCount()).isEmpty(); }));
  QWidget* window = widgetOf(1);
  ASSERT_TRUE(multiWindowWaitLong([&] { return window->focusWidget() == page->view(); }));
  auto* bar = window->findChild<ui::desktop::DesktopTab*>();
  ASSERT_NE(bar, nullptr);
  ui::desktop::DesktopTabItem* item = bar->tabItems().value(0);
  ASSERT_NE(item, nullptr);
  QTest::mousePress(item, Qt::RightButton, {}, item->rect().center());
  QTest::mouseRelease(item, Qt::RightButton, {}, item->rect().center());
  ASSERT_TRUE(multiWindowWaitLong([&] { return window->findChild<ui::desktop::PopupMenuRoute*>() != nullptr; })) << "the menu opens";
  ASSERT_NE(window->focusWidget(), page->view()) << "the menu has the keyboard";
  QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(multiWindowWaitLong([&] {
    auto* route = window->findChild<ui::desktop::PopupMenuRoute*>();
    return route == nullptr || !route->isVisible();
  }));
  QWidget* keyboard = window->focusWidget();
  ASSERT_EQ(keyboard, page->view()) << "the keyboard is on "
                                    << (keyboard ? keyboard->metaObject()->className() : "nothing");
  QTest::keyClicks(keyboard, QStringLiteral("echo after-the-menu"));
  QTest::keyClick(keyboard, Qt::Key_Return);
  EXPECT_TRUE(multiWindowWaitLong([&] {
    const auto& lines = emulator.lines();
    for (int i = 0; i < lines.lineCount(); ++i)
      if (lines.lineText(i) == QLatin1String("after-the-menu")) return true;
    return false;
  }));
}

// A port-forward window opened by the main window: a tunnel tab whose two tunnels, added through
// its add row, show under "Listening ...", and an RDP tab beside it.
TEST_F(MultiWindowTest, PortForwardWindowWithTwoTunnelsAndAnRdpTab) {
  script("{}");
  auto& manager = startMain();
  run(manager.newPortForward("123456789", false, {}));
  run(manager.newPortForward("987654321", true, {}));
  EXPECT_EQ(tabsOf(1, 2), (QStringList{"123456789", "987654321"}));
  ui::SessionWindowPage* window = program_.shellOf(1)->sessionPage();
  ASSERT_NE(window->portForwardTabs(), nullptr);
  ui::desktop::PortForwardPage* tunnels = window->portForwardTabs()->page("123456789");
  ASSERT_NE(tunnels, nullptr);
  EXPECT_TRUE(window->portForwardTabs()->page("987654321")->args().isRDP);
  window->jumpToByKey("123456789");
  // The stand-in's tunnels really listen: ports nobody on this computer listens on just now.
  const auto freePort = [] {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return QString::number(probe.serverPort());
  };
  const auto add = [&](const QString& local, const char* host, const char* remote) {
    tunnels->localPortInput()->setText(local);
    tunnels->remoteHostInput()->setText(QString::fromLatin1(host));
    tunnels->remotePortInput()->setText(QString::fromLatin1(remote));
    const qsizetype before = tunnels->tunnels().size();
    run(tunnels->addTunnel());
    EXPECT_EQ(tunnels->tunnels().size(), before + 1);
  };
  add(freePort(), "", "80");
  add(freePort(), "build.lan", "22");
  EXPECT_TRUE(tunnels->promptBarShown());
  EXPECT_EQ(widgetOf(1)->windowTitle(), "123456789@stand-in-host - Port Forward - Kestrine") << "the selected tab's peer";
  screenshot(1, "port_forward_window.png");
  window->jumpToByKey("987654321");
  screenshot(1, "port_forward_rdp_tab.png");
  for (const auto& t : QList<ui::desktop::Tunnel>(tunnels->tunnels())) run(tunnels->removeTunnel(t.localPort));
  EXPECT_TRUE(tunnels->tunnels().isEmpty());
}

// A terminal window against a peer that asks for its password: the prompt shows in the terminal's
// tab, the password typed there lets the session in and the shell opens; a lost connection later
// shows its box in the tab, whose Reconnect reconnects under "Connecting...".
TEST_F(MultiWindowTest, TerminalWindowShowsItsSessionsPromptAndErrors) {
  const PlainShellHome home;
  ASSERT_TRUE(home.valid());
  script(R"({"peer":{"password":"s3cret"}})");
  auto& manager = startMain();
  program_.services.clock = &manualClock_;  // no reconnect starts by itself
  const qsizetype logStart = callLog().size();
  run(manager.newTerminal("123456789", {}));
  ASSERT_EQ(tabsOf(1, 1).size(), 1);
  ui::desktop::TerminalTabPage* tabs = program_.shellOf(1)->sessionPage()->terminalTabs();
  ASSERT_NE(tabs, nullptr);
  ui::desktop::TerminalPage* page = tabs->page(tabs->keys().first());
  ASSERT_NE(page, nullptr);
  ui::dialog::PasswordWidget* field = nullptr;
  ASSERT_TRUE(multiWindowWaitLong([&] { return (field = shownIn<ui::dialog::PasswordWidget>(page, "passwordField")) != nullptr; }))
      << "the peer's password prompt shows in the terminal's tab";
  EXPECT_FALSE(page->model()->opened());
  QTest::keyClicks(field->field()->input(), QStringLiteral("s3cret"));
  screenshot(1, "terminal_password_prompt.png");
  QPushButton* ok = buttonIn(page, QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  ok->click();
  ui::model::TerminalModel* terminal = page->model();
  ASSERT_TRUE(multiWindowWaitLong([&] { return terminal->opened() && terminal->viewReady(); })) << "the login opens the shell";
  auto& emulator = terminal->terminal().emulator();
  ASSERT_TRUE(multiWindowWaitLong([&] { return !emulator.lines().lineText(emulator.lines().scrollbackCount()).isEmpty(); }));
  EXPECT_EQ(shownIn<ui::dialog::PasswordWidget>(page, "passwordField"), nullptr);
  screenshot(1, "terminal_after_password.png");

  const auto emitEvent = ui::testing::hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event");
  ASSERT_TRUE(emitEvent(page->ffi()->sessionId.text().toUtf8().constData(),
                   R"({"name":"msgbox","type":"error","title":"Connection Error","text":"Reset by peer","link":"","hasRetry":"true"})"));
  QPushButton* reconnect = nullptr;
  ASSERT_TRUE(processUntil([&] { return (reconnect = buttonIn(page, QStringLiteral("Reconnect"))) != nullptr; }))
      << "the lost connection's box shows in the tab";
  EXPECT_TRUE(showsText(page, QStringLiteral("Reset by peer")));
  reconnect->click();
  EXPECT_TRUE(processUntil([&] { return showsText(page, QStringLiteral("Connecting...")); }));
  EXPECT_TRUE(processUntil([&] { return callNames(callLog(logStart)).contains(QStringLiteral("session_reconnect")); }));
}

// A terminal window against a peer that asks its questions (a password, a two-factor code, an OS
// account): answered as a user answers them, with Enter or a click on OK, the shell opens with the
// keyboard on it and the line typed next runs, without a click into the terminal. A reconnect asks
// again and ends the same way, in the same shell.
struct TerminalPromptCase {
  const char* name;
  std::string peer;
};
// Named by its case in the test list, not by its bytes.
void PrintTo(const TerminalPromptCase& c, std::ostream* out) { *out << c.name; }
constexpr const char* kPromptTotpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class TerminalPromptWindowTest : public MultiWindowTest, public ::testing::WithParamInterface<TerminalPromptCase> {};

TEST_P(TerminalPromptWindowTest, AnsweredPromptsLeaveTheKeyboardOnTheShellAndAReconnectEnds) {
  const PlainShellHome home;
  ASSERT_TRUE(home.valid());
  const TerminalPromptCase& c = GetParam();
  script((R"({"peer":)" + c.peer + "}").c_str());
  auto& manager = startMain();
  program_.services.clock = &manualClock_;  // no reconnect starts by itself
  {
    run(manager.newTerminal("123456789", {}));
    ASSERT_EQ(tabsOf(1, 1).size(), 1);
    ui::desktop::TerminalTabPage* tabs = program_.shellOf(1)->sessionPage()->terminalTabs();
    ASSERT_NE(tabs, nullptr);
    ui::desktop::TerminalPage* page = tabs->page(tabs->keys().first());
    ASSERT_NE(page, nullptr);
    QWidget* window = widgetOf(1);
    // Each question in turn, typed where the keyboard is and sent with Enter.
    const auto answer = [&] {
      if (c.peer.find("password\":\"s3cret") != std::string::npos) {
        ui::dialog::PasswordWidget* field = nullptr;
        ASSERT_TRUE(multiWindowWaitLong([&] { return (field = shownIn<ui::dialog::PasswordWidget>(page, "passwordField")) != nullptr; }));
        ASSERT_TRUE(multiWindowWaitLong([&] { return window->focusWidget() == field->field()->input(); }));
        QTest::keyClicks(window->focusWidget(), QStringLiteral("s3cret"));
        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
      }
      if (c.peer.find("totp_secret") != std::string::npos) {
        ui::dialog::Dialog2FaField* code = nullptr;
        ASSERT_TRUE(multiWindowWaitLong([&] { return (code = shownIn<ui::dialog::Dialog2FaField>(page, "codeField")) != nullptr; }));
        ASSERT_TRUE(multiWindowWaitLong([&] { return window->focusWidget() == code->input(); }));
        const std::vector<uint8_t> key = *kestrine::standin::base32Decode(kPromptTotpSecret);
        QTest::keyClicks(window->focusWidget(),
                         QString::fromStdString(kestrine::standin::totpCode(key, static_cast<int64_t>(std::time(nullptr)))));
        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
      }
      if (c.peer.find("os_account") != std::string::npos) {
        // Asked once the session's password is in: the user name where the keyboard is, the OS
        // password clicked into, and OK clicked.
        ui::dialog::DialogTextField* user = nullptr;
        ASSERT_TRUE(multiWindowWaitLong([&] { return (user = shownIn<ui::dialog::DialogTextField>(page, "osUsernameField")) != nullptr; }));
        ASSERT_TRUE(multiWindowWaitLong([&] { return window->focusWidget() == user->input(); }));
        QTest::keyClicks(window->focusWidget(), QStringLiteral("admin"));
        auto* osPassword = shownIn<ui::dialog::PasswordWidget>(page, "osPasswordField");
        ASSERT_NE(osPassword, nullptr);
        QTest::mouseClick(osPassword->field()->input(), Qt::LeftButton);
        ASSERT_EQ(window->focusWidget(), osPassword->field()->input());
        QTest::keyClicks(window->focusWidget(), QStringLiteral("os-pass"));
        EXPECT_EQ(shownIn<ui::dialog::PasswordWidget>(page, "passwordField"), nullptr)
            << "the session's password, given already, is not asked again";
        QPushButton* ok = buttonIn(page, QStringLiteral("OK"));
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
      }
    };
    ui::model::TerminalModel* terminal = page->model();
    auto& emulator = terminal->terminal().emulator();
    const auto shows = [&](const QString& text) { return multiWindowShows(terminal, text); };
    // The line a user types as soon as the shell shows, to whatever has the window's keyboard.
    const auto typeLine = [&](const QString& word) {
      ASSERT_TRUE(multiWindowWaitLong([&] { return terminal->opened() && terminal->viewReady(); })) << "the login opens the shell";
      ASSERT_TRUE(multiWindowWaitLong([&] { return !emulator.lines().lineText(emulator.lines().scrollbackCount()).isEmpty(); }));
      QWidget* keyboard = window->focusWidget();
      ASSERT_NE(keyboard, nullptr) << "the keyboard is on nothing";
      QString chain;
      for (QWidget* w = keyboard; w; w = w->parentWidget())
        chain += QStringLiteral("%1#%2%3 < ").arg(w->metaObject()->className(), w->objectName(), w->isVisible() ? "" : "(hidden)");
      EXPECT_EQ(keyboard, page->view()) << "the keyboard is on " << chain.toStdString();
      QTest::keyClicks(keyboard, QStringLiteral("echo ") + word);
      QTest::keyClick(keyboard, Qt::Key_Return);
      EXPECT_TRUE(multiWindowWaitLong([&] { return shows(word); })) << word.toStdString();
    };
    answer();
    ASSERT_FALSE(HasFailure());
    typeLine(QStringLiteral("typed-after-the-prompt"));

    // The connection is lost; Reconnect reconnects, the peer asks again, and the session goes on.
    const auto emitEvent = ui::testing::hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event");
    ASSERT_TRUE(emitEvent(page->ffi()->sessionId.text().toUtf8().constData(),
                          R"({"name":"msgbox","type":"error","title":"Connection Error","text":"Reset by peer","link":"","hasRetry":"true"})"));
    QPushButton* reconnect = nullptr;
    ASSERT_TRUE(multiWindowWaitLong([&] { return (reconnect = buttonIn(page, QStringLiteral("Reconnect"))) != nullptr; }));
    reconnect->click();
    answer();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(multiWindowWaitLong([&] { return page->ffi()->dialogManager().tags().isEmpty(); })) << "\"Connecting...\" ends";
    typeLine(QStringLiteral("typed-after-the-reconnect"));
    EXPECT_TRUE(shows(QStringLiteral("typed-after-the-prompt"))) << "the same shell goes on";

  }
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, TerminalPromptWindowTest,
    ::testing::Values(
        TerminalPromptCase{"password", R"({"password":"s3cret"})"},
        TerminalPromptCase{"twoFactor", std::string(R"({"password":"s3cret","totp_secret":")") + kPromptTotpSecret + "\"}"},
        TerminalPromptCase{"osAccount", R"({"password":"s3cret","os_account":{"username":"admin","password":"os-pass"}})"}),
    [](const ::testing::TestParamInfo<TerminalPromptCase>& info) { return std::string(info.param.name); });

// A port-forward window against a peer that asks for its password: the prompt shows in the tab; a
// tunnel added meanwhile is kept but listens only once the password typed there let the session in.
TEST_F(MultiWindowTest, PortForwardWindowAsksForThePasswordBeforeItsTunnelsListen) {
  script(R"({"peer":{"password":"s3cret"}})");
  auto& manager = startMain();
  run(manager.newPortForward("123456789", false, {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123456789"});
  ui::desktop::PortForwardPage* page = program_.shellOf(1)->sessionPage()->portForwardTabs()->page("123456789");
  ASSERT_NE(page, nullptr);
  ui::dialog::PasswordWidget* field = nullptr;
  ASSERT_TRUE(processUntil([&] { return (field = shownIn<ui::dialog::PasswordWidget>(page, "passwordField")) != nullptr; }))
      << "the peer's password prompt shows in the port-forward tab";

  const QString port = unusedPort();
  page->localPortInput()->setText(port);
  page->remotePortInput()->setText(QStringLiteral("22"));
  run(page->addTunnel());
  ASSERT_EQ(page->tunnels().size(), 1);
  EXPECT_FALSE(acceptsOn(port)) << "no password was given yet";

  QTest::keyClicks(field->field()->input(), QStringLiteral("s3cret"));
  screenshot(1, "port_forward_password_prompt.png");
  QPushButton* ok = buttonIn(page, QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  ok->click();
  EXPECT_TRUE(processUntil([&] { return acceptsOn(port); })) << "the login opens the tunnel";
  EXPECT_TRUE(processUntil([&] { return page->ffi()->dialogManager().tags().isEmpty(); }));
  EXPECT_EQ(shownIn<ui::dialog::PasswordWidget>(page, "passwordField"), nullptr);
  screenshot(1, "port_forward_after_password.png");
  run(page->removeTunnel(port.toInt()));
}

// Each tunnel the core refuses says why in its tab, over the add row still filled as typed; "New RDP"
// says that no client was started. OK closes the box and the session goes on.
TEST_F(MultiWindowTest, PortForwardWindowShowsWhyATunnelWasRefused) {
  script("{}");
  auto& manager = startMain();
  run(manager.newPortForward("123456789", false, {}));
  run(manager.newPortForward("987654321", true, {}));
  ASSERT_EQ(tabsOf(1, 2), (QStringList{"123456789", "987654321"}));
  ui::SessionWindowPage* window = program_.shellOf(1)->sessionPage();
  ui::desktop::PortForwardPage* page = window->portForwardTabs()->page("123456789");
  ui::desktop::PortForwardPage* rdp = window->portForwardTabs()->page("987654321");
  ASSERT_TRUE(page && rdp);
  ASSERT_TRUE(window->jumpToByKey("123456789"));
  // Connected: the peer's information has closed "Connecting...".
  const auto connected = [](ui::desktop::PortForwardPage* p) {
    return processUntil([p] {
      return !p->ffi()->ffiModel().cachedPeerData.peerInfo.isEmpty() && p->ffi()->dialogManager().tags().isEmpty();
    });
  };
  ASSERT_TRUE(connected(page));
  const QString tunnelled = unusedPort();
  page->localPortInput()->setText(tunnelled);
  page->remotePortInput()->setText(QStringLiteral("80"));
  run(page->addTunnel());
  ASSERT_EQ(page->tunnels().size(), 1);

  QTcpServer other;  // another program holds this one
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
  const QString taken = QString::number(other.serverPort());
  const struct {
    QString local, remote, reason;
  } rows[] = {
      {taken, "80", "Local port " + taken + " is already in use on this computer"},
      {tunnelled, "81", "Local port " + tunnelled + " is already forwarded"},
      {"0", "80", "Local port 0 cannot be listened on: a port is from 1 to 65535"},
      {unusedPort(), "0", "Remote port 0 cannot be reached: a port is from 1 to 65535"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reason.toStdString());
    page->localPortInput()->setText(r.local);
    page->remoteHostInput()->setText(QStringLiteral("build.lan"));
    page->remotePortInput()->setText(r.remote);
    buttonIn(page, QStringLiteral("Add"))->click();
    ASSERT_TRUE(processUntil([&] { return showsText(page, r.reason); })) << "the reason shows in the tab";
    if (r.local == taken) screenshot(1, "port_forward_refused_tunnel.png");
    EXPECT_EQ(page->localPortInput()->text(), r.local) << "the inputs stay as typed";
    EXPECT_EQ(page->remoteHostInput()->text(), "build.lan");
    EXPECT_EQ(page->remotePortInput()->text(), r.remote);
    EXPECT_EQ(page->tunnels().size(), 1);
    QPushButton* ok = buttonIn(page, QStringLiteral("OK"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_TRUE(processUntil([&] { return !showsText(page, r.reason); }));
  }
  EXPECT_EQ(window->keys(), (QStringList{"123456789", "987654321"})) << "a refusal leaves the session open";

  ASSERT_TRUE(window->jumpToByKey("987654321"));
  ASSERT_TRUE(connected(rdp));
  buttonIn(rdp, QStringLiteral("New RDP"))->click();
  EXPECT_TRUE(processUntil([&] { return showsText(rdp, QStringLiteral("No RDP client was started")); }));
  EXPECT_FALSE(showsText(page, QStringLiteral("No RDP client was started"))) << "in its own tab only";
  run(page->removeTunnel(tunnelled.toInt()));
}

// "Adjust Window" in a session window sizes it around the picture at scale 1: the tab bar and the
// border are counted once, so the picture fills the view with no band around it.
TEST_F(MultiWindowTest, AdjustWindowFitsThePictureExactly) {
  script("{}");
  const auto display = standinDisplay(640, 360);
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  ui::UiShell* shell = program_.shellOf(1);
  ui::desktop::RemotePage* page = nullptr;
  ui::model::FFI* session = nullptr;
  ASSERT_TRUE(processUntil([&] {
    page = shell->sessionPage()->remotePage("123");
    session = shell->sessionPage()->session("123");
    return page && session && session->canvasModel().getDisplayWidth() == 640;
  }));
  run(session->platform().bind().sessionSetViewStyle(session->sessionId, "original"));
  run(session->canvasModel().updateViewStyle());
  ui::desktop::ScreenAdjustorEnv env;
  env.view = [page = QPointer<QWidget>(page)]() -> QWidget* { return page; };
  env.isFullscreen = [shell] { return shell->state().fullscreen(); };
  env.exitFullscreen = [shell] { shell->state().setFullscreen(false); };
  env.remoteTabs = [] { return 1; };
  env.state = &shell->state();
  ui::desktop::ScreenAdjustor adjustor(*session, env);
  auto can = await(adjustor.isWindowCanBeAdjusted());
  ASSERT_TRUE(can.done);
  ASSERT_TRUE(can.value);
  run(adjustor.doAdjustWindow());
  QWidget* window = widgetOf(1);
  EXPECT_TRUE(processUntil([&] { return window->size() == QSize(640 + 2, 360 + 28 + 2); }))
      << window->width() << "x" << window->height();
  run(session->canvasModel().updateViewStyle());
  EXPECT_EQ(session->canvasModel().getSize(), QSizeF(640, 360)) << "the view is the picture";
  EXPECT_EQ(page->imageView()->size(), QSize(640, 360)) << "no band beside or below the picture";
  EXPECT_DOUBLE_EQ(session->canvasModel().scale(), 1.0);
  screenshot(1, "adjust_window.png");
}

// A second tab of a 4K peer, opened by a link, shows its picture in place at once, scaled into the
// view ("adaptive") or at its own size ("original"), centred as the first tab is, with no band
// above it, before the pointer ever moves.
class Second4kTab : public MultiWindowTest, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(ViewStyles, Second4kTab, ::testing::Values("adaptive", "original"));

TEST_P(Second4kTab, ShowsItsPictureInPlace) {
  const std::string style = GetParam();
  // The pointer rests away from every window (an earlier case may have left it over one): no
  // pointer is ever over these tabs, so none is followed.
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() + QPoint(400, 400));
  const std::string answer = R"({"session_get_view_style": {"answer": ")" + style + R"("}})";
  script(answer.c_str());
  const auto display = standinDisplay(3840, 2160);
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  // The second comes by a link the main window was handed, as a user's click on one brings it.
  ASSERT_TRUE(main_->links()->handleCmdArgs({QStringLiteral("--connect"), QStringLiteral("456")}));
  ASSERT_EQ(tabsOf(1, 2), (QStringList{"123", "456"}));
  ui::UiShell* shell = program_.shellOf(1);
  for (const char* peer : {"456", "123"}) {
    SCOPED_TRACE(peer);
    ASSERT_TRUE(shell->sessionPage()->jumpToByKey(peer));
    ui::desktop::RemotePage* page = nullptr;
    ASSERT_TRUE(processUntil([&] {
      page = shell->sessionPage()->remotePage(peer);
      ui::model::FFI* s = shell->sessionPage()->session(peer);
      return page && page->isVisible() && s && s->canvasModel().getDisplayWidth() == 3840;
    }));
    QWidget* view = page->imageView();
    // The top rows of the view show the picture (its dark title band), not the black below it.
    const auto topRowPainted = [&] {
      const QImage shot = view->grab().toImage();
      int lit = 0;
      for (int x = shot.width() / 4; x < shot.width() / 2; ++x) lit += qGray(shot.pixel(x, 2)) > 20;
      return lit > 0;
    };
    EXPECT_TRUE(processUntil([&] { return topRowPainted(); })) << "the picture starts below the view's top";
    ui::model::FFI* session = shell->sessionPage()->session(peer);
    const ui::model::CanvasModel& canvas = session->canvasModel();
    EXPECT_EQ(canvas.getSize(), QSizeF(view->size())) << "the canvas is the view";
    EXPECT_EQ(view->mapTo(view->window(), QPoint(0, 0)), QPoint(1, 29)) << "inside the border, below the tab bar";
    // The picture covers the view: its offset never leaves black beside it.
    const auto inPicture = [&] {
      const double dw = canvas.getDisplayWidth() * canvas.scale(), dh = canvas.getDisplayHeight() * canvas.scale();
      const QSizeF v = canvas.getSize();
      const double minX = std::min(0.0, v.width() - dw), minY = std::min(0.0, v.height() - dh);
      return canvas.x() <= std::max(0.0, (v.width() - dw) / 2) + 0.5 && canvas.x() >= minX - 0.5 &&
             canvas.y() <= 0.5 && canvas.y() >= minY - 0.5;
    };
    if (style == "adaptive") {
      EXPECT_NEAR(canvas.y(), 0, 0.5);
    }
    EXPECT_TRUE(inPicture()) << canvas.x() << "," << canvas.y();
    // Both tabs start alike, the picture centred on the view, before the pointer ever moves; and
    // so it stays when the window's size changes: no pointer was seen to follow.
    const auto centred = [&] {
      const double dw = canvas.getDisplayWidth() * canvas.scale(), dh = canvas.getDisplayHeight() * canvas.scale();
      const QSizeF v = canvas.getSize();
      return std::abs(canvas.x() - (v.width() - dw) / 2) <= 0.5 && std::abs(canvas.y() - (v.height() - dh) / 2) <= 0.5;
    };
    EXPECT_TRUE(centred()) << canvas.x() << "," << canvas.y();
    if (std::string(peer) == "456") screenshot(1, QString::fromStdString("second_4k_tab_" + style + "_start.png"));
    QWidget* window = widgetOf(1);
    const QSize before = window->size();
    const QSizeF canvasBefore = canvas.getSize();
    window->resize(before + QSize(40, 20));
    EXPECT_TRUE(processUntil([&] { return canvas.getSize() != canvasBefore; })) << "the view did not follow the window";
    EXPECT_TRUE(processUntil(centred)) << "after a resize: " << canvas.x() << "," << canvas.y();
    window->resize(before);
    EXPECT_TRUE(processUntil([&] { return canvas.getSize() == canvasBefore && centred(); }))
        << canvas.x() << "," << canvas.y();
    if (style == "original") {
      // The pointer leaves past either corner: the picture follows it only as far as its edges.
      for (const QPointF out : {QPointF(view->width() + 373, view->height() + 146), QPointF(-373, -146)}) {
        session->inputModel().tryMoveEdgeOnExit(out);
        EXPECT_TRUE(inPicture()) << out.x() << "," << out.y() << ": " << canvas.x() << "," << canvas.y();
      }
    }
  }
  screenshot(1, QString::fromStdString("second_4k_tab_" + style + ".png"));
}

// A custom scale places the picture's origin on whole units of the scaled picture, up to a pixel
// off the canvas's exact offset: the black margin starts where the picture really ends, so no
// column or row between them keeps what was there before.
TEST_F(MultiWindowTest, ACustomScaleLeavesNoColumnUnpaintedBesideThePicture) {
  script("{}");
  const auto display = standinDisplay(800, 600);
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  ui::UiShell* shell = program_.shellOf(1);
  ui::desktop::RemotePage* page = nullptr;
  ui::model::FFI* session = nullptr;
  ASSERT_TRUE(processUntil([&] {
    page = shell->sessionPage()->remotePage("123");
    session = shell->sessionPage()->session("123");
    return page && page->isVisible() && session && session->canvasModel().getDisplayWidth() == 800 &&
           session->imageModel().image().has_value();
  }));
  auto& core = session->platform().bind();
  run(core.sessionSetViewStyle(session->sessionId, "custom"));
  QWidget* view = page->imageView();
  const QRgb kUnpainted = qRgb(13, 177, 91);  // in no frame of the test pattern
  for (const int percent : {108, 93, 137, 100}) {
    SCOPED_TRACE(percent);
    run(core.sessionSetOvrinOption(session->sessionId, "custom_scale_percent", QString::number(percent)));
    run(session->canvasModel().updateViewStyle());
    ASSERT_NEAR(session->canvasModel().scale() * view->devicePixelRatioF(), percent / 100.0, 1e-9);
    // The view paints over a colour no frame has: what it leaves unpainted shows in that colour.
    QImage shot(view->size(), QImage::Format_RGB32);
    shot.fill(kUnpainted);
    view->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    int unpainted = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        if (shot.pixel(x, y) != kUnpainted) continue;
        if (unpainted++ == 0) first = QPoint(x, y);
      }
    }
    if (unpainted > 0) shot.save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/custom_scale_unpainted_%1.png").arg(percent));
    EXPECT_EQ(unpainted, 0) << "first at " << first.x() << "," << first.y() << " of " << shot.width() << "x"
                            << shot.height() << ", canvas x " << session->canvasModel().x();
    // The view is wider than the picture: its outer columns are the margin's black.
    for (const int x : {0, shot.width() - 1}) EXPECT_EQ(shot.pixel(x, shot.height() / 2), qRgb(0, 0, 0)) << x;
    if (percent == 108) screenshot(1, "custom_scale_108_edges.png");
  }
}

// The pretend peer answers what it knows as a peer would: the quality of what it sends while the
// monitor is shown, the keyboard modes its input takes, and that it cannot be recorded.
TEST_F(MultiWindowTest, TheStandInReportsQualityKeyboardModesAndThatItRecordsNothing) {
  script("{}");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  ui::UiShell* shell = program_.shellOf(1);
  ui::model::FFI* session = nullptr;
  ASSERT_TRUE(processUntil([&] {
    session = shell->sessionPage()->session("123");
    return session && session->ffiModel().pi().isSet.value() && session->imageModel().image().has_value();
  }));
  auto& core = session->platform().bind();
  const auto waitLong = [](const std::function<bool()>& done) {
    for (QDeadlineTimer until(30000); !done() && !until.hasExpired();)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
  };

  // Quality: nothing while the monitor is hidden; once shown, a report of the frames sent.
  const ui::model::QualityMonitorModel& quality = session->qualityMonitorModel();
  EXPECT_FALSE(quality.data().fps.has_value());
  run(core.sessionToggleOption(session->sessionId, "show-quality-monitor"));
  run(session->qualityMonitorModel().checkShowQualityMonitor(session->sessionId));
  ASSERT_TRUE(quality.show());
  ASSERT_TRUE(waitLong([&] { return quality.data().fps.has_value(); })) << "no quality report";
  const ui::model::QualityMonitorData& q = quality.data();
  bool number = false;
  EXPECT_GT(q.fps->toInt(&number), 0) << q.fps->toStdString();
  EXPECT_TRUE(number) << q.fps->toStdString();
  ASSERT_TRUE(q.delay.has_value());
  q.delay->toInt(&number);
  EXPECT_TRUE(number) << q.delay->toStdString();
  ASSERT_TRUE(q.targetBitrate.has_value());
  EXPECT_GT(q.targetBitrate->toLongLong(), 0) << q.targetBitrate->toStdString();
  EXPECT_EQ(q.codecFormat, QStringLiteral("Raw"));
  EXPECT_EQ(q.chroma, QStringLiteral("4:4:4"));
  ASSERT_TRUE(q.speed.has_value());
  EXPECT_TRUE(q.speed->endsWith(QLatin1String("B/s"))) << q.speed->toStdString();
  auto* monitor = widgetOf(1)->findChild<QWidget*>(QStringLiteral("qualityMonitor"));
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(processUntil([&] { return monitor->isVisible(); }));

  // Keyboard modes: map and legacy, and map alone for the window's own keyboard reading.
  struct ModeRow {
    QString source;
    QStringList offered;
  };
  const ModeRow modes[] = {{QStringLiteral("Input source 1"), {"Legacy mode", "Map mode"}},
                           {QStringLiteral("Input source 2"), {"Map mode"}}};
  for (const ModeRow& m : modes) {
    SCOPED_TRACE(m.source.toStdString());
    QStringList offered;
    for (const auto& e : ui::toolbar::keyboardModeEntries(*session, QStringLiteral("legacy"), m.source)) {
      if (const auto* r = std::get_if<ui::toolbar::TRadioMenu>(&e.item)) offered << r->text;
    }
    EXPECT_EQ(offered, m.offered);
  }

  // Recording: the peer does not permit it, so there is no button, and a request to record is
  // answered that nothing records.
  EXPECT_EQ(session->ffiModel().permissions().value(QStringLiteral("recording"), true), false);
  auto* record = widgetOf(1)->findChild<ui::desktop::RecordMenu*>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->current(), nullptr) << "a record button for a peer that cannot be recorded";
  QSignalSpy answered(&session->recordingModel(), &ui::model::RecordingModel::changed);
  run(session->recordingModel().toggle());
  EXPECT_TRUE(waitLong([&] { return answered.count() > 0; })) << "no answer to the request to record";
  EXPECT_FALSE(session->recordingModel().start());
  EXPECT_FALSE(core.sessionGetIsRecording(session->sessionId));
}

// The value of a window's _NET_WM_STATE as the X server holds it.
QString netWmState(QWidget* w) {
  QProcess xprop;
  xprop.start(QStringLiteral("/usr/bin/xprop"),
              {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_WM_STATE")});
  if (!xprop.waitForFinished(10000)) return QStringLiteral("xprop did not finish");
  return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

// Full screen of a session window, from the toolbar's button (the state) and from another window
// ("set_fullscreen"), reaches the real window; under a window manager the X window's state says so.
TEST_F(MultiWindowTest, FullScreenReachesTheWindow) {
  script("{}");
  auto& manager = startMain();
  run(manager.newRemoteDesktop("123", {}));
  ASSERT_EQ(tabsOf(1, 1), QStringList{"123"});
  ui::UiShell* shell = program_.shellOf(1);
  QWidget* window = widgetOf(1);
  const bool underWm = QGuiApplication::platformName() == QLatin1String("xcb");
  const auto wmFullscreen = [&] { return netWmState(window).contains(QLatin1String("_NET_WM_STATE_FULLSCREEN")); };

  shell->state().setFullscreen(true);
  ASSERT_TRUE(processUntil([&] { return window->isFullScreen(); }));
  EXPECT_FALSE(shell->state().showTabBar());
  if (underWm) {
    EXPECT_TRUE(processUntil([&] { return wmFullscreen(); })) << netWmState(window).toStdString();
    EXPECT_TRUE(processUntil([&] { return window->size() == QGuiApplication::primaryScreen()->size(); }));
    screenshot(1, "fullscreen_on.png");
  }

  shell->state().setFullscreen(false);
  ASSERT_TRUE(processUntil([&] { return !window->isFullScreen(); }));
  EXPECT_TRUE(shell->state().showTabBar());
  if (underWm) {
    EXPECT_TRUE(processUntil([&] { return !wmFullscreen(); })) << netWmState(window).toStdString();
    screenshot(1, "fullscreen_off.png");
  }

  // Another window asks for it; the state follows the window.
  run(manager.host().invokeMethod(1, "set_fullscreen", QStringLiteral("true")));
  ASSERT_TRUE(processUntil([&] { return window->isFullScreen(); }));
  EXPECT_TRUE(shell->state().fullscreen());
  if (underWm) {
    EXPECT_TRUE(processUntil([&] { return wmFullscreen(); }));
  }
  run(manager.host().invokeMethod(1, "set_fullscreen", QStringLiteral("false")));
  ASSERT_TRUE(processUntil([&] { return !window->isFullScreen(); }));
  EXPECT_FALSE(shell->state().fullscreen());
}

}  // namespace
}  // namespace kestrine::host
