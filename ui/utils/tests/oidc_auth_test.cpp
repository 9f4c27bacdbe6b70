// A provider login against the stand-in core's scripted answers to the provider-login calls, with a poll timer
// fired by hand: the state shown, the sign-in URL opened once and only when safe, stale attempts
// dropped, the core's login cancelled on failure and on close, and the provider branding.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "common/widgets/login/login_flow.h"
#include "common/widgets/login/oidc_auth.h"
#include "ui_test_fixture.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using login::ConfigOP;
using login::OidcAuthController;
using login::OidcEntry;
using login::PollTimer;

class HandTimer final : public PollTimer {
 public:
  void start(int intervalMs, std::function<void()> tick) override {
    interval = intervalMs;
    tick_ = std::move(tick);
    running = true;
  }
  void stop() override { running = false; }
  void fire() {
    if (running && tick_) tick_();
  }
  int interval = 0;
  bool running = false;

 private:
  std::function<void()> tick_;
};

class OidcAuthTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    controller_ = std::make_unique<OidcAuthController>(instance_->ffi());
    logStart_ = callLog().size();
  }
  void TearDown() override {
    if (controller_) await(controller_->close());
    drainReplies();
    entries_.clear();
    controller_.reset();
    UiInstanceTest::TearDown();
  }
  OidcEntry& entry(const QString& name) {
    auto timer = std::make_unique<HandTimer>();
    timers_[name] = timer.get();
    entries_.push_back(std::make_unique<OidcEntry>(
        instance_->ffi(), *controller_, ConfigOP{name, std::nullopt},
        [this, name](QJsonObject body) { bodies_.append({name, body}); }, std::move(timer),
        [this](const QUrl& u) {
          opened_.append(u.toString());
          return true;
        }));
    return *entries_.back();
  }
  // The provider-login calls the core saw since the test began.
  QStringList authCalls() {
    QStringList out;
    for (const QString& n : callNames(callLog(logStart_))) {
      if (n.startsWith("main_account_auth")) out << n;
    }
    return out;
  }
  void press(OidcEntry& e) {
    ASSERT_TRUE(await(e.press()).done);
    drainReplies();
  }
  void tick(const QString& name) {
    timers_[name]->fire();
    drainReplies();
  }
  // The core's answers to the polls in turn, the last one repeated; objects go as their JSON text.
  void results(const QString& list) {
    QJsonArray texts;
    for (const QJsonValue& v : QJsonDocument::fromJson(list.toUtf8()).array()) {
      texts.append(v.isString() ? v : QJsonValue(QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact))));
    }
    ASSERT_FALSE(texts.isEmpty()) << "unreadable list in the test";
    const QJsonObject entry{{"main_account_auth_result", QJsonObject{{"answers", texts}}}};
    ASSERT_TRUE(script(QJsonDocument(entry).toJson(QJsonDocument::Compact).constData()));
  }

  std::unique_ptr<OidcAuthController> controller_;
  std::vector<std::unique_ptr<OidcEntry>> entries_;
  QMap<QString, HandTimer*> timers_;
  QList<QPair<QString, QJsonObject>> bodies_;
  QStringList opened_;
  qsizetype logStart_ = 0;
};

TEST_F(OidcAuthTest, WaitsThenOpensTheFirstUrlOnceAndHandsOverTheBody) {
  results(R"([
    {"state_msg": "Requesting account auth", "failed_msg": "", "url": null, "url_launched": null},
    {"state_msg": "Waiting for the browser", "failed_msg": "", "url": "https://id.example/a?x=1", "url_launched": false},
    {"state_msg": "Waiting for the browser", "failed_msg": "", "url": "https://id.example/other", "url_launched": false},
    {"state_msg": "Login account auth", "failed_msg": "", "url": "https://id.example/a?x=1",
     "auth_body": {"type": "access_token", "access_token": "tok-op", "user": {"name": "ann"}}}
  ])");
  OidcEntry& github = entry("github");
  press(github);
  EXPECT_EQ(authCalls(), (QStringList{"main_account_auth_cancel", "main_account_auth", "main_account_auth_result"}));
  EXPECT_EQ(github.stateText(), "Waiting account auth") << "no URL yet";
  EXPECT_EQ(controller_->activeLogin(), "github");
  EXPECT_TRUE(github.showsStatus());
  ASSERT_TRUE(timers_["github"]->running);
  EXPECT_EQ(timers_["github"]->interval, 1000);

  tick("github");
  EXPECT_EQ(github.stateText(), "Waiting for the browser");
  EXPECT_EQ(github.authUrl(), "https://id.example/a?x=1");
  EXPECT_EQ(opened_, QStringList{"https://id.example/a?x=1"});
  tick("github");
  EXPECT_EQ(github.authUrl(), "https://id.example/a?x=1") << "the first URL stays";
  EXPECT_EQ(opened_.size(), 1) << "opened once";

  tick("github");
  ASSERT_EQ(bodies_.size(), 1);
  EXPECT_EQ(bodies_[0].second.value("access_token").toString(), "tok-op");
  EXPECT_EQ(controller_->activeLogin(), "");
  EXPECT_FALSE(timers_["github"]->running);
}

TEST_F(OidcAuthTest, AUrlTheCoreOpenedOrThatIsNotSafeIsNotOpened) {
  struct Case {
    const char* name;
    QString answer;
    bool opened;
    bool refused;
  };
  const std::vector<Case> cases{
      {"core opened it", R"({"state_msg":"s","failed_msg":"","url":"https://id.example/","url_launched":true})", false, false},
      {"plain http", R"({"state_msg":"s","failed_msg":"","url":"http://id.example/","url_launched":false})", false, true},
      {"a file", R"({"state_msg":"s","failed_msg":"","url":"file:///etc/passwd","url_launched":false})", false, true},
      {"a command scheme", R"j({"state_msg":"s","failed_msg":"","url":"javascript:alert(1)","url_launched":false})j", false, true},
      {"http to this machine", R"({"state_msg":"s","failed_msg":"","url":"http://127.0.0.1:8080/cb","url_launched":false})", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    results("[" + c.answer + "]");
    OidcEntry& e = entry(QStringLiteral("okta"));
    press(e);
    EXPECT_EQ(!opened_.isEmpty(), c.opened);
    EXPECT_EQ(e.urlRefused(), c.refused);
    EXPECT_FALSE(e.authUrl().isEmpty()) << "shown to copy either way";
    ASSERT_TRUE(await(controller_->cancelCurrent("okta")).done);
    controller_->setActiveLogin("");
    entries_.clear();
  }
}

TEST_F(OidcAuthTest, SecondProviderCancelsTheFirstAndDropsItsLateAnswers) {
  results(R"([{"state_msg": "Waiting for the browser", "failed_msg": "", "url": "https://id.example/a", "url_launched": true}])");
  OidcEntry& a = entry("github");
  OidcEntry& b = entry("google");
  press(a);
  ASSERT_TRUE(a.showsStatus());
  EXPECT_TRUE(b.buttonEnabled()) << "another provider may still be pressed";
  const qsizetype before = authCalls().size();
  press(b);
  EXPECT_EQ(authCalls().mid(before, 2), (QStringList{"main_account_auth_cancel", "main_account_auth"}));
  EXPECT_EQ(controller_->activeLogin(), "google");
  EXPECT_FALSE(a.showsStatus());

  // A's timer still firing asks nothing and changes nothing.
  const qsizetype afterB = authCalls().size();
  timers_["github"]->fire();
  drainReplies();
  EXPECT_EQ(authCalls().size(), afterB);
  EXPECT_FALSE(timers_["github"]->running);
  EXPECT_TRUE(bodies_.isEmpty());
}

TEST_F(OidcAuthTest, FailuresShowAndEndTheAttempt) {
  struct Case {
    const char* name;
    QString script;
    QString failure;
  };
  const std::vector<Case> cases{
      {"core failure text", R"([{"state_msg": "x", "failed_msg": "Login failed at provider", "url": "https://id.example/a", "url_launched": false}])",
       "Login failed at provider"},
      {"state not a text", R"([{"state_msg": 5, "failed_msg": ""}])", "Failed"},
      {"url_launched not a flag", R"([{"state_msg": "x", "failed_msg": "", "url_launched": "yes"}])", "Failed"},
      {"not JSON", R"(["{oops"])", "Failed"},
      {"start refused", R"({"main_account_auth": {"error": {"code": "AUTH", "message": "no provider"}}})", "Failed"},
      {"poll refused", R"({"main_account_auth_result": {"error": {"code": "E", "message": "offline"}}})", "Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    if (c.script.startsWith('{')) {
      ASSERT_TRUE(script(c.script.toUtf8().constData()));  // the whole script: a call refused
    } else {
      results(c.script);
    }
    OidcEntry& e = entry("gitlab");
    const qsizetype before = authCalls().size();
    press(e);
    EXPECT_EQ(e.failureText(), c.failure);
    EXPECT_EQ(controller_->activeLogin(), "");
    EXPECT_TRUE(e.showsStatus()) << "the failure stays visible";
    EXPECT_FALSE(timers_["gitlab"]->running);
    EXPECT_EQ(authCalls().mid(before).count("main_account_auth_cancel"), 2) << "before the start and after the failure";
    EXPECT_TRUE(controller_->canStart());
    EXPECT_TRUE(opened_.isEmpty()) << "a failed attempt opens nothing";
    entries_.clear();
  }
}

// Everything the provider login logs, recorded by a message handler.
QStringList* capturedLog = nullptr;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) { capturedLog->append(message); }

TEST_F(OidcAuthTest, NoTokenOrBodyReachesTheLog) {
  QStringList lines;
  capturedLog = &lines;
  QLoggingCategory::setFilterRules(QStringLiteral("kestrine.*=true"));
  const QtMessageHandler previous = qInstallMessageHandler(capture);

  // A malformed answer that carries a token, a refused URL, then a login body.
  results(R"([
    "{\"state_msg\":\"x\",\"url_launched\":\"TOKEN-IN-JUNK\"}",
    {"state_msg": "s", "failed_msg": "", "url": "http://id.example/cb?code=CODE-IN-URL", "url_launched": false},
    {"state_msg": "s", "failed_msg": "", "auth_body": {"type": "access_token", "access_token": "TOKEN-OP-1",
                                                       "user": {"name": "ann"}}}
  ])");
  OidcEntry& e = entry("github");
  press(e);
  EXPECT_EQ(e.failureText(), "Failed");
  press(e);
  EXPECT_TRUE(e.urlRefused());
  tick("github");
  ASSERT_EQ(bodies_.size(), 1);

  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules(QString());
  capturedLog = nullptr;
  EXPECT_FALSE(lines.isEmpty()) << "the failure and the refused URL were logged";
  for (const QString& line : lines) {
    for (const char* secret : {"TOKEN-IN-JUNK", "CODE-IN-URL", "TOKEN-OP-1"}) {
      EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
    }
  }
}

TEST_F(OidcAuthTest, NullAndEmptyAnswersKeepWaiting) {
  results(R"(["", "null"])");
  OidcEntry& e = entry("github");
  press(e);
  tick("github");
  tick("github");
  EXPECT_EQ(e.stateText(), "Waiting account auth");
  EXPECT_EQ(e.failureText(), "");
  EXPECT_TRUE(timers_["github"]->running);
}

TEST_F(OidcAuthTest, NoScriptMeansNoLogin) {
  OidcEntry& e = entry("github");
  press(e);
  for (int i = 0; i < 3; ++i) tick("github");
  EXPECT_TRUE(bodies_.isEmpty());
  EXPECT_EQ(controller_->activeLogin(), "github");
}

TEST_F(OidcAuthTest, CloseCancelsTheCoreLoginTwiceAndStopsEverything) {
  results(R"([{"state_msg": "Waiting for the browser", "failed_msg": "", "url": "https://id.example/a", "url_launched": true}])");
  OidcEntry& e = entry("github");
  press(e);
  const qsizetype before = authCalls().size();
  ASSERT_TRUE(await(controller_->close()).done);
  EXPECT_EQ(authCalls().mid(before), (QStringList{"main_account_auth_cancel", "main_account_auth_cancel"}));
  EXPECT_FALSE(controller_->canStart());
  EXPECT_FALSE(e.buttonEnabled());
  tick("github");
  EXPECT_EQ(authCalls().size(), before + 2) << "no poll after the close";
  const auto again = await(controller_->start("github"));
  ASSERT_TRUE(again.value);
  EXPECT_FALSE(*again.value);

  // Closing with only the password login running tells the core nothing.
  OidcAuthController other(instance_->ffi());
  other.setActiveLogin(login::kPasswordLogin);
  const qsizetype mark = authCalls().size();
  ASSERT_TRUE(await(other.close()).done);
  EXPECT_EQ(authCalls().size(), mark);
}

TEST_F(OidcAuthTest, ProviderButtonsWaitForThePasswordLogin) {
  OidcEntry& e = entry("github");
  controller_->setActiveLogin(login::kPasswordLogin);
  EXPECT_FALSE(e.buttonEnabled());
  controller_->setActiveLogin("");
  EXPECT_TRUE(e.buttonEnabled());
}

TEST(OidcBrandingTest, LabelsAndIcons) {
  struct Case {
    QString name, label, iconKey, asset;
  };
  const std::vector<Case> cases{
      {"azure", "Microsoft", "microsoft", "assets/auth-microsoft.svg"},
      {"Azure", "Microsoft", "microsoft", "assets/auth-microsoft.svg"},
      {"github", "GitHub", "github", "assets/auth-github.svg"},
      {"GitLab", "GitLab", "gitlab", "assets/auth-gitlab.svg"},
      {"okta", "Okta", "okta", "assets/auth-okta.svg"},
      {"keycloak", "Keycloak", "keycloak", "assets/auth-default.svg"},
      {"myIdP", "MyIdP", "myidp", "assets/auth-default.svg"},
      {"", "", "", "assets/auth-default.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const auto b = login::oidcProviderBranding(c.name);
    EXPECT_EQ(b.label, c.label);
    EXPECT_EQ(b.iconKey, c.iconKey);
    EXPECT_EQ(login::oidcIconAsset(b.iconKey), c.asset);
  }
}

TEST(OidcBrandingTest, ButtonPictures) {
  // A pixel inside each tile's fill tells the pictures apart.
  struct Case {
    const char* name;
    std::optional<QString> svg;
    QColor at2x3;
  };
  const QString red = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20" fill="#ff0000"/></svg>)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString picture = dir.filePath("red.png");
  QImage redImage(20, 20, QImage::Format_ARGB32);
  redImage.fill(Qt::red);
  ASSERT_TRUE(redImage.save(picture));
  const QString linked = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                                        R"(width="20" height="20"><image width="20" height="20" xlink:href="%1"/></svg>)")
                             .arg(picture);
  const QColor github("#24292f"), fallback("#7a7a7a");
  const std::vector<Case> cases{
      {"github", std::nullopt, github},
      {"GitHub", std::nullopt, github},
      {"okta", std::nullopt, QColor("#007dc1")},
      {"azure", std::nullopt, QColor("#f25022")},  // Microsoft's picture
      {"keycloak", std::nullopt, fallback},
      {"", std::nullopt, fallback},
      {"keycloak", red, Qt::red},
      {"github", QStringLiteral("not a picture"), github},
      {"github", linked, github},  // a picture from disk is not drawn
      {"github", QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg"><use href="file:///etc/x.svg#a"/></svg>)"), github},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.svg.value_or("built-in").left(40).toStdString());
    const QImage image = login::oidcProviderIcon(ConfigOP{c.name, c.svg});
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 20);
    EXPECT_EQ(image.pixelColor(2, 3).rgb(), c.at2x3.rgb())
        << image.pixelColor(2, 3).name().toStdString() << " vs " << c.at2x3.name().toStdString();
  }
  for (const char* key : {"github", "gitlab", "google", "apple", "okta", "facebook", "azure", "auth0", "microsoft", "default"}) {
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/kestrine/login/assets/auth-%1.svg").arg(QLatin1String(key)))) << key;
  }
}

TEST(OidcBrandingTest, OnlySafeUrlsMayOpen) {
  for (const char* ok : {"https://id.example/x", "http://localhost:9/cb", "http://127.0.0.1/cb", "http://[::1]:8/cb"}) {
    EXPECT_TRUE(login::mayOpenAuthUrl(QUrl(QString::fromLatin1(ok)))) << ok;
  }
  for (const char* no : {"http://id.example/", "file:///etc/passwd", "javascript:alert(1)", "ftp://id.example/",
                         "https://", "", "http://127.0.0.1.evil.example/"}) {
    EXPECT_FALSE(login::mayOpenAuthUrl(QUrl(QString::fromLatin1(no)))) << no;
  }
}

}  // namespace
}  // namespace kestrine::ui
