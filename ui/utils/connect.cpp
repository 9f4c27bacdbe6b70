#include "utils/connect.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

#include <exception>

#include "utils/option_helpers.h"
#include "utils/native_model.h"

namespace kestrine::ui {


namespace {

QJsonValue optText(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(); }
QJsonValue optBool(const std::optional<bool>& v) { return v ? QJsonValue(*v) : QJsonValue(); }
std::optional<QString> textOf(const QJsonValue& v) { return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt; }
std::optional<bool> boolOf(const QJsonValue& v) { return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt; }

}  // namespace

QString connectCallArguments(const ConnectRequest& r, bool forceRelay) {
  // Written by hand so the keys keep their order.
  const auto item = [](const char* key, const QJsonValue& v) -> QString {
    return QStringLiteral("\"%1\":%2").arg(QLatin1String(key),
                                          QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
  };
  const QStringList items{item("id", r.id),
                          item("isFileTransfer", r.isFileTransfer),
                          item("isViewCamera", r.isViewCamera),
                          item("isTerminal", r.isTerminal),
                          item("isTcpTunneling", r.isTcpTunneling),
                          item("isRDP", r.isRDP),
                          item("password", optText(r.password)),
                          item("isSharedPassword", optBool(r.isSharedPassword)),
                          item("forceRelay", forceRelay),
                          item("connToken", optText(r.connToken)),
                          item("loginMethod", r.loginMethod)};
  return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

QCoro::Task<void> connectMainDesktop(SessionWindowRequests& windows, QString id, bool forceRelay, bool isFileTransfer,
                                     bool isRDP, bool isTcpTunneling, bool isTerminal, bool isViewCamera,
                                     QString loginMethod, std::optional<QString> password,
                                     std::optional<QString> connToken, std::optional<bool> isSharedPassword) {
  SessionRequest s;
  s.id = id;
  s.forceRelay = forceRelay;
  s.loginMethod = loginMethod;
  s.password = password;
  s.isSharedPassword = isSharedPassword;
  s.connToken = connToken;
  if (isFileTransfer) {
    auto open = windows.newFileTransfer(s);
    co_await std::move(open);
  } else if (isViewCamera) {
    auto open = windows.newViewCamera(s);
    co_await std::move(open);
  } else if (isTcpTunneling || isRDP) {
    s.isRDP = isRDP;
    auto open = windows.newPortForward(s);
    co_await std::move(open);
  } else if (isTerminal) {
    auto open = windows.newTerminal(s);
    co_await std::move(open);
  } else {
    s.connToken.reset();
    auto open = windows.newRemoteDesktop(s);
    co_await std::move(open);
  }
}

QCoro::Task<void> onConnectCall(SessionWindowRequests& windows, QJsonObject m) {
  const auto flag = [&m](const char* key) { return m.value(QLatin1String(key)).toBool(); };
  auto open = connectMainDesktop(windows, m.value(QStringLiteral("id")).toString(), flag("forceRelay"),
                                 flag("isFileTransfer"), flag("isRDP"), flag("isTcpTunneling"), flag("isTerminal"),
                                 flag("isViewCamera"), m.value(QStringLiteral("loginMethod")).toString(),
                                 textOf(m.value(QStringLiteral("password"))), textOf(m.value(QStringLiteral("connToken"))),
                                 boolOf(m.value(QStringLiteral("isSharedPassword"))));
  co_await std::move(open);
}

QCoro::Task<bool> callMainCheckSuperUserPermission(PlatformFFI& ffi, std::function<void()> showWindow) {
  auto check = ffi.bind().mainCheckSuperUserPermission();
  const bool ok = co_await std::move(check);
  if (showWindow) showWindow();
  co_return ok;
}

QCoro::Task<void> start_service(PlatformFFI& ffi, OptionHelpers& options, bool isStart, std::function<void()> showWindow) {
  if (ffi.bind().mainIsInstalled()) {
    auto check = callMainCheckSuperUserPermission(ffi, std::move(showWindow));
    if (!co_await std::move(check)) co_return;
  }
  auto store = options.mainSetBoolOption(QStringLiteral("stop-service"), !isStart);
  co_await std::move(store);
}

}  // namespace kestrine::ui
