// The connect helper over the stand-in core: clean-up of the id, the relay answer, routing from the
// main window and from other windows, closing a connection and starting the service.
#include "common/connect_from_page.h"

#include <QJsonDocument>
#include <QLineEdit>

#include "utils/formatter/id_formatter.h"
#include "common/widgets/id_text_field.h"
#include "session_requests_fake.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {

class ConnectTest : public UiInstanceTest {
 protected:
  ConnectContext& context(std::optional<DesktopType> role) {
    if (!instance_) started();
    ctx_ = std::make_unique<ConnectContext>(ConnectContext{instance_->ffi(), role, &windows_});
    return *ctx_;
  }

  RecordingWindows windows_;
  std::unique_ptr<ConnectContext> ctx_;
};

SessionRequest opened(QString id, bool relay, std::optional<QString> password = std::nullopt,
                      std::optional<bool> shared = std::nullopt, std::optional<QString> token = std::nullopt,
                      bool rdp = false, QString login = {}) {
  SessionRequest r;
  r.id = std::move(id);
  r.forceRelay = relay;
  r.password = std::move(password);
  r.isSharedPassword = shared;
  r.connToken = std::move(token);
  r.isRDP = rdp;
  r.loginMethod = std::move(login);
  return r;
}

TEST_F(ConnectTest, MainWindowRoutesByKind) {
  struct Case {
    const char* name;
    ConnectRequest request;
    const char* op;
    SessionRequest expected;
  };
  const auto make = [](auto setup) {
    ConnectRequest r;
    r.id = QStringLiteral("123 456 789");
    r.password = QStringLiteral("pw");
    r.isSharedPassword = true;
    r.connToken = QStringLiteral("tok");
    setup(r);
    return r;
  };
  const std::vector<Case> cases{
      {"remote desktop drops the token", make([](ConnectRequest&) {}), "newRemoteDesktop",
       opened("123456789", false, "pw", true)},
      // The main-window road never passes the token on.
      {"file transfer wins over terminal", make([](ConnectRequest& r) { r.isFileTransfer = r.isTerminal = true; }),
       "newFileTransfer", opened("123456789", false, "pw", true)},
      {"camera wins over port forward", make([](ConnectRequest& r) { r.isViewCamera = r.isRDP = true; }), "newViewCamera",
       opened("123456789", false, "pw", true)},
      {"rdp alone is a port forward with rdp", make([](ConnectRequest& r) { r.isRDP = true; }), "newPortForward",
       opened("123456789", false, "pw", true, std::nullopt, true)},
      {"tcp tunnel over terminal", make([](ConnectRequest& r) { r.isTcpTunneling = r.isTerminal = true; }),
       "newPortForward", opened("123456789", false, "pw", true)},
      {"terminal", make([](ConnectRequest& r) { r.isTerminal = true; }), "newTerminal",
       opened("123456789", false, "pw", true)},
      {"approval login", make([](ConnectRequest& r) { r.loginMethod = QStringLiteral("request-approval"); }),
       "newRemoteDesktop", opened("123456789", false, "pw", true, std::nullopt, false, "request-approval")},
  };
  ConnectContext& ctx = context(DesktopType::main);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.opened.clear();
    const qsizetype from = callLog().size();
    ASSERT_TRUE(await(connect(ctx, nullptr, c.request)).value);
    ASSERT_EQ(windows_.opened.size(), 1u);
    EXPECT_EQ(windows_.opened[0].op, QLatin1String(c.op));
    EXPECT_EQ(windows_.opened[0].request, c.expected);
    // The core sees the id without the display spaces.
    const QList<QJsonObject> calls = callLog(from);
    ASSERT_EQ(callNames(calls), QStringList{QStringLiteral("main_handle_relay_id")});
    EXPECT_EQ(calls[0].value("args").toObject().value("id").toString(), QStringLiteral("123456789"));
    EXPECT_TRUE(windows_.calls.empty());
  }
}

TEST_F(ConnectTest, RelayAnswerSetsForceRelay) {
  ConnectContext& ctx = context(DesktopType::main);
  ConnectRequest r;
  r.id = QStringLiteral("123456789/r");  // the stand-in core strips a relay suffix
  ASSERT_TRUE(await(connect(ctx, nullptr, r)).value);
  ASSERT_EQ(windows_.opened.size(), 1u);
  EXPECT_EQ(windows_.opened[0].request, opened("123456789", true));

  ASSERT_TRUE(script(R"({"main_handle_relay_id": {"answer": "987"}})"));
  r.id = QStringLiteral("987");
  ASSERT_TRUE(await(connect(ctx, nullptr, r)).value);
  EXPECT_EQ(windows_.opened[1].request, opened("987", false));
}

TEST_F(ConnectTest, MainWindowShowsTheIdInTheHomePageFields) {
  ConnectContext& ctx = context(DesktopType::main);
  QLineEdit idField, plainField;
  IDTextEditingController controller(&idField);
  ctx.idController = &controller;
  ctx.textController = &plainField;
  ConnectRequest r;
  r.id = QStringLiteral("123 456789");
  ASSERT_TRUE(await(connect(ctx, nullptr, r)).value);
  EXPECT_EQ(idField.text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(plainField.text(), QStringLiteral("123 456 789"));

  // Other windows leave the fields alone.
  idField.clear();
  ConnectContext& other = context(DesktopType::remote);
  other.idController = &controller;
  ASSERT_TRUE(await(connect(other, nullptr, r)).value);
  EXPECT_TRUE(idField.text().isEmpty());
}

TEST_F(ConnectTest, OtherWindowsHandTheWholeRequestToTheMainWindow) {
  ConnectContext& ctx = context(DesktopType::remote);
  ConnectRequest r;
  r.id = QStringLiteral("1 2 3");
  r.isTerminal = true;
  r.password = QStringLiteral("pw");
  r.isSharedPassword = true;
  r.connToken = QStringLiteral("tok");
  r.loginMethod = QStringLiteral("request-approval");
  ASSERT_TRUE(await(connect(ctx, nullptr, r)).value);
  EXPECT_TRUE(windows_.opened.empty());
  ASSERT_EQ(windows_.calls.size(), 1u);
  EXPECT_EQ(windows_.calls[0].type, WindowType::Main);
  EXPECT_EQ(windows_.calls[0].method, QStringLiteral("connect"));
  EXPECT_EQ(windows_.calls[0].arguments,
            QStringLiteral(R"({"id":"123","isFileTransfer":false,"isViewCamera":false,"isTerminal":true,)"
                           R"("isTcpTunneling":false,"isRDP":false,"password":"pw","isSharedPassword":true,)"
                           R"("forceRelay":false,"connToken":"tok","loginMethod":"request-approval"})"));

  // The main window's handler opens it with every field, the token included for a terminal.
  RecordingWindows main;
  const QJsonObject map = QJsonDocument::fromJson(windows_.calls[0].arguments.toUtf8()).object();
  ASSERT_TRUE(await(onConnectCall(main, map)).value);
  ASSERT_EQ(main.opened.size(), 1u);
  EXPECT_EQ(main.opened[0].op, QStringLiteral("newTerminal"));
  EXPECT_EQ(main.opened[0].request, opened("123", false, "pw", true, "tok", false, "request-approval"));

  // Absent values travel as null; a remote desktop drops the token even when the map carries it.
  windows_.calls.clear();
  ConnectRequest plain;
  plain.id = QStringLiteral("5");
  ASSERT_TRUE(await(connect(ctx, nullptr, plain)).value);
  const QJsonObject nulls = QJsonDocument::fromJson(windows_.calls[0].arguments.toUtf8()).object();
  EXPECT_EQ(nulls.size(), 11);
  EXPECT_TRUE(nulls.value("password").isNull());
  EXPECT_TRUE(nulls.value("isSharedPassword").isNull());
  EXPECT_TRUE(nulls.value("connToken").isNull());
  QJsonObject withToken = nulls;
  withToken.insert("connToken", "tok");
  withToken.remove("loginMethod");  // a missing method reads as empty
  RecordingWindows main2;
  ASSERT_TRUE(await(onConnectCall(main2, withToken)).value);
  EXPECT_EQ(main2.opened[0].op, QStringLiteral("newRemoteDesktop"));
  EXPECT_EQ(main2.opened[0].request, opened("5", false));
}

TEST_F(ConnectTest, EmptyIdDoesNothingAndFailuresReachTheCaller) {
  ConnectContext& ctx = context(DesktopType::main);
  const qsizetype from = callLog().size();
  ASSERT_TRUE(await(connect(ctx, nullptr, ConnectRequest{})).value);
  EXPECT_TRUE(callLog(from).isEmpty());
  EXPECT_TRUE(windows_.opened.empty());

  ConnectRequest r;
  r.id = QStringLiteral("1");
  ASSERT_TRUE(script(R"({"main_handle_relay_id": {"error": {"code": "E", "message": "core down"}}})"));
  EXPECT_TRUE(await(connect(ctx, nullptr, r)).error);
  EXPECT_TRUE(windows_.opened.empty());
  ASSERT_TRUE(script("{}"));

  windows_.fail = true;
  EXPECT_TRUE(await(connect(ctx, nullptr, r)).error);
  ConnectContext& other = context(DesktopType::fileTransfer);
  EXPECT_TRUE(await(connect(other, nullptr, r)).error);
}

TEST_F(ConnectTest, FocusLeavesThePageUnlessThePageItselfHasIt) {
  ConnectContext& ctx = context(DesktopType::main);
  QWidget page;
  auto* field = new QLineEdit(&page);
  page.show();
  page.activateWindow();
  field->setFocus();
  ASSERT_TRUE(processUntil([&] { return field->hasFocus(); }));
  ConnectRequest r;
  r.id = QStringLiteral("1");
  ASSERT_TRUE(await(connect(ctx, &page, r)).value);
  EXPECT_FALSE(field->hasFocus());
}

TEST_F(ConnectTest, StartServiceChecksPermissionWhenInstalled) {
  started();
  int shown = 0;
  const auto show = [&] { ++shown; };
  struct Case {
    const char* script;
    bool isStart;
    QStringList calls;
    QString stored;
    int shown;
  };
  const std::vector<Case> cases{
      // not installed: no check
      {"{}", false, {"main_is_installed", "main_set_option"}, "Y", 0},
      {"{}", true, {"main_is_installed", "main_set_option"}, "", 0},
      // installed, refused: nothing stored
      {R"({"main_is_installed": {"answer": true}, "main_check_super_user_permission": {"answer": false}})", false,
       {"main_is_installed", "main_check_super_user_permission"}, "", 1},
      {R"({"main_is_installed": {"answer": true}, "main_check_super_user_permission": {"answer": true}})", false,
       {"main_is_installed", "main_check_super_user_permission", "main_set_option"}, "Y", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetOption(QStringLiteral("stop-service"), QString())).value);
    ASSERT_TRUE(script(c.script));
    shown = 0;
    const qsizetype from = callLog().size();
    ASSERT_TRUE(await(start_service(instance_->ffi(), instance_->options(), c.isStart, show)).value);
    QStringList names = callNames(callLog(from));
    names.removeAll(QStringLiteral("is_custom_client"));
    EXPECT_EQ(names, c.calls);
    EXPECT_EQ(instance_->ffi().bind().mainGetOptionSync(QStringLiteral("stop-service")), c.stored);
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace
}  // namespace kestrine::ui::testing
