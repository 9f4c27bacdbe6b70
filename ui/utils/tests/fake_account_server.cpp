// Compiled once into the UI test support library.
#include "fake_account_server.h"

namespace kestrine::ui::utils::testing {

FakeAccountServer::FakeAccountServer(quint16 port, const QHostAddress& address) : http_(port, address) {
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
    if (reply && reply->drop) {
      s.drop(seen);
    } else if (reply) {
      s.reply(seen, reply->status, reply->body, extraHeaders_.value(r.method + ' ' + r.path));
    }
  };
}

void FakeAccountServer::route(const QByteArray& method, const QByteArray& path, Route answer) {
  routes_[method + ' ' + path] = std::move(answer);
}
void FakeAccountServer::answer(const QByteArray& method, const QByteArray& path, int status, QByteArray body) {
  route(method, path, [status, body](const AccountRequest&) { return AccountReply{status, body}; });
}
void FakeAccountServer::silent(const QByteArray& method, const QByteArray& path) {
  route(method, path, [](const AccountRequest&) { return std::nullopt; });
}
void FakeAccountServer::replyTo(int index, const AccountReply& reply) {
  if (reply.drop) {
    http_.drop(http_.requests[index]);
    return;
  }
  http_.reply(http_.requests[index], reply.status, reply.body);
}
void FakeAccountServer::replyHeaders(const QByteArray& method, const QByteArray& path, QByteArray lines) {
  extraHeaders_[method + ' ' + path] = std::move(lines);
}

QString FakeAccountServer::base() const { return http_.url(QString()); }
QList<AccountRequest> FakeAccountServer::requests(const QByteArray& path) const {
  QList<AccountRequest> out;
  for (const AccountRequest& r : log) {
    if (r.path == path) out.append(r);
  }
  return out;
}

}  // namespace kestrine::ui::utils::testing
