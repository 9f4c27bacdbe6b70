// The Network tab over the stand-in core: its rows by the hide options, the public server and the
// outgoing-only switch, the lock, the switches, and the proxy dialog with what it tests and stores.
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "utils/text_helpers.h"
#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "common/widgets/setting_widgets/proxy_dialog.h"
#include "desktop/pages/desktop_setting_page/network_tab.h"
#include "generated_bridge/kestrine_impl.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;
using R = NetworkRow;

constexpr R D = R::divider;

const char* const kTouched[] = {"allow-websocket", "allow-insecure-tls-fallback", "disable-udp",
                                "custom-rendezvous-server"};

// ---- rules ----------------------------------------------------------------------------------

TEST(NetworkRows, RowsAndDividersByHideOptionsPublicServerAndOutgoingOnly) {
  struct Case {
    const char* name;
    NetworkCardFacts facts;
    QList<R> rows;
  };
  const Case cases[] = {
      {"all shown, public server", {.publicServer = true}, {R::server, D, R::proxy, D, R::websocket}},
      {"public-server test failed", {.publicServer = std::nullopt}, {R::server, D, R::proxy, D, R::websocket}},
      {"own server",
       {.publicServer = false},
       {R::server, D, R::proxy, D, R::websocket, D, R::insecureTls, D, R::disableUdp}},
      {"own server, outgoing only",
       {.publicServer = false, .outgoingOnly = true},
       {R::server, D, R::proxy, D, R::websocket, D, R::insecureTls}},
      {"server and proxy hidden", {.hideServer = true, .hideProxy = true, .publicServer = true}, {R::websocket}},
      {"server and proxy hidden, own server",
       {.hideServer = true, .hideProxy = true, .publicServer = false},
       {R::websocket, D, R::insecureTls, D, R::disableUdp}},
      {"server hidden", {.hideServer = true, .publicServer = true}, {R::proxy, D, R::websocket}},
      {"proxy hidden", {.hideProxy = true, .publicServer = true}, {R::server, D, R::websocket}},
      {"websocket hidden", {.hideWebsocket = true, .publicServer = true}, {R::server, D, R::proxy}},
      {"proxy and websocket hidden, own server, outgoing only",
       {.hideProxy = true, .hideWebsocket = true, .publicServer = false, .outgoingOnly = true},
       {R::server, D, R::insecureTls}},
      {"all three hidden, own server",
       {.hideServer = true, .hideProxy = true, .hideWebsocket = true, .publicServer = false},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(networkRows(c.facts), c.rows) << c.name;
}

TEST(ProxyRules, AddressTestedAndEntriesTaken) {
  const std::pair<const char*, const char*> addresses[] = {
      {"socks5://h:1080", "h:1080"}, {"a://b://c", "b"}, {"h:1080", "h:1080"},
      {"", ""},                      {"http://", ""},    {"https://proxy.example:443/path", "proxy.example:443/path"}};
  for (const auto& [proxy, tested] : addresses)
    EXPECT_EQ(proxyTestAddress(QString::fromLatin1(proxy)), QString::fromLatin1(tested)) << proxy;

  const ProxyStart three = proxyStart({"h:1080", "u", "p"}, true);
  EXPECT_EQ(three.proxy, QStringLiteral("h:1080"));
  EXPECT_EQ(three.username, QStringLiteral("u"));
  EXPECT_EQ(three.password, QStringLiteral("p"));
  EXPECT_TRUE(three.fixed);
  for (const QStringList& other : {QStringList{}, QStringList{"h:1080", "u"}, QStringList{"h:1080", "u", "p", "x"}}) {
    const ProxyStart s = proxyStart(other, false);
    EXPECT_TRUE(s.proxy.isEmpty() && s.username.isEmpty() && s.password.isEmpty()) << other.size();
  }
}

// ---- the tab --------------------------------------------------------------------------------

class NetworkTabTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith("{}");
    clearOptions();
    window_.resize(900, 900);
    dialogs_.setOverlayState(&window_);
    window_.show();
  }
  void TearDown() override {
    delete tab_.data();
    dialogs_.dismissAll();
    clock_.endAll();
    drainReplies();
    drainEvents();
    clearOptions();
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  void clearOptions() {
    script("{}");
    for (const char* key : kTouched) await(core().mainSetOption(QString::fromLatin1(key), QString()));
    await(core().mainSetSocks(QString(), QString(), QString()));
  }
  void restartWith(const char* scriptText) {
    delete tab_.data();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText));
    started();
  }
  void setOption(const char* key, const char* value) {
    await(core().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value)));
  }
  NetworkTab& open() {
    SettingPageEnv e;
    e.instance = instance_.get();
    e.state = &state_;
    e.dialogs = &dialogs_;
    e.clock = &clock_;
    if (withServerSettings_) {
      e.openServerSettings = [this](std::function<void()> onSaved) {
        ++serverDialogs_;
        onSaved_ = std::move(onSaved);
      };
    }
    tab_ = new NetworkTab(e, &window_);
    tab_->resize(window_.size());
    tab_->show();
    EXPECT_TRUE(processUntil([&] { return tab_->publicServerKnown(); }));
    drainEvents();
    return *tab_;
  }
  bool rebuiltAfter(int builds) {
    return processUntil([&] { return tab_->builds() > builds && tab_->publicServerKnown(); });
  }
  // The calls named `call` since `from`, with their arguments.
  QList<QJsonObject> calls(qsizetype from, const char* call) {
    QList<QJsonObject> out;
    for (const QJsonObject& l : callLog(from))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String(call)) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }

  utils::testing::ManualClock clock_;
  StateGlobal state_;
  QWidget window_;
  OverlayDialogManager dialogs_;
  QPointer<NetworkTab> tab_;
  bool withServerSettings_ = true;
  int serverDialogs_ = 0;
  std::function<void()> onSaved_;
};

TEST_F(NetworkTabTest, RowsFollowTheBuiltInOptionsThePublicServerAndOutgoingOnly) {
  struct Case {
    const char* script;
    const char* server;  // the stored rendezvous server: the stand-in answers "public" without one
    QList<R> rows;
  };
  const Case cases[] = {
      {"{}", "", {R::server, D, R::proxy, D, R::websocket}},
      {"{}", "rs.example:21116", {R::server, D, R::proxy, D, R::websocket, D, R::insecureTls, D, R::disableUdp}},
      {R"({"custom_client": {"switches": {"is_outgoing_only": true}}})", "rs.example:21116",
       {R::server, D, R::proxy, D, R::websocket, D, R::insecureTls}},
      {R"({"custom_client": {"buildin": {"hide-server-settings": "Y", "hide-proxy-settings": "Y"}}})", "",
       {R::websocket}},
      // Only exactly "Y" hides.
      {R"({"custom_client": {"buildin": {"hide-server-settings": "y", "hide-proxy-settings": "1"}}})", "",
       {R::server, D, R::proxy, D, R::websocket}},
      {R"({"custom_client": {"buildin": {"hide-server-settings": "Y", "hide-proxy-settings": "Y",)"
       R"( "hide-websocket-settings": "Y"}}})",
       "rs.example:21116", {}},
      {R"({"main_is_using_public_server": {"answer": false}})", "", {R::server, D, R::proxy, D, R::websocket, D,
                                                                      R::insecureTls, D, R::disableUdp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    restartWith(c.script);
    setOption("custom-rendezvous-server", c.server);
    NetworkTab& tab = open();
    EXPECT_EQ(tab.rows(), c.rows);
    EXPECT_EQ(tab.card() == nullptr, c.rows.isEmpty());
    if (tab.card()) {
      EXPECT_EQ(tab.card()->findChildren<QFrame*>(QStringLiteral("networkDivider")).size(), c.rows.count(D));
    }
    delete tab_.data();
    drainReplies();
  }
}

TEST_F(NetworkTabTest, AFailedPublicServerTestLeavesItsRowsOutAndIsLogged) {
  restartWith(R"({"main_is_using_public_server": {"error": {"code": "E", "message": "no answer"}}})");
  LogCapture log;
  NetworkTab& tab = open();
  EXPECT_EQ(tab.rows(), (QList<R>{R::server, D, R::proxy, D, R::websocket}));
  EXPECT_TRUE(log.contains(QStringLiteral("asking whether the public server is used failed")));
}

TEST_F(NetworkTabTest, InstalledOpensLockedAndInertUntilTheUnlockCheckPasses) {
  NetworkTab& plain = open();
  EXPECT_FALSE(plain.locked());
  EXPECT_FALSE(plain.lockCard()->isVisible());
  delete tab_.data();

  restartWith(R"({"main_is_installed": {"answer": true}, "main_is_using_public_server": {"answer": false},)"
              R"( "main_check_super_user_permission": {"answers": [false, true]}})");
  NetworkTab& tab = open();
  ASSERT_TRUE(tab.locked());
  EXPECT_TRUE(tab.lockCard()->isVisible());
  EXPECT_EQ(tab.lockCard()->button()->text(), QStringLiteral("Unlock Network Settings"));
  // The rows are there but greyed out, the card takes no input and no switch reacts.
  ASSERT_EQ(tab.rows().count(D), 4);
  EXPECT_FALSE(tab.card()->isEnabled());
  for (R row : {R::server, R::proxy, R::websocket, R::insecureTls, R::disableUdp}) {
    ASSERT_NE(tab.tile(row), nullptr);
    EXPECT_FALSE(tab.tile(row)->isEnabled());
  }
  for (R row : {R::websocket, R::insecureTls, R::disableUdp}) EXPECT_TRUE(tab.switchOf(row)->inert());
  const qsizetype from = callLog().size();
  tab.tile(R::server)->tap();
  tab.tile(R::proxy)->tap();
  QTest::mouseClick(tab.switchOf(R::disableUdp), Qt::LeftButton);
  drainReplies();
  drainEvents();
  EXPECT_EQ(serverDialogs_, 0);
  EXPECT_FALSE(dialogs_.existing(kProxyDialogTag));
  EXPECT_TRUE(calls(from, "main_set_option").isEmpty());
  EXPECT_TRUE(calls(from, "main_get_socks").isEmpty());

  tab.lockCard()->button()->click();  // refused
  drainReplies();
  drainEvents();
  EXPECT_TRUE(tab.locked());
  const int before = tab.builds();
  tab.lockCard()->button()->click();  // granted
  ASSERT_TRUE(rebuiltAfter(before));
  EXPECT_FALSE(tab.locked());
  EXPECT_FALSE(tab.lockCard()->isVisible());
  EXPECT_TRUE(tab.card()->isEnabled());
  for (R row : {R::websocket, R::insecureTls, R::disableUdp}) EXPECT_FALSE(tab.switchOf(row)->inert());
  tab.tile(R::server)->tap();
  EXPECT_EQ(serverDialogs_, 1);
}

TEST_F(NetworkTabTest, SwitchesShowTheirStoredTextsAndWriteThenRebuild) {
  struct Case {
    const char* key;
    R row;
    const char* stored;
    bool on;
  };
  const Case cases[] = {
      {"allow-websocket", R::websocket, "Y", true},       {"allow-websocket", R::websocket, "y", false},
      {"allow-websocket", R::websocket, "", false},       {"allow-insecure-tls-fallback", R::insecureTls, "Y", true},
      {"allow-insecure-tls-fallback", R::insecureTls, "N", false}, {"disable-udp", R::disableUdp, "Y", true},
      {"disable-udp", R::disableUdp, "y", false},         {"disable-udp", R::disableUdp, "", false},
  };
  setOption("custom-rendezvous-server", "rs.example:21116");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    setOption(c.key, c.stored);
    NetworkTab& tab = open();
    ASSERT_NE(tab.switchOf(c.row), nullptr);
    EXPECT_EQ(tab.switchOf(c.row)->isChecked(), c.on);
    delete tab_.data();
  }

  // A change is written, and the rebuilt tab shows what the core kept.
  setOption("allow-websocket", "");
  setOption("disable-udp", "");
  NetworkTab& tab = open();
  const qsizetype from = callLog().size();
  int before = tab.builds();
  tab.switchOf(R::websocket)->click();
  ASSERT_TRUE(rebuiltAfter(before));
  EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("allow-websocket")), QStringLiteral("Y"));
  EXPECT_TRUE(tab.switchOf(R::websocket)->isChecked());
  before = tab.builds();
  tab.switchOf(R::disableUdp)->click();
  ASSERT_TRUE(rebuiltAfter(before));
  EXPECT_TRUE(tab.switchOf(R::disableUdp)->isChecked());
  before = tab.builds();
  tab.switchOf(R::disableUdp)->click();
  ASSERT_TRUE(rebuiltAfter(before));
  EXPECT_FALSE(tab.switchOf(R::disableUdp)->isChecked());
  QStringList udpWrites;
  for (const QJsonObject& a : calls(from, "main_set_option"))
    if (a.value(QStringLiteral("key")).toString() == QLatin1String("disable-udp"))
      udpWrites << a.value(QStringLiteral("value")).toString();
  EXPECT_EQ(udpWrites, (QStringList{"Y", "N"}));
}

TEST_F(NetworkTabTest, FixedSwitchesShowTheirValueAndDoNotReact) {
  restartWith(R"({"main_is_using_public_server": {"answer": false},)"
              R"( "custom_client": {"fixed": {"allow-websocket": "Y", "disable-udp": "Y"}}})");
  NetworkTab& tab = open();
  const qsizetype from = callLog().size();
  for (R row : {R::websocket, R::disableUdp}) {
    SwitchButton* s = tab.switchOf(row);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isChecked());
    EXPECT_TRUE(s->inert());
    EXPECT_FALSE(s->isEnabled());
    QTest::mouseClick(s, Qt::LeftButton);
  }
  EXPECT_FALSE(tab.switchOf(R::insecureTls)->inert());
  drainReplies();
  drainEvents();
  EXPECT_TRUE(calls(from, "main_set_option").isEmpty());
}

TEST_F(NetworkTabTest, SwitchRowsCarryTheirJoinedTipsAfterOneSecond) {
  setOption("custom-rendezvous-server", "rs.example:21116");
  NetworkTab& tab = open();
  // Each tip translated on its own, the server's caveat joined after a blank line.
  auto tr = [&](const char* key) { return translate(instance_->ffi(), QString::fromLatin1(key)); };
  EXPECT_EQ(tab.tile(R::websocket)->tip(), tr("websocket_tip") + "\n\n" + tr("server-oss-not-support-tip"));
  EXPECT_EQ(tab.tile(R::insecureTls)->tip(), tr("allow-insecure-tls-fallback-tip"));
  EXPECT_EQ(tab.tile(R::disableUdp)->tip(), tr("disable-udp-tip") + "\n\n" + tr("server-oss-not-support-tip"));
  EXPECT_EQ(tab.tile(R::websocket)->tipTimer().interval(), 1000);
  EXPECT_NE(tab.tile(R::websocket)->help(), nullptr);
  EXPECT_EQ(tab.tile(R::server)->help(), nullptr);
  EXPECT_EQ(tab.tile(R::server)->title()->text(), QStringLiteral("ID/Relay Server"));
  EXPECT_EQ(tab.tile(R::disableUdp)->title()->text(), QStringLiteral("Disable UDP"));
}

TEST_F(NetworkTabTest, TheServerRowOpensTheInjectedDialogAndItsSaveRebuilds) {
  NetworkTab& tab = open();
  tab.tile(R::server)->tap();
  ASSERT_EQ(serverDialogs_, 1);
  const int before = tab.builds();
  onSaved_();
  EXPECT_TRUE(rebuiltAfter(before));
  delete tab_.data();

  withServerSettings_ = false;
  NetworkTab& bare = open();
  LogCapture log;
  bare.tile(R::server)->tap();
  EXPECT_TRUE(log.contains(QStringLiteral("no server settings dialog to open")));
}

// ---- the proxy dialog -----------------------------------------------------------------------

class ProxyDialogTest : public NetworkTabTest {
 protected:
  // Opens the dialog from the tab's proxy row and finds its fields.
  bool openDialog() {
    if (!tab_) open();
    // A click on the row's title, as a user opens it.
    QTest::mouseClick(tab_->tile(R::proxy)->title(), Qt::LeftButton);
    if (!processUntil([&] { return dialogs_.existing(kProxyDialogTag) && content(); })) return false;
    drainEvents();
    QWidget* c = content();
    auto* server = c->findChild<dialog::DialogTextField*>(QStringLiteral("proxyServer"));
    auto* user = c->findChild<dialog::DialogTextField*>(QStringLiteral("proxyUsername"));
    password_ = c->findChild<dialog::PasswordWidget*>(QStringLiteral("proxyPassword"));
    if (!server || !user || !password_) return false;
    server_ = server->input();
    user_ = user->input();
    ok_ = window_.findChild<QPushButton*>(QStringLiteral("proxyOk"));
    return true;
  }
  QWidget* content() const { return window_.findChild<QWidget*>(QStringLiteral("proxyDialogContent")); }
  void type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
    if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
  }
  bool closed() {
    return processUntil([&] { return !dialogs_.existing(kProxyDialogTag); });
  }
  QStringList socks() { return await(core().mainGetSocks()).value.value_or(QStringList{"<failed>"}); }

  QPointer<QLineEdit> server_, user_;
  QPointer<dialog::PasswordWidget> password_;
  QPointer<QPushButton> ok_;
};

TEST_F(ProxyDialogTest, TestsTheAddressAfterTheSchemeAndStoresTheTrimmedTexts) {
  struct Case {
    const char* typed;
    const char* tested;  // null: no test
    const char* stored;
  };
  const Case cases[] = {
      {"socks5://h:1080", "h:1080", "socks5://h:1080"},
      {"a://b://c", "b", "a://b://c"},
      {"  h:1080 ", "h:1080", "h:1080"},
      {"", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Whatever the stand-in would say of the address, this one is accepted.
    restartWith(R"({"main_test_if_valid_server": {"answer": ""}})");
    await(core().mainSetSocks(QStringLiteral("old:1"), QStringLiteral("olduser"), QString()));
    ASSERT_TRUE(openDialog());
    type(server_, QString::fromLatin1(c.typed));
    type(user_, QStringLiteral(" user "));
    const qsizetype from = callLog().size();
    ok_->click();
    ASSERT_TRUE(closed());
    drainReplies();
    const QList<QJsonObject> tests = calls(from, "main_test_if_valid_server");
    if (c.tested) {
      ASSERT_EQ(tests.size(), 1);
      EXPECT_EQ(tests[0].value(QStringLiteral("server")).toString(), QString::fromLatin1(c.tested));
      EXPECT_EQ(tests[0].value(QStringLiteral("testWithProxy")).toBool(true), false);
    } else {
      EXPECT_TRUE(tests.isEmpty());
    }
    const QList<QJsonObject> stores = calls(from, "main_set_socks");
    ASSERT_EQ(stores.size(), 1);
    EXPECT_EQ(stores[0].value(QStringLiteral("proxy")).toString(), QString::fromLatin1(c.stored));
    EXPECT_EQ(stores[0].value(QStringLiteral("username")).toString(), QStringLiteral("user"));
    delete tab_.data();
    drainReplies();
  }
}

TEST_F(ProxyDialogTest, AnInvalidAddressShowsTheAnswerUnderServerAndStoresNothing) {
  restartWith(R"({"main_test_if_valid_server": {"answer": "Invalid server address"}})");
  ASSERT_TRUE(openDialog());
  type(server_, QStringLiteral("  socks5://bad  "));
  const qsizetype from = callLog().size();
  QTest::keyClick(server_, Qt::Key_Return);  // Enter submits as OK does
  auto* field = content()->findChild<dialog::DialogTextField*>(QStringLiteral("proxyServer"));
  ASSERT_TRUE(processUntil([&] { return !field->errorLabel()->isHidden(); }));
  EXPECT_EQ(field->errorLabel()->text(), QStringLiteral("Invalid server address"));
  drainReplies();
  EXPECT_EQ(calls(from, "main_test_if_valid_server").size(), 1);
  EXPECT_TRUE(calls(from, "main_set_socks").isEmpty());
  EXPECT_TRUE(dialogs_.existing(kProxyDialogTag));
  EXPECT_TRUE(content()->findChild<QProgressBar*>(QStringLiteral("proxyProgress"))->isHidden());
  EXPECT_TRUE(ok_->isEnabled());
  // The input keeps what was typed.
  EXPECT_EQ(server_->text(), QStringLiteral("  socks5://bad  "));
  EXPECT_EQ(socks(), QStringList());

  // Escape closes without storing.
  QTest::keyClick(server_, Qt::Key_Escape);
  EXPECT_TRUE(closed());
  EXPECT_TRUE(calls(from, "main_set_socks").isEmpty());
}

TEST_F(ProxyDialogTest, TheStoredPasswordIsNeverShownLoggedOrLostByOk) {
  const QString secret = QStringLiteral("s3cr3t-proxy-pw");
  restartWith(R"({"main_test_if_valid_server": {"answer": ""}})");
  LogCapture log;
  await(core().mainSetSocks(QStringLiteral("socks5://h:1080"), QStringLiteral("u"), secret));
  ASSERT_TRUE(openDialog());
  EXPECT_EQ(server_->text(), QStringLiteral("socks5://h:1080"));
  EXPECT_EQ(user_->text(), QStringLiteral("u"));
  // The field says a password is stored but holds none, and the eye has nothing stored to show.
  QLineEdit* pw = password_->field()->input();
  EXPECT_TRUE(pw->text().isEmpty());
  EXPECT_FALSE(pw->placeholderText().isEmpty());
  EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
  password_->eye()->trigger();
  EXPECT_TRUE(password_->visible());
  EXPECT_TRUE(pw->text().isEmpty());
  EXPECT_GT(pw->maxLength(), 0);
  EXPECT_EQ(static_cast<uint64_t>(pw->maxLength()), core().mainMaxEncryptLen());

  // OK on the untouched field keeps the stored password.
  ok_->click();
  ASSERT_TRUE(closed());
  drainReplies();
  EXPECT_EQ(socks(), (QStringList{"socks5://h:1080", "u", secret}));

  // A typed one replaces it, blanks and all; the eye shows what was typed.
  ASSERT_TRUE(openDialog());
  QTest::keyClicks(password_->field()->input(), QStringLiteral(" typed-pw "));
  password_->eye()->trigger();
  EXPECT_EQ(password_->field()->input()->text(), QStringLiteral(" typed-pw "));
  ok_->click();
  ASSERT_TRUE(closed());
  drainReplies();
  EXPECT_EQ(socks(), (QStringList{"socks5://h:1080", "u", " typed-pw "}));

  // Typing and erasing it stores the empty password.
  ASSERT_TRUE(openDialog());
  QTest::keyClicks(password_->field()->input(), QStringLiteral("x"));
  QTest::keyClick(password_->field()->input(), Qt::Key_Backspace);
  ok_->click();
  ASSERT_TRUE(closed());
  drainReplies();
  EXPECT_EQ(socks(), (QStringList{"socks5://h:1080", "u", ""}));

  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("typed-pw"))) << line.toStdString();
  }
  QFile calls(callLogPath());
  ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
  const QByteArray logged = calls.readAll();
  EXPECT_FALSE(logged.contains(secret.toUtf8()));
  EXPECT_FALSE(logged.contains("typed-pw"));
}

TEST_F(ProxyDialogTest, OtherThanThreeEntriesOpenEmptyFields) {
  for (const char* answer : {R"({"main_get_socks": {"answer": ["h:1080", "u"]}})",
                             R"({"main_get_socks": {"answer": ["h:1080", "u", "p", "x"]}})"}) {
    SCOPED_TRACE(answer);
    restartWith(answer);
    ASSERT_TRUE(openDialog());
    EXPECT_TRUE(server_->text().isEmpty());
    EXPECT_TRUE(user_->text().isEmpty());
    EXPECT_TRUE(password_->field()->input()->text().isEmpty());
    EXPECT_TRUE(password_->field()->input()->placeholderText().isEmpty());  // nothing stored
    dialogs_.dismissAll();
    delete tab_.data();
    drainReplies();
  }
}

TEST_F(ProxyDialogTest, AFixedProxyIsReadOnlyWithNoWayToSubmit) {
  restartWith(R"({"custom_client": {"fixed": {"proxy-url": "socks5://fixed:1080"}}})");
  ASSERT_TRUE(openDialog());
  EXPECT_EQ(ok_, nullptr);
  EXPECT_NE(window_.findChild<QPushButton*>(QStringLiteral("proxyCancel")), nullptr);
  EXPECT_FALSE(server_->isEnabled());
  EXPECT_FALSE(user_->isEnabled());
  EXPECT_FALSE(password_->field()->input()->isEnabled());
  const qsizetype from = callLog().size();
  QWidget* found = content()->parentWidget();
  while (found && !dynamic_cast<CustomAlertDialog*>(found)) found = found->parentWidget();
  QPointer<QWidget> frame(found);
  ASSERT_NE(frame, nullptr);
  frame->setFocus();
  for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
    if (frame) QTest::keyClick(frame, enter);
    drainReplies();
    drainEvents();
  }
  ASSERT_TRUE(frame);
  EXPECT_TRUE(dialogs_.existing(kProxyDialogTag));
  EXPECT_TRUE(calls(from, "main_test_if_valid_server").isEmpty());
  EXPECT_TRUE(calls(from, "main_set_socks").isEmpty());
  QTest::keyClick(frame, Qt::Key_Escape);
  EXPECT_TRUE(closed());
}

// ---- a restart over the same stand-in state -----------------------------------------------

QString runNetworkPhase(const QString& phase, const QString& stateFile) {
  QProcess child;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("KESTRINE_NETWORK_RESTART_PHASE"), phase);
  e.insert(QStringLiteral("KESTRINE_NETWORK_RESTART_STATE"), stateFile);
  child.setProcessEnvironment(e);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=NetworkTabRestartPhase.DISABLED_Run"),
                                                        QStringLiteral("--gtest_also_run_disabled_tests")});
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished();
    return QStringLiteral("timed out: ") + QString::fromUtf8(child.readAll());
  }
  const QString out = QString::fromUtf8(child.readAll());
  return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 ? QString() : out;
}

// The proxy survives the restart too, its password only sealed in the file.
TEST(NetworkTabRestart, SwitchesServerAndProxySurviveARestartButTheProxyPasswordIsNeverWrittenInClear) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("standin-state.json"));
  const QString written = runNetworkPhase(QStringLiteral("write"), state);
  ASSERT_TRUE(written.isEmpty()) << written.toStdString();
  QFile file(state);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  EXPECT_TRUE(stored.contains("rs.example:21116"));
  EXPECT_FALSE(stored.contains("proxy-pw-not-on-disk"));
  const QString read = runNetworkPhase(QStringLiteral("read"), state);
  EXPECT_TRUE(read.isEmpty()) << read.toStdString();
}

// The child's side, started only by the restart test above.
class NetworkTabRestartPhase : public ProxyDialogTest {
 protected:
  static void SetUpTestSuite() {
    if (const char* path = std::getenv("KESTRINE_NETWORK_RESTART_STATE")) setenv("KESTRINE_STANDIN_STATE", path, 1);
  }
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith(R"({"main_test_if_valid_server": {"answer": ""}})");
    window_.resize(900, 900);
    dialogs_.setOverlayState(&window_);
    window_.show();
  }
  void TearDown() override {
    delete tab_.data();
    dialogs_.dismissAll();
    drainReplies();
    drainEvents();
    UiInstanceTest::TearDown();
  }
};

TEST_F(NetworkTabRestartPhase, DISABLED_Run) {
  const QByteArray phase = qgetenv("KESTRINE_NETWORK_RESTART_PHASE");
  ASSERT_FALSE(phase.isEmpty()) << "a phase of NetworkTabRestart, started by it";
  if (phase == "write") {
    setOption("custom-rendezvous-server", "rs.example:21116");
    NetworkTab& tab = open();
    ASSERT_NE(tab.switchOf(R::disableUdp), nullptr);
    int before = tab.builds();
    tab.switchOf(R::websocket)->click();
    ASSERT_TRUE(rebuiltAfter(before));
    before = tab.builds();
    tab.switchOf(R::disableUdp)->click();
    ASSERT_TRUE(rebuiltAfter(before));
    ASSERT_TRUE(openDialog());
    type(server_, QStringLiteral("socks5://h:1080"));
    QTest::keyClicks(password_->field()->input(), QStringLiteral("proxy-pw-not-on-disk"));
    ok_->click();
    ASSERT_TRUE(closed());
    drainReplies();
    EXPECT_EQ(socks().value(2), QStringLiteral("proxy-pw-not-on-disk"));
    return;
  }
  ASSERT_EQ(phase, QByteArray("read"));
  EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("custom-rendezvous-server")), QStringLiteral("rs.example:21116"));
  NetworkTab& tab = open();
  ASSERT_NE(tab.switchOf(R::disableUdp), nullptr);
  EXPECT_TRUE(tab.switchOf(R::websocket)->isChecked());
  EXPECT_TRUE(tab.switchOf(R::disableUdp)->isChecked());
  const QStringList proxy = socks();
  ASSERT_EQ(proxy.size(), 3);
  EXPECT_TRUE(proxy[0].contains(QStringLiteral("h:1080"))) << proxy[0].toStdString();
  EXPECT_EQ(proxy[2], QStringLiteral("proxy-pw-not-on-disk"));
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
