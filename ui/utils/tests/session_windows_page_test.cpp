// A session window's tab page over the stand-in core: a remote tab runs one session and shows its
// frames, the other kinds show a page naming the session, and closing a tab or the window closes
// each session once.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QStackedWidget>

#include "bridge_test_support.h"
#include "common/shared_state.h"
#include "common/state_global.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/remote_image_view.h"
#include "step_clock.h"
#include "ui_test_fixture.h"
#include "utils/session_windows.h"
#include "utils/session_windows_page.h"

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
  auto* view = p.findChild<model::RemoteImageView*>(QStringLiteral("remoteImage:123456789"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(p.tabBar()->pageView()->currentWidget(), view);
  EXPECT_EQ(p.controller().tabs().first().page, view);

  // Selecting the tab again starts nothing new.
  add(p, "new_remote_desktop", R"({"type":1,"id":"123456789"})");
  EXPECT_EQ(count("session_add_sync"), 1);
  EXPECT_EQ(p.session("123456789"), bundle);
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

TEST_F(SessionPageTest, ClosingTheWindowClosesEverySessionOnceAndHidesIt) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  add(p, "new_remote_desktop", R"({"type":1,"id":"222"})");
  const QString a = p.session("111")->sessionId.text(), b = p.session("222")->sessionId.text();
  auto closed = await(p.closeWindow());
  ASSERT_TRUE(closed.done);
  ASSERT_TRUE(processUntil([&] { return closesOf(a) >= 1 && closesOf(b) >= 1; }));
  drainEvents();
  EXPECT_EQ(closesOf(a), 1);
  EXPECT_EQ(closesOf(b), 1);
  EXPECT_TRUE(p.keys().isEmpty());
  EXPECT_TRUE(host_.log.contains("hide"));
  EXPECT_TRUE(host_.log.contains(R"(main:hide {"id":4})"));
  await(p.handle("onDestroy", QVariant(), 0));
  drainEvents();
  EXPECT_EQ(count("session_close"), 2);
}

TEST_F(SessionPageTest, CameraTabRunsACameraSessionAndOtherKindsNameTheSession) {
  SessionWindowPage& camera = page(WindowType::ViewCamera);
  add(camera, "new_view_camera", R"({"type":3,"id":"333"})");
  ASSERT_NE(camera.session("333"), nullptr);
  ASSERT_EQ(count("session_add_sync"), 1);
  EXPECT_EQ(calls(QStringLiteral("session_add_sync")).first().value("isViewCamera"), QJsonValue(true));
  ASSERT_TRUE(processUntil([&] { return framesOf(*camera.session("333")) >= 1; }));

  struct Row {
    WindowType type;
    const char* method;
    const char* json;
    const char* key;
  };
  const Row rows[] = {
      {WindowType::FileTransfer, "new_file_transfer", R"({"type":2,"id":"444"})", "444"},
      {WindowType::PortForward, "new_port_forward", R"({"type":4,"id":"555","isRDP":false})", "555"},
      {WindowType::Terminal, "new_terminal", R"({"type":5,"id":"666"})", "666_1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    SessionWindowPage& p = page(row.type);
    add(p, row.method, row.json);
    EXPECT_EQ(p.keys(), QStringList{row.key});
    EXPECT_EQ(p.session(row.key), nullptr);
    auto* label = qobject_cast<QLabel*>(p.controller().tabs().first().page.data());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(QString::fromLatin1(row.key).section('_', 0, 0))) << label->text().toStdString();
  }
  EXPECT_EQ(count("session_add_sync"), 1) << "only the camera tab runs a session here";
}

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

TEST_F(SessionPageTest, AMultiDisplayPeerSpreadsOverTheLocalScreensThroughTheMainWindow) {
  ASSERT_TRUE(script(R"({"is_support_multi_ui_session": {"answer": true},
                         "session_get_use_all_my_displays_for_the_remote_session": {"answer": "Y"}})"));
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
  bundle->ffiModel().displayWindows.screenRects = [] { return QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}; };
  ASSERT_TRUE(processUntil([&] { return bundle->ffiModel().pi().isSet.value(); }));
  EXPECT_TRUE(toMain.isEmpty()) << "one display: nothing to spread";
  const char* twoDisplays =
      R"({"name":"peer_info","version":"1.4.8","platform":"Windows","current_display":"0","resolutions":"[]",
          "displays":"[{\"x\":0,\"y\":0,\"width\":1280,\"height\":720},{\"x\":1280,\"y\":0,\"width\":1280,\"height\":720}]"})";
  ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
      bundle->sessionId.text().toUtf8().constData(), QJsonDocument::fromJson(twoDisplays).toJson(QJsonDocument::Compact).constData()));
  ASSERT_TRUE(processUntil([&] { return !toMain.isEmpty(); }));
  EXPECT_TRUE(state_.fullscreen());
  EXPECT_EQ(toMain, QStringList{QStringLiteral(
                        R"(0 open_monitor_session {"display":1,"display_count":2,"peer_id":"123456789",)"
                        R"("screen_rect":{"b":1080,"l":1920,"r":3840,"t":0},"window_id":4,"window_type":%1})")
                                    .arg(windowTypeIndex(WindowType::RemoteDesktop))});
  EXPECT_EQ(bundle->ffiModel().pi().currentDisplay, 0);
  state_.setFullscreen(false);
}

}  // namespace
}  // namespace kestrine::ui::testing
