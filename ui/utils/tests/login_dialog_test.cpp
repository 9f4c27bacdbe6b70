// The login dialog in a window against a fake account server on 127.0.0.1 and the stand-in core:
// the provider buttons from the server's options, errors under the fields, the authenticator
// step, a provider entry waiting with its link, and one pending result per window.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/login/login_dialog.h"
#include "fake_account_server.h"
#include "models/user_model.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using login::LoginDialogEnv;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;

class NoAccountData final : public AccountDataModel {
 public:
  QCoro::Task<void> pullAccountData() override { co_return; }
  QCoro::Task<void> reset() override { co_return; }
};

class HandTimer final : public login::PollTimer {
 public:
  void start(int, std::function<void()> tick) override { tick_ = std::move(tick); }
  void stop() override { tick_ = nullptr; }
  std::function<void()> tick_;
};

class LoginDialogTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}})").arg(server_.base()).toUtf8().constData()));
    server_.answer("GET", "/api/login-options", 200, R"(["oidc/github","oidc/okta"])");
    user_ = std::make_unique<UserModel>(instance_->ffi(), instance_->options(), books_, groups_);
    window_.resize(640, 620);
    window_.setStyleSheet(QStringLiteral("QWidget#loginWindow { background: #f4f4f4; }"));
    window_.setObjectName(QStringLiteral("loginWindow"));
    window_.show();
    dialogs_.setOverlayState(&window_);
    env_.dialogs = &dialogs_;
    env_.ffi = &instance_->ffi();
    env_.user = user_.get();
    env_.options = &instance_->options();
    env_.pollTimer = [this] {
      auto t = std::make_unique<HandTimer>();
      timers_.append(t.get());
      return t;
    };
    env_.openUrl = [this](const QUrl& u) {
      opened_ << u.toString();
      return true;
    };
  }
  void TearDown() override {
    dialogs_.dismissAll();
    drainReplies();
    drainEvents();
    user_.reset();
    for (const char* key : {"access_token", "user_info"}) setLocal(key, QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  template <class T>
  T* find(const char* name) {
    return window_.findChild<T*>(QString::fromLatin1(name));
  }
  bool waitFor(const std::function<bool()>& done) { return processUntil(done); }
  void typeInto(QWidget* field, const QString& text) {
    QLineEdit* input = field->findChild<QLineEdit*>();
    ASSERT_NE(input, nullptr);
    input->setFocus();
    QTest::keyClicks(input, text);
  }

  FakeAccountServer server_;
  NoAccountData books_, groups_;
  std::unique_ptr<UserModel> user_;
  QWidget window_;
  OverlayDialogManager dialogs_;
  LoginDialogEnv env_;
  QList<HandTimer*> timers_;
  QStringList opened_;
};

TEST_F(LoginDialogTest, ShowsProvidersAndAServerErrorUnderThePassword) {
  server_.answer("POST", "/api/login", 200, R"({"error":"Wrong credentials"})");
  auto result = login::loginDialog(env_);
  ASSERT_TRUE(waitFor([this] { return find<QPushButton>("provider-okta") != nullptr; }));
  EXPECT_NE(find<QPushButton>("provider-github"), nullptr);
  EXPECT_EQ(find<QPushButton>("provider-github")->text(), "Continue with {GitHub}");

  typeInto(find<QWidget>("userNameField"), "ann");
  typeInto(find<QWidget>("passwordField"), "pa55");
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  auto* password = find<dialog::PasswordWidget>("passwordField");
  ASSERT_TRUE(waitFor([&] { return password->field()->errorLabel()->isVisible(); }));
  EXPECT_EQ(password->field()->errorLabel()->text(), "Wrong credentials");
  EXPECT_EQ(password->field()->input()->text(), "pa55") << "what was typed stays";

  QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
  const auto out = await(std::move(result));
  ASSERT_TRUE(out.value);
  EXPECT_EQ(*out.value, std::optional<bool>(false));
}

TEST_F(LoginDialogTest, AuthenticatorStepLogsInAndTheDialogYieldsTrue) {
  server_.route("POST", "/api/login", [](const AccountRequest& r) -> std::optional<AccountReply> {
    if (QJsonDocument::fromJson(r.body).object().value("type").toString() == "account") {
      return AccountReply{200, R"({"type":"email_check","tfa_type":"tfa_check","secret":"s-1","user":{"name":"ann"}})"};
    }
    return AccountReply{200, R"({"type":"access_token","access_token":"tok-2fa","user":{"name":"ann"}})"};
  });
  auto result = login::loginDialog(env_);
  ASSERT_TRUE(waitFor([this] { return find<QWidget>("userNameField") != nullptr; }));
  typeInto(find<QWidget>("userNameField"), "ann");
  typeInto(find<QWidget>("passwordField"), "pa55");
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([this] { return find<QWidget>("codeField") != nullptr; }));
  EXPECT_EQ(find<QWidget>("emailField"), nullptr) << "no e-mail field for an authenticator code";
  auto* verify = find<QPushButton>("verifyButton");
  typeInto(find<QWidget>("codeField"), "12a34");
  EXPECT_EQ(find<dialog::DialogTextField>("codeField")->input()->text(), "1234") << "digits only";
  EXPECT_FALSE(verify->isEnabled());
  typeInto(find<QWidget>("codeField"), "56");  // the sixth digit sends the code
  ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
  const auto out = await(std::move(result));
  ASSERT_TRUE(out.value);
  EXPECT_EQ(*out.value, std::optional<bool>(true));
  EXPECT_EQ(instance_->ffi().bind().mainGetLocalOption("access_token"), "tok-2fa");
}

TEST_F(LoginDialogTest, ProviderEntryWaitsWithItsLinkAndClosingCancelsIt) {
  ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"},
      "main_account_auth_result": {"answers": ["{\"state_msg\":\"Waiting for the browser\",\"failed_msg\":\"\",\"url\":\"https://id.example.test/authorize?client=kestrine&state=9f2c\",\"url_launched\":false}"]}})")
                         .arg(server_.base()).toUtf8().constData()));
  auto result = login::loginDialog(env_);
  ASSERT_TRUE(waitFor([this] { return find<QPushButton>("provider-github") != nullptr; }));
  QTest::mouseClick(find<QPushButton>("provider-github"), Qt::LeftButton);
  auto* url = find<QLabel>("providerUrl");
  ASSERT_TRUE(waitFor([&] { return url->isVisible(); }));
  EXPECT_EQ(url->text(), "https://id.example.test/authorize?client=kestrine&state=9f2c");
  EXPECT_EQ(opened_.size(), 1);
  EXPECT_FALSE(find<QPushButton>("loginButton")->isEnabled()) << "no password login while a provider runs";

  // A second call joins the open dialog.
  auto second = login::loginDialog(env_);
  const qsizetype before = callLog().size();
  QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return result.isReady() && second.isReady(); }));
  EXPECT_EQ(*await(std::move(result)).value, std::optional<bool>(false));
  EXPECT_EQ(*await(std::move(second)).value, std::optional<bool>(false));
  drainReplies();
  EXPECT_EQ(callNames(callLog(before)).count("main_account_auth_cancel"), 2);
}

}  // namespace
}  // namespace kestrine::ui
