// The login dialog in a window against a fake account server on 127.0.0.1 and the stand-in core:
// the provider buttons from the server's options, errors under the fields, the authenticator
// step, a provider entry waiting with its link, and one pending result per window.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "common/widgets/login/login_dialog.h"
#include "fake_account_server.h"
#include "models/user_model.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"
#include "utils/text_helpers.h"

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
    env_.copyText = [this](const QString& t) { copied_ << t; };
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
  // The code field by its name; a type without its own meta-object is told by its C++ type.
  dialog::ValidationField* codeField() { return dynamic_cast<dialog::ValidationField*>(find<QWidget>("codeField")); }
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
  QStringList opened_, copied_;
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

// Every login carries the core's description of this device, decoded, with nothing logged about it.
TEST_F(LoginDialogTest, TheLoginCarriesTheDeviceInformationOfTheCore) {
  server_.answer("POST", "/api/login", 200, R"({"error":"Wrong credentials"})");
  LogCapture log;
  auto result = login::loginDialog(env_);
  ASSERT_TRUE(waitFor([this] { return find<QWidget>("userNameField") != nullptr; }));
  typeInto(find<QWidget>("userNameField"), "ann");
  typeInto(find<QWidget>("passwordField"), "pa55");
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([this] { return !server_.requests("/api/login").isEmpty(); }));
  const QJsonObject device =
      QJsonDocument::fromJson(server_.requests("/api/login").first().body).object().value("deviceInfo").toObject();
  EXPECT_EQ(device.value("os").toString(), "linux");
  EXPECT_EQ(device.value("type").toString(), "client");
  EXPECT_FALSE(device.value("name").toString().isEmpty());
  EXPECT_FALSE(log.contains(QStringLiteral("Failed to decode get device info")));
  QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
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
  ASSERT_NE(codeField(), nullptr);
  EXPECT_EQ(codeField()->input()->text(), "1234") << "digits only";
  EXPECT_FALSE(verify->isEnabled());
  typeInto(find<QWidget>("codeField"), "56");  // the sixth digit sends the code
  ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
  const auto out = await(std::move(result));
  ASSERT_TRUE(out.value);
  EXPECT_EQ(*out.value, std::optional<bool>(true));
  EXPECT_EQ(instance_->ffi().bind().mainGetLocalOption("access_token"), "tok-2fa");
}

// Both code kinds: the field's own help and message, a server error shown in its place until the
// user types again, and a code sent each time it becomes complete.
TEST_F(LoginDialogTest, TheCodeStepSaysWhatACodeMustBeAndSendsEachCompleteOne) {
  struct Row {
    const char* name;
    const char* tfaType;  // none: an e-mail code
    const char* help;     // the field's help line; empty: none shown
    const char* code;      // complete; the server refuses it once
    const char* extra;     // one more character
    const char* message;
  };
  const Row rows[] = {
      {"e-mail code", nullptr, "A verification code was sent to your email address; enter it to sign in.",
       "ab12cd", "7", "Email verification code must be 6 characters."},
      {"authenticator code", "tfa_check", "", "123456", "7", "2FA code must be 6 digits."},
  };
  // The window's dialogs translate through the core, as the program's do.
  dialogs_.setTranslator([this](const QString& text) { return ui::translate(instance_->ffi(), text); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QJsonObject first{{"type", "email_check"}, {"secret", "s-1"},
                      {"user", QJsonObject{{"name", "ann"}, {"email", "ann@example.test"}}}};
    if (row.tfaType) first.insert("tfa_type", row.tfaType);
    int codesSent = 0;
    server_.route("POST", "/api/login", [&](const AccountRequest& r) -> std::optional<AccountReply> {
      if (QJsonDocument::fromJson(r.body).object().value("type").toString() == "account")
        return AccountReply{200, QJsonDocument(first).toJson(QJsonDocument::Compact)};
      ++codesSent;
      if (codesSent == 1) return AccountReply{200, R"({"error":"Wrong code"})"};
      return AccountReply{200, R"({"type":"access_token","access_token":"tok-code","user":{"name":"ann"}})"};
    });
    auto result = login::loginDialog(env_);
    ASSERT_TRUE(waitFor([this] { return find<QWidget>("userNameField") != nullptr; }));
    typeInto(find<QWidget>("userNameField"), "ann");
    typeInto(find<QWidget>("passwordField"), "pa55");
    QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return find<QWidget>("codeField") != nullptr; }));
    dialog::ValidationField* field = codeField();
    ASSERT_NE(field, nullptr) << "the e-mail code field or the two-factor field";
    dialog::DialogTextField* input = field->codeField()->field();
    auto* verify = find<QPushButton>("verifyButton");
    EXPECT_EQ(input->helperLabel()->isVisibleTo(field), *row.help != '\0');
    if (*row.help) {
      EXPECT_EQ(input->helperLabel()->text(), QString::fromUtf8(row.help));
    }

    typeInto(field, row.code);  // complete: sent at once
    ASSERT_TRUE(waitFor([&] { return input->errorLabel()->isVisible(); }));
    EXPECT_EQ(input->errorLabel()->text(), "Wrong code");
    EXPECT_EQ(codesSent, 1);

    typeInto(field, row.extra);  // seven: the field's own message replaces the server's
    EXPECT_EQ(input->input()->text().size(), 7) << "nothing is cut";
    EXPECT_TRUE(input->errorLabel()->isVisible());
    EXPECT_EQ(input->errorLabel()->text(), QString::fromUtf8(row.message));
    EXPECT_FALSE(verify->isEnabled());

    QTest::keyClick(input->input(), Qt::Key_Backspace);  // six again: sent again
    ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
    const auto out = await(std::move(result));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, std::optional<bool>(true)) << "a login finished in the code step is a login";
    EXPECT_EQ(codesSent, 2);
    EXPECT_EQ(instance_->ffi().bind().mainGetLocalOption("access_token"), "tok-code");
    const QJsonObject sent = QJsonDocument::fromJson(server_.requests("/api/login").last().body).object();
    EXPECT_EQ(sent.value("verificationCode").toString(), QString::fromUtf8(row.code));
    EXPECT_EQ(sent.contains("tfaCode"), row.tfaType != nullptr);
    setLocal("access_token", QString());
    drainEvents();
  }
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

// The providers the server offers could not be fetched: a loading bar while asking, then the
// error with "Retry", and "network_error_tip" unless the server itself answered with an error.
TEST_F(LoginDialogTest, AFailedOptionsFetchOffersRetry) {
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    bool networkTip;
  } cases[] = {{"server error", 500, R"({"error":"down"})", false}, {"unreadable list", 200, "not a list", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.silent("GET", "/api/login-options");
    const qsizetype asked = server_.log.size();
    auto result = login::loginDialog(env_);
    ASSERT_TRUE(waitFor([&] { return server_.log.size() == asked + 1; }));
    auto* section = find<QWidget>("providerSection");
    ASSERT_NE(section, nullptr);
    auto* bar = section->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible()) << "the loading bar while the options are asked";
    server_.replyTo(int(asked), AccountReply{c.status, c.body});
    auto* retry = find<QPushButton>("optionsRetry");
    ASSERT_TRUE(waitFor([&] { return retry && retry->isVisible(); }));
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(find<QLabel>("optionsNetworkTip")->isVisible(), c.networkTip);
    EXPECT_EQ(find<QLabel>("optionsNetworkTip")->text(), dialogs_.translate("network_error_tip"));
    auto* error = find<QLabel>("optionsError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_TRUE(error->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(find<QPushButton>("provider-github"), nullptr);

    // Retry: off while asking, then the providers.
    server_.silent("GET", "/api/login-options");
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return server_.log.size() == asked + 2; }));
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_TRUE(bar->isVisible());
    server_.replyTo(int(asked) + 1, AccountReply{200, R"(["oidc/github"])"});
    ASSERT_TRUE(waitFor([&] { return find<QPushButton>("provider-github") != nullptr; }));
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(error->isVisible());
    EXPECT_FALSE(find<QLabel>("optionsNetworkTip")->isVisible());
    QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
    drainReplies();
    ASSERT_TRUE(waitFor([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return find<QWidget>("loginContent") == nullptr;
    })) << "the next case finds its own dialog";
  }
}

// The provider's fallback line: collapsed it is one line with the copy tooltip; pressing it copies
// the URL, shows "Copied" and expands it; the next attempt's URL collapses it again.
TEST_F(LoginDialogTest, TheFallbackLinkCopiesExpandsAndCollapses) {
  const QString kUrl = QStringLiteral("https://id.example.test/authorize?client=kestrine&state=9f2c&nonce=") + QString(80, 'n');
  ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"},
      "main_account_auth_result": {"answers": ["{\"state_msg\":\"Waiting for the browser\",\"failed_msg\":\"\",\"url\":\"%2\",\"url_launched\":true}"]}})")
                         .arg(server_.base(), kUrl).toUtf8().constData()));
  auto result = login::loginDialog(env_);
  ASSERT_TRUE(waitFor([this] { return find<QPushButton>("provider-github") != nullptr; }));
  QTest::mouseClick(find<QPushButton>("provider-github"), Qt::LeftButton);
  auto* url = find<QLabel>("providerUrl");
  ASSERT_TRUE(waitFor([&] { return url->isVisible(); }));
  EXPECT_EQ(url->text(), kUrl);
  EXPECT_EQ(url->toolTip(), "Copy to clipboard");
  EXPECT_FALSE(url->wordWrap()) << "collapsed: one line";
  EXPECT_EQ(url->height(), 28);

  QTest::mouseClick(url, Qt::LeftButton);
  EXPECT_EQ(copied_, QStringList{kUrl});
  QLabel* toast = nullptr;
  for (auto* l : window_.findChildren<QLabel*>(QStringLiteral("toast"))) toast = l;
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->text(), "Copied");
  EXPECT_TRUE(url->wordWrap()) << "expanded: the whole URL";
  EXPECT_TRUE(url->textInteractionFlags() & Qt::TextSelectableByMouse);
  QTest::mouseClick(url, Qt::LeftButton);
  EXPECT_EQ(copied_.size(), 1) << "pressing the expanded text selects, it copies nothing";

  // A new attempt brings its URL anew: the line is collapsed again.
  QTest::mouseClick(find<QPushButton>("provider-github"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return url->isVisible() && !url->wordWrap(); }));
  EXPECT_EQ(url->text(), kUrl);
  QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
  drainReplies();
}

// One login dialog per UI instance, whichever of its windows' dialogs asks: a second call joins
// the open one; another instance opens its own.
TEST_F(LoginDialogTest, OneLoginDialogPerInstance) {
  auto first = login::loginDialog(env_);
  ASSERT_TRUE(waitFor([this] { return find<QWidget>("loginContent") != nullptr; }));
  QWidget pageWindow;
  OverlayDialogManager pageDialogs;
  pageDialogs.setOverlayState(&pageWindow);
  LoginDialogEnv page = env_;
  page.dialogs = &pageDialogs;
  auto joined = login::loginDialog(page);
  drainEvents();
  EXPECT_EQ(pageWindow.findChild<QWidget*>(QStringLiteral("loginContent")), nullptr) << "no second dialog";

  auto other = makeInstance(QStringLiteral("main"), 7);
  ASSERT_TRUE(await(other->start()).done);
  QWidget otherWindow;
  OverlayDialogManager otherDialogs;
  otherDialogs.setOverlayState(&otherWindow);
  LoginDialogEnv elsewhere = env_;
  elsewhere.dialogs = &otherDialogs;
  elsewhere.ffi = &other->ffi();
  auto own = login::loginDialog(elsewhere);
  ASSERT_TRUE(waitFor([&] { return otherWindow.findChild<QWidget*>(QStringLiteral("loginContent")) != nullptr; }));

  QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return first.isReady() && joined.isReady(); }));
  EXPECT_EQ(*await(std::move(joined)).value, std::optional<bool>(false)) << "the joined call has the open one's result";
  EXPECT_FALSE(own.isReady()) << "the other instance's dialog stays";
  otherDialogs.dismissAll();
  ASSERT_TRUE(waitFor([&] { return own.isReady(); }));
  drainReplies();
  drainEvents();
}

// The dialog ends (the cross, as Escape) in the moment the server's login reply is read: the flow
// goes while it stores the token, which is stored whole, with nothing of the gone dialog touched.
TEST_F(LoginDialogTest, ClosingWhileTheTokenIsStoredStoresItWhole) {
  server_.answer("POST", "/api/login", 200, R"({"type":"access_token","access_token":"tok-esc","user":{"name":"ann"}})");
  auto result = login::loginDialog(env_);
  ASSERT_TRUE(waitFor([this] { return find<QPushButton>("provider-okta") != nullptr; }));
  typeInto(find<QWidget>("userNameField"), "ann");
  typeInto(find<QWidget>("passwordField"), "pa55");
  bool closed = false;
  QObject::connect(user_.get(), &UserModel::changed, &window_, [&] {
    if (closed || user_->userName() != "ann") return;
    closed = true;
    QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
  });
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return result.isReady(); }));
  ASSERT_TRUE(closed);
  EXPECT_EQ(*await(std::move(result)).value, std::optional<bool>(false)) << "the user closed the dialog";
  ASSERT_TRUE(waitFor([&] { return instance_->ffi().bind().mainGetLocalOption("access_token") == "tok-esc"; }));
  drainReplies();
  drainEvents();
  EXPECT_EQ(find<QWidget>("loginContent"), nullptr);
  EXPECT_TRUE(instance_->ffi().bind().mainGetLocalOption("user_info").contains("ann"));
}

}  // namespace
}  // namespace kestrine::ui
