// A session window's tab page over the stand-in core: a remote tab runs one session and shows its
// frames, the other kinds show a page naming the session, and closing a tab or the window closes
// each session once.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QSet>
#include <QMenu>
#include <QGuiApplication>
#include <QSignalSpy>

#include <limits>
#include <QJsonDocument>
#include <QLabel>
#include <QStackedWidget>

#include "bridge_test_support.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "fake_multi_window_host.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi_model.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/recording_model.h"
#include "models/model/shortcut_model.h"
#include "models/input_model.h"
#include "generated_bridge/reply_ports.h"
#include "desktop/widgets/remote_image_view.h"
#include "step_clock.h"
#include "ui_test_fixture.h"
#include "utils/session_windows.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/pages/session_windows_page.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "desktop/widgets/remote_image.h"
#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "desktop/widgets/remote_toolbar/display_settings_menu.h"
#include "common/widgets/custom_scale_base.h"
#include "desktop/pages/remote_tab_page.h"
#include "common/widgets/toolbar/privacy_menu.h"
#include "common/widgets/toolbar/display_menu.h"
#include "common/widgets/toolbar/control_menu.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "common/widgets/toolbar/kb_layout_type_chooser.h"
#include "common/widgets/overlay/mobile_actions.h"
#include "desktop/pages/view_camera_page.h"
#include <QToolButton>
#include "common/overlay_dialogs.h"
#include "models/chat_model.h"
#include "standin_hooks.h"

namespace kestrine::ui::testing {
namespace {

class FakeTabHost : public desktop::TabWindowHost {
 public:
  int windowId() override { return 4; }
  bool isMaximized() override { return false; }
  void maximize() override { log << "maximize"; }
  void unmaximize() override { log << "unmaximize"; }
  bool isFullscreen() override { return false; }
  void setFullscreen(bool on) override { log << QStringLiteral("fullscreen:%1").arg(on); }
  void hide() override { log << "hide"; }
  void startDragging() override { log << "drag"; }
  void setMovable(bool on) override { log << QStringLiteral("movable:%1").arg(on); }
  QCoro::Task<void> saveFrame(bool flush) override {
    log << (flush ? "save:flush" : "save");
    co_return;
  }
  bool isActiveWindow(int) override { return false; }
  void unregisterActiveWindow(int) override {}
  void callMainWindow(const QString& method, const QVariant& argument) override {
    log << QStringLiteral("main:%1 %2").arg(method, QString::fromUtf8(QJsonDocument::fromVariant(argument).toJson(QJsonDocument::Compact)));
  }
  QStringList log;
};

class SessionPageTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started(QStringLiteral("remote"), 4);
    logStart_ = callLog().size();
  }
  void TearDown() override {
    for (auto& p : pages_) {
      if (p) p->clear();
    }
    // Every session the pages started is closed before the instance goes.
    EXPECT_TRUE(processUntil([this] {
      for (auto& p : pages_)
        if (p && p->closingSessions() > 0) return false;
      return count("session_close") >= count("session_add_sync");
    }));
    pages_.clear();
    drainEvents();
    UiInstanceTest::TearDown();
  }

  SessionWindowPage& page(WindowType type, SessionWindowPage::Services services = {}) {
    SessionWindowPage::Context context{*instance_, state_, host_, clock_};
    pages_.push_back(std::make_unique<SessionWindowPage>(type, 4, context, std::move(services)));
    return *pages_.back();
  }
  QList<QJsonObject> calls(const QString& name) const {
    QList<QJsonObject> out;
    for (const QJsonObject& l : callLog(logStart_))
      if (l.value(QStringLiteral("call")).toString() == name) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  int count(const char* name) const { return static_cast<int>(calls(QString::fromLatin1(name)).size()); }
  int framesOf(const model::FFI& bundle) const {
    int n = 0;
    for (const QJsonObject& a : calls(QStringLiteral("session_next_rgba")))
      n += a.value(QStringLiteral("sessionId")).toString() == bundle.sessionId.text() ? 1 : 0;
    return n;
  }
  int closesOf(const QString& sessionId) const {
    int n = 0;
    for (const QJsonObject& a : calls(QStringLiteral("session_close")))
      n += a.value(QStringLiteral("sessionId")).toString() == sessionId ? 1 : 0;
    return n;
  }
  static void add(SessionWindowPage& p, const char* method, const char* json) {
    auto answer = await(p.handle(QString::fromLatin1(method), QString::fromLatin1(json), 0));
    ASSERT_TRUE(answer.done);
    ASSERT_FALSE(answer.error);
  }

  StateGlobal state_;
  FakeTabHost host_;
  utils::testing::StepClock clock_;
  std::vector<std::unique_ptr<SessionWindowPage>> pages_;
  qsizetype logStart_ = 0;
};

TEST_F(SessionPageTest, TabsAndQueries) {
  int onTop = 0;
  SessionWindowPage::Services s;
  s.windowOnTop = [&] { ++onTop; };
  SessionWindowPage& remote = page(WindowType::RemoteDesktop, s);
  EXPECT_TRUE(await(remote.handle("new_remote_desktop", "not json", 0)).errorAs<MultiWindowError>().has_value());
  EXPECT_TRUE(await(remote.handle("new_remote_desktop", R"({"type":1})", 0)).errorAs<MultiWindowError>().has_value());
  await(remote.handle("new_remote_desktop", R"({"type":1,"id":"111"})", 0));
  await(remote.handle("new_remote_desktop", R"({"type":1,"id":"222","password":"pw"})", 0));
  EXPECT_EQ(await(remote.handle("get_remote_list", QVariant(), 0)).value, QVariant("111,222"));
  EXPECT_EQ(remote.selectedKey(), "222");
  EXPECT_EQ(await(remote.handle("active_session", "111", 0)).value, QVariant(true));
  EXPECT_EQ(remote.selectedKey(), "111");
  EXPECT_EQ(await(remote.handle("active_session", "11", 0)).value, QVariant(false));
  // A new tab brings the window to the front after its frame step, on a later turn of the loop.
  drainEvents();
  EXPECT_EQ(onTop, 3);
  EXPECT_EQ(remote.controller().tabs()[1].label, "222");

  SessionWindowPage& terminal = page(WindowType::Terminal, s);
  EXPECT_EQ(await(terminal.handle("active_session", "123", 0)).value, QVariant(false)) << "no tabs";
  await(terminal.handle("new_terminal", R"({"type":5,"id":"123","terminalId":2})", 0));
  EXPECT_EQ(terminal.selectedKey(), "123_2");
  EXPECT_EQ(await(terminal.handle("active_session", "123", 0)).value, QVariant(true));
  EXPECT_EQ(await(terminal.handle("active_session", "12", 0)).value, QVariant(false));

  LogCapture logs;
  SessionWindowPage& forward = page(WindowType::PortForward, s);
  await(forward.handle("new_port_forward", R"({"type":4,"id":"9","isRDP":false})", 0));
  await(forward.handle("new_port_forward", R"({"type":4,"id":"9","isRDP":false})", 0));
  EXPECT_EQ(forward.keys(), QStringList{"9"});
  EXPECT_TRUE(logs.contains("port forward 9 exists"));
  EXPECT_TRUE(logs.contains(R"([Port Forward] call new_port_forward with args {"id":"9","isRDP":false,"type":4} from window 0)"));
  EXPECT_FALSE(await(forward.handle("active_session", "9", 0)).value->isValid());
  await(remote.handle("onDestroy", QVariant(), 0));
  EXPECT_TRUE(remote.keys().isEmpty());
}

TEST_F(SessionPageTest, RemoteTabStartsOneSessionWithTheRequestAndShowsItsFrames) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  add(p, "new_remote_desktop",
      R"({"type":1,"id":"123456789","password":"pw","forceRelay":true,"isSharedPassword":true,"connToken":"tok","switch_uuid":"sw-1"})");
  model::FFI* bundle = p.session("123456789");
  ASSERT_NE(bundle, nullptr);
  ASSERT_EQ(count("session_add_sync"), 1);
  const QJsonObject added = calls(QStringLiteral("session_add_sync")).first();
  EXPECT_EQ(added.value("sessionId").toString(), bundle->sessionId.text());
  EXPECT_EQ(added.value("id").toString(), "123456789");
  EXPECT_EQ(added.value("forceRelay"), QJsonValue(true));
  EXPECT_EQ(added.value("isViewCamera"), QJsonValue(false));
  EXPECT_EQ(added.value("switchUuid").toString(), "sw-1");
  for (const char* secret : {"password", "isSharedPassword", "connToken"})
    EXPECT_TRUE(added.contains(secret)) << secret << " handed to the core (the log redacts it)";

  ASSERT_TRUE(processUntil([&] { return framesOf(*bundle) >= 3 && bundle->imageModel().image().has_value(); }));
  // The tab's page is the picture of this session.
  // The tab's page is the session's remote page, with the picture of this session in it.
  desktop::RemotePage* remote = p.remotePage(QStringLiteral("123456789"));
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->ffi(), bundle);
  auto* view = p.findChild<model::RemoteImageView*>(QStringLiteral("remoteImage:123456789"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->parentWidget(), remote);
  EXPECT_EQ(p.tabBar()->pageView()->currentWidget(), remote);
  EXPECT_EQ(p.controller().tabs().first().page, remote);

  // Selecting the tab again starts nothing new.
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  EXPECT_EQ(count("session_add_sync"), 1);
  EXPECT_EQ(p.session("123456789"), bundle);
}

TEST_F(SessionPageTest, AnotherWindowAsksForTheSelectedTabsCoordinates) {
  FakeMultiWindowHost windows(4);
  KestrineMultiWindowManager manager(windows, {});
  SessionWindowPage::Services s;
  s.windowManager = [&] { return &manager; };
  SessionWindowPage& p = page(WindowType::RemoteDesktop, s);
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  model::FFI* bundle = p.session("123456789");
  ASSERT_NE(bundle, nullptr);
  windows.frames[4] = Rect{300, 200, 1100, 800};
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().rect.has_value(); }));

  const auto answer = await(p.handle("remote_window_coords", QString(), 0));
  ASSERT_TRUE(answer.value && answer.value->typeId() == QMetaType::QString);
  const auto coords = model::RemoteWindowCoords::fromJsonText(answer.value->toString());
  ASSERT_TRUE(coords.has_value()) << answer.value->toString().toStdString();
  EXPECT_EQ(coords->windowRect, QRectF(300, 200, 800, 600));
  EXPECT_EQ(coords->remoteRect, *bundle->ffiModel().rect);
  EXPECT_EQ(coords->cursor.offset, bundle->cursorModel().offset());

  // The session asks the main window for the others, placed against this window's frame.
  windows.answers[{0, "remote_window_coords"}] =
      QString::fromUtf8(QJsonDocument(QJsonArray{answer.value->toString()}).toJson(QJsonDocument::Compact));
  ASSERT_TRUE(bundle->cursorModel().remoteWindowsSource);
  const auto others = await(bundle->cursorModel().remoteWindowsSource());
  ASSERT_TRUE(others.value.has_value());
  EXPECT_EQ(others.value->frame, QRectF(300, 200, 800, 600));
  ASSERT_EQ(others.value->others.size(), 1u);
  EXPECT_EQ(others.value->others[0].windowRect, QRectF(300, 200, 800, 600));
  EXPECT_TRUE(windows.log.contains(QStringLiteral("call 0 remote_window_coords 4")));

  // Hidden: no frame, no answer.
  windows.frames.erase(4);
  LogCapture log;
  EXPECT_FALSE(await(p.handle("remote_window_coords", QString(), 0)).value->isValid());
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get frame of window 4, it may be hidden")));
  // A page without the window manager answers nothing either.
  SessionWindowPage& bare = page(WindowType::RemoteDesktop);
  add(bare, "new_remote_desktop", R"({"type":1,"id":"5"})");
  EXPECT_FALSE(await(bare.handle("remote_window_coords", QString(), 0)).value->isValid());
}

TEST_F(SessionPageTest, ThePictureFollowsTheWindowSize) {
  script(R"({"session_get_view_style": {"answer": "adaptive"}})");
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(800, 500);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  model::FFI* bundle = p.session("123456789");
  ASSERT_NE(bundle, nullptr);
  const model::CanvasModel& canvas = bundle->canvasModel();
  ASSERT_TRUE(processUntil([&] { return canvas.viewStyle().style == "adaptive" && !canvas.size().isEmpty(); }));
  EXPECT_EQ(canvas.size(), canvas.getSize());
  const QSizeF before = canvas.size();
  p.resize(600, 400);
  ASSERT_TRUE(processUntil([&] { return canvas.size() != before; }));
  EXPECT_EQ(canvas.size(), canvas.getSize()) << "the canvas took the new window size";
  EXPECT_LT(canvas.size().width(), before.width());
}

TEST_F(SessionPageTest, ClosingATabClosesItsSessionOnce) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  add(p, "new_remote_desktop", R"({"type":1,"id":"222"})");
  model::FFI* first = p.session("111");
  model::FFI* second = p.session("222");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->sessionId.text(), second->sessionId.text());
  EXPECT_EQ(count("session_add_sync"), 2);
  ASSERT_TRUE(processUntil([&] { return framesOf(*first) >= 1 && framesOf(*second) >= 1; }));
  const QString firstId = first->sessionId.text(), secondId = second->sessionId.text();

  p.tabBar()->closeTab(p.controller().indexOf("111"));
  ASSERT_TRUE(processUntil([&] { return closesOf(firstId) >= 1; }));
  drainEvents();
  EXPECT_EQ(closesOf(firstId), 1);
  EXPECT_EQ(closesOf(secondId), 0);
  EXPECT_EQ(p.keys(), QStringList{"222"});
  EXPECT_EQ(p.session("111"), nullptr);
  EXPECT_FALSE(host_.log.contains("hide")) << "a tab is left";
  // The other session goes on.
  const int before = framesOf(*second);
  ASSERT_TRUE(processUntil([&] { return framesOf(*second) > before; }));

  // The bundle asks its window to close its tab (the connection ended): the same single close.
  second->env().closeConnection(QStringLiteral("222"));
  ASSERT_TRUE(processUntil([&] { return closesOf(secondId) >= 1; }));
  drainEvents();
  EXPECT_EQ(closesOf(secondId), 1);
  EXPECT_TRUE(p.keys().isEmpty());
  // The last tab gone, the window hides for reuse and tells the main window.
  ASSERT_TRUE(processUntil([&] { return host_.log.contains(R"(main:hide {"id":4})"); }));
  EXPECT_TRUE(host_.log.contains("hide"));
  p.clear();
  drainEvents();
  EXPECT_EQ(count("session_close"), 2) << "nothing closed twice";
}

// A tab that moves to another window ends its page without ending the core session there; the
// next end of a page of that peer closes as usual, once.
TEST_F(SessionPageTest, ATabMovingAwayKeepsItsCoreSessionAndARealCloseEndsItOnce) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  model::FFI* bundle = p.session("111");
  ASSERT_NE(bundle, nullptr);
  ASSERT_TRUE(processUntil([&] { return framesOf(*bundle) >= 1; }));
  const QString moved = bundle->sessionId.text();
  QPointer<desktop::RemotePage> remote = p.remotePage("111");
  ASSERT_TRUE(remote);
  ASSERT_NE(ShowRemoteCursorState::find(instance_->states(), "111"), nullptr);

  // What the window does before it closes a tab that moves away.
  remote->releaseMacOSInputForTabTransfer();
  EXPECT_TRUE(remote->controller().remoteInputReleased());
  p.closeSessionOnDispose().set("111", false);
  p.controller().closeBy(QStringLiteral("111"));
  ASSERT_TRUE(processUntil([&] { return p.closingSessions() == 0; }));
  drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // as the event loop does
  EXPECT_FALSE(remote) << "the page went with its tab";
  EXPECT_EQ(closesOf(moved), 0) << "the window taking the tab goes on with the core session";
  EXPECT_FALSE(p.closeSessionOnDispose().contains("111")) << "the mark is used up";
  EXPECT_EQ(ShowRemoteCursorState::find(instance_->states(), "111"), nullptr) << "the peer's states went";
  EXPECT_EQ(p.session("111"), nullptr);

  // The same peer again, closed for real: its session ends, once.
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  model::FFI* again = p.session("111");
  ASSERT_NE(again, nullptr);
  const QString closed = again->sessionId.text();
  ASSERT_TRUE(processUntil([&] { return framesOf(*again) >= 1; }));
  p.controller().closeBy(QStringLiteral("111"));
  ASSERT_TRUE(processUntil([&] { return closesOf(closed) >= 1 && p.closingSessions() == 0; }));
  drainEvents();
  EXPECT_EQ(closesOf(closed), 1);
  EXPECT_EQ(closesOf(moved), 0);
  // The kept session is the other window's now; here it is ended by hand.
  ASSERT_TRUE(await(instance_->ffi().bind().sessionClose(*bridge::SessionId::fromText(moved))).done);
}

// A 1920 x 1080 frame in a smaller window in the "original" style: the image keeps its size and the
// two scroll bars move it.
TEST_F(SessionPageTest, AFrameLargerThanTheWindowInOriginalStyleGetsBothScrollBars) {
  struct DisplayGuard {
    DisplayGuard() { hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1920, 1080, 33); }
    ~DisplayGuard() { hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33); }
  } display;
  script(R"({"session_get_view_style": {"answer": "original"}, "session_get_scroll_style": {"answer": "scrollbar"}})");
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(900, 600);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  model::FFI* bundle = p.session("123456789");
  ASSERT_NE(bundle, nullptr);
  desktop::RemoteImage* image = p.remotePage("123456789")->imageView()->viewport();
  ASSERT_TRUE(processUntil([&] {
    return bundle->imageModel().image().has_value() && image->layout().kind == desktop::ImageLayoutKind::scrollbar &&
           image->horizontalBar()->isVisible() && image->verticalBar()->isVisible();
  }));
  EXPECT_EQ(bundle->canvasModel().scale(), 1.0);
  EXPECT_EQ(bundle->imageModel().image()->size(), QSize(1920, 1080));
  EXPECT_LT(image->width(), 1920);
  EXPECT_EQ(image->horizontalBar()->maximum(), 1920 - image->width());
  EXPECT_EQ(image->verticalBar()->maximum(), 1080 - image->height());
  EXPECT_EQ(image->horizontalBar()->height(), desktop::RemoteImage::kScrollbarThickness);
  EXPECT_EQ(image->verticalBar()->width(), desktop::RemoteImage::kScrollbarThickness);
  EXPECT_TRUE(bundle->canvasModel().horizontal.hasClients()) << "the canvas drives the bars";

  image->horizontalBar()->setValue(300);
  image->verticalBar()->setValue(200);
  EXPECT_EQ(image->imageOrigin(), QPointF(-300, -200));
  const QImage shot = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage frame = bundle->imageModel().image()->convertToFormat(QImage::Format_RGB32);
  int same = 0;
  const QPoint points[] = {{100, 100}, {400, 150}, {250, 300}, {600, 380}};
  for (const QPoint at : points) same += shot.pixel(at) == frame.pixel(at + QPoint(300, 200)) ? 1 : 0;
  EXPECT_GE(same, 3) << "the picture shows the frame from (300, 200) on";
}

// The stand-in's peer permits no recording: the toolbar shows no record button, and the shortcut asks
// nothing of the core and says why.
TEST_F(SessionPageTest, TheRecordingShortcutSaysSoWhenThePeerPermitsNoRecording) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(900, 600);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  desktop::RemotePage* remote = p.remotePage("111");
  ASSERT_NE(remote, nullptr);
  model::FFI* bundle = remote->ffi();
  ASSERT_TRUE(processUntil([&] {
    return bundle->imageModel().image().has_value() &&
           !bundle->ffiModel().permissions().value(QStringLiteral("recording"), true) &&
           bundle->shortcutModel().hasHandler(QStringLiteral("toggle_recording"));
  }));
  drainEvents();
  const int asked = count("session_record_screen");
  bundle->shortcutModel().onTriggered(QStringLiteral("toggle_recording"));
  QLabel* toast = nullptr;
  ASSERT_TRUE(processUntil([&] {
    toast = remote->findChild<QLabel*>(QStringLiteral("toast"));
    return toast != nullptr;
  }));
  EXPECT_EQ(toast->text(), QStringLiteral("The remote side does not permit recording"));
  drainEvents();
  EXPECT_EQ(count("session_record_screen"), asked);
  EXPECT_FALSE(bundle->recordingModel().start());
}

// A host name the peer chose is text in the remote window's tab and its tooltip, never markup.
TEST_F(SessionPageTest, APeerHostNameWithMarkupShowsAsTextInItsTab) {
  ASSERT_TRUE(script(R"({"peers": {"recent": [{"id": "111", "username": "u", "hostname": "<b>evil</b> <i>host</i>",
                                               "platform": "Linux", "alias": "", "tags": []}]}})"));
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(900, 600);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  desktop::DesktopTab* bar = p.tabBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(processUntil([&] { return !bar->tabItems().isEmpty() && bar->tabItems().first()->isVisible(); }));
  desktop::DesktopTabItem* tab = bar->tabItems().first();
  const QString expected = QStringLiteral("111@<b>evil</b> <i>host</i>");
  EXPECT_EQ(tab->label()->textFormat(), Qt::PlainText);
  // Cut to the tab's width: the markup counts as the text it is.
  EXPECT_TRUE(tab->label()->text().startsWith(QStringLiteral("111@<b>evil</b>"))) << tab->label()->text().toStdString();
  QTextDocument tip;
  tip.setHtml(tab->toolTip());
  EXPECT_EQ(tip.toPlainText(), expected);
}

// "Original" with scroll bars, then Scale stretch from the display menu: the stretched picture fills
// the canvas and shows no scroll bar, also at the sizes where rounding left it 1e-14 px off.
TEST_F(SessionPageTest, AStretchedPictureFitsAndHasNoScrollBar) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(1100, 800);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  desktop::RemotePage* remote = p.remotePage("111");
  ASSERT_NE(remote, nullptr);
  model::FFI* bundle = remote->ffi();
  desktop::RemoteImage* image = remote->imageView()->viewport();
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
  ASSERT_TRUE(await(bundle->platform().bind().sessionSetScrollStyle(bundle->sessionId, "scrollbar")).done);
  ASSERT_TRUE(await(bundle->canvasModel().updateScrollStyle()).done);
  for (toolbar::TRadioMenu& e : toolbar::viewStyleEntries(*bundle, QStringLiteral("original")))
    if (e.value == QLatin1String("stretch")) e.onChanged(e.value);
  ASSERT_TRUE(processUntil([&] { return bundle->canvasModel().viewStyle().style == QLatin1String("stretch"); }));
  // Canvases (for the 1280 x 720 picture) whose stretched height came out 2.8e-14 or 5.7e-14 too tall.
  const QSize sizes[] = {{900, 400}, {800, 401}, {1000, 417}, {317, 600}, {305, 700}, {640, 360}};
  // The canvas is the window less its edges (the tab bar).
  const QSize edges = p.window()->size() - bundle->canvasModel().size().toSize();
  for (const QSize size : sizes) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    p.window()->resize(size + edges);
    ASSERT_TRUE(processUntil([&] {
      return bundle->canvasModel().size() == QSizeF(size) && bundle->canvasModel().viewStyle().width == size.width() &&
             bundle->canvasModel().viewStyle().height == size.height();
    }));
    drainEvents();
    EXPECT_FALSE(bundle->canvasModel().imageOverflow.value());
    EXPECT_GE(bundle->canvasModel().y(), 0.0);
    EXPECT_FALSE(image->horizontalBar()->isVisible());
    EXPECT_FALSE(image->verticalBar()->isVisible());
  }
}

// The display menu's custom scale, opened from the session's toolbar: a drag from 77 % to 141 % makes
// the picture overflow, which draws the open menu again; the new row shows 141 % and "+" applies 142 %.
TEST_F(SessionPageTest, TheCustomScaleRowKeepsThePercentSetWhenTheOverflowRebuildsTheMenu) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(1300, 800);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  desktop::RemotePage* remote = p.remotePage("111");
  ASSERT_NE(remote, nullptr);
  model::FFI* bundle = remote->ffi();
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
  auto& core = bundle->platform().bind();
  ASSERT_TRUE(await(core.sessionSetOvrinOption(bundle->sessionId, "custom_scale_percent", "77")).done);
  ASSERT_TRUE(await(core.sessionSetViewStyle(bundle->sessionId, "custom")).done);
  ASSERT_TRUE(await(bundle->canvasModel().updateViewStyle()).done);
  ASSERT_FALSE(bundle->canvasModel().imageOverflow.value()) << "77 % of 1280 x 720 fits the page";
  ASSERT_TRUE(processUntil([&] { return remote->sessionLayers()->toolbar()->isVisible(); }));
  auto* menu = remote->sessionLayers()->toolbar()->findChild<desktop::DisplaySettingsMenu*>();
  ASSERT_NE(menu, nullptr);
  QSignalSpy refreshed(menu, &desktop::DisplaySettingsMenu::refreshed);
  menu->openMenu();
  ASSERT_TRUE(processUntil([&] { return refreshed.count() > 0; }));
  QPointer<CustomScaleControls> row = menu->menu()->findChild<CustomScaleControls*>();
  ASSERT_TRUE(row);
  ASSERT_EQ(row->scaleValue(), 77);

  QSignalSpy applied(row.data(), &CustomScaleControls::applied);
  for (int percent = 78; percent <= 141; ++percent) emit row->slider()->moved(mapPercentToPos(percent));
  ASSERT_TRUE(processUntil([&] { return bundle->canvasModel().imageOverflow.value(); }));
  ASSERT_TRUE(processUntil([&] {
    CustomScaleControls* now = menu->menu()->findChild<CustomScaleControls*>();
    return !row && now && now->isVisible();
  })) << "the overflow draws the open menu again";
  row = menu->menu()->findChild<CustomScaleControls*>();
  EXPECT_EQ(row->scaleValue(), 141);
  EXPECT_EQ(row->slider()->valueText(), QStringLiteral("141%"));
  const qsizetype from = callLog().size();
  QTest::mouseClick(row->increaseButton(), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] {
    for (const QJsonObject& l : callLog(from))
      if (l.value("call").toString() == "session_set_ovrin_option" &&
          l.value("args").toObject().value("k").toString() == "custom_scale_percent")
        return true;
    return false;
  }));
  QStringList written;
  for (const QJsonObject& l : callLog(from))
    if (l.value("call").toString() == "session_set_ovrin_option" &&
        l.value("args").toObject().value("k").toString() == "custom_scale_percent")
      written << l.value("args").toObject().value("v").toString();
  EXPECT_EQ(written, QStringList{"142"});
  menu->menu()->close();
}

// The layers the window mounts sit in their order and places; the session's flags show and hide the
// privacy badge, the toolbar and the remote cursor.
TEST_F(SessionPageTest, ThePageStacksItsLayersAndFollowsTheSessionFlags) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(900, 600);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  desktop::RemotePage* remote = p.remotePage("111");
  ASSERT_NE(remote, nullptr);
  model::FFI* bundle = remote->ffi();
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
  desktop::SessionLayers* layers = remote->sessionLayers();
  ASSERT_NE(layers, nullptr) << "the window mounts the page's layers";
  QWidget* monitor = layers->qualityMonitor();
  QWidget* toolbar = layers->toolbar();
  QWidget* middle = layers->middleLayer();
  QWidget* badge = remote->privacyBadge();
  ASSERT_TRUE(monitor && toolbar && middle && badge);
  ASSERT_TRUE(processUntil([&] { return toolbar->isVisible(); })) << "the toolbar shows once the session runs";
  EXPECT_EQ(monitor->geometry().right(), remote->width() - 1 - desktop::SessionLayers::kQualityMonitorMargin);
  EXPECT_EQ(monitor->geometry().top(), desktop::SessionLayers::kQualityMonitorMargin);
  EXPECT_EQ(badge->geometry().left(), 8);
  EXPECT_EQ(badge->geometry().bottom(), remote->height() - 1 - 8);
  EXPECT_EQ(middle->geometry(), remote->rect());
  // Bottom first: the image, the monitor, the badge, the toolbar, the blockable middle layer.
  QList<QWidget*> order;
  for (QObject* child : remote->children())
    if (auto* w = qobject_cast<QWidget*>(child);
        w && (w == remote->imageView() || w == monitor || w == badge || w == toolbar || w == middle))
      order << w;
  EXPECT_EQ(order, (QList<QWidget*>{remote->imageView(), monitor, badge, toolbar, middle}));
  // The session's dialogs show over the page.
  EXPECT_EQ(bundle->dialogManager().overlay(), remote);
  // The keyboard grab asks the mounted overlay whether it blocks.
  EXPECT_FALSE(remote->controller().ports().middleBlocked());
  layers->overlayState().setMiddleBlocked(true);
  EXPECT_TRUE(remote->controller().ports().middleBlocked());
  layers->overlayState().setMiddleBlocked(false);

  // The badge shows while privacy mode is on; the toolbar is not shown in relative mouse mode, and
  // a redraw of the toolbar meanwhile does not bring it back.
  EXPECT_TRUE(badge->isHidden());
  PrivacyModeState::find(instance_->states(), "111")->set("privacy_mode_impl_mag");
  EXPECT_FALSE(badge->isHidden());
  PrivacyModeState::find(instance_->states(), "111")->set(QString());
  EXPECT_TRUE(badge->isHidden());
  bundle->inputModel().relativeMouseMode.set(true);
  EXPECT_TRUE(toolbar->isHidden());
  layers->toolbar()->relayout();
  EXPECT_TRUE(toolbar->isHidden());
  bundle->inputModel().relativeMouseMode.set(false);
  EXPECT_FALSE(toolbar->isHidden());

  // The remote cursor is drawn over the image while it is shown and the peer moved it.
  desktop::RemoteImage* image = remote->imageView()->viewport();
  ShowRemoteCursorState::find(instance_->states(), "111")->set(true);
  EXPECT_FALSE(image->cursorOverlayVisible());
  RemoteCursorMovedState::find(instance_->states(), "111")->set(true);
  EXPECT_TRUE(image->cursorOverlayVisible());
  ShowRemoteCursorState::find(instance_->states(), "111")->set(false);
  EXPECT_FALSE(image->cursorOverlayVisible());

  // The pointer entering the image: the host stops passing system keys on, the page notes it.
  const qsizetype from = callLog().size();
  QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
  QCoreApplication::sendEvent(image, &enter);
  EXPECT_TRUE(remote->controller().cursorOverImage.value());
  EXPECT_EQ(image->cursorKind(), desktop::ImageCursorKind::none) << "the peer moved its cursor: the layer draws it";
  RemoteCursorMovedState::find(instance_->states(), "111")->set(false);
  EXPECT_EQ(image->cursorKind(), desktop::ImageCursorKind::remote);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(image, &leave);
  EXPECT_FALSE(remote->controller().cursorOverImage.value());
  EXPECT_EQ(image->cursorKind(), desktop::ImageCursorKind::deferToBelow);
  // A press on the quality monitor neither puts the pointer over the image nor grabs the keyboard.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), monitor->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, {});
  QCoreApplication::sendEvent(monitor, &press);
  EXPECT_FALSE(remote->controller().cursorOverImage.value());
  EXPECT_FALSE(remote->controller().keyboardEntered());
  processUntil([] { return bridge::ReplyPortTable::global().openPorts() == 0; });
  QStringList stops;
  for (const QJsonObject& l : callLog(from))
    if (l.value("call").toString() == "host_stop_system_key_propagate")
      stops << QString::fromUtf8(QJsonDocument(l.value("args").toObject()).toJson(QJsonDocument::Compact));
  EXPECT_EQ(stops, (QStringList{R"({"stopped":false})", R"({"stopped":true})"}));
}

class RemotePageLayersTest : public SessionPageTest {
 protected:
  QStringList mouseSent(qsizetype from) const {
    QStringList out;
    for (const QJsonObject& l : callLog(from))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_mouse"))
        out << l.value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString();
    return out;
  }
  static void press(QWidget* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
};

// The bar of an Android peer through the layers the window mounts: it comes with the picture, stays
// inside the page, its buttons reach the peer, its hide button and the toolbar's entry turn it off and
// on again. Other peers never get one.
TEST_F(RemotePageLayersTest, MobileActionsShowForAnAndroidPeerOnceItsPictureArrives) {
  struct Row {
    const char* peerId;
    const char* platform;
    const char* version;
    bool bar;
    const char* back;  // the button Back sends
  } rows[] = {
      {"111", "Android", "1.4.6", true, "back"},
      {"222", "Android", "1.3.7", true, "right"},  // before 1.3.8 a peer takes the right button for Back
      {"333", "Windows", "1.4.6", false, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.platform + std::string(" ") + r.version);
    ASSERT_TRUE(script(QStringLiteral(R"({"peer": {"platform": "%1", "version": "%2"}})")
                           .arg(QLatin1String(r.platform), QLatin1String(r.version))
                           .toUtf8()
                           .constData()));
    SessionWindowPage& p = page(WindowType::RemoteDesktop);
    p.resize(900, 600);
    p.show();
    add(p, "new_remote_desktop", QStringLiteral(R"({"type":1,"id":"%1"})").arg(QLatin1String(r.peerId)).toUtf8().constData());
    desktop::RemotePage* remote = p.remotePage(QString::fromLatin1(r.peerId));
    ASSERT_NE(remote, nullptr);
    model::FFI* bundle = remote->ffi();
    desktop::SessionLayers* layers = remote->sessionLayers();
    ASSERT_NE(layers, nullptr);
    ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
    ASSERT_EQ(bundle->ffiModel().pi().platform, QString::fromLatin1(r.platform));
    ASSERT_TRUE(processUntil([&] { return layers->toolbar()->isVisible(); }));
    auto* entry = layers->toolbar()->findChild<toolbar::MobileActionMenu*>();
    ASSERT_NE(entry, nullptr) << "the toolbar has its mobile-actions entry";
    if (!r.bar) {
      drainEvents();
      EXPECT_EQ(layers->mobileActions(), nullptr);
      EXPECT_EQ(remote->findChild<overlay::DraggableMobileActions*>(), nullptr);
      EXPECT_FALSE(entry->isVisibleTo(layers->toolbar()));
      continue;
    }
    ASSERT_TRUE(processUntil([&] { return layers->mobileActions() && layers->mobileActions()->isVisible(); }));
    QPointer<overlay::DraggableMobileActions> bar = layers->mobileActions();
    EXPECT_TRUE(remote->rect().contains(bar->geometry())) << "inside the page";
    if (&r == &rows[0]) {
      // Put first while the page was smaller, it follows the page to its place near the bottom.
      p.resize(1100, 700);
      EXPECT_TRUE(processUntil([&] {
        return bar && remote->width() > 1000 && std::abs(bar->geometry().center().x() - remote->width() / 2) <= 1 &&
               std::abs(remote->height() - bar->y() - 125 * bar->scale()) <= 1;
      })) << bar->x() << "," << bar->y() << " in " << remote->width() << "x" << remote->height();
    }
    EXPECT_GE(bar->scale(), 0.85);
    EXPECT_TRUE(entry->isVisibleTo(layers->toolbar()));
    // Over the picture, under the toolbar.
    const QObjectList& children = remote->children();
    EXPECT_LT(children.indexOf(remote->imageView()), children.indexOf(bar.data()));
    EXPECT_LT(children.indexOf(bar.data()), children.indexOf(layers->toolbar()));

    // Back, Home and Recent reach the peer.
    const qsizetype from = callLog().size();
    press(bar->findChild<QToolButton*>(QStringLiteral("back")));
    const QString back = QStringLiteral(R"({"type":"down","buttons":"%1"})").arg(QLatin1String(r.back));
    EXPECT_TRUE(processUntil([&] { return mouseSent(from).contains(back); })) << mouseSent(from).join(' ').toStdString();
    press(bar->findChild<QToolButton*>(QStringLiteral("home")));
    EXPECT_TRUE(processUntil([&] { return mouseSent(from).contains(R"({"type":"up","buttons":"wheel"})"); }));

    // While the session waits for a picture again there is no bar; it comes back with the picture.
    bundle->ffiModel().waitForFirstImage.set(true);
    EXPECT_TRUE(processUntil([&] { return !layers->mobileActions() && (!bar || !bar->isVisible()); }));
    bundle->ffiModel().waitForFirstImage.set(false);
    ASSERT_TRUE(processUntil([&] { return layers->mobileActions() != nullptr; }));
    bar = layers->mobileActions();

    // Its hide button turns it off and stores the choice; the toolbar's entry brings it back.
    const qsizetype hidden = callLog().size();
    press(bar->findChild<QToolButton*>(QStringLiteral("hide")));
    EXPECT_TRUE(processUntil([&] { return !layers->mobileActions() && (!bar || !bar->isVisible()); }));
    EXPECT_FALSE(bundle->dialogManager().mobileActionsOverlayVisible());
    EXPECT_TRUE(processUntil([&] {
      for (const QJsonObject& l : callLog(hidden))
        if (l.value(QStringLiteral("call")).toString() == QLatin1String("set_local_ovrin_option") &&
            l.value(QStringLiteral("args")).toObject().value(QStringLiteral("k")).toString() == "showMobileActions")
          return l.value(QStringLiteral("args")).toObject().value(QStringLiteral("v")).toString() == "N";
      return false;
    }));
    ASSERT_NE(entry->current(), nullptr);
    static_cast<desktop::IconMenuButton*>(entry->current())->look().onPressed();
    EXPECT_TRUE(processUntil([&] { return layers->mobileActions() && layers->mobileActions()->isVisible(); }));
    EXPECT_TRUE(bundle->dialogManager().mobileActionsOverlayVisible());
  }
}

// The first picture asks for the local keyboard type when the peer's layout matters here and no
// type is stored, on remote and camera pages alike; on this system's own platform it never does.
TEST_F(SessionPageTest, TheFirstPictureAsksForTheKeyboardTypeOnlyWhereThePeersLayoutMatters) {
  struct Row {
    WindowType window;
    const char* method;
    const char* add;
    const char* platform;
    const char* stored;
    bool mattersHere;  // the window is told a local platform for Mac OS peers
    bool asked;
  } rows[] = {
      {WindowType::RemoteDesktop, "new_remote_desktop", R"({"type":1,"id":"111"})", "Mac OS", "", true, true},
      {WindowType::ViewCamera, "new_view_camera", R"({"type":3,"id":"111"})", "Mac OS", "", true, true},
      {WindowType::RemoteDesktop, "new_remote_desktop", R"({"type":1,"id":"111"})", "Mac OS", "ISO", true, false},
      {WindowType::RemoteDesktop, "new_remote_desktop", R"({"type":1,"id":"111"})", "Windows", "", true, false},
      {WindowType::RemoteDesktop, "new_remote_desktop", R"({"type":1,"id":"111"})", "Mac OS", "", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.platform + " stored '" + r.stored + "'" +
                 (r.mattersHere ? "" : " on this system"));
    ASSERT_TRUE(script(QStringLiteral(R"({"peer": {"platform": "%1"}})").arg(QLatin1String(r.platform)).toUtf8().constData()));
    await(instance_->ffi().bind().setLocalKbLayoutType(QString::fromLatin1(r.stored)));
    SessionWindowPage::Services services;
    if (r.mattersHere)
      services.kbLayoutLocalPlatform = [](const QString& peer) {
        return peer == QLatin1String("Mac OS") ? QStringLiteral("Linux") : QString();
      };
    const qsizetype from = callLog().size();
    SessionWindowPage& p = page(r.window, std::move(services));
    p.resize(900, 600);
    p.show();
    add(p, r.method, r.add);
    model::FFI* bundle = r.window == WindowType::ViewCamera ? p.cameraPage("111")->ffi() : p.remotePage("111")->ffi();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
    drainEvents();
    const bool read = callNames(callLog(from)).contains("get_local_kb_layout_type");
    EXPECT_EQ(read, r.mattersHere && QLatin1String(r.platform) == QLatin1String("Mac OS"));
    auto* chooser = p.findChild<desktop::KBLayoutTypeChooser*>();
    EXPECT_EQ(chooser != nullptr, r.asked);
    if (chooser) {
      EXPECT_TRUE(chooser->isVisible());
      bool titled = false;
      for (QLabel* l : p.findChildren<QLabel*>()) titled |= l->text() == "Select local keyboard type (Linux)";
      EXPECT_TRUE(titled);
      EXPECT_EQ(desktop::kbLayoutType(instance_->states()).value(), QString::fromLatin1(r.stored));
    }
    bundle->dialogManager().dismissAll();
    p.clear();
    EXPECT_TRUE(processUntil([&] { return p.closingSessions() == 0; }));
  }
  await(instance_->ffi().bind().setLocalKbLayoutType(QString()));
}

// The camera page's toolbar stays while relative mouse mode is on; a remote page's does not show.
TEST_F(RemotePageLayersTest, OnlyTheRemotePageWithholdsItsToolbarInRelativeMouseMode) {
  SessionWindowPage& camera = page(WindowType::ViewCamera);
  camera.resize(900, 600);
  camera.show();
  add(camera, "new_view_camera", R"({"type":3,"id":"333"})");
  desktop::ViewCameraPage* view = camera.cameraPage("333");
  ASSERT_NE(view, nullptr);
  auto* cameraLayers = view->findChild<desktop::SessionLayers*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(cameraLayers, nullptr);
  view->ffi()->inputModel().relativeMouseMode.set(true);
  EXPECT_FALSE(cameraLayers->toolbar()->withheld());

  SessionWindowPage& remote = page(WindowType::RemoteDesktop);
  add(remote, "new_remote_desktop", R"({"type":1,"id":"111"})");
  desktop::RemotePage* page = remote.remotePage("111");
  ASSERT_NE(page, nullptr);
  page->ffi()->inputModel().relativeMouseMode.set(true);
  EXPECT_TRUE(page->sessionLayers()->toolbar()->withheld());
  page->ffi()->inputModel().relativeMouseMode.set(false);
  EXPECT_FALSE(page->sessionLayers()->toolbar()->withheld());
}

// Any number of size or pixel-ratio changes within a frame make one view-style update after it.
TEST_F(SessionPageTest, ViewStyleUpdatesAreMergedPerFrame) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  model::FFI* bundle = p.session("111");
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
  drainEvents();
  QWidget area;
  desktop::FrameScheduler frames(nullptr, desktop::FrameScheduler::Mode::manual);
  desktop::ViewStyleUpdater updater(*bundle, &area, frames);
  const int before = count("session_get_view_style");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  updater.layoutPass(QSizeF(inf, 600), 1);  // unbounded: nothing
  updater.layoutPass(QSizeF(800, nan), 1);
  EXPECT_FALSE(updater.updatePending());
  updater.layoutPass(QSizeF(800, 600), 1);
  updater.layoutPass(QSizeF(820, 600), 1);
  updater.layoutPass(QSizeF(820, 600), 2);
  EXPECT_TRUE(updater.updatePending());
  EXPECT_EQ(frames.pendingFrameTasks(), 1u);
  frames.runFrame();
  EXPECT_FALSE(updater.updatePending());
  processUntil([] { return bridge::ReplyPortTable::global().openPorts() == 0; });
  EXPECT_EQ(count("session_get_view_style") - before, 1);
  updater.layoutPass(QSizeF(820, 600), 2);  // unchanged
  EXPECT_EQ(frames.pendingFrameTasks(), 0u);
}

TEST_F(SessionPageTest, ClosingTheWindowClosesEverySessionOnceAndHidesIt) {
  // Two tabs: the user is asked first ("enable-confirm-closing-tabs" is on by default) and agrees.
  int asked = 0;
  SessionWindowPage::Services s;
  s.confirmCloseTabs = [&]() -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  };
  SessionWindowPage& p = page(WindowType::RemoteDesktop, s);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  add(p, "new_remote_desktop", R"({"type":1,"id":"222"})");
  const QString a = p.session("111")->sessionId.text(), b = p.session("222")->sessionId.text();
  auto closed = await(p.closeWindow());
  ASSERT_TRUE(closed.done);
  ASSERT_TRUE(processUntil([&] { return closesOf(a) >= 1 && closesOf(b) >= 1; }));
  drainEvents();
  EXPECT_EQ(closesOf(a), 1);
  EXPECT_EQ(closesOf(b), 1);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(p.keys().isEmpty());
  EXPECT_TRUE(host_.log.contains("hide"));
  EXPECT_TRUE(host_.log.contains(R"(main:hide {"id":4})"));
  await(p.handle("onDestroy", QVariant(), 0));
  drainEvents();
  EXPECT_EQ(count("session_close"), 2);
}

TEST_F(SessionPageTest, EveryTabKindRunsASessionOfItsKind) {
  SessionWindowPage& camera = page(WindowType::ViewCamera);
  add(camera, "new_view_camera", R"({"type":3,"id":"333"})");
  ASSERT_NE(camera.session("333"), nullptr);
  ASSERT_EQ(count("session_add_sync"), 1);
  EXPECT_EQ(calls(QStringLiteral("session_add_sync")).first().value("isViewCamera"), QJsonValue(true));
  ASSERT_TRUE(processUntil([&] { return framesOf(*camera.session("333")) >= 1; }));

  // A port-forward tab runs its own session in port-forward mode and shows its tunnels.
  SessionWindowPage& forward = page(WindowType::PortForward);
  add(forward, "new_port_forward", R"({"type":4,"id":"555","isRDP":false})");
  EXPECT_EQ(forward.keys(), QStringList{"555"});
  ASSERT_NE(forward.session("555"), nullptr);
  auto* tunnels = qobject_cast<desktop::PortForwardPage*>(forward.controller().tabs().first().page.data());
  ASSERT_NE(tunnels, nullptr);
  EXPECT_EQ(tunnels->ffi(), forward.session("555"));
  ASSERT_EQ(count("session_add_sync"), 2);
  EXPECT_EQ(calls(QStringLiteral("session_add_sync")).last().value("isPortForward"), QJsonValue(true));

  // A file-transfer tab runs its own file-transfer session in a file manager page.
  SessionWindowPage& files = page(WindowType::FileTransfer);
  add(files, "new_file_transfer", R"({"type":2,"id":"444"})");
  EXPECT_EQ(files.keys(), QStringList{"444"});
  ASSERT_NE(files.session("444"), nullptr);
  EXPECT_NE(qobject_cast<desktop::FileManagerPage*>(files.controller().tabs().first().page.data()), nullptr);
  ASSERT_EQ(count("session_add_sync"), 3);
  EXPECT_EQ(calls(QStringLiteral("session_add_sync")).last().value("isFileTransfer"), QJsonValue(true));

  // A terminal tab shows one terminal of its peer's terminal session.
  SessionWindowPage& terminal = page(WindowType::Terminal);
  add(terminal, "new_terminal", R"({"type":5,"id":"666"})");
  EXPECT_EQ(terminal.keys(), QStringList{"666_1"});
  ASSERT_NE(terminal.session("666_1"), nullptr);
  EXPECT_NE(qobject_cast<desktop::TerminalPage*>(terminal.controller().tabs().first().page.data()), nullptr);
  ASSERT_EQ(count("session_add_sync"), 4);
  EXPECT_EQ(calls(QStringLiteral("session_add_sync")).last().value("isTerminal"), QJsonValue(true));
}

// Incoming-only and outgoing-only builds report even the selection a new tab makes, so a new
// file-transfer tab gives the window its title at once; other builds wait for a selection. The
// build's kind is scripted before the window's first tab, when its tabs first ask the core.
class SessionPageNewTabTest : public SessionPageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SessionPageNewTabTest, IsReportedOnlyInOneWayBuilds) {
  const QString build = QString::fromLatin1(GetParam());
  const bool oneWay = !build.isEmpty();
  ASSERT_TRUE(script(oneWay ? QStringLiteral(R"({"custom_client": {"switches": {"%1": true}}})").arg(build).toUtf8().constData()
                            : "{}"));
  QStringList titles;
  SessionWindowPage::Services s;
  s.selected = [&titles](const QString& peer) { titles << peer; };
  SessionWindowPage& files = page(WindowType::FileTransfer, s);
  add(files, "new_file_transfer", R"({"type":2,"id":"444"})");
  add(files, "new_file_transfer", R"({"type":2,"id":"555"})");
  EXPECT_EQ(titles, oneWay ? QStringList({"444", "555"}) : QStringList{});
  ASSERT_TRUE(files.jumpToByKey("444"));
  EXPECT_EQ(titles.value(titles.size() - 1), QStringLiteral("444")) << "a selection asked for is reported in every build";
  ASSERT_TRUE(script("{}"));
}

INSTANTIATE_TEST_SUITE_P(Builds, SessionPageNewTabTest, ::testing::Values("", "is_incoming_only", "is_outgoing_only"));

TEST_F(SessionPageTest, RebuiltPageKeepsTheRunningSessions) {
  SessionWindowPage& old = page(WindowType::RemoteDesktop);
  add(old, "new_remote_desktop", R"({"type":1,"id":"111"})");
  add(old, "new_remote_desktop", R"({"type":1,"id":"222"})");
  old.jumpToByKey("111");
  model::FFI* first = old.session("111");
  SessionWindowPage& rebuilt = page(WindowType::RemoteDesktop);
  rebuilt.takeTabsFrom(old);
  EXPECT_EQ(rebuilt.keys(), (QStringList{"111", "222"}));
  EXPECT_EQ(rebuilt.selectedKey(), "111");
  EXPECT_EQ(rebuilt.session("111"), first) << "the same bundle, not a new session";
  EXPECT_EQ(old.session("111"), nullptr);
  pages_.erase(pages_.begin());  // the old page goes, as a rebuilt window drops it
  drainEvents();
  EXPECT_EQ(count("session_add_sync"), 2);
  EXPECT_EQ(count("session_close"), 0);
  const int before = framesOf(*first);
  ASSERT_TRUE(processUntil([&] { return framesOf(*first) > before; }));
  ASSERT_NE(rebuilt.findChild<model::RemoteImageView*>(QStringLiteral("remoteImage:111")), nullptr);
}

TEST_F(SessionPageTest, PortForwardWindowKeepsItsTabsWhenRebuiltAndClosesWithoutAsking) {
  int asked = 0;
  SessionWindowPage::Services s;
  s.confirmCloseTabs = [&]() -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  };
  SessionWindowPage& old = page(WindowType::PortForward, s);
  add(old, "new_port_forward", R"({"type":4,"id":"111","isRDP":false})");
  add(old, "new_port_forward", R"({"type":4,"id":"222","isRDP":true})");
  old.jumpToByKey("111");
  model::FFI* first = old.session("111");
  SessionWindowPage& rebuilt = page(WindowType::PortForward, s);
  rebuilt.takeTabsFrom(old);
  EXPECT_EQ(rebuilt.keys(), (QStringList{"111", "222"}));
  EXPECT_EQ(rebuilt.selectedKey(), "111");
  EXPECT_EQ(rebuilt.session("111"), first) << "the same bundle, not a new session";
  EXPECT_EQ(old.session("111"), nullptr);
  pages_.erase(pages_.begin());
  drainEvents();
  EXPECT_EQ(count("session_close"), 0);
  ASSERT_NE(rebuilt.portForwardTabs(), nullptr);
  EXPECT_TRUE(rebuilt.portForwardTabs()->page("222")->args().isRDP);
  // The rebuilt window makes the pages of new tabs: the old page is gone.
  add(rebuilt, "new_port_forward", R"({"type":4,"id":"333","isRDP":false})");
  EXPECT_EQ(rebuilt.keys(), (QStringList{"111", "222", "333"}));
  ASSERT_NE(rebuilt.session("333"), nullptr);
  EXPECT_EQ(rebuilt.controller().tabs()[2].page, rebuilt.portForwardTabs()->page("333"));
  const QString c = rebuilt.session("333")->sessionId.text();
  rebuilt.jumpToByKey("111");

  // Several tabs and "enable-confirm-closing-tabs" on by default: the window still asks nothing.
  const QString a = first->sessionId.text(), b = rebuilt.session("222")->sessionId.text();
  auto closed = await(rebuilt.closeWindow());
  ASSERT_TRUE(closed.done);
  EXPECT_TRUE(rebuilt.keys().isEmpty());
  // The pages' ends are the window's closing sessions, so the program waits for them.
  EXPECT_EQ(rebuilt.closingSessions(), 3);
  EXPECT_TRUE(rebuilt.settling());
  ASSERT_TRUE(processUntil([&] { return !rebuilt.settling(); }));
  ASSERT_TRUE(processUntil([&] { return closesOf(a) >= 1 && closesOf(b) >= 1 && closesOf(c) >= 1; }));
  drainEvents();
  EXPECT_EQ(closesOf(a), 1);
  EXPECT_EQ(closesOf(b), 1);
  EXPECT_EQ(closesOf(c), 1);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(host_.log.contains("hide"));
}

TEST_F(SessionPageTest, AMultiDisplayPeerSpreadsOverTheLocalScreensThroughTheMainWindow) {
  // Two local screens, as the core reports them.
  ASSERT_TRUE(script(R"({"is_support_multi_ui_session": {"answer": true},
                         "session_get_use_all_my_displays_for_the_remote_session": {"answer": "Y"},
                         "main_get_displays": {"answer": "[{\"x\":0,\"y\":0,\"w\":1920,\"h\":1080},{\"x\":1920,\"y\":0,\"w\":1920,\"h\":1080}]"}})"));
  QStringList toMain;
  SessionWindowPage::Services s;
  s.callWindow = [&](int window, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
    toMain << QStringLiteral("%1 %2 %3").arg(window).arg(method, argument);
    co_return std::nullopt;
  };
  SessionWindowPage& p = page(WindowType::RemoteDesktop, s);
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  model::FFI* bundle = p.session("123456789");
  ASSERT_NE(bundle, nullptr);
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value(); }));
  // The first peer information is handled to its end (it asks whether to use every display last)
  // before the second arrives, or both would spread over the screens.
  ASSERT_TRUE(processUntil([&] { return count("session_get_use_all_my_displays_for_the_remote_session") >= 1; }));
  EXPECT_TRUE(toMain.isEmpty()) << "one display: nothing to spread";
  const char* twoDisplays =
      R"({"name":"peer_info","version":"1.4.8","platform":"Windows","current_display":"0","resolutions":"[]",
          "displays":"[{\"x\":0,\"y\":0,\"width\":1280,\"height\":720},{\"x\":1280,\"y\":0,\"width\":1280,\"height\":720}]"})";
  ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
      bundle->sessionId.text().toUtf8().constData(), QJsonDocument::fromJson(twoDisplays).toJson(QJsonDocument::Compact).constData()));
  ASSERT_TRUE(processUntil([&] { return !toMain.isEmpty(); }));
  EXPECT_TRUE(state_.fullscreen());
  // Display 1 goes to the second screen. A peer information handled late may ask for it once more,
  // never for anything else.
  const QString expected = QStringLiteral(
                               R"(0 open_monitor_session {"display":1,"display_count":2,"peer_id":"123456789",)"
                               R"("screen_rect":{"b":1080,"l":1920,"r":3840,"t":0},"window_id":4,"window_type":%1})")
                               .arg(windowTypeIndex(WindowType::RemoteDesktop));
  ASSERT_FALSE(toMain.isEmpty());
  EXPECT_LE(toMain.size(), 2);
  for (const QString& sent : toMain) EXPECT_EQ(sent, expected);
  EXPECT_EQ(bundle->ffiModel().pi().currentDisplay, 0);
  state_.setFullscreen(false);
}

// Once a session runs again after a reconnect, the page starts its overlay over (the chat window's
// block goes), unless privacy mode was toggled in the last 3 s: the toggle's answer stays usable.
TEST_F(SessionPageTest, ARedrawAfterAReconnectStartsTheOverlayOverUnlessPrivacyModeWasJustToggled) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(900, 600);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  desktop::RemotePage* remote = p.remotePage("111");
  ASSERT_NE(remote, nullptr);
  model::FFI* bundle = remote->ffi();
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
  auto* layers = remote->findChild<desktop::SessionLayers*>();
  ASSERT_NE(layers, nullptr);
  overlay::BlockableOverlayState& overlay = layers->overlayState();

  struct Row {
    const char* name;
    qint64 sinceToggleMs;
    bool renewed;
  };
  const Row rows[] = {{"toggled 1 s before", 1000, false}, {"toggled exactly 3 s before", 3000, false},
                      {"toggled 3.001 s before", 3001, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The flag starts true; a press in the chat window after the view took the input back blocks.
    bundle->chatModel().setChatWindowActive(false);
    bundle->chatModel().setChatWindowActive(true);
    ASSERT_TRUE(overlay.middleBlocked());
    toolbar::markPrivacyModeToggled(*bundle);
    clock_.now += row.sinceToggleMs;
    const int key = overlay.key();
    QSignalSpy waits(&bundle->ffiModel().waitForFirstImage, &utils::ObservableFlag::changed);
    // The peer's information again, as after a reconnect; its first frame ends the wait.
    ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
        bundle->sessionId.text().toUtf8().constData(),
        R"({"name":"peer_info","version":"1.4.8","username":"u","hostname":"h","platform":"Linux",)"
        R"("sas_enabled":"false","current_display":"0","displays":"[{\"x\":0,\"y\":0,\"width\":1280,\"height\":720}]",)"
        R"("features":"{}","resolutions":"[]"})"));
    ASSERT_TRUE(processUntil([&] { return waits.count() >= 2; }));
    EXPECT_EQ(overlay.key() != key, row.renewed);
    EXPECT_EQ(!overlay.middleBlocked(), row.renewed);
    EXPECT_EQ(bundle->chatModel().isChatWindowActive(), !row.renewed) << "the chat window follows the overlay";
    EXPECT_EQ(bundle->dialogManager().overlay(), remote) << "the session's dialogs still show over the page";
    bundle->chatModel().setChatWindowActive(false);
  }
}

// An ordinary session with the stand-in core as a user meets it: the tab shows how it is connected
// (the stand-in claims no encryption), its label the peer's host, the display menu offers the
// peer's resolutions, a choice among them reaches the peer's display, and nothing complains of a
// missing host name or codec list.
TEST_F(SessionPageTest, AnOrdinarySessionShowsItsConnectionAndOffersThePeersResolutions) {
  LogCapture logs;
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(1000, 700);
  p.show();
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  desktop::RemotePage* remote = p.remotePage("123456789");
  ASSERT_NE(remote, nullptr);
  model::FFI* bundle = remote->ffi();
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));

  const auto labels = p.findChildren<desktop::RemoteTabLabel*>();
  ASSERT_EQ(labels.size(), 1);
  ASSERT_TRUE(processUntil([&] { return labels[0]->connectionShown(); }));
  EXPECT_EQ(bundle->ffiModel().secure, std::optional<bool>(false));
  EXPECT_EQ(bundle->ffiModel().direct, std::optional<bool>(true));
  auto* image = labels[0]->findChild<QLabel*>(QStringLiteral("connectionImage"));
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->isVisibleTo(&p));
  EXPECT_TRUE(image->toolTip().startsWith(QStringLiteral("Direct and unencrypted connection"))) << image->toolTip().toStdString();
  EXPECT_EQ(p.tabBar()->tablabelGetter(QStringLiteral("123456789")).value(), QStringLiteral("123456789@stand-in-host"));

  // The display menu, opened as the toolbar opens it, reads the codecs and lists the resolutions.
  auto* display = p.findChild<desktop::DisplaySettingsMenu*>();
  ASSERT_NE(display, nullptr);
  QSignalSpy refreshed(display, &desktop::DisplaySettingsMenu::refreshed);
  display->openMenu();
  ASSERT_TRUE(processUntil([&] { return refreshed.count() > 0; }));
  QAction* resolution = nullptr;
  for (QAction* a : display->menu()->actions())
    if (a->text() == QLatin1String("Resolution")) resolution = a;
  ASSERT_NE(resolution, nullptr);
  ASSERT_NE(resolution->menu(), nullptr);
  QStringList sizes;
  for (QAction* a : resolution->menu()->actions()) sizes << a->text();
  for (const char* size : {"1920x1080", "1600x900", "1280x720", "1024x768", "800x600"})
    EXPECT_TRUE(sizes.contains(QString::fromLatin1(size))) << size << " in " << sizes.join('|').toStdString();
  display->menu()->close();

  // Choosing one: the peer's display takes the size and the session follows it.
  ASSERT_TRUE(await(display->resolutions().changeResolution(1024, 768)).done);
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().rect && bundle->ffiModel().rect->width() == 1024; }));
  EXPECT_EQ(bundle->ffiModel().rect->height(), 768);
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image() && bundle->imageModel().image()->width() == 1024; }));

  EXPECT_FALSE(logs.contains(QStringLiteral("Failed to get hostname")));
  EXPECT_FALSE(logs.contains(QStringLiteral("Show Codec Preference err")));
}

// The window as a user sees it under X: the tab with its connection image, the display menu open
// and its resolution submenu beside it.
TEST_F(SessionPageTest, PictureOfTheTabWithItsConnectionAndTheResolutionSubmenu) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "menus are pictured only under X";
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  p.resize(1100, 700);
  p.move(0, 0);
  p.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  model::FFI* bundle = p.session("123456789");
  ASSERT_NE(bundle, nullptr);
  ASSERT_TRUE(processUntil([&] { return bundle->imageModel().image().has_value(); }));
  const auto labels = p.findChildren<desktop::RemoteTabLabel*>();
  ASSERT_EQ(labels.size(), 1);
  ASSERT_TRUE(processUntil([&] { return labels[0]->connectionShown(); }));

  auto* display = p.findChild<desktop::DisplaySettingsMenu*>();
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(processUntil([&] { return display->isVisible(); }));
  QSignalSpy refreshed(display, &desktop::DisplaySettingsMenu::refreshed);
  display->openMenu();
  ASSERT_TRUE(processUntil([&] { return refreshed.count() > 0; }));
  QMenu& menu = *display->menu();
  ASSERT_TRUE(processUntil([&] { return menu.isVisible(); }));
  QAction* resolution = nullptr;
  for (QAction* a : menu.actions())
    if (a->text() == QLatin1String("Resolution")) resolution = a;
  ASSERT_TRUE(resolution && resolution->menu());
  menu.setActiveAction(resolution);
  QMenu& sizes = *resolution->menu();
  sizes.popup(menu.mapToGlobal(menu.actionGeometry(resolution).topRight()));
  ASSERT_TRUE(processUntil([&] { return sizes.isVisible(); }));
  QTest::qWait(300);

  const QRect area = p.frameGeometry().united(menu.geometry()).united(sizes.geometry());
  const QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(shot.save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/session_tab_resolutions.png")));
  // The connection image is drawn (the stand-in's unencrypted padlock is orange), and the
  // submenu is drawn whole inside the picture.
  QLabel* image = labels[0]->findChild<QLabel*>(QStringLiteral("connectionImage"));
  ASSERT_NE(image, nullptr);
  const QRect icon(image->mapToGlobal(QPoint(0, 0)) - area.topLeft(), image->size());
  int orange = 0;
  for (int y = icon.top(); y <= icon.bottom(); ++y)
    for (int x = icon.left(); x <= icon.right(); ++x) {
      const QRgb c = shot.pixel(x, y);
      orange += qRed(c) > 200 && qGreen(c) > 120 && qGreen(c) < 190 && qBlue(c) < 90 ? 1 : 0;
    }
  EXPECT_GT(orange, 20) << "the connection image on the tab";
  const QRect inShot(sizes.geometry().topLeft() - area.topLeft(), sizes.size());
  ASSERT_TRUE(shot.rect().contains(inShot));
  QSet<QRgb> colours;
  for (int y = inShot.top(); y <= inShot.bottom(); y += 2)
    for (int x = inShot.left(); x <= inShot.right(); x += 2) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 8) << "the submenu has its texts drawn";
  sizes.close();
  menu.close();
}

}  // namespace
}  // namespace kestrine::ui::testing
