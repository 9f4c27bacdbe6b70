// The "ID/Relay Server" dialog over the stand-in core, checked on its recorded calls: what it opens
// with, what OK stores and in which order, export and import through a stand-in clipboard, a write
// refused midway, the errors and the API warning under the fields.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "utils/text_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/api_server_warning.h"
#include "common/widgets/setting_widgets/server_settings_dialog.h"
#include "generated_bridge/kestrine_impl.h"
#include "common/theme.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;
using utils::ServerConfig;

const char* const kKeys[] = {"custom-rendezvous-server", "relay-server", "api-server", "key"};

// The user; notes how many options had been written when it was logged out.
class RecordingAccount final : public utils::AccountSession {
 public:
  explicit RecordingAccount(std::function<int()> writesSoFar) : writesSoFar_(std::move(writesSoFar)) {}
  QString userName() const override { return user; }
  QCoro::Task<> logOut(QString apiServer) override {
    loggedOut << apiServer + QStringLiteral(" after %1 writes").arg(writesSoFar_());
    co_return;
  }
  QString user;
  QStringList loggedOut;

 private:
  std::function<int()> writesSoFar_;
};

class ServerSettingsDialogTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    ASSERT_TRUE(script("{}"));
    started();
    window_.resize(900, 700);
    dialogs_.setOverlayState(&window_);
    // As in the program: the dialogs show the core's texts.
    dialogs_.setTranslator([this](const QString& key) { return translate(instance_->ffi(), key); });
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    from_ = callLog().size();
  }
  void TearDown() override {
    dialogs_.dismissAll();
    drainReplies();
    drainEvents();
    script("{}");
    for (const char* key : kKeys) await(core().mainSetOption(QString::fromLatin1(key), QString()));
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  ServerSettingsEnv env() {
    ServerSettingsEnv e;
    e.ffi = &instance_->ffi();
    e.dialogs = &dialogs_;
    e.account = &account_;
    e.readClipboard = [this] { return clipboard_; };
    e.writeClipboard = [this](const QString& text) { clipboard_ = text; };
    e.toast = [this](const QString& text) { toasts_ << text; };
    return e;
  }
  QStringList optionWrites() const {
    QStringList out;
    for (const QJsonObject& c : callLog(from_)) {
      if (c.value(QStringLiteral("call")).toString() != QLatin1String("main_set_option")) continue;
      const QJsonObject a = c.value(QStringLiteral("args")).toObject();
      out << a.value(QStringLiteral("key")).toString() + QLatin1Char('=') + a.value(QStringLiteral("value")).toString();
    }
    return out;
  }
  int calls(const char* name) const {
    int n = 0;
    for (const QJsonObject& c : callLog(from_)) n += c.value(QStringLiteral("call")).toString() == QLatin1String(name);
    return n;
  }
  template <typename T>
  T* find(const char* name) {
    return window_.findChild<T*>(QLatin1String(name));
  }
  QLineEdit* field(int index) {
    const char* names[] = {"serverSettingsId", "serverSettingsRelay", "serverSettingsApi", "serverSettingsKey"};
    return find<QLineEdit>(names[index]);
  }
  QStringList fieldTexts() {
    QStringList out;
    for (int i = 0; i < 4; ++i) out << (field(i) ? field(i)->text() : QStringLiteral("<none>"));
    return out;
  }
  // The error line under a field; "" while hidden.
  QString shownError(const char* name) {
    auto* error = find<QLabel>(name);
    return error && error->isVisible() ? error->text() : QString();
  }
  // Closes every dialog and lets the closed ones go, so later lookups find only new ones.
  void dismiss() {
    dialogs_.dismissAll();
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void open(const ServerConfig& config = {}) {
    dismiss();
    showServerSettingsWithValue(config, env(), [this] { ++saved_; });
    ASSERT_TRUE(processUntil([&] { return field(0) != nullptr; }));
  }
  void type(const QStringList& texts) {
    for (int i = 0; i < 4; ++i) field(i)->setText(texts[i]);
  }
  void click(const char* name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  // Clicks and waits until the store, import or export answered with a toast.
  QString clickForToast(const char* name) {
    const qsizetype before = toasts_.size();
    click(name);
    EXPECT_TRUE(processUntil([&] { return toasts_.size() > before; })) << name;
    drainReplies();
    drainEvents();
    return toasts_.isEmpty() ? QString() : toasts_.last();
  }
  QStringList stored() {
    QStringList out;
    for (const char* key : kKeys) out << core().mainGetOptionSync(QString::fromLatin1(key));
    return out;
  }

  QWidget window_;
  OverlayDialogManager dialogs_;
  qsizetype from_ = 0;
  RecordingAccount account_{[this] { return int(optionWrites().size()); }};
  std::optional<QString> clipboard_;
  QStringList toasts_;
  int saved_ = 0;
};

TEST_F(ServerSettingsDialogTest, OpensWithTheStoredOptionsOrEmptyFields) {
  const QStringList values{"id.example.com", "relay.example.com", "https://api.example.com", "serverkey"};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(await(core().mainSetOption(QString::fromLatin1(kKeys[i]), values[i])).value);
  showServerSettings(env(), [this] { ++saved_; });
  ASSERT_TRUE(processUntil([&] { return field(0) != nullptr; }));
  EXPECT_EQ(fieldTexts(), values);
  ASSERT_TRUE(processUntil([&] { return field(0)->hasFocus(); })) << "the ID field takes the focus";
  dismiss();

  const char* broken[] = {R"({"main_get_options":{"answer":"not json"}})", R"({"main_get_options":{"answer":"[1]"}})",
                          R"({"main_get_options":{"error":{"code":"E","message":"no store"}}})"};
  for (const char* s : broken) {
    ASSERT_TRUE(script(s));
    LogCapture logs;
    showServerSettings(env(), {});
    EXPECT_EQ(field(0), nullptr);
    ASSERT_TRUE(processUntil([&] { return field(0) != nullptr; })) << s;
    EXPECT_EQ(fieldTexts(), (QStringList{"", "", "", ""})) << s;
    EXPECT_TRUE(logs.contains(QStringLiteral("Invalid server config: "))) << s;
    dismiss();
  }
}

TEST_F(ServerSettingsDialogTest, OkStoresTheCleanedValuesInOrder) {
  struct Case {
    const char* what;
    QStringList typed;
    QStringList writes;
  };
  const Case cases[] = {
      {"trailing slash and spaces", {" id.example.com/ ", "relay.example.com:21117/", " https://api.example.com/ ", " key= "},
       {"custom-rendezvous-server=id.example.com", "relay-server=relay.example.com:21117",
        "api-server=https://api.example.com", "key=key="}},
      {"all empty", {"", "", "", ""}, {"custom-rendezvous-server=", "relay-server=", "api-server=", "key="}},
      {"loopback http", {"", "", "http://127.0.0.1:21114", ""},
       {"custom-rendezvous-server=", "relay-server=", "api-server=http://127.0.0.1:21114", "key="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    from_ = callLog().size();
    open();
    type(c.typed);
    EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Successful"));
    EXPECT_EQ(optionWrites(), c.writes);
    EXPECT_TRUE(dialogs_.tags().isEmpty()) << "closed after a successful OK";
  }
  EXPECT_EQ(saved_, 3);
  EXPECT_TRUE(account_.loggedOut.isEmpty()) << "nobody was logged in";
}

TEST_F(ServerSettingsDialogTest, AChangedApiServerLogsTheUserOutAfterTheWrites) {
  account_.user = QStringLiteral("alice");
  ASSERT_TRUE(script(R"({"main_get_api_server":{"answers":["https://old.example.com","https://new.example.com"]}})"));
  open({QString(), QString(), QStringLiteral("https://old.example.com"), QString()});
  field(2)->setText(QStringLiteral("https://new.example.com"));
  EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Successful"));
  EXPECT_EQ(account_.loggedOut, QStringList{"https://old.example.com after 4 writes"});

  // The same API server: the user stays.
  account_.loggedOut.clear();
  ASSERT_TRUE(script(R"({"main_get_api_server":{"answer":"https://same.example.com"}})"));
  open({QString(), QString(), QStringLiteral("https://same.example.com"), QString()});
  EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Successful"));
  EXPECT_TRUE(account_.loggedOut.isEmpty());
}

// Export, then import into an empty dialog: the fields fill, nothing is stored until OK, and OK
// stores the four values exported. Plain JSON imports too; other text changes nothing.
TEST_F(ServerSettingsDialogTest, ExportThenImportStoresTheSameValuesOnlyAfterOk) {
  const ServerConfig exported{QStringLiteral("id.example.com:21116"), QStringLiteral("relay.example.com"),
                              QStringLiteral("https://api.example.com"), QStringLiteral("OeVuKk5nlHiXp+APNn0Y3pC1Iwpw=")};
  open(exported);
  LogCapture logs;
  click("serverSettingsExport");
  ASSERT_TRUE(clipboard_);
  EXPECT_EQ(utils::decodeServerConfigText(*clipboard_), exported);
  EXPECT_EQ(toasts_.value(0), QStringLiteral("Export server configuration successfully"));
  EXPECT_TRUE(logs.lines().contains(QStringLiteral("ServerConfig export: ") + *clipboard_)) << logs.lines().join('\n').toStdString();
  dismiss();

  struct Case {
    const char* what;
    std::optional<QString> clipboard;
    const char* toast;
    QStringList fields;  // after the import
  };
  const QStringList exportedFields{exported.idServer, exported.relayServer, exported.apiServer, exported.key};
  const Case cases[] = {
      {"exported text", *clipboard_, "Import server configuration successfully", exportedFields},
      {"plain JSON", QStringLiteral(R"( {"host":"id.example.com:21116/","relay":"relay.example.com","api":"https://api.example.com","key":" OeVuKk5nlHiXp+APNn0Y3pC1Iwpw= "} )"),
       "Import server configuration successfully", exportedFields},
      {"malformed text", QString::fromUtf8("not a configuration \xff"), "Invalid server configuration", {"", "", "", ""}},
      {"empty clipboard", std::nullopt, "Clipboard is empty", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    from_ = callLog().size();
    open();
    clipboard_ = c.clipboard;
    EXPECT_EQ(clickForToast("serverSettingsImport"), QLatin1String(c.toast));
    EXPECT_EQ(fieldTexts(), c.fields);
    EXPECT_TRUE(optionWrites().isEmpty()) << "an import stores nothing";
    if (c.fields == exportedFields) {
      EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Successful"));
      EXPECT_EQ(stored(), exportedFields);
    }
    dismiss();
  }
}

// The fourth write is refused: busy ends, "Failed" says why, the dialog stays, and the three
// options written before are back to what they were.
TEST_F(ServerSettingsDialogTest, AWriteFailingMidwayRestoresTheOptions) {
  const QStringList before{"old-id.example.com", "old-relay.example.com", "https://old.example.com"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(await(core().mainSetOption(QString::fromLatin1(kKeys[i]), before[i])).value);
  ASSERT_TRUE(script(R"({"custom_client":{"fixed":{"key":"pinned"}}})"));
  open({before[0], before[1], before[2], QStringLiteral("pinned")});
  type({"new-id.example.com", "new-relay.example.com", "https://new.example.com", "newkey"});
  const QString toast = clickForToast("serverSettingsOk");
  EXPECT_TRUE(toast.startsWith(QStringLiteral("Failed: "))) << toast.toStdString();
  EXPECT_TRUE(toast.contains(QStringLiteral("fixed"))) << toast.toStdString();
  EXPECT_EQ(stored(), (QStringList{before[0], before[1], before[2], "pinned"}));
  ASSERT_NE(field(0), nullptr) << "the dialog stays open";
  EXPECT_FALSE(find<QProgressBar>("serverSettingsProgress")->isVisible());
  EXPECT_EQ(fieldTexts(), (QStringList{"new-id.example.com", "new-relay.example.com", "https://new.example.com", "newkey"}));
  EXPECT_EQ(saved_, 0);
}

TEST_F(ServerSettingsDialogTest, ErrorsUnderTheFieldsAndTheApiWarning) {
  open();
  struct Case {
    const char* what;
    QStringList typed;
    const char* errorLine;
    const char* error;
  };
  const Case cases[] = {
      {"ID server", {"bad host", "", "", ""}, "serverSettingsIdError", "Invalid server address"},
      {"relay port", {"id.example.com", "relay.example.com:0", "", ""}, "serverSettingsRelayError", "Invalid port"},
      {"API scheme", {"", "", "api.example.com", ""}, "serverSettingsApiError", "API Server: must begin with http:// or https://"},
      {"plain http elsewhere", {"", "", "http://api.example.com", ""}, "serverSettingsApiError",
       "API Server: plain http:// is allowed only for this machine; use https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    type(c.typed);
    EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Failed"));
    EXPECT_EQ(shownError(c.errorLine), QLatin1String(c.error));
    for (const char* other : {"serverSettingsIdError", "serverSettingsRelayError", "serverSettingsApiError"}) {
      if (QLatin1String(other) != QLatin1String(c.errorLine)) {
        EXPECT_EQ(shownError(other), QString()) << other << ": an earlier error is gone";
      }
    }
    EXPECT_EQ(field(0)->text(), c.typed[0]) << "OK leaves the fields as typed";
  }
  EXPECT_TRUE(optionWrites().isEmpty());

  auto* warning = find<ApiServerWarning>("serverSettingsApiWarning");
  ASSERT_NE(warning, nullptr);
  // The API field's refusal is its one message; a check refusing another field takes it away.
  EXPECT_EQ(warning->shownText(), QString());
  type({"id.example.com:99999", "", "", ""});
  EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Failed"));
  EXPECT_EQ(shownError("serverSettingsApiError"), QString());
  struct Warn {
    const char* api;
    const char* id;
    const char* shown;
  };
  const Warn warns[] = {
      {"http://10.0.0.5:21114", "", "api_server_connection_tip"},
      {"", "ids.example.com", "api_server_empty_tip"},
      {"https://api.example.com", "ids.example.com", ""},
      {"http://localhost:21114", "", ""},
      {"", "127.0.0.1", ""},
  };
  for (const Warn& w : warns) {
    field(2)->setText(QString::fromLatin1(w.api));
    field(0)->setText(QString::fromLatin1(w.id));
    const QString shown = *w.shown ? translate(instance_->ffi(), QString::fromLatin1(w.shown)) : QString();
    EXPECT_EQ(warning->shownText(), shown) << w.api << " / " << w.id;
  }
}

TEST_F(ServerSettingsDialogTest, BusyWhileStoringAndCancelStoresNothing) {
  open();
  type({"id.example.com", "", "", ""});
  click("serverSettingsOk");
  EXPECT_TRUE(find<QProgressBar>("serverSettingsProgress")->isVisible());
  // A second OK while the first store runs.
  EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Successful"));
  EXPECT_EQ(calls("main_test_if_valid_server"), 1) << "one store at a time";
  EXPECT_EQ(optionWrites().size(), 4);

  from_ = callLog().size();
  open({QStringLiteral("id.example.com"), QString(), QString(), QString()});
  type({"other.example.com", "relay.example.com", "https://api.example.com", "k"});
  click("serverSettingsCancel");
  drainReplies();
  drainEvents();
  EXPECT_TRUE(dialogs_.tags().isEmpty()) << "Cancel closes the dialog";
  open();
  QTest::keyClick(field(0), Qt::Key_Escape);
  drainEvents();
  EXPECT_TRUE(dialogs_.tags().isEmpty()) << "so does Escape";
  EXPECT_TRUE(optionWrites().isEmpty());
  EXPECT_EQ(saved_, 1);
}

// A plain-http API server refused on OK: its field shows the refusal alone, not the orange
// warning beside it, in both themes; pictures go to $KESTRINE_SHOTS_DIR (else the build folder).
TEST_F(ServerSettingsDialogTest, ARefusedPlainHttpApiServerShowsOneMessageUnderItsField) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  window_.resize(760, 560);
  instance_->theme().attach(&window_);
  dialogs_.setTheme(&instance_->theme());
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    open();
    type({"id.example.com", "relay.example.com", "http://10.0.0.5:21114", ""});
    auto* warning = find<ApiServerWarning>("serverSettingsApiWarning");
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->shownText().isEmpty()) << "while typing, the plain-http warning";
    click("serverSettingsOk");
    ASSERT_TRUE(processUntil([&] { return !shownError("serverSettingsApiError").isEmpty(); }));
    drainReplies();
    drainEvents();
    EXPECT_TRUE(shownError("serverSettingsApiError").startsWith(translate(instance_->ffi(), QStringLiteral("API Server"))));
    EXPECT_EQ(warning->shownText(), QString()) << "two messages under one field";
    QTest::qWait(100);
    const QImage shot = window_.grab().toImage();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings_server_api_refused_%1_xvfb.png").arg(themeModeName(mode))));
    // The next check clears the refusal: the warning is back while the address stays plain http.
    field(2)->setText(QStringLiteral("http://10.0.0.5:21115"));
    type({"id.example.com:99999", "relay.example.com", "http://10.0.0.5:21115", ""});
    EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Failed"));
    EXPECT_TRUE(shownError("serverSettingsApiError").isEmpty());
    EXPECT_FALSE(warning->shownText().isEmpty());
  }
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

// A picture of the dialog refusing the ID server while the API server is plain http to another
// host, saved to $KESTRINE_SHOTS_DIR (else the test's build folder); meant to run under Xvfb.
TEST_F(ServerSettingsDialogTest, PictureOfAnErrorAndTheApiWarning) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  window_.resize(760, 560);
  open();
  type({"id.example.com:99999", "relay.example.com", "http://10.0.0.5:21114", "OeVuKk5nlHiXp+APNn0Y3pC1Iwpw="});
  EXPECT_EQ(clickForToast("serverSettingsOk"), QStringLiteral("Failed"));
  EXPECT_EQ(shownError("serverSettingsIdError"), QStringLiteral("Invalid port"));
  EXPECT_EQ(find<ApiServerWarning>("serverSettingsApiWarning")->shownText(),
            translate(instance_->ffi(), QStringLiteral("api_server_connection_tip")));
  QTest::qWait(100);
  for (auto* scroll : window_.findChildren<QScrollArea*>()) {
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "the rows show whole, not behind a scroll bar";
  }
  const QImage shot = window_.grab().toImage();
  EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings_server_settings_invalid_xvfb.png")));
  QSet<QRgb> colours;
  bool orange = false;
  for (int y = 0; y < shot.height(); y += 2) {
    for (int x = 0; x < shot.width(); x += 2) {
      const QColor c = shot.pixelColor(x, y);
      colours.insert(c.rgb());
      orange = orange || (c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 80);
    }
  }
  EXPECT_GT(colours.size(), 8) << "not blank";
  EXPECT_TRUE(orange) << "the warning is drawn in orange";
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
