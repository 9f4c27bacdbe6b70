// The window manager's routing, window book and closing, and the main window's method handler,
// over a fake multi-window plug-in whose log shows every call and window operation.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <functional>

#include "bridge_test_support.h"
#include "fake_multi_window_host.h"
#include "ui_test_fixture.h"
#include "utils/connect.h"
#include "utils/launch.h"
#include "utils/session_windows.h"
#include "desktop/pages/session_windows_page.h"

namespace kestrine::ui::testing {
namespace {

using Manager = KestrineMultiWindowManager;

std::string what(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown";
  }
}

const QString kRemoteArgs = R"({"type":1,"id":"123","password":null,"forceRelay":null})";

class SessionWindowsTest : public ::testing::Test {
 protected:
  SessionWindowsTest() : manager_(host_, services(host_)) {}

  // The position steps go to the host's log, between its calls.
  Manager::Services services(FakeMultiWindowHost& host) {
    Manager::Services s;
    s.openInTabs = [this] { return openInTabs_; };
    s.windowTitle = [](WindowType type, const QString& peerId) {
      return peerId + QStringLiteral(" - ") + windowName(type, QStringLiteral("Kestrine"));
    };
    s.restorePosition = [&host](WindowType, int windowId, QString peerId) -> QCoro::Task<void> {
      host.log << QStringLiteral("restore %1 %2").arg(windowId).arg(peerId);
      co_return;
    };
    s.savePosition = [this, &host](WindowType, int windowId) -> QCoro::Task<void> {
      host.log << QStringLiteral("save %1").arg(windowId);
      if (failSave_.contains(windowId)) throw std::runtime_error("no frame");
      co_return;
    };
    return s;
  }

  // Windows of a kind that exist before the case; `hidden` are then hidden by their close button.
  void existing(WindowType type, int count, QList<int> hidden = {}) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(await(manager_.newSessionWindow(type, QStringLiteral("old"), QStringLiteral("{}"), false)).done);
    }
    for (int id : hidden) ASSERT_TRUE(await(manager_.unregisterActiveWindow(id)).done);
    drainEvents();
    host_.log.clear();
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    auto out = await(std::move(task));
    EXPECT_TRUE(out.done);
    if (out.error) ADD_FAILURE() << "failed: " << what(out.error);
    drainEvents();  // the scheduled show of a new window
    if constexpr (!std::is_void_v<T>) return out.value.value_or(T{});
  }

  FakeMultiWindowHost host_;
  bool openInTabs_ = true;
  QSet<int> failSave_;
  Manager manager_;
};

TEST_F(SessionWindowsTest, WindowArgumentsKeepTheirMemberOrder) {
  SessionOptions all;
  all.password = "pw";
  all.forceRelay = true;
  all.loginMethod = "sso";
  all.isSharedPassword = false;
  all.switchUuid = "su";
  all.connToken = "ct";
  EXPECT_EQ(newSessionArguments(WindowType::PortForward, "9", all, true),
            R"({"type":4,"id":"9","password":"pw","forceRelay":true,"switch_uuid":"su","isRDP":true,)"
            R"("isSharedPassword":false,"connToken":"ct","loginMethod":"sso"})");
  EXPECT_EQ(newSessionArguments(WindowType::RemoteDesktop, "123", {}, std::nullopt), kRemoteArgs);
  EXPECT_EQ(newTerminalArguments("7", {}),
            R"({"type":5,"id":"7","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})");
  SessionOptions login;
  login.loginMethod = "x";
  EXPECT_EQ(newTerminalArguments("7", login),
            R"({"type":5,"id":"7","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null,)"
            R"("loginMethod":"x"})");
}

// Tabs on and off, none, one or two windows of the kind, the peer shown in one of them or not, a
// hidden window present or not; every kind of session.
TEST_F(SessionWindowsTest, RoutingTable) {
  using Op = std::function<QCoro::Task<MultiWindowCallResult>(Manager&)>;
  const Op remote = [](Manager& m) { return m.newRemoteDesktop("123", {}); };
  const Op camera = [](Manager& m) { return m.newViewCamera("123", {}); };
  const Op files = [](Manager& m) { return m.newFileTransfer("123", {}); };
  const Op forward = [](Manager& m) { return m.newPortForward("123", true, {}); };
  const Op terminal = [](Manager& m) { return m.newTerminal("123", {}); };
  const QString camArgs = R"({"type":3,"id":"123","password":null,"forceRelay":null})";
  const QString ftArgs = R"({"type":2,"id":"123","password":null,"forceRelay":null})";
  const QString pfArgs = R"({"type":4,"id":"123","password":null,"forceRelay":null,"isRDP":true})";
  const QString termArgs =
      R"({"type":5,"id":"123","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})";
  struct Case {
    const char* name;
    WindowType type;
    Op op;
    bool tabs;
    int windows;
    QList<int> hidden;
    int shownIn;  // the window that answers active_session true; 0 none
    QStringList log;
  };
  const std::array cases{
      Case{"remote, tabs, no window", WindowType::RemoteDesktop, remote, true, 0, {}, 0,
           {"create 1 " + kRemoteArgs, "1: frame 0,0 1300x740", "1: center", "1: title 123 - Remote Desktop - Kestrine",
            "1: show"}},
      Case{"remote, tabs, one window: a tab, nobody asked", WindowType::RemoteDesktop, remote, true, 1, {}, 0,
           {"call 1 new_remote_desktop " + kRemoteArgs}},
      Case{"remote, tabs, two windows, peer nowhere", WindowType::RemoteDesktop, remote, true, 2, {1}, 0,
           {"call 1 active_session 123", "call 2 active_session 123", "call 2 new_remote_desktop " + kRemoteArgs}},
      Case{"remote, tabs, two windows, peer in the second", WindowType::RemoteDesktop, remote, true, 2, {}, 2,
           {"call 1 active_session 123", "call 2 active_session 123"}},
      Case{"remote, no tabs, peer shown", WindowType::RemoteDesktop, remote, false, 1, {}, 1,
           {"call 1 active_session 123"}},
      Case{"remote, no tabs, new peer, no hidden window", WindowType::RemoteDesktop, remote, false, 1, {}, 0,
           {"call 1 active_session 123", "create 2 " + kRemoteArgs, "2: frame 0,0 1320x760", "2: center",
            "2: title 123 - Remote Desktop - Kestrine", "2: show"}},
      Case{"remote, no tabs, new peer, second window hidden", WindowType::RemoteDesktop, remote, false, 2, {2}, 0,
           {"call 1 active_session 123", "call 2 active_session 123", "restore 2 123",
            "call 2 new_remote_desktop " + kRemoteArgs}},
      Case{"camera, tabs off does not matter", WindowType::ViewCamera, camera, false, 1, {}, 0,
           {"call 1 new_view_camera " + camArgs}},
      Case{"camera, two windows, first hidden", WindowType::ViewCamera, camera, false, 2, {1}, 0,
           {"call 1 active_session 123", "call 2 active_session 123", "call 2 new_view_camera " + camArgs}},
      Case{"file transfer, no window", WindowType::FileTransfer, files, false, 0, {}, 0,
           {"create 1 " + ftArgs, "1: frame 0,0 1300x740", "1: center", "1: title 123 - File Transfer - Kestrine",
            "1: show"}},
      Case{"file transfer, one window", WindowType::FileTransfer, files, false, 1, {}, 0,
           {"call 1 new_file_transfer " + ftArgs}},
      Case{"port forward, one window", WindowType::PortForward, forward, true, 1, {}, 0,
           {"call 1 new_port_forward " + pfArgs}},
      Case{"terminal, asked newest first, none shows the peer", WindowType::Terminal, terminal, true, 2, {}, 0,
           {"call 2 active_session 123", "call 1 active_session 123", "create 3 " + termArgs, "3: frame 0,0 1340x780",
            "3: center", "3: title 123 - Kestrine", "3: show"}},
      Case{"terminal, the older window shows the peer", WindowType::Terminal, terminal, true, 2, {}, 1,
           {"call 2 active_session 123", "call 1 active_session 123"}},
      Case{"terminal, one window that does not show it: never a tab", WindowType::Terminal, terminal, true, 1, {}, 0,
           {"call 1 active_session 123", "create 2 " + termArgs, "2: frame 0,0 1320x760", "2: center",
            "2: title 123 - Kestrine", "2: show"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMultiWindowHost host;
    Manager manager(host, services(host));
    openInTabs_ = c.tabs;
    for (int i = 0; i < c.windows; ++i) {
      ASSERT_TRUE(await(manager.newSessionWindow(c.type, "old", "{}", false)).done);
    }
    for (int id : c.hidden) ASSERT_TRUE(await(manager.unregisterActiveWindow(id)).done);
    drainEvents();
    host.log.clear();
    if (c.shownIn) host.answers[{c.shownIn, "active_session"}] = true;
    const MultiWindowCallResult result = run(c.op(manager));
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(host.log, c.log);
  }
}

TEST_F(SessionWindowsTest, ReusedHiddenWindowIsShownAndActiveAgain) {
  existing(WindowType::ViewCamera, 2, {2});
  openInTabs_ = false;
  ASSERT_TRUE(await(manager_.moveTabToNewWindow(5, "123", "sid", WindowType::ViewCamera)).done);
  EXPECT_EQ(host_.log, (QStringList{"restore 2 123",
                                    R"(call 2 new_view_camera {"type":3,"id":"123","tab_window_id":5,"session_id":"sid"})",
                                    "2: show"}));
  EXPECT_TRUE(manager_.activeWindows().contains(2));
  EXPECT_FALSE(manager_.inactiveWindows().contains(2));
}

TEST_F(SessionWindowsTest, AHiddenWindowOfAnotherKindIsNotReused) {
  existing(WindowType::ViewCamera, 1, {1});
  openInTabs_ = false;
  run(manager_.newRemoteDesktop("123", {}));
  EXPECT_EQ(host_.log, (QStringList{"create 2 " + kRemoteArgs, "2: frame 0,0 1320x760", "2: center",
                                    "2: title 123 - Remote Desktop - Kestrine", "2: show"}));
  EXPECT_EQ(manager_.inactiveWindows(), QSet<int>{1});
}

TEST_F(SessionWindowsTest, LocalScreenListDescribesEveryScreen) {
  const QJsonArray screens = localScreenList();
  ASSERT_FALSE(screens.isEmpty());
  for (const QJsonValue& s : screens) {
    const QJsonObject frame = s["frame"].toObject();
    EXPECT_GT(frame["r"].toDouble(), frame["l"].toDouble());
    EXPECT_GT(frame["b"].toDouble(), frame["t"].toDouble());
    EXPECT_TRUE(s["visibleFrame"].isObject());
    EXPECT_GT(s["scaleFactor"].toDouble(), 0);
  }
}

TEST_F(SessionWindowsTest, MovingATabNeverGoesToAShownWindow) {
  existing(WindowType::RemoteDesktop, 1);
  run(manager_.moveTabToNewWindow(1, "123", "sid", WindowType::RemoteDesktop));
  EXPECT_EQ(host_.log.first(), R"(create 2 {"type":1,"id":"123","tab_window_id":1,"session_id":"sid"})");
  host_.log.clear();
  run(manager_.moveTabToNewWindow(1, "123", "sid", WindowType::FileTransfer));
  EXPECT_TRUE(host_.log.isEmpty());
}

TEST_F(SessionWindowsTest, MonitorSessions) {
  existing(WindowType::RemoteDesktop, 1);
  run(manager_.openMonitorSession(1, "123", -1, 3, std::nullopt, 1));
  EXPECT_EQ(host_.log.first(),
            R"(create 2 {"type":1,"id":"123","tab_window_id":1,"display":-1,"displays":[0,1,2]})")
      << "one window is never asked";
  host_.log.clear();
  // Two windows now: both asked; the second shows the display.
  host_.answers[{2, "active_display_session"}] = true;
  run(manager_.openMonitorSession(1, "123", 1, 3, Rect{0, 0, 1920, 1080}, 1));
  EXPECT_EQ(host_.log, (QStringList{R"(call 1 active_display_session {"id":"123","display":1})",
                                    R"(call 2 active_display_session {"id":"123","display":1})"}));
  host_.log.clear();
  host_.answers.clear();
  // On a screen: placed by the new window itself, so no frame and no centring.
  run(manager_.openMonitorSession(1, "123", 1, 3, Rect{0, 0, 1920, 1080}, 1));
  EXPECT_EQ(host_.log.mid(2), (QStringList{R"(create 3 {"type":1,"id":"123","tab_window_id":1,"display":1,)"
                                           R"("displays":[1],"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})",
                                           "3: title 123 - Remote Desktop - Kestrine", "3: show"}));
}

TEST_F(SessionWindowsTest, ActiveWindowsAndListeners) {
  QStringList heard;
  manager_.registerActiveWindowListener([&]() -> QCoro::Task<void> {
    heard << QStringLiteral("first %1").arg(manager_.activeWindows().size());
    co_return;
  });
  manager_.registerActiveWindowListener([&]() -> QCoro::Task<void> {
    heard << "second";
    co_return;
  });
  run(manager_.registerActiveWindow(0));
  run(manager_.unregisterActiveWindow(0));
  EXPECT_TRUE(manager_.inactiveWindows().isEmpty()) << "the main window is never a hidden window";
  run(manager_.registerActiveWindow(4));
  run(manager_.unregisterActiveWindow(4));
  EXPECT_EQ(manager_.inactiveWindows(), QSet<int>{4});
  run(manager_.registerActiveWindow(4));
  EXPECT_TRUE(manager_.inactiveWindows().isEmpty());
  EXPECT_EQ(heard, (QStringList{"first 1", "second", "first 0", "second", "first 1", "second", "first 0", "second",
                                "first 1", "second"}));
}

TEST_F(SessionWindowsTest, CallGoesToTheFirstShownWindowOfTheKind) {
  EXPECT_TRUE(run(manager_.call(WindowType::RemoteDesktop, "rebuild", QVariant())).isEmpty());
  EXPECT_TRUE(host_.log.isEmpty()) << "no window of the kind: nobody is called";
  existing(WindowType::RemoteDesktop, 2, {1});
  host_.answers[{2, "get_remote_list"}] = "111,222";
  EXPECT_EQ(run(manager_.call(WindowType::RemoteDesktop, "get_remote_list", QVariant())).value, QVariant("111,222"));
  run(manager_.call(WindowType::Main, "show", QVariant()));
  EXPECT_EQ(host_.log, (QStringList{"call 2 get_remote_list null", "call 0 show null"}));
  // A window that is gone fails the call, and the failure reaches the caller.
  host_.gone.insert(2);
  auto failed = await(manager_.newRemoteDesktop("9", {}));
  EXPECT_TRUE(failed.errorAs<MultiWindowError>().has_value());
}

TEST_F(SessionWindowsTest, CoordinatesOfTheOtherShownRemoteWindows) {
  existing(WindowType::RemoteDesktop, 4, {3});
  host_.answers[{2, "remote_window_coords"}] = R"({"w":2})";
  host_.answers[{3, "remote_window_coords"}] = R"({"w":3})";
  EXPECT_EQ(run(manager_.getOtherRemoteWindowCoords(1)), QStringList{R"({"w":2})"});
  EXPECT_EQ(host_.log, (QStringList{"call 2 remote_window_coords ", "call 4 remote_window_coords "}));

  FakeMultiWindowHost sessionHost(7);
  Manager session(sessionHost, services(sessionHost));
  sessionHost.answers[{0, "remote_window_coords"}] = R"(["{\"w\":2}",7,"{\"w\":4}"])";
  const QStringList coords = run(session.getOtherRemoteWindowCoordsFromMain());
  EXPECT_EQ(sessionHost.log, QStringList{"call 0 remote_window_coords 7"});
  EXPECT_EQ(coords, (QStringList{R"({"w":2})", R"({"w":4})"})) << "the texts, without the item that is none";
}

TEST_F(SessionWindowsTest, ClosingAllSessionWindows) {
  existing(WindowType::Terminal, 2);
  existing(WindowType::RemoteDesktop, 2);  // 3, 4
  existing(WindowType::FileTransfer, 2);   // 5, 6
  failSave_.insert(5);
  host_.failClose.insert(3);
  LogCapture logs;
  run(manager_.closeAllSubWindows());
  const QStringList& log = host_.log;
  EXPECT_FALSE(log.contains("save 1")) << "terminal windows save only the last one's position";
  EXPECT_TRUE(log.contains("save 2"));
  EXPECT_TRUE(logs.contains("Failed to save window position of 5, no frame"));
  EXPECT_TRUE(log.contains("5: close")) << "a failed save does not stop the closing";
  EXPECT_TRUE(log.contains("3: close"));
  EXPECT_FALSE(log.contains("4: close")) << "a failed close stops that kind";
  for (const char* closed : {"1: close", "2: close", "6: close"}) EXPECT_TRUE(log.contains(closed)) << closed;
  EXPECT_LT(log.indexOf("1: prevent-close 0"), log.indexOf("1: close"));
  EXPECT_TRUE(manager_.findWindowsByType(WindowType::Terminal).isEmpty());
  EXPECT_TRUE(manager_.findWindowsByType(WindowType::FileTransfer).isEmpty());
  EXPECT_EQ(manager_.findWindowsByType(WindowType::RemoteDesktop), (QList<int>{3, 4}));
  EXPECT_EQ(manager_.activeWindows(), (QSet<int>{3, 4}));
  EXPECT_EQ(manager_.findWindowsByType(WindowType::Main), QList<int>{0});
  EXPECT_TRUE(manager_.findWindowsByType(WindowType::Unknown).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The manager as the session windows of links and the connect helper.

TEST_F(SessionWindowsTest, RequestsOpenThroughTheManagerWithTheirOptions) {
  ManagerSessionRequests requests(manager_);
  SessionRequest r;
  r.id = "42";
  r.password = "pw";
  r.forceRelay = true;
  r.connToken = "ct";
  r.switchUuid = "su";
  struct Case {
    std::function<QCoro::Task<void>(SessionRequest)> open;
    bool isRDP, terminalAdmin;
    QString created;  // the window arguments
  };
  const std::vector<Case> cases{
      {[&](SessionRequest q) { return requests.newRemoteDesktop(q); }, false, false,
       R"({"type":1,"id":"42","password":"pw","forceRelay":true,"switch_uuid":"su"})"},
      {[&](SessionRequest q) { return requests.newFileTransfer(q); }, false, false,
       R"({"type":2,"id":"42","password":"pw","forceRelay":true,"connToken":"ct"})"},
      {[&](SessionRequest q) { return requests.newViewCamera(q); }, false, false,
       R"({"type":3,"id":"42","password":"pw","forceRelay":true,"connToken":"ct"})"},
      {[&](SessionRequest q) { return requests.newPortForward(q); }, true, false,
       R"({"type":4,"id":"42","password":"pw","forceRelay":true,"isRDP":true,"connToken":"ct"})"},
      {[&](SessionRequest q) { return requests.newTerminal(q); }, false, true,
       R"({"type":5,"id":"42","password":"pw","forceRelay":true,"isSharedPassword":null,"connToken":"ct"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created.toStdString());
    host_.log.clear();
    SessionRequest q = r;
    q.isRDP = c.isRDP;
    q.isTerminalAdmin = c.terminalAdmin;
    run(c.open(q));
    ASSERT_FALSE(host_.log.isEmpty());
    EXPECT_EQ(host_.log.first(), QStringLiteral("create %1 %2").arg(host_.nextId - 1).arg(c.created));
  }
  // A second terminal for the same peer goes to the window that shows it.
  host_.answers[{5, "active_session"}] = true;
  host_.log.clear();
  run(requests.newTerminal(r));
  EXPECT_EQ(host_.log, QStringList{"call 5 active_session 42"});
}

TEST_F(SessionWindowsTest, RequestCallsAnswerAsText) {
  ManagerSessionRequests requests(manager_);
  EXPECT_EQ(run(requests.call(WindowType::FileTransfer, "get_remote_list", "")), QString()) << "nobody to call";
  existing(WindowType::RemoteDesktop, 1);
  struct Case {
    QVariant answer;
    QString text;
  };
  for (const Case& c : {Case{QVariant("a,b"), "a,b"}, Case{QVariant(true), "true"}, Case{QVariant(), ""},
                        Case{QVariant(QVariantMap{{"x", 1}}), R"({"x":1})"}}) {
    host_.answers[{1, "get_remote_list"}] = c.answer;
    EXPECT_EQ(run(requests.call(WindowType::RemoteDesktop, "get_remote_list", "")), c.text);
  }
  EXPECT_TRUE(host_.log.contains("call 1 get_remote_list "));
  host_.gone.insert(1);
  auto failed = await(requests.call(WindowType::RemoteDesktop, "get_remote_list", ""));
  EXPECT_TRUE(failed.errorAs<MultiWindowError>().has_value()) << "a failed call reaches the asker";
}

// ---------------------------------------------------------------------------------------------
// The main window's handler.

class MainHandlerTest : public SessionWindowsTest {
 protected:
  MainHandlerTest() : handler_(manager_, handlerServices()) {}
  MainWindowMethodHandler::Services handlerServices() {
    MainWindowMethodHandler::Services s;
    s.windowOnTop = [this] { events_ << "on top"; };
    s.rebuild = [this] { events_ << "rebuild"; };
    s.refreshCurrentUser = [this] { events_ << "refresh user"; };
    s.bumpMouse = [this](int dx, int dy) -> QCoro::Task<bool> {
      events_ << QStringLiteral("bump %1 %2").arg(dx).arg(dy);
      co_return true;
    };
    s.screenList = [] {
      return QJsonArray{QJsonObject{{"frame", QJsonObject{{"l", 0}, {"t", 0}, {"r", 800}, {"b", 600}}}}};
    };
    return s;
  }
  QVariant handle(const QString& method, const QVariant& argument, int from = 3) {
    return run(handler_.handle(method, argument, from));
  }
  MainWindowMethodHandler handler_;
  QStringList events_;
};

TEST_F(MainHandlerTest, InstalledWithTheHostAndAnswersSimpleMethods) {
  handler_.install();
  ASSERT_TRUE(host_.handler);
  EXPECT_FALSE(await(host_.handler("main_window_on_top", "", 2)).value->isValid());
  EXPECT_EQ(handle("get_screen_list", ""), QVariant(R"([{"frame":{"b":600,"l":0,"r":800,"t":0}}])"));
  handle("rebuild", QVariant());
  handle("refresh_current_user", "");
  EXPECT_EQ(handle("bump_mouse", QVariantMap{{"dx", 3}, {"dy", -4}}), QVariant(true));
  EXPECT_FALSE(handle("no_such_method", "").isValid());
  EXPECT_EQ(events_, (QStringList{"on top", "rebuild", "refresh user", "bump 3 -4"}));
}

TEST_F(MainHandlerTest, ShowAndHideKeepTheActiveWindows) {
  handle("show", QVariantMap{{"id", 5}});
  EXPECT_EQ(manager_.activeWindows(), QSet<int>{5});
  handle("hide", QVariantMap{{"id", 5}});
  EXPECT_EQ(manager_.inactiveWindows(), QSet<int>{5});
  for (const QVariant& bad : {QVariant("5"), QVariant(QVariantMap{{"id", "5"}}), QVariant(QVariantMap{}),
                              QVariant(QVariantMap{{"id", 1.5}}), QVariant(QVariantMap{{"id", 1e12}})}) {
    auto out = await(handler_.handle("show", bad, 5));
    EXPECT_TRUE(out.errorAs<MultiWindowError>().has_value()) << FakeMultiWindowHost::text(bad).toStdString();
  }
}

TEST_F(MainHandlerTest, LogsEachCallOnceWithoutSecretsAndBumpsNot) {
  LogCapture logs;
  handle("connect", QVariantMap{{"id", "123"}, {"password", "hunter2"}, {"connToken", "tok-abc"}, {"isRDP", false}}, 4);
  handle("bump_mouse", QVariantMap{{"dx", 1}, {"dy", 1}});
  QStringList lines;
  for (const QString& l : logs.lines()) {
    if (l.contains("[Main] call ")) lines << l;
  }
  ASSERT_EQ(lines.size(), 1) << logs.lines().join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("[Main] call connect with args {")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(" from window 4"));
  EXPECT_FALSE(lines[0].contains("hunter2"));
  EXPECT_FALSE(lines[0].contains("tok-abc"));
  EXPECT_TRUE(lines[0].contains(R"("id":"123")"));
}

TEST_F(MainHandlerTest, ConnectOpensExactlyOneKindInPrecedence) {
  struct Case {
    QVariantMap flags;
    const char* created;  // the start of the window arguments
  };
  const std::array cases{
      Case{{{"isFileTransfer", true}, {"isViewCamera", true}, {"isRDP", true}}, R"({"type":2,)"},
      Case{{{"isViewCamera", true}, {"isTerminal", true}}, R"({"type":3,)"},
      Case{{{"isTcpTunneling", true}, {"isTerminal", true}}, R"({"type":4,)"},
      Case{{{"isTerminal", true}}, R"({"type":5,)"},
      Case{{}, R"({"type":1,)"},
  };
  for (const Case& c : cases) {
    FakeMultiWindowHost host;
    Manager manager(host, services(host));
    MainWindowMethodHandler handler(manager, {});
    QVariantMap args = c.flags;
    args["id"] = "123";
    args["isSharedPassword"] = true;
    args["password"] = "pw";
    ASSERT_TRUE(await(handler.handle("connect", args, 2)).value.has_value());
    ASSERT_FALSE(host.log.isEmpty());
    SCOPED_TRACE(host.log.first().toStdString());
    EXPECT_TRUE(host.log.first().startsWith(QStringLiteral("create 1 ") + c.created));
    EXPECT_TRUE(host.log.first().contains(R"("isSharedPassword":true)"));
    EXPECT_TRUE(host.log.first().contains(R"("password":"pw")"));
  }
  auto bad = await(handler_.handle("connect", QVariantMap{{"id", "1"}, {"isRDP", "yes"}}, 2));
  EXPECT_TRUE(bad.errorAs<MultiWindowError>().has_value());
}

// Another window's connect helper sends the map as its JSON text; text that is no object fails the
// call, and so does a member of the wrong kind in it.
TEST_F(MainHandlerTest, ConnectTakesTheMapAsJsonTextToo) {
  {
    FakeMultiWindowHost host;
    Manager manager(host, services(host));
    MainWindowMethodHandler handler(manager, {});
    ConnectRequest r;
    r.id = QStringLiteral("123");
    r.isFileTransfer = true;
    r.connToken = QStringLiteral("tok");
    ASSERT_TRUE(await(handler.handle("connect", connectCallArguments(r, false), 2)).value.has_value());
    ASSERT_FALSE(host.log.isEmpty());
    EXPECT_TRUE(host.log.first().startsWith(QStringLiteral(R"(create 1 {"type":2,)"))) << host.log.first().toStdString();
  }
  for (const char* text : {"", "not json", "[1,2]", R"({"id":"1","isRDP":"yes"})"}) {
    SCOPED_TRACE(text);
    auto bad = await(handler_.handle("connect", QString::fromLatin1(text), 2));
    EXPECT_TRUE(bad.errorAs<MultiWindowError>().has_value());
  }
}

TEST_F(MainHandlerTest, MoveTabTexts) {
  existing(WindowType::RemoteDesktop, 1);
  struct Case {
    const char* text;
    const char* logged;  // empty: moved
  };
  for (const Case& c : {Case{"1,123,sid", "Failed to parse window type '1,123,sid': "},
                        Case{"x,123,sid,RemoteDesktop", "Failed to parse window id 'x,123,sid,RemoteDesktop': "},
                        Case{"1,123,sid,Remote", "Failed to parse window type '1,123,sid,Remote': "},
                        Case{"1,123,sid,FileTransfer", ""}, Case{"1,123,sid,RemoteDesktop", ""}}) {
    SCOPED_TRACE(c.text);
    host_.log.clear();
    LogCapture logs;
    EXPECT_FALSE(handle("move_tab_to_new_window", c.text).isValid());
    if (*c.logged) {
      EXPECT_TRUE(logs.contains(c.logged)) << logs.lines().join('\n').toStdString();
      EXPECT_TRUE(host_.log.isEmpty());
    } else if (QString(c.text).endsWith("FileTransfer")) {
      EXPECT_TRUE(host_.log.isEmpty()) << "parses, moves nothing";
    } else {
      ASSERT_FALSE(host_.log.isEmpty());
      EXPECT_EQ(host_.log.first(), R"(create 2 {"type":1,"id":"123","tab_window_id":1,"session_id":"sid"})");
    }
  }
}

TEST_F(MainHandlerTest, OpenMonitorSessionAndRemoteWindowCoords) {
  handle("open_monitor_session",
         R"({"window_id":1,"peer_id":"123","display":0,"display_count":2,"window_type":3,)"
         R"("screen_rect":{"l":0,"t":0,"r":100,"b":50}})");
  ASSERT_FALSE(host_.log.isEmpty());
  EXPECT_EQ(host_.log.first(), R"(create 1 {"type":3,"id":"123","tab_window_id":1,"display":0,"displays":[0],)"
                               R"("screen_rect":{"l":0.0,"t":0.0,"r":100.0,"b":50.0}})");
  for (const char* bad : {"not json", R"({"window_id":"1","peer_id":"1","display":0,"display_count":1,"window_type":1})"}) {
    EXPECT_TRUE(await(handler_.handle("open_monitor_session", bad, 1)).errorAs<MultiWindowError>().has_value()) << bad;
  }
  EXPECT_FALSE(handle("remote_window_coords", "abc").isValid());
  EXPECT_EQ(handle("remote_window_coords", "1"), QVariant("[]"));
}

TEST(SessionWindowLogTest, RedactsPasswordsKeysAndTokens) {
  const QString line = methodCallLogLine(
      "[Remote Page] call ", "new_remote_desktop",
      R"({"type":1,"id":"123","password":"hunter2","switch_uuid":"s-1","connToken":"t-1","nested":{"key":"k-1"}})", 0);
  for (const char* secret : {"hunter2", "s-1", "t-1", "k-1"}) EXPECT_FALSE(line.contains(secret)) << secret;
  EXPECT_TRUE(line.startsWith("[Remote Page] call new_remote_desktop with args {")) << line.toStdString();
  EXPECT_TRUE(line.contains(R"("id":"123")"));
  EXPECT_TRUE(line.endsWith(" from window 0"));
  EXPECT_EQ(methodCallLogLine("[FileTransfer] call ", "rebuild", QVariant(), 0, " to 2"),
            "[FileTransfer] call rebuild with args null from window 0 to 2");
}

}  // namespace
}  // namespace kestrine::ui::testing
