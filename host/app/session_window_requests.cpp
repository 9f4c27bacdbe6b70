#include "session_window_requests.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace kestrine::host {

Q_LOGGING_CATEGORY(lcSessionWindows, "kestrine.host.windows")

QJsonObject sessionWindowArgs(ui::WindowType type, const ui::SessionRequest& r) {
  QJsonObject o{{"type", ui::windowTypeIndex(type)},
                {"id", r.id},
                {"password", r.password ? QJsonValue(*r.password) : QJsonValue()},
                {"forceRelay", r.forceRelay.value_or(false)}};
  if (r.switchUuid) o.insert(QStringLiteral("switch_uuid"), *r.switchUuid);
  if (type == ui::WindowType::PortForward) o.insert(QStringLiteral("isRDP"), r.isRDP);
  if (r.isSharedPassword) o.insert(QStringLiteral("isSharedPassword"), *r.isSharedPassword);
  if (r.connToken) o.insert(QStringLiteral("connToken"), *r.connToken);
  if (!r.loginMethod.isEmpty()) o.insert(QStringLiteral("loginMethod"), r.loginMethod);
  return o;
}

QCoro::Task<void> NewWindowRequests::openWindow(ui::WindowType type, ui::SessionRequest r) {
  const int id = nextWindowId_++;
  const QString json = QString::fromUtf8(QJsonDocument(sessionWindowArgs(type, r)).toJson(QJsonDocument::Compact));
  if (!open_({QStringLiteral("multi_window"), QString::number(id), json})) {
    qCWarning(lcSessionWindows) << "no session window for" << ui::windowTypeName(type);
  }
  co_return;
}

QCoro::Task<void> NewWindowRequests::newRemoteDesktop(ui::SessionRequest r) {
  return openWindow(ui::WindowType::RemoteDesktop, std::move(r));
}
QCoro::Task<void> NewWindowRequests::newFileTransfer(ui::SessionRequest r) {
  return openWindow(ui::WindowType::FileTransfer, std::move(r));
}
QCoro::Task<void> NewWindowRequests::newViewCamera(ui::SessionRequest r) {
  return openWindow(ui::WindowType::ViewCamera, std::move(r));
}
QCoro::Task<void> NewWindowRequests::newPortForward(ui::SessionRequest r) {
  return openWindow(ui::WindowType::PortForward, std::move(r));
}
QCoro::Task<void> NewWindowRequests::newTerminal(ui::SessionRequest r) {
  return openWindow(ui::WindowType::Terminal, std::move(r));
}

QCoro::Task<QString> NewWindowRequests::call(ui::WindowType type, QString method, QString) {
  qCWarning(lcSessionWindows) << "no method channel between windows yet:" << ui::windowTypeName(type) << method;
  co_return QString();
}

}  // namespace kestrine::host
