// Compiled once into the UI test support library.
#include "fake_account_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace kestrine::ui::utils::testing {

namespace {

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QByteArray compact(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

QString queryValue(const AccountRequest& r, const char* key) {
  for (const auto& [k, v] : r.query) {
    if (k == QLatin1String(key)) return v;
  }
  return {};
}

// One page of a list as the account server pages it: "current" counts from 1, "pageSize" items a
// page; without them the whole list.
QByteArray page(const QJsonArray& items, const AccountRequest& r) {
  bool sized = false, placed = false;
  const int size = queryValue(r, "pageSize").toInt(&sized);
  const int current = queryValue(r, "current").toInt(&placed);
  QJsonArray data;
  if (!sized || size <= 0) {
    data = items;
  } else {
    const qsizetype from = qsizetype(placed && current > 1 ? current - 1 : 0) * size;
    for (qsizetype i = from; i < items.size() && i < from + size; ++i) data.append(items[i]);
  }
  return compact(QJsonObject{{"total", int(items.size())}, {"data", data}});
}

QString arrayMember(const QJsonObject& o, const char* key, QJsonArray& out) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined()) return {};
  if (!v.isArray()) return QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key));
  out = v.toArray();
  return {};
}

struct Book {
  QString guid;
  QJsonArray peers, tags;
};

}  // namespace

QString serveAccountData(FakeAccountServer& server, const QByteArray& document) {
  QJsonParseError parseError;
  const QJsonDocument parsed = QJsonDocument::fromJson(document, &parseError);
  if (parseError.error != QJsonParseError::NoError) return QStringLiteral("not JSON: ") + parseError.errorString();
  if (!parsed.isObject()) return QStringLiteral("not a JSON object");
  const QJsonObject doc = parsed.object();
  const QString token = doc.value(QLatin1String("access_token")).toString();
  if (token.isEmpty()) return QStringLiteral("no \"access_token\"");
  const QJsonObject user = doc.value(QLatin1String("user")).toObject();
  if (user.value(QLatin1String("name")).toString().isEmpty()) return QStringLiteral("no \"user\" with a \"name\"");

  QJsonArray groups, users, devices, bookList;
  for (const auto& [key, out] : {std::pair{"groups", &groups}, {"users", &users}, {"peers", &devices}, {"books", &bookList}}) {
    if (QString e = arrayMember(doc, key, *out); !e.isEmpty()) return e;
  }
  QString personal;
  QJsonArray profiles;
  QList<Book> books;
  for (const QJsonValue& v : bookList) {
    const QJsonObject b = v.toObject();
    Book book;
    book.guid = b.value(QLatin1String("guid")).toString();
    if (book.guid.isEmpty() || book.guid.contains(QLatin1Char('/'))) return QStringLiteral("a book without a plain \"guid\"");
    for (const Book& seen : books) {
      if (seen.guid == book.guid) return QStringLiteral("book \"%1\" listed twice").arg(book.guid);
    }
    if (QString e = arrayMember(b, "peers", book.peers); !e.isEmpty()) return book.guid + QStringLiteral(": ") + e;
    if (QString e = arrayMember(b, "tags", book.tags); !e.isEmpty()) return book.guid + QStringLiteral(": ") + e;
    if (b.value(QLatin1String("personal")).toBool()) {
      if (!personal.isEmpty()) return QStringLiteral("two personal books");
      personal = book.guid;
    } else {
      const QString name = b.value(QLatin1String("name")).toString();
      const int rule = b.value(QLatin1String("rule")).toInt(0);
      if (name.isEmpty()) return QStringLiteral("shared book \"%1\" has no \"name\"").arg(book.guid);
      if (rule < 1 || rule > 3) return QStringLiteral("shared book \"%1\" needs a \"rule\" of 1, 2 or 3").arg(book.guid);
      QJsonObject profile{{"guid", book.guid}, {"name", name}, {"rule", rule}};
      if (b.contains(QLatin1String("owner"))) profile.insert(QStringLiteral("owner"), b.value(QLatin1String("owner")));
      profiles.append(profile);
    }
    books.append(book);
  }

  const QByteArray bearer = "Bearer " + token.toUtf8();
  // The token guards every route, as the account server's does.
  auto add = [&server, bearer](const QByteArray& method, const QByteArray& path, FakeAccountServer::Route answer) {
    server.route(method, path, [bearer, answer](const AccountRequest& r) -> std::optional<AccountReply> {
      if (r.headers.value("authorization") != bearer) return AccountReply{401, R"({"error":"Unauthorized"})"};
      return answer(r);
    });
  };
  auto fixed = [](QByteArray body) {
    return [body](const AccountRequest&) -> std::optional<AccountReply> { return AccountReply{200, body}; };
  };
  auto list = [](QJsonArray items) {
    return [items](const AccountRequest& r) -> std::optional<AccountReply> { return AccountReply{200, page(items, r)}; };
  };

  // The login routes need no token: a password login with the document's "password" gets its
  // token and user; the providers are the document's "login_options" (none by default).
  const QString password = doc.value(QLatin1String("password")).toString();
  const QByteArray loggedIn = compact(QJsonObject{{"type", "access_token"}, {"access_token", token}, {"user", user}});
  server.route("POST", "/api/login", [password, name = user.value(QLatin1String("name")).toString(),
                                      loggedIn](const AccountRequest& r) -> std::optional<AccountReply> {
    const QJsonObject login = QJsonDocument::fromJson(r.body).object();
    const bool right = !password.isEmpty() && login.value(QLatin1String("type")).toString() == QLatin1String("account") &&
                       login.value(QLatin1String("username")).toString() == name &&
                       login.value(QLatin1String("password")).toString() == password;
    if (!right) return AccountReply{200, R"({"error":"Wrong credentials"})"};
    return AccountReply{200, loggedIn};
  });
  server.answer("POST", "/api/logout", 200, {});
  server.answer("GET", "/api/login-options", 200, compact(doc.value(QLatin1String("login_options")).toArray()));
  add("POST", "/api/currentUser", fixed(compact(user)));
  add("POST", "/api/ab/settings",
      fixed(compact(QJsonObject{{"max_peer_one_ab", doc.value(QLatin1String("max_peer_one_ab")).toInt(0)}})));
  if (!personal.isEmpty()) add("POST", "/api/ab/personal", fixed(compact(QJsonObject{{"guid", personal}})));
  add("POST", "/api/ab/shared/profiles", list(profiles));
  auto peersByBook = std::make_shared<QHash<QString, QJsonArray>>();
  for (const Book& b : books) {
    peersByBook->insert(b.guid, b.peers);
    add("POST", "/api/ab/tags/" + b.guid.toUtf8(), fixed(compact(b.tags)));
  }
  add("POST", "/api/ab/peers", [peersByBook](const AccountRequest& r) -> std::optional<AccountReply> {
    const auto book = peersByBook->constFind(queryValue(r, "ab"));
    if (book == peersByBook->constEnd()) return AccountReply{404, R"({"error":"no such address book"})"};
    return AccountReply{200, page(*book, r)};
  });
  add("GET", "/api/device-group/accessible", list(groups));
  add("GET", "/api/users", list(users));
  add("GET", "/api/peers", list(devices));
  return {};
}

}  // namespace kestrine::ui::utils::testing
