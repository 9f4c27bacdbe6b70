#include "link_delivery.h"

#include <QLocalSocket>
#include <QLoggingCategory>

#include <unistd.h>

namespace kestrine::host {

Q_LOGGING_CATEGORY(lcLinks, "kestrine.host.links")

namespace {
constexpr qint64 kMaxLink = 64 * 1024;  // a link longer than this is not a link
}

QString linkSocketName() { return QStringLiteral("kestrine-links-%1").arg(getuid()); }

bool passLinkToRunningWindow(const QString& socketName, const QString& link, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketName);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(link.toUtf8() + '\n');
  socket.flush();
  const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return written;
}

LinkServer::LinkServer(const QString& socketName, std::function<void(const QString&)> onLink, QObject* parent)
    : QObject(parent), onLink_(std::move(onLink)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(socketName);  // a socket file left by a crashed run
  if (!server_.listen(socketName)) {
    qCWarning(lcLinks) << "later links cannot reach this window:" << server_.errorString();
    return;
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        while (socket->canReadLine()) {
          const QString link = QString::fromUtf8(socket->readLine()).trimmed();
          if (!link.isEmpty()) onLink_(link);
        }
        if (socket->bytesAvailable() > kMaxLink) socket->abort();
      });
    }
  });
}

}  // namespace kestrine::host
