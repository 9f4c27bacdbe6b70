// The login dialog's flow against a fake account server on 127.0.0.1: field errors, the password
// login, the e-mail and authenticator second step, and the end of a provider login.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSignalSpy>

#include "common/widgets/login/login_flow.h"
#include "fake_account_server.h"
#include "models/user_model.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using login::LoginFlow;
using login::VerificationFlow;
using login::VerificationRequest;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;

class NoAccountData final : public AccountDataModel {
 public:
  QCoro::Task<void> pullAccountData() override { co_return; }
  QCoro::Task<void> reset() override { co_return; }
};

class LoginFlowTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}})").arg(server_.base()).toUtf8().constData()));
    user_ = std::make_unique<UserModel>(instance_->ffi(), instance_->options(), books_, groups_);
    flow_ = std::make_unique<LoginFlow>(instance_->ffi(), *user_);
    // The second step: the test decides what the user does in it.
    flow_->setOpenVerification([this](VerificationRequest r) -> QCoro::Task<std::optional<bool>> {
      steps_.append(r);
      VerificationFlow step(instance_->ffi(), *user_, r);
      if (code_.isEmpty()) co_return std::nullopt;  // cancelled
      step.setCode(code_);
      auto verify = step.onVerify();
      const bool ok = co_await std::move(verify);
      stepError_ = step.error();
      co_return ok ? std::optional<bool>(true) : std::nullopt;
    });
  }
  void TearDown() override {
    flow_.reset();
    user_.reset();
    for (const char* key : {"access_token", "user_info"}) setLocal(key, QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  QString local(const char* key) { return instance_->ffi().bind().mainGetLocalOption(QString::fromLatin1(key)); }
  void type(const QString& name, const QString& password) {
    flow_->setUserName(name);
    flow_->setPassword(password);
  }
  void login() { ASSERT_TRUE(await(flow_->onLogin()).done); }
  QList<QJsonObject> loginBodies() {
    QList<QJsonObject> out;
    for (const auto& r : server_.requests("/api/login")) out.append(QJsonDocument::fromJson(r.body).object());
    return out;
  }

  FakeAccountServer server_;
  NoAccountData books_, groups_;
  std::unique_ptr<UserModel> user_;
  std::unique_ptr<LoginFlow> flow_;
  QList<VerificationRequest> steps_;
  QString code_;
  QString stepError_;
};

TEST_F(LoginFlowTest, EmptyFieldsAskForTheMissingOneAndSendNothing) {
  login();
  EXPECT_EQ(flow_->userNameError(), "Username missed");
  EXPECT_EQ(flow_->passwordError(), "") << "only the first missing field";
  flow_->setUserName("ann");
  EXPECT_EQ(flow_->userNameError(), "") << "typing clears its error";
  login();
  EXPECT_EQ(flow_->passwordError(), "Password missed");
  flow_->setPassword("x");
  EXPECT_EQ(flow_->passwordError(), "");
  EXPECT_TRUE(server_.log.isEmpty());
  EXPECT_FALSE(flow_->isClosed());
}

TEST_F(LoginFlowTest, PasswordLoginStoresTheTokenAndYieldsTrue) {
  server_.answer("POST", "/api/login", 200,
                 R"({"access_token":"tok-9","type":"access_token","user":{"name":"ann","display_name":"Ann"}})");
  QSignalSpy closed(flow_.get(), &LoginFlow::closedWith);
  type("ann", "pa55");
  login();
  EXPECT_EQ(flow_->result(), std::optional<bool>(true));
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(local("access_token"), "tok-9");
  const QJsonObject stored = QJsonDocument::fromJson(local("user_info").toUtf8()).object();
  EXPECT_EQ(stored.value("name").toString(), "ann");
  const auto bodies = loginBodies();
  ASSERT_EQ(bodies.size(), 1);
  EXPECT_EQ(bodies[0].value("username").toString(), "ann");
  EXPECT_EQ(bodies[0].value("password").toString(), "pa55");
  EXPECT_EQ(bodies[0].value("type").toString(), "account");
  EXPECT_TRUE(bodies[0].value("autoLogin").toBool());
  EXPECT_FALSE(bodies[0].value("id").toString().isEmpty());
  EXPECT_FALSE(flow_->loginInProgress());
  EXPECT_EQ(flow_->activeLogin(), "");
}

TEST_F(LoginFlowTest, FailuresShowUnderThePasswordAndKeepWhatWasTyped) {
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    QString error;
  };
  const std::vector<Case> cases{
      {"server error text", 200, R"({"error":"Wrong credentials"})", "Wrong credentials"},
      {"403 with error", 403, R"({"error":"Too many attempts"})", "Too many attempts"},
      {"unknown tfa type", 200, R"({"type":"email_check","tfa_type":"sms"})", "Failed, bad tfa type from server"},
      {"other reply type", 200, R"({"type":"strange"})", "Failed, bad response from server"},
      {"HTML error page", 500, "<html><body>oops</body></html>", "Unknown Error: "},
      {"token reply without token", 200, R"({"type":"access_token"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("POST", "/api/login", c.status, c.body);
    type("ann", "pa55");
    login();
    if (QString(c.error).endsWith(": ")) {
      EXPECT_TRUE(flow_->passwordError().startsWith(c.error)) << flow_->passwordError().toStdString();
    } else {
      EXPECT_EQ(flow_->passwordError(), c.error);
    }
    EXPECT_FALSE(flow_->isClosed());
    EXPECT_EQ(flow_->userName(), "ann");
    EXPECT_EQ(flow_->password(), "pa55");
    EXPECT_TRUE(flow_->canLogin()) << "the user may correct and retry";
    EXPECT_EQ(local("access_token"), "");
  }
  EXPECT_TRUE(steps_.isEmpty());
}

TEST_F(LoginFlowTest, SecondStepKindFollowsTheReply) {
  struct Case {
    const char* name;
    QByteArray reply;
    bool byEmail;
    bool showsEmail;
  };
  const std::vector<Case> cases{
      {"no tfa type: e-mail", R"({"type":"email_check","secret":"s-1","user":{"name":"ann","email":"a@x.test"}})", true, true},
      {"email_check", R"({"type":"email_check","tfa_type":"email_check","secret":"s-1"})", true, false},
      {"tfa_check: authenticator", R"({"type":"email_check","tfa_type":"tfa_check","secret":"s-1","user":{"name":"ann"}})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps_.clear();
    server_.answer("POST", "/api/login", 200, c.reply);
    type("ann", "pa55");
    login();
    ASSERT_EQ(steps_.size(), 1);
    EXPECT_EQ(steps_[0].codeByEmail, c.byEmail);
    EXPECT_EQ(steps_[0].secret, "s-1");
    VerificationFlow step(instance_->ffi(), *user_, steps_[0]);
    EXPECT_EQ(step.showsEmail(), c.showsEmail);
    // Cancelling the step returns to the dialog with the password still there.
    EXPECT_FALSE(flow_->isClosed());
    EXPECT_EQ(flow_->password(), "pa55");
    EXPECT_FALSE(flow_->loginInProgress());
  }
}

TEST_F(LoginFlowTest, AuthenticatorCodeLoginYieldsTrue) {
  server_.route("POST", "/api/login", [](const AccountRequest& r) -> std::optional<AccountReply> {
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    if (body.value("type").toString() == "account") {
      return AccountReply{200, R"({"type":"email_check","tfa_type":"tfa_check","secret":"s-7","user":{"name":"ann"}})"};
    }
    return AccountReply{200, R"({"access_token":"tok-2fa","type":"access_token","user":{"name":"ann"}})"};
  });
  code_ = "123456";
  type("ann", "pa55");
  login();
  EXPECT_EQ(flow_->result(), std::optional<bool>(true)) << "a login finished in the second step is a login";
  EXPECT_EQ(local("access_token"), "tok-2fa");
  const auto bodies = loginBodies();
  ASSERT_EQ(bodies.size(), 2);
  EXPECT_EQ(bodies[1].value("type").toString(), "email_code");
  EXPECT_EQ(bodies[1].value("username").toString(), "ann");
  EXPECT_EQ(bodies[1].value("verificationCode").toString(), "123456");
  EXPECT_EQ(bodies[1].value("tfaCode").toString(), "123456");
  EXPECT_EQ(bodies[1].value("secret").toString(), "s-7");
  EXPECT_FALSE(bodies[1].contains("password"));
}

TEST_F(LoginFlowTest, VerificationCodeRulesAndErrors) {
  VerificationFlow tfa(instance_->ffi(), *user_, {std::nullopt, "s", false});
  EXPECT_FALSE(tfa.setCode("12a456")) << "six characters, not six digits";
  EXPECT_EQ(tfa.code(), "12a456") << "kept as given: the field says what is wrong";
  EXPECT_FALSE(tfa.setCode("1234567"));
  EXPECT_TRUE(tfa.setCode("123456"));
  VerificationFlow mail(instance_->ffi(), *user_, {std::nullopt, "s", true});
  EXPECT_TRUE(mail.setCode("ab12cd"));
  EXPECT_FALSE(mail.setCode("ab12c"));
  EXPECT_FALSE(mail.setCode("ab12cde"));

  struct Case {
    const char* name;
    QByteArray reply;
    bool stored;
    QString error;
  };
  const std::vector<Case> cases{
      {"wrong code", R"({"error":"Invalid code"})", false, "Invalid code"},
      {"other type", R"({"type":"email_check"})", false, "Failed, bad response from server"},
      {"token type without token", R"({"type":"access_token"})", false, ""},
      {"token", R"({"type":"access_token","access_token":"tok-m"})", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("POST", "/api/login", 200, c.reply);
    VerificationFlow step(instance_->ffi(), *user_, {std::nullopt, "s", true});
    QSignalSpy verified(&step, &VerificationFlow::verified);
    step.setCode("abcdef");
    const auto out = await(step.onVerify());
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, c.stored);
    EXPECT_EQ(step.error(), c.error);
    EXPECT_EQ(verified.count(), c.stored ? 1 : 0);
    EXPECT_FALSE(step.inProgress());
    step.setCode("abcdeg");
    EXPECT_EQ(step.error(), "") << "typing clears the error";
  }
  EXPECT_EQ(local("access_token"), "tok-m");
  const auto bodies = loginBodies();
  ASSERT_FALSE(bodies.isEmpty());
  EXPECT_FALSE(bodies.back().contains("tfaCode")) << "an e-mail code sends no 2FA code";
  EXPECT_FALSE(bodies.back().contains("username")) << "no user, no name";
}

TEST_F(LoginFlowTest, ProviderLoginEndsTrueOnlyWithAToken) {
  struct Case {
    const char* name;
    QJsonObject body;
    std::optional<bool> result;
    QString providerError;
  };
  const std::vector<Case> cases{
      {"token", QJsonObject{{"type", "access_token"}, {"access_token", "tok-op"}, {"user", QJsonObject{{"name", "ann"}}}},
       true, ""},
      {"body that does not read", QJsonObject{{"type", 7}}, std::nullopt, "Failed"},
      {"token type without token", QJsonObject{{"type", "access_token"}}, std::nullopt, "Failed"},
      {"second step cancelled", QJsonObject{{"type", "email_check"}, {"secret", "s"}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps_.clear();
    flow_ = std::make_unique<LoginFlow>(instance_->ffi(), *user_);
    flow_->setOpenVerification([this](VerificationRequest r) -> QCoro::Task<std::optional<bool>> {
      steps_.append(r);
      co_return std::nullopt;
    });
    ASSERT_TRUE(await(flow_->onAuthBody(c.body)).done);
    EXPECT_EQ(flow_->result(), c.result);
    EXPECT_EQ(flow_->isClosed(), c.result.has_value());
    EXPECT_EQ(flow_->providerError(), c.providerError);
  }
  EXPECT_EQ(steps_.size(), 1) << "the second step still opens";
  EXPECT_EQ(local("access_token"), "") << "the core keeps a provider login's token, not the dialog";
}

TEST_F(LoginFlowTest, LoginIsRefusedWhileAnotherRunsAndCancelYieldsFalse) {
  type("ann", "pa55");
  flow_->setActiveLogin("github");
  EXPECT_FALSE(flow_->canLogin());
  login();
  EXPECT_TRUE(server_.log.isEmpty());
  flow_->setActiveLogin("");
  flow_->onDialogCancel();
  EXPECT_EQ(flow_->result(), std::optional<bool>(false));
  login();
  EXPECT_TRUE(server_.log.isEmpty()) << "a closed dialog sends nothing";
}

TEST_F(LoginFlowTest, PrefillsTheStoredUserName) {
  setLocal("user_info", R"({"name":"bob","display_name":"Bob","avatar":"","status":1})");
  flow_->prefill();
  EXPECT_EQ(flow_->userName(), "bob");
}

}  // namespace
}  // namespace kestrine::ui
