// The UI's own HTTP requests to the account server, sent by the UI itself or carried by the core.
// The core route is the default and is always taken when a proxy is configured.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <optional>
#include <stdexcept>

#include "utils/ui_clock.h"

namespace kestrine::bridge {
class KestrineImpl;
}

namespace kestrine::ui {
class PlatformFFI;
class OptionHelpers;
}  // namespace kestrine::ui

namespace kestrine::ui::utils {

enum class HttpMethod { get, post, put, delete_ };
QString methodText(HttpMethod method);  // "get", "post", "put", "delete"

using HttpHeaders = QMap<QString, QString>;

struct HttpResponse {
  int statusCode = 0;
  QByteArray bodyBytes;
  QString body;
  HttpHeaders headers;
  QString reasonPhrase;  // "" when the route does not carry it
};

class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
  const QString& text() const { return text_; }

 private:
  QString text_;
};

inline constexpr const char* kHttpRequestFailed = "The HTTP request failed";
inline constexpr const char* kHttpTimedOut = "The HTTP request timed out";
inline constexpr const char* kHttpUnparsable = "Failed to parse response.";
inline constexpr const char* kHttpUnsupportedMethod = "Unsupported HTTP method";
inline constexpr const char* kPlainHttpRefused =
    "Refused to send to an http:// address outside this machine; use an https:// address";
// Local option, on unless "N": the UI's HTTP goes through the core.
inline constexpr const char* kHttpThroughCoreOption = "enable-http-through-core";
inline constexpr std::chrono::milliseconds kHttpTimeout{30'000};
inline constexpr std::chrono::milliseconds kCorePollInterval{100};

// True for http(s) addresses on this machine: "localhost", 127.0.0.0/8, ::1.
bool isLoopbackUrl(const QUrl& url);
// Tokens and passwords may go over plain HTTP only to this machine.
bool isPlainHttpOutsideLoopback(const QUrl& url);


// The core keeps one status slot per URL text for the whole process (every window shares the
// core), so at most one core request per URL is in flight; the others wait their turn. A request
// that timed out leaves its slot busy in the core: the next one to that URL first waits for it.
class CoreHttpGate {
 public:
  static CoreHttpGate& process();

  struct Acquire {
    CoreHttpGate& gate;
    QString url;
    bool await_ready() { return gate.tryTake(url); }
    void await_suspend(std::coroutine_handle<> h) { gate.waiters_[url].push_back(h); }
    void await_resume() {}
  };
  Acquire acquire(const QString& url) { return Acquire{*this, url}; }
  void release(const QString& url);
  bool busy(const QString& url) const { return busy_.contains(url); }

  void markStale(const QString& url) { stale_.insert(url); }
  bool stale(const QString& url) const { return stale_.contains(url); }
  void clearStale(const QString& url) { stale_.remove(url); }

 private:
  bool tryTake(const QString& url);

  QSet<QString> busy_;
  QSet<QString> stale_;
  QMap<QString, std::deque<std::coroutine_handle<>>> waiters_;
};

class HttpService {
 public:
  HttpService(PlatformFFI& ffi, OptionHelpers& options, UiClock& clock = UiClock::system(),
              CoreHttpGate& gate = CoreHttpGate::process())
      : ffi_(ffi), options_(options), clock_(clock), gate_(gate) {}

  // Throws HttpError. Without headers the single "Content-Type: application/json" is sent.
  QCoro::Task<HttpResponse> sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers = std::nullopt,
                                        std::optional<QString> body = std::nullopt);

  // Only the direct path's limit; tests shorten it.
  void setDirectTimeout(std::chrono::milliseconds timeout) { directTimeout_ = timeout; }

 private:
  QCoro::Task<bool> throughCore();
  QCoro::Task<HttpResponse> direct(QUrl url, HttpMethod method, HttpHeaders headers, std::optional<QString> body);
  QCoro::Task<HttpResponse> viaCore(QString url, HttpMethod method, HttpHeaders headers, std::optional<QString> body);
  QCoro::Task<bool> drainStale(QString url, qint64 deadline);

  PlatformFFI& ffi_;
  OptionHelpers& options_;
  UiClock& clock_;
  CoreHttpGate& gate_;
  std::chrono::milliseconds directTimeout_ = kHttpTimeout;
};

QCoro::Task<HttpResponse> httpGet(PlatformFFI& ffi, OptionHelpers& options, QUrl url, HttpHeaders headers);
QCoro::Task<HttpResponse> httpPost(PlatformFFI& ffi, OptionHelpers& options, QUrl url, HttpHeaders headers,
                                   QString body);
QCoro::Task<HttpResponse> httpPut(PlatformFFI& ffi, OptionHelpers& options, QUrl url, QString body,
                                  HttpHeaders headers);

// {"Authorization": "Bearer " + the local option "access_token"}.
HttpHeaders getHttpHeaders(PlatformFFI& ffi);
// The body as UTF-8, malformed sequences replaced.
QString decodeHttpResponse(const HttpResponse& response);

// A core reply {"body", "headers", "status_code"}; an unparsable one is logged by its status (when
// readable) and length only and fails with the generic "Failed to parse response.".
HttpResponse parseCoreReply(const QString& reply);

}  // namespace kestrine::ui::utils
