// An account server for tests on 127.0.0.1, over the same little HTTP/1.1 server as the HTTP
// service's tests: routes by method and path, a log of every request (query members in the order
// sent), and replies that a route may hold back to send later, or never.
#pragma once

#include <QUrlQuery>

#include <functional>
#include <optional>

#include "local_http_server.h"

namespace kestrine::ui::utils::testing {

struct AccountRequest {
  QByteArray method;
  QByteArray path;                                  // without the query
  QList<QPair<QString, QString>> query;             // in the order sent
  QMap<QByteArray, QByteArray> headers;             // names lower-cased
  QByteArray body;
  int index = 0;                                    // in the server's log
};

struct AccountReply {
  int status = 200;
  QByteArray body;
  bool drop = false;  // the connection closes after the request was read, with no answer
};

class FakeAccountServer {
 public:
  // nullopt holds the request: answer it with replyTo, or never.
  using Route = std::function<std::optional<AccountReply>(const AccountRequest&)>;

  // On `address` (127.0.0.1 unless given) at `port`, or at a free one when 0.
  explicit FakeAccountServer(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
  bool listening() const { return http_.listening(); }
  QString listenError() const { return http_.listenError(); }

  void route(const QByteArray& method, const QByteArray& path, Route answer);
  void answer(const QByteArray& method, const QByteArray& path, int status, QByteArray body);
  void silent(const QByteArray& method, const QByteArray& path);
  // Answers a request that its route held back.
  void replyTo(int index, const AccountReply& reply);
  // Further header lines (each ending in "\r\n") of every reply of a route, such as an encoding.
  void replyHeaders(const QByteArray& method, const QByteArray& path, QByteArray lines);

  // The base address the core hands out: the paths are appended to it.
  QString base() const;
  QList<AccountRequest> requests(const QByteArray& path) const;

  QList<AccountRequest> log;

 private:
  LocalHttpServer http_;
  QMap<QByteArray, Route> routes_;
  QMap<QByteArray, QByteArray> extraHeaders_;
};

}  // namespace kestrine::ui::utils::testing
