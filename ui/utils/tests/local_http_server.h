// A tiny HTTP/1.1 server on 127.0.0.1 for the direct path: it records each request and answers
// through a handler, which may hold a request back until others arrived.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace kestrine::ui::utils::testing {

struct SeenRequest {
  QByteArray method;
  QByteArray path;
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
  QTcpSocket* socket = nullptr;
};

class LocalHttpServer {
 public:
  // Called on every complete request, with all requests seen so far; answers through `reply`.
  std::function<void(LocalHttpServer&, QList<SeenRequest>&)> onRequest;

  // On `address` (127.0.0.1 unless given) at `port`, or at a free one when 0.
  explicit LocalHttpServer(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
  bool listening() const { return server_.isListening(); }
  QString listenError() const { return server_.errorString(); }

  // `extraHeaders`: further header lines, each ending in "\r\n".
  void reply(const SeenRequest& r, int status, const QByteArray& body, const QByteArray& extraHeaders = {});
  // Closes the connection without an answer, as a server that went away after reading it.
  void drop(const SeenRequest& r);

  QString url(const QString& path = QStringLiteral("/api/x")) const;

  QList<SeenRequest> requests;

 private:
  QTcpServer server_;
};

}  // namespace kestrine::ui::utils::testing
