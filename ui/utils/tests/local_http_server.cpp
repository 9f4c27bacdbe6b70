// Compiled once into the UI test support library.
#include "local_http_server.h"

namespace kestrine::ui::utils::testing {

LocalHttpServer::LocalHttpServer(quint16 port, const QHostAddress& address)
    : onRequest([](LocalHttpServer& s, QList<SeenRequest>& all) { s.reply(all.back(), 200, "ok"); }) {
  server_.listen(address, port);
  QObject::connect(&server_, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        SeenRequest r;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const qsizetype colon = lines[i].indexOf(':');
          if (colon > 0) r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.headers.value("content-length", "0").toLongLong();
        if (buffer->size() < end + 4 + length) return;
        r.body = buffer->mid(end + 4, length);
        r.socket = socket;
        buffer->clear();
        requests.append(r);
        onRequest(*this, requests);
      });
    }
  });
}

void LocalHttpServer::reply(const SeenRequest& r, int status, const QByteArray& body, const QByteArray& extraHeaders) {
  r.socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: text/plain\r\nX-Test: yes\r\n" +
                  extraHeaders +
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  r.socket->flush();
  r.socket->disconnectFromHost();
}

void LocalHttpServer::drop(const SeenRequest& r) { r.socket->disconnectFromHost(); }

QString LocalHttpServer::url(const QString& path) const {
  return QStringLiteral("http://%1:%2%3").arg(server_.serverAddress().toString()).arg(server_.serverPort()).arg(path);
}

}  // namespace kestrine::ui::utils::testing
