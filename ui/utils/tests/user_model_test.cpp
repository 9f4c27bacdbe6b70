// The login side of the account: the user model against a fake account server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

#include "models/qvbs/qvbs.h"
#include "fake_account_data.h"
#include "fake_account_server.h"
#include "manual_clock.h"
#include "models/ab_model.h"
#include "models/global/global_values.h"
#include "models/group_model.h"
#include "common/overlay_dialogs.h"
#include "models/model/ffi.h"
#include "models/user_model.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;
using utils::testing::ManualClock;

// Counts what a login change asks of the books or the groups.
class CountingAccountData final : public AccountDataModel {
 public:
  // Runs to its co_return without suspending, so the count is already up when the awaiting model
  // code goes on. Nothing is pulled; a test reads the number afterwards.
  QCoro::Task<void> pullAccountData() override {
    ++pulls;
    co_return;
  }
  QCoro::Task<void> reset() override {
    ++resets;
    co_return;
  }
  // Running totals since the object was made or last assigned from {}. A test that loops over
  // cases clears them that way, which keeps the object in place for the model that was built with
  // it.
  int pulls = 0;
  int resets = 0;
};

// Stands in for the window's messages. Nothing here empties the lists, so a test that compares
// them per case has to clear them itself.
class RecordedNotices final : public AccountNotices {
 public:
  void showErrorToast(const QString& text) override { toasts << text; }
  // The tag is numbered after the append, so the first call gives "loading-1" and the second
  // "loading-2". A test can then tell from closed which loading message was ended.
  QString showLoading(const QString& textKey) override {
    loading << textKey;
    return QStringLiteral("loading-%1").arg(loading.size());
  }
  void closeLoading(const QString& tag) override { closed << tag; }
  QStringList toasts, loading, closed;
};

// Each test gets its own server, counters, notices and model. The model is declared last and so
// destroyed first, while the objects it was built with still exist.
class UserModelTest : public UiInstanceTest {
 protected:
  // The option and the server address are in place before the model is built. The notices and the
  // manual clock are handed over afterwards, so a test that builds another UserModel must set them
  // again if it needs them.
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    pointAt(server_.base());
    user_ = std::make_unique<UserModel>(instance_->ffi(), instance_->options(), books_, groups_);
    user_->setNotices(&notices_);
    user_->setClock(clock_);
  }
  void TearDown() override {
    // The model goes before the options are emptied: each setLocal waits for the core, and a
    // living model could still run while that wait lasts. The options are held by the core and not
    // by the fixture, hence the explicit emptying.
    user_.reset();
    for (const char* key : {"access_token", "user_info"}) setLocal(key, QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  // Scripts the core's answer to the question for the API server. The address is pasted into JSON
  // text unescaped, so it must hold no quote or backslash. A failed assertion here ends this
  // helper and marks the test failed, but the calling test goes on.
  void pointAt(const QString& api) {
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}})").arg(api).toUtf8().constData()));
  }
  // Waits until the core has finished the write, so a local() call right after it reads the new
  // value.
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  QString local(const char* key) { return instance_->ffi().bind().mainGetLocalOption(QString::fromLatin1(key)); }
  void storeLogin(const QString& token, const QString& userInfo) {
    setLocal("access_token", token);
    setLocal("user_info", userInfo);
  }
  // A body that is not a JSON object gives an empty object, so a comparison of keys fails instead
  // of crashing. The keys come back sorted, whatever order they were sent in.
  static QJsonObject bodyOf(const AccountRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

  // Ends the log-out limits still running when the test ends.
  ManualClock clock_;
  FakeAccountServer server_;
  CountingAccountData books_, groups_;
  RecordedNotices notices_;
  std::unique_ptr<UserModel> user_;
};

// A first-step login with a name and password. The codes, the secret and the device info stay
// unset. The literal values matter: the key order test compares the whole JSON text made from
// them.
LoginRequest passwordLogin() {
  LoginRequest r;
  r.username = QStringLiteral("ann");
  r.password = QStringLiteral("pa55-w0rd");
  r.id = QStringLiteral("123456789");
  r.uuid = QStringLiteral("uuid-1");
  r.type = QStringLiteral("account");
  return r;
}

TEST_F(UserModelTest, LoginErrorsReachTheCallerAndTheUser) {
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    std::optional<int> requestStatus;  // a RequestException with this status, else another error
    // Compared for a RequestException alone; the cases with another kind of error leave it empty.
    QString error;
    QStringList toasts;
  };
  // An error member inside a 200 reply is a RequestException too, but with status 0, which is not
  // the same as std::nullopt. The last two cases differ in the toast: an unreadable error page
  // shows "HTTP 500", an unreadable 200 shows nothing and only fails the call.
  const Case cases[] = {
      {"error in a 200 reply", 200, R"({"error":"Wrong credentials"})", 0, "Wrong credentials", {}},
      {"403 with error", 403, R"({"error":"Too many attempts"})", 403, "Too many attempts", {}},
      {"403 without error", 403, R"({})", 403, "", {}},
      {"html error page", 500, "<html><body>Internal Server Error</body></html>", std::nullopt, "", {"HTTP 500"}},
      {"unreadable 200", 200, "not json", std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("POST", "/api/login", c.status, c.body);
    // The notices outlive the loop round, so a toast of the previous case would otherwise be
    // counted in this one.
    notices_.toasts.clear();
    LogCapture logs;
    const auto out = await(user_->login(passwordLogin()));
    ASSERT_TRUE(out.done);
    ASSERT_FALSE(out.value);
    const auto request = out.errorAs<RequestException>();
    // Both sides must agree before the next block reads *c.requestStatus, which has no value in
    // the cases with another error.
    ASSERT_EQ(request.has_value(), c.requestStatus.has_value());
    if (request) {
      EXPECT_EQ(request->statusCode(), *c.requestStatus);
      EXPECT_EQ(request->error(), c.error);
      EXPECT_EQ(request->toString(),
                QStringLiteral("RequestException, statusCode: %1, error: %2").arg(*c.requestStatus).arg(c.error));
    } else {
      EXPECT_TRUE(logs.contains(QStringLiteral("login: jsonDecode resp body failed: ")));
    }
    // Checked for both kinds of error: an error the server put into words goes to the caller and
    // raises no toast.
    EXPECT_EQ(notices_.toasts, c.toasts);
    EXPECT_FALSE(user_->isLogin());
    EXPECT_FALSE(logs.contains(QStringLiteral("pa55-w0rd"))) << "the password never reaches the log";
  }
  // What the server saw: a JSON body without authorisation.
  const AccountRequest r = server_.requests("/api/login").last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  EXPECT_FALSE(r.headers.contains("authorization"));
  EXPECT_EQ(bodyOf(r).value(QStringLiteral("password")).toString(), QStringLiteral("pa55-w0rd"));
}

TEST_F(UserModelTest, LoginReplyFillsTheModelOnlyWithAUser) {
  struct Case {
    const char* name;
    QByteArray body;
    QString userName;
  };
  // The second-step reply does name a user, but it carries no access token and its type is
  // email_check. The model must stay empty there, or a half-finished login would look like a
  // complete one.
  const Case cases[] = {
      {"token and user", R"({"access_token":"tok-1","type":"access_token","user":{"name":"ann","display_name":"Ann","is_admin":true}})", "ann"},
      {"token without user", R"({"access_token":"tok-1","type":"access_token"})", ""},
      {"second step", R"({"type":"email_check","tfa_type":"email_check","secret":"s-1","user":{"name":"ann"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model per case, because the name taken from the first reply would still be there in
    // the second. It gets neither notices nor the manual clock, as these readable 200 replies need
    // neither.
    user_ = std::make_unique<UserModel>(instance_->ffi(), instance_->options(), books_, groups_);
    // The first case stores a user; left in place, it would make the "nothing stored" check of the
    // following cases fail.
    setLocal("user_info", QString());
    server_.answer("POST", "/api/login", 200, c.body);
    LogCapture logs;
    const auto out = await(user_->login(passwordLogin()));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(user_->userName(), c.userName);
    if (!c.userName.isEmpty()) {
      EXPECT_TRUE(user_->isAdmin());
      EXPECT_EQ(out.value->accessToken, QStringLiteral("tok-1"));
      // Polled, since the end of login() does not promise that the store of the user has already
      // arrived in the core.
      ASSERT_TRUE(processUntil([&] { return !local("user_info").isEmpty(); }));
      // Four keys are stored whatever the reply held: the missing avatar becomes "" and the
      // missing status 1, while is_admin is left out although the model itself knows it.
      EXPECT_EQ(QJsonDocument::fromJson(local("user_info").toUtf8()).object(),
                (QJsonObject{{"name", "ann"}, {"display_name", "Ann"}, {"avatar", ""}, {"status", 1}}));
    } else {
      // There is no event to wait for when nothing should happen, so pending work is run first to
      // let an unwanted write show itself.
      drainEvents();
      EXPECT_EQ(local("user_info"), QString()) << "nothing stored";
    }
    EXPECT_EQ(local("access_token"), QString()) << "the dialog stores the token, not the model";
    EXPECT_FALSE(logs.contains(QStringLiteral("tok-1")));
  }
}

// With an empty token the refresh ends normally instead of failing: no request goes out, yet the
// books and the groups are each asked to pull once.
TEST_F(UserModelTest, WithoutATokenNothingIsSentButThePullsAreAsked) {
  storeLogin(QString(), QString());
  ASSERT_TRUE(await(user_->refreshCurrentUser()).value);
  EXPECT_TRUE(server_.log.isEmpty());
  EXPECT_EQ(books_.pulls, 1);
  EXPECT_EQ(groups_.pulls, 1);
  EXPECT_FALSE(user_->isLogin());
}

TEST_F(UserModelTest, CurrentUserRepliesUpdateKeepOrResetTheLogin) {
  const QString kToken = QStringLiteral("tok-9");
  const QString kStored = QStringLiteral(R"({"name":"stored","display_name":"Stored","avatar":"","status":1})");
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    QString userName;      // afterwards
    bool tokenKept;
    int resetsOfOthers;    // books and groups each
    bool errorShown;
    bool fromServer;
  };
  // Three outcomes. A readable user replaces the stored one. A 401 or 400 ends the login, but only
  // the 401 also resets the books and groups. In the remaining cases the token and the stored user
  // stay and an error is shown, marked as the server's own only when the reply had an error
  // member.
  const Case cases[] = {
      {"user", 200, R"({"name":"bob","display_name":"Bob","status":-1})", "bob", true, 0, false, false},
      {"401", 401, R"({"error":"expired"})", "", false, 1, false, false},
      {"400", 400, "", "", false, 0, false, false},
      {"error object", 200, R"({"error":"account disabled"})", "stored", true, 0, true, true},
      {"html 500", 500, "<html>oops</html>", "stored", true, 0, true, false},
      {"user of wrong types", 200, R"({"name":5})", "stored", true, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters start from zero again, but the model is the same one through all cases. The
    // "html 500" case, coming after "error object", therefore also proves that errorFromServer()
    // goes back to false.
    books_ = {};
    groups_ = {};
    // Stored anew for each case, as the 401 and 400 cases empty both options and the first one
    // overwrites the user.
    storeLogin(kToken, kStored);
    server_.answer("POST", "/api/currentUser", c.status, c.body);
    const qsizetype sent = server_.log.size();
    LogCapture logs;
    ASSERT_TRUE(await(user_->refreshCurrentUser()).value);
    // The token and the name are awaited together, since one may change before the other. For the
    // 401 case the emptied token differs from kToken, which equals tokenKept being false, and the
    // name must be empty as well.
    ASSERT_TRUE(processUntil([&] { return (local("access_token") == kToken) == c.tokenKept && user_->userName() == c.userName; }))
        << user_->userName().toStdString();
    drainEvents();
    // Counted after the events are drained, so that a repeated request would have had its chance
    // to arrive.
    ASSERT_EQ(server_.log.size(), sent + 1);
    const AccountRequest& r = server_.log.last();
    EXPECT_EQ(r.path, "/api/currentUser");
    EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-9");
    EXPECT_EQ(bodyOf(r).keys(), (QStringList{"id", "uuid"}));
    EXPECT_EQ(local("user_info").isEmpty(), !c.tokenKept) << "the stored user goes with the token only";
    EXPECT_EQ(books_.resets, c.resetsOfOthers);
    EXPECT_EQ(groups_.resets, c.resetsOfOthers);
    // Holds for the failed refreshes as well, the 401 and 400 included: there the pull is asked of
    // the model although the login is gone.
    EXPECT_EQ(books_.pulls, 1) << "the pulls follow every refresh";
    EXPECT_EQ(!user_->networkError().isEmpty(), c.errorShown) << user_->networkError().toStdString();
    EXPECT_EQ(user_->errorFromServer(), c.fromServer);
    if (c.fromServer) {
      EXPECT_EQ(user_->networkError(), QStringLiteral("account disabled"));
    }
    if (c.errorShown) {
      EXPECT_TRUE(logs.contains(QStringLiteral("Failed to refreshCurrentUser: ")));
    }
    EXPECT_FALSE(logs.contains(kToken));
  }
}

// The real books and groups behind the login: what a 400 or 401 on the current user leaves of them,
// and that nothing goes out with the emptied token meanwhile.
TEST_F(UserModelTest, ABadRequestOnTheCurrentUserKeepsTheBooksAndGroups) {
  struct Case {
    int status;
    qsizetype booksAfter, groupsAfter;
  } cases[] = {{400, 4, 4}, {401, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Four peers, 101 to 104, for the personal book and four devices, 201 to 204, for the groups.
    // The ranges do not overlap, and four is the number both lists must reach before the login is
    // ended.
    QJsonArray peers, devices;
    for (int i = 1; i <= 4; ++i) {
      peers.append(QJsonObject{{"id", QString::number(100 + i)}, {"tags", QJsonArray{}}});
      devices.append(QJsonObject{{"id", QString::number(200 + i)}, {"user_name", "ann"}, {"info", QJsonObject{}}});
    }
    const QJsonObject account{{"access_token", "tok-ann"},
                              {"user", QJsonObject{{"name", "ann"}}},
                              {"books", QJsonArray{QJsonObject{{"guid", "g-ann"}, {"personal", true}, {"peers", peers}}}},
                              {"peers", devices}};
    FakeAccountServer server;
    ASSERT_EQ(utils::testing::serveAccountData(server, QJsonDocument(account).toJson()), QString());
    // The address is scripted together with the answers that leave the books and the group panel
    // enabled. pointAt() would give the address alone.
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}, "is_disable_ab": {"answer": false},)"
                                      R"( "is_disable_group_panel": {"answer": false}})")
                           .arg(server.base())
                           .toUtf8()
                           .constData()));
    // The models refer to each other: the user model is built with the books and groups, so these
    // come first and learn of the user model afterwards. Going out of scope runs the other way,
    // the user model first.
    AbModel books(instance_->ffi(), instance_->options());
    GroupModel groups(instance_->ffi(), instance_->options());
    UserModel user(instance_->ffi(), instance_->options(), books, groups);
    books.setUserModel(user);
    groups.setUserModel(user);
    storeLogin(QStringLiteral("tok-ann"), QStringLiteral(R"({"name":"ann"})"));
    ASSERT_TRUE(await(user.refreshCurrentUser()).value);
    ASSERT_TRUE(processUntil([&] { return books.currentAbPeers()->size() == 4 && groups.peers->size() == 4; }));
    // The pulls of the first refresh must be over before the log position is noted below. A late
    // request of theirs, sent with the good token, would otherwise be taken for one sent after the
    // login ended.
    ASSERT_TRUE(processUntil([&] { return !books.pullRunning && !groups.isPulling; }));

    // Replaces the good answer for the current user only; the other routes would still serve data,
    // so an unwanted pull would succeed and appear in the log.
    server.answer("POST", "/api/currentUser", c.status, R"({"error":"no"})");
    const qsizetype from = server.log.size();
    ASSERT_TRUE(await(user.refreshCurrentUser()).value);
    ASSERT_TRUE(processUntil([&] { return !user.isLogin() && !books.pullRunning && !groups.isPulling; }));
    drainReplies();
    drainEvents();
    EXPECT_EQ(local("access_token"), QString());
    EXPECT_EQ(books.currentAbPeers()->size(), c.booksAfter);
    EXPECT_EQ(groups.peers->size(), c.groupsAfter);
    // Looks only at requests after the noted position. A header built from an emptied token would
    // read "Bearer " and trim to "Bearer", which is what the second check catches.
    for (qsizetype i = from; i < server.log.size(); ++i) {
      const AccountRequest& r = server.log[i];
      EXPECT_EQ(r.path, "/api/currentUser") << "nothing is pulled after the login ended: " << r.path.constData();
      EXPECT_NE(r.headers.value("authorization").trimmed(), "Bearer") << r.path.constData();
    }
  }
}

// The server reads the request and the connection drops before the answer: neither the login nor
// the check of the token goes out a second time, and the failure is what the caller sees.
TEST_F(UserModelTest, ADroppedConnectionSendsNoPostTwice) {
  int seen = 0;
  auto dropFirst = [&seen](const AccountRequest&) -> std::optional<AccountReply> {
    // A second request would get a readable user, so a silent retry would succeed. It shows up in
    // the count here and, for the token check, in a user name of "twice".
    if (++seen > 1) return AccountReply{200, R"({"name":"twice"})"};
    return AccountReply{200, {}, true};
  };
  server_.route("POST", "/api/login", dropFirst);
  const auto login = await(user_->login(passwordLogin()));
  ASSERT_TRUE(login.done);
  EXPECT_FALSE(login.value);
  EXPECT_EQ(seen, 1);

  // The handler refers to this variable, so setting it back to 0 makes the same handler drop the
  // first request of the next route too.
  seen = 0;
  server_.route("POST", "/api/currentUser", dropFirst);
  storeLogin(QStringLiteral("tok-9"), QStringLiteral(R"({"name":"stored"})"));
  ASSERT_TRUE(await(user_->refreshCurrentUser()).value);
  EXPECT_EQ(seen, 1);
  // A refresh does not fail for its caller: the drop shows in networkError(), while the stored
  // user and the token stay.
  EXPECT_TRUE(user_->networkError().contains("not sent again")) << user_->networkError().toStdString();
  EXPECT_EQ(user_->userName(), "stored");
  EXPECT_EQ(local("access_token"), "tok-9");
}

// A 307 of the token check to another server (127.0.0.2) is not followed: the token stays home.
TEST_F(UserModelTest, ARedirectToAnotherServerNeverGetsTheToken) {
  FakeAccountServer other(0, QHostAddress(QStringLiteral("127.0.0.2")));
  // Needs a second loopback address on the machine; where it cannot be used, the test stops here
  // with the reason.
  ASSERT_TRUE(other.listening()) << other.listenError().toStdString();
  // This server would answer gladly, so a followed redirect would be seen twice: in its log and in
  // a user name of "mallory".
  other.answer("POST", "/api/currentUser", 200, R"({"name":"mallory"})");
  // A 307 tells the client to repeat the same method and body at the new address, so following it
  // would post the check again there.
  server_.answer("POST", "/api/currentUser", 307, "");
  server_.replyHeaders("POST", "/api/currentUser", "Location: " + other.base().toUtf8() + "/api/currentUser\r\n");
  storeLogin(QStringLiteral("tok-9"), QStringLiteral(R"({"name":"stored"})"));
  ASSERT_TRUE(await(user_->refreshCurrentUser()).value);
  drainEvents();
  EXPECT_TRUE(other.log.isEmpty()) << "nothing reaches the other server";
  EXPECT_EQ(server_.requests("/api/currentUser").size(), 1);
  EXPECT_TRUE(user_->networkError().startsWith("Refused to follow")) << user_->networkError().toStdString();
  EXPECT_EQ(user_->userName(), "stored");
}

TEST_F(UserModelTest, ASecondRefreshWhileOneIsInFlightSendsNothing) {
  storeLogin(QStringLiteral("tok-9"), QStringLiteral(R"({"name":"stored"})"));
  // An answer of std::nullopt leaves the request open until replyTo() is called with its position
  // in the log.
  server_.route("POST", "/api/currentUser", [](const AccountRequest&) { return std::nullopt; });
  // Shared, because collect() returns while the refresh is still running and the outcome is filled
  // in later.
  auto first = std::make_shared<Outcome<void>>();
  collect(user_->refreshCurrentUser(), first);
  // Only once the server has the request is the first refresh surely in flight; a second call
  // before that would test another moment.
  ASSERT_TRUE(processUntil([&] { return server_.log.size() == 1; }));

  ASSERT_TRUE(await(user_->refreshCurrentUser()).value);
  EXPECT_EQ(server_.log.size(), 1);
  EXPECT_EQ(user_->userName(), QStringLiteral("stored")) << "the stored user is shown at once";
  EXPECT_EQ(books_.pulls, 0) << "the second refresh leaves the pulls to the first";

  server_.replyTo(0, AccountReply{200, R"({"name":"bob"})"});
  ASSERT_TRUE(processUntil([&] { return first->done; }));
  // No further wait is needed: the model takes the new user and asks for the pulls before the
  // first refresh ends.
  EXPECT_EQ(user_->userName(), QStringLiteral("bob"));
  EXPECT_EQ(books_.pulls, 1);

  // The flag is cleared: the next refresh asks again.
  server_.answer("POST", "/api/currentUser", 200, R"({"name":"bob"})");
  ASSERT_TRUE(await(user_->refreshCurrentUser()).value);
  EXPECT_EQ(server_.log.size(), 2);
}

// The window, and the user model with it, may go while the current user is asked: the late
// answer changes no stored login and asks nothing of the books or the groups.
TEST_F(UserModelTest, ALateCurrentUserAfterTheModelWentIsDropped) {
  const AccountReply lateReplies[] = {{200, R"({"name":"bob"})"}, {401, R"({"error":"expired"})"}};
  for (const AccountReply& late : lateReplies) {
    SCOPED_TRACE(late.status);
    storeLogin(QStringLiteral("tok-9"), QStringLiteral(R"({"name":"stored"})"));
    server_.silent("POST", "/api/currentUser");
    auto refresh = std::make_shared<Outcome<void>>();
    // Serves as a count and as a position: with one request already logged, the new one is log[1]
    // and is answered by replyTo(1). The server and its log are shared by both rounds.
    const qsizetype before = server_.log.size();
    collect(user_->refreshCurrentUser(), refresh);
    ASSERT_TRUE(processUntil([&] { return server_.log.size() == before + 1; }));
    // The model is destroyed while its own coroutine is suspended on the reply, so whatever runs
    // after the reply must not touch the model's members.
    user_.reset();
    server_.replyTo(int(before), late);
    // Dropping the answer must not leave the caller hanging; the task still has to complete.
    EXPECT_TRUE(processUntil([&] { return refresh->done; })) << "the refresh ends";
    EXPECT_EQ(local("access_token"), QStringLiteral("tok-9"));
    EXPECT_EQ(local("user_info"), QStringLiteral(R"({"name":"stored"})"));
    // The counters are not cleared between the rounds, so the sum must stay 0 over both, the 200
    // as well as the 401.
    EXPECT_EQ(books_.pulls + groups_.pulls + books_.resets + groups_.resets, 0);
    EXPECT_EQ(server_.log.size(), before + 1) << "nothing more is asked";
    // Gives the next round a model with the same set-up as SetUp() makes.
    user_ = std::make_unique<UserModel>(instance_->ffi(), instance_->options(), books_, groups_);
    user_->setNotices(&notices_);
    user_->setClock(clock_);
  }
}

// A log-out while the token is being checked: the late answer is about a token no longer held and
// does not log the model in again.
TEST_F(UserModelTest, ACurrentUserAnswerAfterALogOutIsDropped) {
  storeLogin(QStringLiteral("tok-9"), QStringLiteral(R"({"name":"stored"})"));
  server_.silent("POST", "/api/currentUser");
  auto refresh = std::make_shared<Outcome<void>>();
  collect(user_->refreshCurrentUser(), refresh);
  ASSERT_TRUE(processUntil([&] { return server_.log.size() == 1; }));
  // The log-out is complete, with the token gone, before the answer is released; this order is
  // what makes the answer a late one.
  ASSERT_TRUE(await(user_->reset(true)).done);
  server_.replyTo(0, AccountReply{200, R"({"name":"bob"})"});
  ASSERT_TRUE(processUntil([&] { return refresh->done; }));
  // The refresh being done does not rule out a store still on its way to the core, so replies and
  // events are run out before the options are read.
  drainReplies();
  EXPECT_EQ(user_->userName(), QString());
  EXPECT_EQ(local("user_info"), QString());
  EXPECT_EQ(local("access_token"), QString());
}

TEST_F(UserModelTest, TransportFailureKeepsTheStoredUser) {
  // A port nothing listens on: the connection is refused.
  QString closed;
  {
    // A server that lived for a moment gives an address that was valid and that nobody listens on
    // once it is destroyed.
    FakeAccountServer gone;
    closed = gone.base();
  }
  pointAt(closed);
  storeLogin(QStringLiteral("tok-9"), QStringLiteral(R"({"name":"stored"})"));
  ASSERT_TRUE(await(user_->refreshCurrentUser()).value);
  EXPECT_EQ(user_->userName(), QStringLiteral("stored"));
  EXPECT_FALSE(user_->networkError().isEmpty());
  // The error text is set but not marked as the server's, since no server answered.
  EXPECT_FALSE(user_->errorFromServer());
  EXPECT_EQ(local("access_token"), QStringLiteral("tok-9"));
  EXPECT_EQ(books_.pulls, 1);

  // A user name that changes clears the error shown.
  server_.answer("POST", "/api/login", 200, R"({"access_token":"t","type":"access_token","user":{"name":"ann"}})");
  // Back to the running server, where the login changes the name from "stored" to "ann".
  pointAt(server_.base());
  ASSERT_TRUE(await(user_->login(passwordLogin())).value);
  EXPECT_EQ(user_->networkError(), QString());
}

// Takes the log-out through its time limit without real waiting. The test moves the manual clock
// itself, so both sides of the limit can be checked exactly.
TEST_F(UserModelTest, LogOutAgainstASilentServerResetsAfterTheLimit) {
  ManualClock& clock = clock_;
  // On the heap, so that the test can end this server, and the request still open on it, before
  // the test is over.
  auto silent = std::make_unique<FakeAccountServer>();
  silent->silent("POST", "/api/logout");
  storeLogin(QStringLiteral("tok-7"), QStringLiteral(R"({"name":"ann"})"));
  // The previous server is the one told, not the one configured now.
  LogCapture logs;
  auto out = std::make_shared<Outcome<void>>();
  collect(user_->logOut(silent->base()), out);
  // Waits for the limit to be registered on the clock as well as for the request; time advanced
  // before that would not count towards it.
  ASSERT_TRUE(processUntil([&] { return silent->log.size() == 1 && !clock.waits.isEmpty(); }));
  const AccountRequest r = silent->log[0];
  EXPECT_EQ(r.path, "/api/logout");
  EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-7");
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  EXPECT_EQ(bodyOf(r).keys(), (QStringList{"id", "uuid"}));
  EXPECT_TRUE(server_.log.isEmpty());
  EXPECT_EQ(notices_.loading, QStringList{"Waiting"});

  // One unit short of the limit nothing may have changed; the single unit added below then ends
  // the log-out. Together they show that the limit is neither shorter nor longer than
  // kLogoutLimit.
  clock.advance(kLogoutLimit.count() - 1);
  drainEvents();
  EXPECT_FALSE(out->done);
  EXPECT_EQ(local("access_token"), QStringLiteral("tok-7"));
  clock.advance(1);
  ASSERT_TRUE(processUntil([&] { return out->done; }));
  // Running into the limit is no error for the caller: the log-out counts as done and the login is
  // forgotten.
  EXPECT_TRUE(out->value);
  EXPECT_EQ(local("access_token"), QString());
  EXPECT_EQ(local("user_info"), QString());
  EXPECT_EQ(books_.resets, 1);
  EXPECT_EQ(groups_.resets, 1);
  EXPECT_EQ(notices_.closed, QStringList{"loading-1"});
  EXPECT_TRUE(logs.contains(QStringLiteral("request /api/logout failed: err=")));
  EXPECT_FALSE(logs.contains(QStringLiteral("tok-7")));
  // The request still open ends with its server.
  silent.reset();
  // The first line was logged when the limit passed, the second comes when the abandoned request
  // fails with its server. That late failure must find nothing left to disturb.
  ASSERT_TRUE(processUntil([&] { return logs.lines().filter(QStringLiteral("request /api/logout failed")).size() == 2; }));
}

TEST_F(UserModelTest, LogOutForgetsTheLoginWhateverTheServerSays) {
  const struct {
    int status;
    QByteArray body;
  } replies[] = {{200, "{}"}, {500, "<html></html>"}, {401, R"({"error":"x"})"}};
  // Each round logs in anew, as the round before has emptied the token. The reply differs, but the
  // outcome must not: token gone, books reset once.
  for (const auto& reply : replies) {
    books_ = {};
    storeLogin(QStringLiteral("tok-7"), QStringLiteral(R"({"name":"ann"})"));
    server_.answer("POST", "/api/logout", reply.status, reply.body);
    ASSERT_TRUE(await(user_->logOut()).value) << reply.status;
    EXPECT_EQ(local("access_token"), QString()) << reply.status;
    EXPECT_EQ(books_.resets, 1) << reply.status;
  }
  EXPECT_EQ(server_.requests("/api/logout").size(), 3);
}

// A log-out whose stores the core refuses (its settings file cannot take them): logged out all the
// same, as the server was told, and the window says why once, whichever of the token, the books'
// cache and the groups' cache it kept.
struct RefusedLogOut {
  const char* name;
  // Names of the core calls that answer with an error; calls not listed keep working.
  std::vector<const char*> refused;
};
// GoogleTest finds this by the type of the argument and prints the case name where it would
// otherwise dump raw bytes.
void PrintTo(const RefusedLogOut& c, std::ostream* os) { *os << c.name; }

class UserModelRefusedLogOut : public UserModelTest, public ::testing::WithParamInterface<RefusedLogOut> {};

// Uses the user model and dialog manager of the app's own bundle instead of user_, so the real
// books and groups clear their caches and the message is a real label in a window.
TEST_P(UserModelRefusedLogOut, SaysWhyOnce) {
  // Must come before the refusals are scripted: one of the cases refuses main_set_local_option,
  // the call that storing the login needs.
  storeLogin(QStringLiteral("tok-7"), QStringLiteral(R"({"name":"ann"})"));
  server_.answer("POST", "/api/logout", 200, "{}");
  model::FFI& bundle = *instance_->globalBundle();
  bundle.userModel().setClock(clock_);  // which ends the log-out's limit with the test
  QWidget window;
  window.resize(600, 400);
  bundle.dialogManager().setOverlayState(&window);
  window.show();
  const QString reason = QStringLiteral("The settings could not be saved: the settings file cannot be written");
  QJsonObject refusing{{"main_get_api_server", QJsonObject{{"answer", server_.base()}}}};
  for (const char* call : GetParam().refused) {
    refusing.insert(QLatin1String(call),
                    QJsonObject{{"error", QJsonObject{{"code", "STORE_REFUSED"}, {"message", reason}}}});
  }
  ASSERT_TRUE(script(QJsonDocument(refusing).toJson().constData()));
  // Calls made before the log-out, such as those that stored the login, are left out of the
  // comparison below.
  const qsizetype before = callLog().size();
  ASSERT_TRUE(await(bundle.userModel().logOut()).done);
  drainEvents();
  const QStringList calls = callNames(callLog(before));
  // One refused store must not stop the others: both caches are asked to be cleared even when the
  // token could not be emptied before.
  EXPECT_TRUE(calls.contains(QStringLiteral("main_clear_ab")) && calls.contains(QStringLiteral("main_clear_group")))
      << calls.join(' ').toStdString();
  QStringList toasts;
  for (const QLabel* l : window.findChildren<QLabel*>(QStringLiteral("toast"))) toasts << l->text();
  // All refusals carry the same reason. With three of them, as in the first case, the list still
  // has to hold a single text.
  EXPECT_EQ(toasts, QStringList{reason}) << "one burst, one message";
  EXPECT_FALSE(bundle.userModel().isLogin());
  EXPECT_EQ(server_.requests("/api/logout").size(), 1);
  bundle.dialogManager().dismissAll();
  // The window is a local object, so the dialog manager has to let go of it before it is
  // destroyed.
  bundle.dialogManager().setOverlayState(nullptr);
  // The bundle's model gets the system clock back, as clock_ ends with the fixture.
  bundle.userModel().setClock(utils::UiClock::system());
  // Scripts the address alone again, without the refusals, ahead of the option writes in
  // TearDown().
  pointAt(server_.base());
}

// The case names become part of the test names, as in
// Stores/UserModelRefusedLogOut.SaysWhyOnce/Groups, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, UserModelRefusedLogOut,
    ::testing::Values(RefusedLogOut{"TokenBooksAndGroups", {"main_set_local_option", "main_clear_ab", "main_clear_group"}},
                      RefusedLogOut{"BooksAndGroups", {"main_clear_ab", "main_clear_group"}},
                      RefusedLogOut{"Groups", {"main_clear_group"}}),
    [](const ::testing::TestParamInfo<RefusedLogOut>& info) { return std::string(info.param.name); });

TEST_F(UserModelTest, LoginOptionsChooseTheProviders) {
  struct Case {
    const char* name;
    QByteArray body;
    QJsonArray expected;
  };
  // An entry "common-oidc/" carries a whole JSON list after the prefix and displaces the single
  // entries around it. Without one, "oidc/github" becomes {"name":"github"} in the order given,
  // and an entry without the prefix, such as "webauthn", is passed over.
  const Case cases[] = {
      {"common list wins", R"(["oidc/github","common-oidc/[{\"name\":\"okta\",\"icon\":\"o.svg\"}]","oidc/google"])",
       QJsonArray{QJsonObject{{"name", "okta"}, {"icon", "o.svg"}}}},
      {"every single provider in order", R"(["oidc/github","webauthn","oidc/google"])",
       QJsonArray{QJsonObject{{"name", "github"}}, QJsonObject{{"name", "google"}}}},
      {"none", "[]", QJsonArray{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("GET", "/api/login-options", 200, c.body);
    const auto out = await(queryOidcLoginOptions(instance_->ffi(), instance_->options()));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, c.expected);
  }
  EXPECT_FALSE(server_.requests("/api/login-options").last().headers.contains("authorization"));

  // One bad entry fails the whole answer; the good "oidc/github" before it is not returned.
  server_.answer("GET", "/api/login-options", 200, R"(["oidc/github", 5])");
  EXPECT_TRUE(await(queryOidcLoginOptions(instance_->ffi(), instance_->options())).error) << "a non-text entry";
  server_.answer("GET", "/api/login-options", 503, "");
  const auto failed = await(queryOidcLoginOptions(instance_->ffi(), instance_->options()));
  const auto request = failed.errorAs<RequestException>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->statusCode(), 503);
  EXPECT_EQ(request->error(), QStringLiteral("X")) << "the reply's reason phrase";

  const qsizetype sent = server_.log.size();
  // An address of blanks counts as none. The result is then an empty list and not an error, so a
  // caller need not treat it as a failure.
  pointAt(QStringLiteral("  "));
  const auto blank = await(queryOidcLoginOptions(instance_->ffi(), instance_->options()));
  ASSERT_TRUE(blank.value);
  EXPECT_TRUE(blank.value->isEmpty());
  EXPECT_EQ(server_.log.size(), sent) << "no server, no request";
}

TEST_F(UserModelTest, AccountLabels) {
  struct Case {
    QJsonObject user;
    QString label;
    QString shownName;
  };
  // The handle is added only when the display name differs from the user name. Blanks around the
  // name are dropped from the label but kept in the shown name, and a display name of blanks
  // counts as none. With no user name the label is empty, even though the shown name is "Ann".
  const Case cases[] = {
      {{{"name", "ann"}, {"display_name", "Ann"}}, "Ann (@ann)", "Ann"},
      {{{"name", "ann"}, {"display_name", "ann"}}, "ann", "ann"},
      {{{"name", " ann "}, {"display_name", "  "}}, "ann", " ann "},
      {{{"name", ""}, {"display_name", "Ann"}}, "", "Ann"},
  };
  for (const Case& c : cases) {
    // Feeds the reply straight to the model, so no server is needed and each user replaces the one
    // before.
    user_->getLoginResponseFromAuthBody({{"access_token", "t"}, {"type", "access_token"}, {"user", c.user}});
    EXPECT_EQ(user_->accountLabelWithHandle(), c.label) << c.label.toStdString();
    EXPECT_EQ(user_->displayNameOrUserName(), c.shownName);
  }
  // With false the books are left alone, in contrast to a log-out, which resets them.
  ASSERT_TRUE(await(user_->reset(false)).value);
  EXPECT_EQ(user_->accountLabelWithHandle(), QString());
  EXPECT_EQ(books_.resets, 0) << "only the login is forgotten";
}

// ---- records ---------------------------------------------------------------------------------

TEST(AccountRecordsTest, UserPayloadReadsStrictlyAndWritesFourKeys) {
  // An unknown number such as 7 and a missing status both read as kNormal and are written back as
  // 1, so the original 7 does not survive a round trip.
  const struct {
    const char* json;
    UserStatus status;
    int written;
  } statuses[] = {{R"({"status":-1})", UserStatus::kUnverified, -1},
                  {R"({"status":0})", UserStatus::kDisabled, 0},
                  {R"({"status":1})", UserStatus::kNormal, 1},
                  {R"({"status":7})", UserStatus::kNormal, 1},
                  {R"({})", UserStatus::kNormal, 1}};
  for (const auto& c : statuses) {
    const auto p = UserPayload::fromJson(QJsonDocument::fromJson(c.json).object());
    ASSERT_TRUE(p) << c.json;
    EXPECT_EQ(p->status, c.status) << c.json;
    const QJsonObject back = p->toJson();
    EXPECT_EQ(back.value(QStringLiteral("status")).toInt(), c.written) << c.json;
    EXPECT_EQ(back.keys(), (QStringList{"avatar", "display_name", "name", "status"}));
  }
  const auto full = UserPayload::fromJson(QJsonDocument::fromJson(
      R"({"name":"ann","display_name":null,"email":"a@x","note":null,"verifier":null,"is_admin":true})").object());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, QStringLiteral("ann"));
  EXPECT_EQ(full->displayName, QString());
  EXPECT_EQ(full->displayNameOrName(), QStringLiteral("ann"));
  EXPECT_TRUE(full->isAdmin);
  // A member of the wrong type refuses the whole record instead of falling back to a default; the
  // status "1" is not converted from text either. A null, as in the record above, passes as if the
  // member were missing.
  for (const char* bad : {R"({"name":5})", R"({"verifier":3})", R"({"note":{}})", R"({"status":"1"})"}) {
    EXPECT_FALSE(UserPayload::fromJson(QJsonDocument::fromJson(bad).object())) << bad;
  }
}

TEST(AccountRecordsTest, LoginRequestKeepsTheServersKeyOrder) {
  LoginRequest first = passwordLogin();
  first.deviceInfo = models::loginDeviceInfo(QStringLiteral(R"({"os":"macos","type":"client"})"));
  // Compared as text, because the order of the keys is the point and a parsed object would lose
  // it. autoLogin is true without being set, and the codes and the secret, which were not set, are
  // left out.
  EXPECT_EQ(first.toJson(), QByteArray(R"({"username":"ann","password":"pa55-w0rd","id":"123456789","uuid":"uuid-1",)"
                                       R"("autoLogin":true,"type":"account","deviceInfo":{"os":"macos","type":"client"}})"));
  LoginRequest second;
  second.username = QStringLiteral("ann");
  second.id = QStringLiteral("1");
  second.uuid = QStringLiteral("u");
  second.type = QStringLiteral("email_code");
  second.verificationCode = QStringLiteral("123456");
  second.tfaCode = QStringLiteral("654321");
  second.secret = QStringLiteral("s-1");
  // Text that cannot be parsed gives an empty object, and deviceInfo is still written as {},
  // unlike the unset password, which is missing from this second step.
  second.deviceInfo = models::loginDeviceInfo(QStringLiteral("not json"));
  EXPECT_EQ(second.toJson(), QByteArray(R"({"username":"ann","id":"1","uuid":"u","autoLogin":true,"type":"email_code",)"
                                        R"("verificationCode":"123456","tfaCode":"654321","secret":"s-1","deviceInfo":{}})"));
}

// A null token or user reads as absent, which is what a second-step reply looks like. A mistyped
// member refuses the whole reply, and so does a mistake inside the user, as with {"name":1}.
TEST(AccountRecordsTest, LoginResponseRefusesMistypedMembers) {
  const auto ok = LoginResponse::fromJson(QJsonDocument::fromJson(
      R"({"access_token":null,"type":"email_check","tfa_type":"tfa_check","secret":"s","user":null})").object());
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->accessToken);
  EXPECT_EQ(ok->tfaType, QStringLiteral("tfa_check"));
  EXPECT_FALSE(ok->user);
  for (const char* bad : {R"({"access_token":1})", R"({"type":true})", R"({"user":"ann"})", R"({"user":{"name":1}})"}) {
    EXPECT_FALSE(LoginResponse::fromJson(QJsonDocument::fromJson(bad).object())) << bad;
  }
}

}  // namespace
}  // namespace kestrine::ui
