#include "utils/http_service.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <qcoro/qcorosignal.h>

#include "utils/option_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

Q_LOGGING_CATEGORY(lcHttp, "kestrine.ui.http")

namespace kestrine::ui::utils {

QString methodText(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return QStringLiteral("get");
    case HttpMethod::post:
      return QStringLiteral("post");
    case HttpMethod::put:
      return QStringLiteral("put");
    case HttpMethod::delete_:
      return QStringLiteral("delete");
  }
  return {};
}

bool isLoopbackUrl(const QUrl& url) {
  const QString host = url.host();
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

bool isPlainHttpOutsideLoopback(const QUrl& url) {
  return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !isLoopbackUrl(url);
}

// ---- the per-URL gate -----------------------------------------------------------------------

CoreHttpGate& CoreHttpGate::process() {
  // Process-wide on purpose: the slot it guards is the one core's, shared by every window.
  static CoreHttpGate gate;
  return gate;
}

bool CoreHttpGate::tryTake(const QString& url) {
  if (busy_.contains(url)) return false;
  busy_.insert(url);
  return true;
}

void CoreHttpGate::release(const QString& url) {
  auto it = waiters_.find(url);
  if (it == waiters_.end() || it->empty()) {
    busy_.remove(url);
    if (it != waiters_.end()) waiters_.erase(it);
    return;
  }
  // The slot passes straight to the next waiter, resumed from the event loop, not from here.
  const std::coroutine_handle<> next = it->front();
  it->pop_front();
  QTimer::singleShot(0, [next] { next.resume(); });
}

// Held by a coroutine across its waits, so not in an anonymous namespace: a coroutine frame with a
// member of internal linkage is what GCC warns about once the file is compiled in a unity batch.
struct CoreHttpGateLease {
  CoreHttpGate& gate;
  QString url;
  ~CoreHttpGateLease() { gate.release(url); }
};

// ---- parsing --------------------------------------------------------------------------------

HttpResponse parseCoreReply(const QString& reply) {
  const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
  const QJsonValue status = object.value(QStringLiteral("status_code"));
  const QJsonValue headers = object.value(QStringLiteral("headers"));
  const QJsonValue body = object.value(QStringLiteral("body"));
  bool ok = status.isDouble() && status.toDouble() == double(status.toInteger()) && headers.isObject() &&
            body.isString();
  HttpResponse r;
  if (ok) {
    const QJsonObject h = headers.toObject();
    for (auto it = h.begin(); it != h.end() && ok; ++it) {
      ok = it->isString();
      r.headers.insert(it.key(), it->toString());
    }
  }
  if (!ok) {
    // The reply may hold tokens: never log or show it.
    if (status.isDouble()) {
      qCWarning(lcHttp).noquote() << QStringLiteral("Failed to parse response: status %1, %2 bytes")
                                         .arg(status.toInteger())
                                         .arg(reply.toUtf8().size());
    } else {
      qCWarning(lcHttp).noquote() << QStringLiteral("Failed to parse response: %1 bytes").arg(reply.toUtf8().size());
    }
    throw HttpError(QString::fromLatin1(kHttpUnparsable));
  }
  r.statusCode = int(status.toInteger());
  r.body = body.toString();
  r.bodyBytes = r.body.toUtf8();
  return r;
}

// ---- the direct road's safety ---------------------------------------------------------------

namespace {

constexpr const char* kConnectionDropped =
    "The connection closed before the server answered; the request was not sent again";
constexpr const char* kRedirectRefused = "Refused to follow the server's redirect to %1";

// A request body the network layer can read only once. When a connection drops after a request
// went out, the layer would send it again by itself; for a POST that may store a change twice (a
// peer added, then "already exists"), so it fails instead and the caller decides.
class OneShotBody final : public QIODevice {
 public:
  explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return false; }
  qint64 size() const override { return data_.size(); }
  bool reset() override {
    resendAsked_ = true;
    return false;
  }
  bool resent() const { return resendAsked_; }

 protected:
  qint64 readData(char* out, qint64 max) override {
    const qint64 n = std::min<qint64>(max, data_.size() - pos());
    if (n <= 0) return 0;
    std::memcpy(out, data_.constData() + pos(), size_t(n));
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  bool seek(qint64 position) override {
    // The network layer rewinds only to send the body again.
    if (position < pos()) {
      resendAsked_ = true;
      return false;
    }
    return QIODevice::seek(position);
  }

 private:
  QByteArray data_;
  bool resendAsked_ = false;
};

int portOf(const QUrl& url) { return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80); }

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         portOf(a) == portOf(b);
}

// Whether a redirect from `from` to `to` may be followed. Only a read is followed: a change is
// never sent a second time by a redirect. A read that carries the bearer token stays with its own
// server, and none goes down from https or to plain http outside this machine.
bool mayFollowRedirect(HttpMethod method, const HttpHeaders& headers, const QUrl& from, const QUrl& to) {
  if (method != HttpMethod::get || !to.isValid()) return false;
  const QString scheme = to.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme != QLatin1String("https")) return false;
  if (isPlainHttpOutsideLoopback(to)) return false;
  if (sameOrigin(from, to)) return true;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    if (it.key().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) return false;
  }
  return true;
}

// The redirect target for a log line: scheme, host and port only (a path or query may carry data).
QString originText(const QUrl& url) { return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString(); }

}  // namespace

// ---- the service ----------------------------------------------------------------------------

QCoro::Task<bool> HttpService::throughCore() {
  if (options_.mainGetLocalBoolOptionSync(QString::fromLatin1(kHttpThroughCoreOption))) co_return true;
  auto proxy = ffi_.bind().mainGetProxyStatus();
  co_return co_await std::move(proxy);
}

QCoro::Task<HttpResponse> HttpService::sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers,
                                                   std::optional<QString> body) {
  if (isPlainHttpOutsideLoopback(url)) throw HttpError(QString::fromLatin1(kPlainHttpRefused));
  HttpHeaders sent = headers ? *headers : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  auto route = throughCore();
  const bool core = co_await std::move(route);
  if (core) {
    auto call = viaCore(url.toString(), method, std::move(sent), std::move(body));
    co_return co_await std::move(call);
  }
  auto call = direct(std::move(url), method, std::move(sent), std::move(body));
  co_return co_await std::move(call);
}

QCoro::Task<HttpResponse> HttpService::direct(QUrl url, HttpMethod method, HttpHeaders headers,
                                              std::optional<QString> body) {
  QNetworkAccessManager client;
  client.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
  QNetworkRequest request(url);
  request.setTransferTimeout(int(directTimeout_.count()));
  // Each redirect is decided below: the token must not follow one to another server.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, int(QNetworkRequest::UserVerifiedRedirectPolicy));
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.setRawHeader(it.key().toUtf8(), it->toUtf8());
  const QByteArray payload = body ? body->toUtf8() : QByteArray();
  QNetworkReply* raw = nullptr;
  OneShotBody oneShot(payload);  // outlives the reply, which is closed first
  switch (method) {
    case HttpMethod::get:
      raw = client.get(request);
      break;
    case HttpMethod::post:
      raw = client.post(request, &oneShot);
      break;
    case HttpMethod::put:
      raw = client.put(request, payload);
      break;
    case HttpMethod::delete_:
      raw = client.sendCustomRequest(request, "DELETE", payload);
      break;
  }
  if (!raw) throw HttpError(QString::fromLatin1(kHttpUnsupportedMethod));
  std::unique_ptr<QNetworkReply> reply(raw);  // closed with the client, also on failure
  std::optional<QUrl> refused;
  QUrl at = url;  // where the request is now; the reply already names the target when asked
  QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [&, r = reply.get()](const QUrl& target) {
    const QUrl to = at.resolved(target);
    if (mayFollowRedirect(method, headers, at, to)) {
      at = to;
      emit r->redirectAllowed();
      return;
    }
    refused = to;
    r->abort();
  });
  if (!reply->isFinished()) {
    auto finished = qCoro(reply.get(), &QNetworkReply::finished);
    co_await std::move(finished);
  }
  if (refused) {
    qCWarning(lcHttp).noquote() << QStringLiteral("redirect not followed: %1 %2 to %3")
                                       .arg(methodText(method), url.path(), originText(*refused));
    throw HttpError(QString::fromLatin1(kRedirectRefused).arg(originText(*refused)));
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (reply->error() == QNetworkReply::ContentReSendError ||
      (oneShot.resent() && reply->error() != QNetworkReply::NoError)) {
    // A change the server redirects is never sent again (the network layer asks for the body
    // before it asks us); anything else is a connection that dropped before the answer.
    const int code = status.isValid() ? status.toInt() : 0;
    const QUrl location = at.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
    if (code >= 300 && code < 400 && !reply->rawHeader("Location").isEmpty()) {
      qCWarning(lcHttp).noquote() << QStringLiteral("redirect not followed: %1 %2 to %3")
                                         .arg(methodText(method), url.path(), originText(location));
      throw HttpError(QString::fromLatin1(kRedirectRefused).arg(originText(location)));
    }
    throw HttpError(QString::fromLatin1(kConnectionDropped));
  }
  if (!status.isValid()) {
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
      throw HttpError(QString::fromLatin1(kHttpTimedOut));
    }
    throw HttpError(reply->errorString());
  }
  HttpResponse r;
  r.statusCode = status.toInt();
  r.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  r.bodyBytes = reply->readAll();
  r.body = QString::fromUtf8(r.bodyBytes);
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    r.headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
  }
  co_return r;
}

// Waits out the core's slot left busy by a request that timed out. Answers whether it is free.
QCoro::Task<bool> HttpService::drainStale(QString url, qint64 deadline) {
  while (gate_.stale(url)) {
    auto poll = ffi_.bind().mainGetHttpStatus(url);
    const std::optional<QString> status = co_await std::move(poll);
    if (!status || *status != QLatin1String(" ")) {
      gate_.clearStale(url);
      break;
    }
    if (clock_.nowMs() >= deadline) co_return false;
    auto wait = clock_.sleep(kCorePollInterval);
    co_await std::move(wait);
  }
  co_return true;
}

QCoro::Task<HttpResponse> HttpService::viaCore(QString url, HttpMethod method, HttpHeaders headers,
                                               std::optional<QString> body) {
  auto acquire = gate_.acquire(url);
  co_await acquire;
  CoreHttpGateLease lease{gate_, url};
  const qint64 deadline = clock_.nowMs() + kHttpTimeout.count();
  auto drain = drainStale(url, deadline);
  if (!co_await std::move(drain)) throw HttpError(QString::fromLatin1(kHttpTimedOut));

  QJsonObject headerObject;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) headerObject.insert(it.key(), *it);
  const QString headerText = QString::fromUtf8(QJsonDocument(headerObject).toJson(QJsonDocument::Compact));
  auto start = ffi_.bind().mainHttpRequest(url, methodText(method), body, headerText);
  co_await std::move(start);
  while (true) {
    auto poll = ffi_.bind().mainGetHttpStatus(url);
    const std::optional<QString> status = co_await std::move(poll);
    if (!status) throw HttpError(QString::fromLatin1(kHttpRequestFailed));
    if (*status != QLatin1String(" ")) co_return parseCoreReply(*status);
    if (clock_.nowMs() >= deadline) {
      gate_.markStale(url);
      throw HttpError(QString::fromLatin1(kHttpTimedOut));
    }
    auto wait = clock_.sleep(kCorePollInterval);
    co_await std::move(wait);
  }
}

// ---- helpers --------------------------------------------------------------------------------

QCoro::Task<HttpResponse> httpGet(PlatformFFI& ffi, OptionHelpers& options, QUrl url, HttpHeaders headers) {
  HttpService service(ffi, options);
  auto call = service.sendRequest(std::move(url), HttpMethod::get, std::move(headers));
  co_return co_await std::move(call);
}

QCoro::Task<HttpResponse> httpPost(PlatformFFI& ffi, OptionHelpers& options, QUrl url, HttpHeaders headers,
                                   QString body) {
  HttpService service(ffi, options);
  auto call = service.sendRequest(std::move(url), HttpMethod::post, std::move(headers), std::move(body));
  co_return co_await std::move(call);
}

QCoro::Task<HttpResponse> httpPut(PlatformFFI& ffi, OptionHelpers& options, QUrl url, QString body,
                                  HttpHeaders headers) {
  HttpService service(ffi, options);
  auto call = service.sendRequest(std::move(url), HttpMethod::put, std::move(headers), std::move(body));
  co_return co_await std::move(call);
}

HttpHeaders getHttpHeaders(PlatformFFI& ffi) {
  return {{QStringLiteral("Authorization"),
           QStringLiteral("Bearer ") + ffi.bind().mainGetLocalOption(QStringLiteral("access_token"))}};
}

QString decodeHttpResponse(const HttpResponse& response) { return QString::fromUtf8(response.bodyBytes); }

}  // namespace kestrine::ui::utils
