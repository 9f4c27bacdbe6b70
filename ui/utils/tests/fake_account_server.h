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
};

class FakeAccountServer {
 public:
  // nullopt holds the request: answer it with replyTo, or never.
  using Route = std::function<std::optional<AccountReply>(const AccountRequest&)>;

  FakeAccountServer() {
    http_.onRequest = [this](LocalHttpServer& s, QList<SeenRequest>& all) {
      const SeenRequest& seen = all.back();
      AccountRequest r;
      r.method = seen.method;
      const qsizetype mark = seen.path.indexOf('?');
      r.path = mark < 0 ? seen.path : seen.path.left(mark);
      if (mark >= 0) r.query = QUrlQuery(QString::fromUtf8(seen.path.mid(mark + 1))).queryItems(QUrl::FullyDecoded);
      r.headers = seen.headers;
      r.body = seen.body;
      r.index = int(log.size());
      log.append(r);
      const auto route = routes_.find(r.method + ' ' + r.path);
      const std::optional<AccountReply> reply =
          route == routes_.end() ? std::optional<AccountReply>(AccountReply{404, R"({"error":"no such route"})"})
                                 : route.value()(r);
      if (reply) s.reply(seen, reply->status, reply->body, extraHeaders_.value(r.method + ' ' + r.path));
    };
  }

  void route(const QByteArray& method, const QByteArray& path, Route answer) { routes_[method + ' ' + path] = std::move(answer); }
  void answer(const QByteArray& method, const QByteArray& path, int status, QByteArray body) {
    route(method, path, [status, body](const AccountRequest&) { return AccountReply{status, body}; });
  }
  void silent(const QByteArray& method, const QByteArray& path) {
    route(method, path, [](const AccountRequest&) { return std::nullopt; });
  }
  // Answers a request that its route held back.
  void replyTo(int index, const AccountReply& reply) { http_.reply(http_.requests[index], reply.status, reply.body); }
  // Further header lines (each ending in "\r\n") of every reply of a route, such as an encoding.
  void replyHeaders(const QByteArray& method, const QByteArray& path, QByteArray lines) {
    extraHeaders_[method + ' ' + path] = std::move(lines);
  }

  // The base address the core hands out: the paths are appended to it.
  QString base() const { return http_.url(QString()); }
  QList<AccountRequest> requests(const QByteArray& path) const {
    QList<AccountRequest> out;
    for (const AccountRequest& r : log) {
      if (r.path == path) out.append(r);
    }
    return out;
  }

  QList<AccountRequest> log;

 private:
  LocalHttpServer http_;
  QMap<QByteArray, Route> routes_;
  QMap<QByteArray, QByteArray> extraHeaders_;
};

}  // namespace kestrine::ui::utils::testing
