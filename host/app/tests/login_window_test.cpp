// The login dialog in the program's main window, opened as a user opens it: the Settings tab,
// its Account tab and the login button, over the stand-in core and a fake account server on
// 127.0.0.1. Saves a picture of each step when it runs on a real display.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "utils/text_helpers.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "fake_account_server.h"
#include "program_window_fixture.h"
#include "utils/http_service.h"

namespace kestrine::host {
namespace {

using namespace ui::testing;
using ui::utils::testing::AccountReply;
using ui::utils::testing::AccountRequest;
using ui::utils::testing::FakeAccountServer;

// The provider entry polls the core once a second on the real clock (waitLong).
class LoginWindowTest : public ProgramWindowTest {
 protected:
  // The provider list is answered here, so each test starts with GitHub and Okta on offer. A test
  // that wants another list calls answer() again for the same path, as OptionsThatFailOfferRetry
  // does.
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(ui::utils::kHttpThroughCoreOption, QStringLiteral("N"));
    server_.answer("GET", "/api/login-options", 200, R"(["oidc/github","oidc/okta"])");
  }
  // The window goes while instance_ still works, because the options below are emptied through it.
  // The base TearDown therefore comes last.
  void TearDown() override {
    drainEvents();
    drainReplies();  // last before the window goes: nothing can start a call in between
    shell_.reset();
    drainReplies();
    drainEvents();
    // Undoes what a test stored: AuthenticatorCodeStepLogsIn, for one, ends with tok-2fa saved as
    // the access token.
    for (const char* key : {"access_token", "user_info"}) setLocal(key, QString());
    setLocal(ui::utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  // Waits for the write to finish, so whatever runs next reads the new value. The ASSERT leaves
  // only this helper; the calling test goes on.
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  // The stand-in's answers: the fake server as the account server, plus `more` members.
  void core(const QJsonObject& more = {}) {
    // Inserted after the copy, so the fake server's address wins even if `more` holds a
    // main_get_api_server member too.
    QJsonObject all = more;
    all.insert("main_get_api_server", QJsonObject{{"answer", server_.base()}});
    ASSERT_TRUE(script(QJsonDocument(all).toJson(QJsonDocument::Compact).constData()));
  }
  // The main window, its Settings tab on the Account page, and the login button pressed.
  void pressLoginInSettings() {
    shell_ = ui::startUiInstance({}, services_);
    ASSERT_NE(shell_, nullptr);
    // The shell comes back before its window is up: window() may still be null, hence the check in
    // front of isVisible().
    ASSERT_TRUE(waitLong([&] { return shell_->window() && shell_->window()->window()->isVisible(); }));
    window()->resize(900, 720);
    shell_->onAddSetting(QStringLiteral("account"));
    QPushButton* login = nullptr;
    // Looks the button up again on each pass, since the settings page may not have built it yet.
    // `login` keeps the last result for the click below.
    ASSERT_TRUE(waitLong([&] {
      login = find<QPushButton>("accountAction");
      return login && login->isVisible();
    }));
    QTest::mouseClick(login, Qt::LeftButton);
  }
  // The same, up to the login dialog showing the server's providers.
  void openLoginFromSettings() {
    // A failed ASSERT in pressLoginInSettings returns only from that helper. Without this wrapper
    // the wait below would go on, perhaps with a null shell_.
    ASSERT_NO_FATAL_FAILURE(pressLoginInSettings());
    // Okta is the second of the two providers SetUp offers. A test whose server offers no Okta has
    // to call pressLoginInSettings instead, or this wait runs out.
    ASSERT_TRUE(waitLong([&] { return find<QPushButton>("provider-okta") != nullptr; }));
  }
  template <class T>
  T* find(const char* name) {
    // Gives null when no child has both this type and this name. It finds hidden widgets as well,
    // so a test that cares about visibility uses shown().
    return window()->findChild<T*>(QString::fromLatin1(name));
  }
  // `field` names the widget around the input; the QLineEdit is searched inside it. The text
  // already there is not cleared, so a second call adds to it: "1234" and then "56" make "123456".
  void typeInto(const char* field, const QString& text) {
    auto* box = find<QWidget>(field);
    ASSERT_NE(box, nullptr) << field;
    QLineEdit* input = box->findChild<QLineEdit*>();
    ASSERT_NE(input, nullptr) << field;
    input->setFocus();
    QTest::keyClicks(input, text);
  }
  // Needs the login dialog open already. It returns right after the click, so callers wait for the
  // outcome themselves.
  void loginWith(const char* user, const char* password) {
    typeInto("userNameField", QString::fromLatin1(user));
    typeInto("passwordField", QString::fromLatin1(password));
    QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  }
  void picture(const char* name) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;  // pictures only on a real display
    // Lets pending layout and paint events run first, so the picture shows the state the test has
    // just reached.
    drainEvents();
    EXPECT_TRUE(window()->grab().toImage().save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/") + QLatin1String(name)));
  }
  // The close control doubles as the sign that the dialog is open: the wait ends once it is hidden
  // or destroyed.
  void closeDialog() {
    QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
    EXPECT_TRUE(waitLong([&] { return !shown("loginClose"); }));
  }
  // False both for a widget that does not exist and for one that is hidden, itself or through a
  // parent.
  bool shown(const char* name) {
    auto* w = find<QWidget>(name);
    return w && w->isVisible();
  }

  // Belongs to the fixture, so each test has its own answers and request list. It is destroyed
  // after TearDown, when shell_ is already gone.
  FakeAccountServer server_;
};

TEST_F(LoginWindowTest, ProviderButtonsAndAServerErrorUnderThePassword) {
  core();
  // The refusal comes with HTTP status 200 and an "error" member, so the dialog must read the body
  // to notice it.
  server_.answer("POST", "/api/login", 200, R"({"error":"Wrong credentials"})");
  openLoginFromSettings();
  auto* github = find<QPushButton>("provider-github");
  ASSERT_NE(github, nullptr);
  EXPECT_EQ(github->text(), "Continue with {GitHub}");
  EXPECT_FALSE(github->icon().isNull()) << "the provider's picture is on its button";
  EXPECT_FALSE(find<QPushButton>("provider-okta")->icon().isNull());

  loginWith("ann", "pa55");
  auto* password = find<ui::dialog::PasswordWidget>("passwordField");
  ASSERT_NE(password, nullptr);
  // The answer comes back through the event loop, so the label is waited for before its text is
  // compared.
  ASSERT_TRUE(waitLong([&] { return password->field()->errorLabel()->isVisible(); }));
  EXPECT_EQ(password->field()->errorLabel()->text(), "Wrong credentials");
  EXPECT_EQ(password->field()->input()->text(), "pa55") << "what was typed stays";
  picture("login_dialog_providers_error.png");
  closeDialog();
  // The refused login must leave no token stored.
  EXPECT_EQ(instance_->ffi().bind().mainGetLocalOption("access_token"), "");
}

TEST_F(LoginWindowTest, AuthenticatorCodeStepLogsIn) {
  // No address book or group pull after the login: the window closes while they would still run.
  core(QJsonObject{{"is_disable_ab", QJsonObject{{"answer", true}}}, {"is_disable_group_panel", QJsonObject{{"answer", true}}}});
  // Answers by the request's type: "account", the name and password step, gets a demand for an
  // authenticator code and no token. A request of another type, here the code, gets tok-2fa.
  server_.route("POST", "/api/login", [](const AccountRequest& r) -> std::optional<AccountReply> {
    if (QJsonDocument::fromJson(r.body).object().value("type").toString() == "account") {
      return AccountReply{200, R"({"type":"email_check","tfa_type":"tfa_check","secret":"s-1","user":{"name":"ann"}})"};
    }
    return AccountReply{200, R"({"type":"access_token","access_token":"tok-2fa","user":{"name":"ann"}})"};
  });
  openLoginFromSettings();
  loginWith("ann", "pa55");
  ASSERT_TRUE(waitLong([&] { return find<QWidget>("codeField") != nullptr; }));
  EXPECT_EQ(find<QWidget>("emailField"), nullptr) << "no e-mail field for an authenticator code";
  // Four digits of six: the button stays off and nothing is sent, which leaves time for the
  // picture.
  typeInto("codeField", "1234");
  EXPECT_FALSE(find<QPushButton>("verifyButton")->isEnabled()) << "six digits are needed";
  picture("login_dialog_authenticator_code.png");
  typeInto("codeField", "56");  // the sixth digit sends the code
  // The stored token shows that the second answer was handled, not merely that a request went out.
  EXPECT_TRUE(waitLong([&] { return instance_->ffi().bind().mainGetLocalOption("access_token") == "tok-2fa"; }));
  EXPECT_TRUE(waitLong([&] { return !shown("codeField") && !shown("loginClose"); })) << "both dialogs close after the login";
}

TEST_F(LoginWindowTest, ProviderEntryWaitsWithItsFallbackLink) {
  // The core opened the browser itself, so the window opens nothing; the link stays for the user.
  core(QJsonObject{{"main_account_auth_result",
                    QJsonObject{{"answers", QJsonArray{QStringLiteral(
                                                R"({"state_msg":"Waiting for the browser","failed_msg":"",)"
                                                R"("url":"https://id.example.test/authorize?client=kestrine&state=9f2c","url_launched":true})")}}}}});
  openLoginFromSettings();
  QTest::mouseClick(find<QPushButton>("provider-github"), Qt::LeftButton);
  QLabel* url = nullptr;
  // The label appears only after a poll has brought the core's answer, so it is searched for again
  // on each pass.
  ASSERT_TRUE(waitLong([&] {
    url = find<QLabel>("providerUrl");
    return url && url->isVisible();
  }));
  EXPECT_EQ(url->text(), "https://id.example.test/authorize?client=kestrine&state=9f2c");
  EXPECT_FALSE(find<QPushButton>("loginButton")->isEnabled()) << "no password login while a provider runs";
  picture("login_dialog_provider_waiting.png");
  QTest::mouseClick(url, Qt::LeftButton);  // copies the link and shows it whole
  EXPECT_TRUE(url->wordWrap());
  picture("login_dialog_provider_link_expanded.png");
  // Marks the end of the call log, so only calls made from the closing on are counted.
  const qsizetype before = callLog().size();
  closeDialog();
  EXPECT_TRUE(waitLong([&] { return callNames(callLog(before)).count("main_account_auth_cancel") == 2; }))
      << "closing cancels the provider login, again after the queued steps";
}

TEST_F(LoginWindowTest, OptionsThatFailOfferRetry) {
  core();
  // Status 200 again, but the body is HTML and not a JSON list, so the options fail on their
  // content.
  server_.answer("GET", "/api/login-options", 200, "<html>maintenance</html>");
  // Not openLoginFromSettings, which would wait for an Okta button that never comes here.
  ASSERT_NO_FATAL_FAILURE(pressLoginInSettings());
  ASSERT_TRUE(waitLong([&] { return shown("optionsRetry"); }));
  EXPECT_TRUE(shown("optionsNetworkTip"));
  EXPECT_TRUE(shown("optionsError"));
  EXPECT_TRUE(find<QPushButton>("loginButton")->isEnabled()) << "the password login stays usable";
  picture("login_dialog_options_retry.png");
  // Replaces the HTML answer before the click, so the retry's request already gets a list.
  server_.answer("GET", "/api/login-options", 200, R"(["oidc/github"])");
  QTest::mouseClick(find<QPushButton>("optionsRetry"), Qt::LeftButton);
  ASSERT_TRUE(waitLong([&] { return find<QPushButton>("provider-github") != nullptr; }));
  EXPECT_FALSE(shown("optionsRetry"));
  closeDialog();
}

// Starts with a user already stored, so the same accountAction button offers the log-out. The test
// follows it through the question and OK to the request the server gets and the options left
// behind.
TEST_F(LoginWindowTest, LogoutFromTheAccountTabAsksThenLogsOut) {
  core(QJsonObject{{"is_disable_ab", QJsonObject{{"answer", true}}}, {"is_disable_group_panel", QJsonObject{{"answer", true}}}});
  server_.answer("POST", "/api/currentUser", 200, R"({"name":"ann","display_name":"Ann"})");
  server_.answer("POST", "/api/logout", 200, "");
  // Token and user are stored before the window starts, so that it comes up logged in.
  setLocal("access_token", QStringLiteral("tok-ann"));
  setLocal("user_info", QStringLiteral(R"({"name":"ann","display_name":"Ann","avatar":"","status":1})"));
  shell_ = ui::startUiInstance({}, services_);
  ASSERT_NE(shell_, nullptr);
  shell_->userModel().setClock(clock_);  // the log-out's 2 s limit in no real time
  ASSERT_TRUE(waitLong([&] { return shell_->window() && shell_->window()->window()->isVisible(); }));
  window()->resize(900, 720);
  shell_->onAddSetting(QStringLiteral("account"));
  QPushButton* account = nullptr;
  // Waits for the text as well as the button: the label is built from display_name "Ann" and name
  // "ann", giving "Logout (Ann (@ann))".
  ASSERT_TRUE(waitLong([&] {
    account = find<QPushButton>("accountAction");
    return account && account->isVisible() && account->text() == "Logout (Ann (@ann))";
  }));
  QTest::mouseClick(account, Qt::LeftButton);
  ASSERT_TRUE(waitLong([&] { return shown("logoutContent"); })) << "the press asks first";
  EXPECT_EQ(find<QLabel>("logoutContent")->text(), ui::translate(instance_->ffi(), QStringLiteral("logout_tip")));
  EXPECT_TRUE(server_.requests("/api/logout").isEmpty()) << "nothing is sent before OK";
  picture("settings_logout_confirm.png");
  QPushButton* ok = nullptr;
  // The OK button is picked by its text and visibility among all the window's buttons; hidden ones
  // with the same text are passed over.
  for (auto* b : window()->findChildren<QPushButton*>()) {
    if (b->isVisible() && b->text() == "OK") ok = b;
  }
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  // Looked up afresh, so the check holds whether the page changes the old button or builds a new
  // one.
  ASSERT_TRUE(waitLong([&] {
    account = find<QPushButton>("accountAction");
    return account && account->text() == "Login";
  }));
  // Waited for separately, because the button may read "Login" before the request has reached the
  // server.
  ASSERT_TRUE(waitLong([&] { return server_.requests("/api/logout").size() == 1; })) << "the server is told";
  const auto sent = server_.requests("/api/logout");
  // The request still carries the old token, although the stored one is empty by the end.
  EXPECT_EQ(sent[0].headers.value("authorization"), "Bearer tok-ann");
  EXPECT_EQ(instance_->ffi().bind().mainGetLocalOption("access_token"), "");
  EXPECT_EQ(instance_->ffi().bind().mainGetLocalOption("user_info"), "");
  EXPECT_FALSE(shown("logoutContent"));
  picture("settings_logged_out.png");
}

}  // namespace
}  // namespace kestrine::host
