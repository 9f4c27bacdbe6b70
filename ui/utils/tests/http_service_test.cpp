#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>

#include "generated_bridge/bridge_errors.h"
#include "local_http_server.h"
#include "step_clock.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui::utils {
namespace {

using namespace kestrine::ui::testing;
using testing::LocalHttpServer;
using testing::SeenRequest;

using testing::StepClock;

class HttpServiceTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    logStart_ = callLog().size();
  }
  void TearDown() override {
    setLocal(kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  void directRoute() { setLocal(kHttpThroughCoreOption, QStringLiteral("N")); }
  HttpService service() { return HttpService(instance_->ffi(), instance_->options(), clock_, gate_); }
  QList<QJsonObject> calls(const QString& name) const {
    QList<QJsonObject> out;
    for (const QJsonObject& c : callLog(logStart_)) {
      if (c.value(QStringLiteral("call")).toString() == name) out.append(c);
    }
    return out;
  }
  QStringList callSequence() const {
    QStringList out;
    for (const QJsonObject& c : callLog(logStart_)) {
      const QString name = c.value(QStringLiteral("call")).toString();
      if (name.startsWith(QLatin1String("main_http_request")) || name == QLatin1String("main_get_http_status")) {
        out << name;
      }
    }
    return out;
  }
  static QString errorOf(const Outcome<HttpResponse>& out) {
    const auto e = out.errorAs<HttpError>();
    return e ? e->text() : QStringLiteral("<no HttpError>");
  }

  StepClock clock_;
  CoreHttpGate gate_;
  qsizetype logStart_ = 0;
};

const char* kReply = R"({"body":"{\"ok\":1}","headers":{"content-type":"application/json"},"status_code":201})";

TEST_F(HttpServiceTest, RoutingMatrix) {
  struct Case {
    const char* option;  // local routing option
    bool proxy;
    bool viaCore;
  };
  const Case cases[] = {{"", false, true}, {"Y", false, true}, {"N", true, true}, {"N", false, false}};
  for (const Case& c : cases) {
    LocalHttpServer server;
    setLocal(kHttpThroughCoreOption, QString::fromLatin1(c.option));
    ASSERT_TRUE(script(c.proxy ? R"({"main_get_proxy_status":{"answer":true},"main_get_http_status":{"answer":"x"}})"
                               : R"({"main_get_http_status":{"answer":"x"}})"));
    const qsizetype before = calls(QStringLiteral("main_http_request")).size();
    // The core's answer here is deliberately unparsable; only which road was taken matters.
    auto out = await(service().sendRequest(QUrl(server.url()), HttpMethod::get));
    const bool core = calls(QStringLiteral("main_http_request")).size() > before;
    EXPECT_EQ(core, c.viaCore) << "option=" << c.option << " proxy=" << c.proxy;
    EXPECT_EQ(server.requests.size(), c.viaCore ? 0 : 1) << "option=" << c.option;
  }
}

TEST_F(HttpServiceTest, DirectPathSendsDefaultOrGivenHeadersAndBody) {
  directRoute();
  LocalHttpServer server;
  server.onRequest = [](LocalHttpServer& s, QList<SeenRequest>& all) { s.reply(all.back(), 404, "caf\xc3\xa9 \xff"); };
  auto got = await(service().sendRequest(QUrl(server.url()), HttpMethod::get));
  ASSERT_TRUE(got.value) << errorOf(got).toStdString();
  EXPECT_EQ(got.value->statusCode, 404);  // an HTTP error status is still a response
  EXPECT_EQ(decodeHttpResponse(*got.value), QStringLiteral("café ") + QChar(0xFFFD));
  EXPECT_EQ(got.value->headers.value(QStringLiteral("x-test")), QStringLiteral("yes"));
  ASSERT_EQ(server.requests.size(), 1);
  EXPECT_EQ(server.requests[0].method, "GET");
  EXPECT_EQ(server.requests[0].headers.value("content-type"), "application/json");

  const HttpHeaders given{{QStringLiteral("Authorization"), QStringLiteral("Bearer t0k")}};
  const struct {
    HttpMethod method;
    const char* wire;
  } methods[] = {{HttpMethod::post, "POST"}, {HttpMethod::put, "PUT"}, {HttpMethod::delete_, "DELETE"}};
  for (const auto& m : methods) {
    auto sent = await(service().sendRequest(QUrl(server.url()), m.method, given, QStringLiteral("{\"a\":1}")));
    ASSERT_TRUE(sent.value) << m.wire;
    const SeenRequest& r = server.requests.back();
    EXPECT_EQ(r.method, m.wire);
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(r.headers.value("authorization"), "Bearer t0k");
    EXPECT_FALSE(r.headers.value("content-type").contains("json")) << "given headers replace the default";
  }
}

TEST_F(HttpServiceTest, DirectRequestsToOneUrlGetTheirOwnReplies) {
  directRoute();
  LocalHttpServer server;
  // Holds the first request until the second arrived, then answers them in reverse order.
  server.onRequest = [](LocalHttpServer& s, QList<SeenRequest>& all) {
    if (all.size() < 2) return;
    s.reply(all[1], 200, "echo " + all[1].body);
    s.reply(all[0], 200, "echo " + all[0].body);
  };
  HttpService a = service(), b = service();
  auto first = std::make_shared<Outcome<HttpResponse>>();
  auto second = std::make_shared<Outcome<HttpResponse>>();
  collect(a.sendRequest(QUrl(server.url()), HttpMethod::post, std::nullopt, QStringLiteral("one")), first);
  collect(b.sendRequest(QUrl(server.url()), HttpMethod::post, std::nullopt, QStringLiteral("two")), second);
  ASSERT_TRUE(processUntil([&] { return first->done && second->done; }));
  ASSERT_TRUE(first->value && second->value);
  EXPECT_EQ(first->value->body, QStringLiteral("echo one"));
  EXPECT_EQ(second->value->body, QStringLiteral("echo two"));
}

// The server reads the request and closes the connection without an answer: a POST, which may
// have stored its change already, is not sent again by itself; a read may be.
TEST_F(HttpServiceTest, ADroppedConnectionSendsAPostOnceAndMayRepeatAGet) {
  directRoute();
  struct Case {
    HttpMethod method;
    std::optional<QString> body;
    int seen;        // requests the server saw
    bool answered;   // the caller got the second request's answer
  } cases[] = {{HttpMethod::post, QStringLiteral(R"({"id":"7"})"), 1, false},
               {HttpMethod::post, std::nullopt, 1, false},
               {HttpMethod::get, std::nullopt, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(methodText(c.method).toStdString() + (c.body ? " with body" : ""));
    LocalHttpServer server;
    // The first request of each connection is dropped; a second one is answered.
    server.onRequest = [](LocalHttpServer& s, QList<SeenRequest>& all) {
      if (all.size() == 1) {
        s.drop(all.back());
      } else {
        s.reply(all.back(), 200, "second");
      }
    };
    auto out = await(service().sendRequest(QUrl(server.url()), c.method, std::nullopt, c.body));
    ASSERT_TRUE(out.done);
    drainEvents();
    EXPECT_EQ(server.requests.size(), c.seen);
    if (c.answered) {
      ASSERT_TRUE(out.value) << errorOf(out).toStdString();
      EXPECT_EQ(out.value->body, "second");
    } else {
      EXPECT_FALSE(out.value);
      EXPECT_TRUE(errorOf(out).contains("not sent again")) << errorOf(out).toStdString();
    }
    for (const SeenRequest& r : server.requests) EXPECT_EQ(r.body, c.body.value_or(QString()).toUtf8());
  }
}

// A redirect to another server (127.0.0.2) never takes the bearer token along; a change is never
// re-sent by a redirect; a read without the token, or to its own server, follows.
TEST_F(HttpServiceTest, RedirectsKeepTheTokenWithItsServer) {
  directRoute();
  LocalHttpServer other(0, QHostAddress(QStringLiteral("127.0.0.2")));
  ASSERT_TRUE(other.listening()) << other.listenError().toStdString();
  other.onRequest = [](LocalHttpServer& s, QList<SeenRequest>& all) { s.reply(all.back(), 200, "elsewhere"); };
  const HttpHeaders bearer{{QStringLiteral("Authorization"), QStringLiteral("Bearer t0k")},
                           {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  struct Case {
    const char* name;
    HttpMethod method;
    int status;
    bool toOther;
    bool withToken;
    bool followed;
  } cases[] = {
      {"POST 307 elsewhere", HttpMethod::post, 307, true, true, false},
      {"GET 302 elsewhere with the token", HttpMethod::get, 302, true, true, false},
      {"GET 302 elsewhere without a token", HttpMethod::get, 302, true, false, true},
      {"GET 302 to its own server", HttpMethod::get, 302, false, true, true},
      {"POST 307 to its own server", HttpMethod::post, 307, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server;
    const QString target = c.toOther ? other.url(QStringLiteral("/api/next")) : server.url(QStringLiteral("/api/next"));
    server.onRequest = [target, status = c.status](LocalHttpServer& s, QList<SeenRequest>& all) {
      if (all.back().path == "/api/next") {
        s.reply(all.back(), 200, "here");
      } else {
        s.reply(all.back(), status, "moved", "Location: " + target.toUtf8() + "\r\n");
      }
    };
    const qsizetype otherBefore = other.requests.size();
    auto out = await(service().sendRequest(QUrl(server.url()), c.method,
                                           c.withToken ? std::optional<HttpHeaders>(bearer) : std::nullopt,
                                           c.method == HttpMethod::post ? std::optional<QString>("{}") : std::nullopt));
    ASSERT_TRUE(out.done);
    drainEvents();
    const qsizetype reachedOther = other.requests.size() - otherBefore;
    for (qsizetype i = otherBefore; i < other.requests.size(); ++i) {
      EXPECT_FALSE(other.requests[i].headers.contains("authorization")) << "the token stays with its server";
    }
    if (c.followed) {
      ASSERT_TRUE(out.value) << errorOf(out).toStdString();
      EXPECT_EQ(out.value->body, c.toOther ? "elsewhere" : "here");
      EXPECT_EQ(reachedOther, c.toOther ? 1 : 0);
    } else {
      EXPECT_FALSE(out.value);
      EXPECT_TRUE(errorOf(out).startsWith("Refused to follow")) << errorOf(out).toStdString();
      EXPECT_EQ(reachedOther, 0);
      EXPECT_EQ(server.requests.size(), 1) << "nothing is sent a second time";
    }
  }
}

TEST_F(HttpServiceTest, DirectPathFailuresAndTimeOut) {
  directRoute();
  LocalHttpServer silent;
  silent.onRequest = [](LocalHttpServer&, QList<SeenRequest>&) {};
  HttpService s = service();
  s.setDirectTimeout(std::chrono::milliseconds(200));
  auto late = await(s.sendRequest(QUrl(silent.url()), HttpMethod::get));
  EXPECT_EQ(errorOf(late), QString::fromLatin1(kHttpTimedOut));

  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  auto refused = await(service().sendRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)), HttpMethod::get));
  ASSERT_TRUE(refused.errorAs<HttpError>());
  EXPECT_FALSE(refused.value);
}

TEST_F(HttpServiceTest, PlainHttpOutsideLoopbackIsRefusedOnBothRoads) {
  for (const char* option : {"N", ""}) {
    setLocal(kHttpThroughCoreOption, QString::fromLatin1(option));
    const qsizetype before = calls(QStringLiteral("main_http_request")).size();
    auto out = await(service().sendRequest(QUrl(QStringLiteral("http://accounts.example.com/api/login")),
                                           HttpMethod::post, getHttpHeaders(instance_->ffi()), QStringLiteral("{}")));
    EXPECT_EQ(errorOf(out), QString::fromLatin1(kPlainHttpRefused));
    EXPECT_EQ(calls(QStringLiteral("main_http_request")).size(), before);
  }
  const struct {
    const char* url;
    bool refused;
  } table[] = {{"http://127.0.0.1:21114/api", false}, {"http://localhost/api", false}, {"http://[::1]:80/", false},
               {"http://127.8.0.1/", false},          {"https://example.com/api", false}, {"http://10.0.0.1/", true},
               {"HTTP://example.com/", true},         {"http://localhost.example.com/", true}};
  for (const auto& row : table) EXPECT_EQ(isPlainHttpOutsideLoopback(QUrl(QString::fromLatin1(row.url))), row.refused) << row.url;
}

TEST_F(HttpServiceTest, CorePathPollsEvery100msUntilTheReply) {
  ASSERT_TRUE(script((std::string(R"({"main_get_http_status":{"answers":[" "," ",)") +
                      QJsonDocument(QJsonArray{QString::fromLatin1(kReply)}).toJson(QJsonDocument::Compact).mid(1).toStdString() + "}}")
                         .c_str()));
  const HttpHeaders headers{{QStringLiteral("X-A"), QStringLiteral("1")}};
  auto out = await(service().sendRequest(QUrl(QStringLiteral("https://api.example.com/api/peers")), HttpMethod::put,
                                         headers, QStringLiteral("payload")));
  ASSERT_TRUE(out.value) << errorOf(out).toStdString();
  EXPECT_EQ(out.value->statusCode, 201);
  EXPECT_EQ(out.value->body, QStringLiteral("{\"ok\":1}"));
  EXPECT_EQ(out.value->headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
  EXPECT_EQ(clock_.waits, (QList<qint64>{100, 100}));
  EXPECT_EQ(callSequence(), (QStringList{"main_http_request", "main_get_http_status", "main_get_http_status",
                                         "main_get_http_status"}));
  const QJsonObject args = calls(QStringLiteral("main_http_request")).value(0).value(QStringLiteral("args")).toObject();
  EXPECT_EQ(args.value(QStringLiteral("url")).toString(), QStringLiteral("https://api.example.com/api/peers"));
  EXPECT_EQ(args.value(QStringLiteral("method")).toString(), QStringLiteral("put"));
  EXPECT_EQ(args.value(QStringLiteral("body")).toString(), QStringLiteral("payload"));
  EXPECT_EQ(args.value(QStringLiteral("header")).toString(), QStringLiteral(R"({"X-A":"1"})"));
  EXPECT_FALSE(gate_.busy(QStringLiteral("https://api.example.com/api/peers")));
}

TEST_F(HttpServiceTest, CorePathFailuresGiveGenericTextsAndNeverTheReply) {
  const QUrl url(QStringLiteral("https://api.example.com/api/login"));
  ASSERT_TRUE(script(R"({"main_get_http_status":{"answer":null}})"));
  EXPECT_EQ(errorOf(await(service().sendRequest(url, HttpMethod::post))), QString::fromLatin1(kHttpRequestFailed));

  const char* unparsable[] = {R"(access_token=secret-token-123)",
                              R"({"status_code":502,"headers":{"a":1},"body":"secret-token-123"})",
                              R"({"status_code":"200","headers":{},"body":"secret-token-123"})"};
  for (const char* reply : unparsable) {
    ASSERT_TRUE(script((std::string(R"({"main_get_http_status":{"answer":)") +
                        QJsonDocument(QJsonArray{QString::fromLatin1(reply)}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString() +
                        "}}")
                           .c_str()));
    LogCapture log;
    const QString error = errorOf(await(service().sendRequest(url, HttpMethod::post)));
    EXPECT_EQ(error, QString::fromLatin1(kHttpUnparsable)) << reply;
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("secret-token"))) << reply;
    const QString bytes = QString::number(QByteArray(reply).size());
    EXPECT_TRUE(log.contains(bytes + QStringLiteral(" bytes"))) << log.lines().join('\n').toStdString();
  }
  EXPECT_FALSE(gate_.busy(url.toString()));
}

TEST_F(HttpServiceTest, CoreRefusingTheRequestFailsWithItsErrorAndFreesTheUrl) {
  const QUrl url(QStringLiteral("https://api.example.com/api/login"));
  ASSERT_TRUE(script(R"({"main_http_request":{"error":{"code":"E","message":"no core http"}}})"));
  auto refused = await(service().sendRequest(url, HttpMethod::post));
  ASSERT_FALSE(refused.value);
  const auto error = refused.errorAs<kestrine::bridge::CoreCallError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), QStringLiteral("no core http"));
  EXPECT_EQ(callSequence(), QStringList{"main_http_request"});  // nothing to poll
  EXPECT_FALSE(gate_.busy(url.toString()));

  ASSERT_TRUE(script(R"({"main_get_http_status":{"answer":"{\"body\":\"ok\",\"headers\":{},\"status_code\":200}"}})"));
  auto next = await(service().sendRequest(url, HttpMethod::post));
  ASSERT_TRUE(next.value) << errorOf(next).toStdString();
  EXPECT_EQ(next.value->body, QStringLiteral("ok"));
}

TEST_F(HttpServiceTest, CoreRequestsToOneUrlTakeTurnsAndGetTheirOwnReplies) {
  const char* replies = R"({"main_get_http_status":{"answers":[" ",
      "{\"body\":\"first\",\"headers\":{},\"status_code\":200}",
      "{\"body\":\"second\",\"headers\":{},\"status_code\":200}"]}})";
  ASSERT_TRUE(script(replies));
  const QUrl url(QStringLiteral("https://api.example.com/api/currentUser"));
  HttpService a = service(), b = service();
  auto first = std::make_shared<Outcome<HttpResponse>>();
  auto second = std::make_shared<Outcome<HttpResponse>>();
  collect(a.sendRequest(url, HttpMethod::post, std::nullopt, QStringLiteral("1")), first);
  collect(b.sendRequest(url, HttpMethod::post, std::nullopt, QStringLiteral("2")), second);
  ASSERT_TRUE(processUntil([&] { return first->done && second->done; }));
  ASSERT_TRUE(first->value && second->value);
  EXPECT_EQ(first->value->body, QStringLiteral("first"));
  EXPECT_EQ(second->value->body, QStringLiteral("second"));
  // The second request reaches the core only after the first one's reply was taken.
  EXPECT_EQ(callSequence(), (QStringList{"main_http_request", "main_get_http_status", "main_get_http_status",
                                         "main_http_request", "main_get_http_status"}));
  const auto requests = calls(QStringLiteral("main_http_request"));
  EXPECT_EQ(requests.value(1).value(QStringLiteral("args")).toObject().value(QStringLiteral("body")).toString(),
            QStringLiteral("2"));
}

TEST_F(HttpServiceTest, CorePathTimesOutAfter30sAndTheNextRequestWaitsOutTheOldSlot) {
  const QUrl url(QStringLiteral("https://api.example.com/api/slow"));
  ASSERT_TRUE(script(R"({"main_get_http_status":{"answer":" "}})"));
  auto late = await(service().sendRequest(url, HttpMethod::get));
  EXPECT_EQ(errorOf(late), QString::fromLatin1(kHttpTimedOut));
  EXPECT_EQ(clock_.waits.size(), 300);  // 30 s of 100 ms polls
  EXPECT_FALSE(gate_.busy(url.toString()));

  // The core still holds the old request's slot: its late reply is drained, not handed over.
  ASSERT_TRUE(script(R"({"main_get_http_status":{"answers":[" ",
      "{\"body\":\"stale\",\"headers\":{},\"status_code\":200}",
      "{\"body\":\"fresh\",\"headers\":{},\"status_code\":200}"]}})"));
  const qsizetype before = callSequence().size();
  auto next = await(service().sendRequest(url, HttpMethod::get));
  ASSERT_TRUE(next.value) << errorOf(next).toStdString();
  EXPECT_EQ(next.value->body, QStringLiteral("fresh"));
  EXPECT_EQ(callSequence().mid(before), (QStringList{"main_get_http_status", "main_get_http_status",
                                                     "main_http_request", "main_get_http_status"}));
}

TEST(CoreReplyTest, ReplyOrGenericParseFailure) {
  const HttpResponse r = parseCoreReply(QStringLiteral(R"({"status_code":200,"headers":{"a":"b"},"body":"ok"})"));
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_EQ(r.headers, (HttpHeaders{{QStringLiteral("a"), QStringLiteral("b")}}));
  EXPECT_EQ(r.body, QStringLiteral("ok"));
  EXPECT_EQ(r.bodyBytes, QByteArray("ok"));
  for (const char* bad : {"nope", R"({"status_code":"200","headers":{},"body":""})", R"({"status_code":200,"body":""})",
                          R"({"status_code":200,"headers":{},"body":null})", R"({"status_code":200.5,"headers":{},"body":""})",
                          R"({"status_code":200,"headers":{"a":1},"body":""})"}) {
    // Generic: the reply may hold tokens and never reaches the error text.
    try {
      parseCoreReply(QString::fromUtf8(bad));
      ADD_FAILURE() << "parsed: " << bad;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.text(), QString::fromLatin1(kHttpUnparsable)) << bad;
    }
  }
}

TEST_F(HttpServiceTest, BearerHeaderFromTheLocalAccessToken) {
  setLocal("access_token", QStringLiteral("abc123"));
  EXPECT_EQ(getHttpHeaders(instance_->ffi()),
            (HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer abc123")}}));
  setLocal("access_token", QString());
}

}  // namespace
}  // namespace kestrine::ui::utils
