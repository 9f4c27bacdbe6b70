// The incoming-connection model: the client record, the core's events, the poll, the password
// model and the printer choice, against the stand-in core.
#include <QJsonDocument>
#include <QTimer>

#include "models/printer_model.h"
#include "models/server_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

QJsonObject clientObject(int id, const QJsonObject& overrides = {}) {
  QJsonObject o{{"id", id},
                {"authorized", false},
                {"is_file_transfer", false},
                {"is_view_camera", false},
                {"is_terminal", false},
                {"port_forward", ""},
                {"name", "Ann"},
                {"avatar", ""},
                {"peer_id", "555000111"},
                {"keyboard", true},
                {"clipboard", true},
                {"audio", true},
                {"file", true},
                {"restart", true},
                {"recording", true},
                {"block_input", false},
                {"privacy_mode", false},
                {"disconnected", false},
                {"from_switch", false},
                {"in_voice_call", false},
                {"incoming_voice_call", false}};
  for (auto it = overrides.begin(); it != overrides.end(); ++it) o[it.key()] = *it;
  return o;
}
QString text(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
QString listText(const QList<QJsonObject>& clients) {
  QJsonArray a;
  for (const auto& c : clients) a.append(c);
  return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}
QJsonObject addEvent(const QJsonObject& client) { return {{"name", "add_connection"}, {"client", text(client)}}; }

class FakeCmWindow final : public CmWindow {
 public:
  void showCmWindow() override { ++shown; }
  void hideCmWindow() override { ++hidden; }
  void windowOnTop() override { ++raised; }
  void minimize() override { ++minimized; }
  void close() override { ++closed; }
  int shown = 0, hidden = 0, raised = 0, minimized = 0, closed = 0;
};

class ServerModelTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    cm(R"({"reset": {}})");
    FFI& b = bundle(std::nullopt, env(DesktopType::cm));
    b.closed = true;  // never started
    owner_ = &b;
  }
  void TearDown() override {
    cm(R"({"reset": {}})");
    SessionModelTest::TearDown();
  }
  static int cm(const char* json) { return hook<KestrineStandinCmFn>("kestrine_standin_cm")(json); }
  // A fresh model of the connection-manager role, owned by the test's bundle.
  std::unique_ptr<ServerModel> cmModel() {
    auto m = std::make_unique<ServerModel>(instance_->ffi(), EventHandler{}, owner_);
    m->attachCmWindow(&window);
    return m;
  }
  void run(QCoro::Task<void> task) { ASSERT_TRUE(await(std::move(task)).done); }
  void scriptAnswer(const char* call, const QString& answer) {
    const QJsonObject s{{QLatin1String(call), QJsonObject{{"answer", answer}}}};
    script(QJsonDocument(s).toJson(QJsonDocument::Compact).constData());
  }
  // Lets the event loop run until a timer of that length fired.
  static void settleFor(std::chrono::milliseconds ms) {
    bool fired = false;
    QTimer::singleShot(ms, [&] { fired = true; });
    processUntil([&] { return fired; });
  }

  FakeCmWindow window;
  FFI* owner_ = nullptr;
};

TEST_F(ServerModelTest, ClientRecordTakesOnlyWholeRecordsOfTheRightTypes) {
  // Each required key missing, null, or of another type fails the record.
  const char* required[] = {"id",       "authorized", "is_file_transfer", "is_view_camera", "port_forward",
                            "name",     "peer_id",    "keyboard",         "clipboard",      "audio",
                            "file",     "restart",    "recording",        "block_input",    "disconnected",
                            "from_switch", "in_voice_call", "incoming_voice_call"};
  for (const char* key : required) {
    SCOPED_TRACE(key);
    QJsonObject missing = clientObject(1);
    missing.remove(QLatin1String(key));
    EXPECT_FALSE(Client::fromJson(missing).has_value());
    EXPECT_FALSE(Client::fromJson(clientObject(1, {{key, QJsonValue::Null}})).has_value());
    const QJsonValue wrong = clientObject(1).value(QLatin1String(key)).isString() ? QJsonValue(3) : QJsonValue("x");
    EXPECT_FALSE(Client::fromJson(clientObject(1, {{key, wrong}})).has_value());
  }
  EXPECT_FALSE(Client::fromJson(clientObject(1, {{"id", 1.5}})).has_value()) << "a connection id is whole";
  EXPECT_FALSE(Client::fromJson(clientObject(1, {{"id", 4294967296.0}})).has_value()) << "and 32-bit";
  EXPECT_FALSE(Client::fromJson(QJsonValue(QJsonArray{})).has_value());

  // The optional keys read false, "" and false when missing or null, and fail with another type.
  QJsonObject bare = clientObject(9, {{"privacy_mode", QJsonValue::Null}});
  bare.remove(QStringLiteral("is_terminal"));
  bare.remove(QStringLiteral("avatar"));
  const auto c = Client::fromJson(bare);
  ASSERT_TRUE(c.has_value()) << c.error().toStdString();
  EXPECT_FALSE(c->isTerminal);
  EXPECT_EQ(c->avatar, QString());
  EXPECT_FALSE(c->privacyMode);
  EXPECT_FALSE(Client::fromJson(clientObject(1, {{"avatar", 5}})).has_value());
  EXPECT_FALSE(Client::fromJson(clientObject(1, {{"is_terminal", "true"}})).has_value());

  // Written back in the fixed order, and read back the same.
  const auto full = Client::fromJson(clientObject(7, {{"is_terminal", true}, {"avatar", "data:image/png;base64,AA"}}));
  ASSERT_TRUE(full.has_value());
  const QString json = full->toJson();
  EXPECT_TRUE(json.startsWith(QStringLiteral(R"({"id":7,"authorized":false,"is_file_transfer":false,"is_view_camera":false,"is_terminal":true,"port_forward":"",)")))
      << json.toStdString();
  EXPECT_TRUE(json.endsWith(QStringLiteral(R"("in_voice_call":false,"incoming_voice_call":false})"))) << json.toStdString();
  const auto again = Client::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->toJson(), json);
}

TEST_F(ServerModelTest, ClientTypeTakesTheFirstKindThatApplies) {
  struct Row {
    QJsonObject overrides;
    ClientType type;
  } rows[] = {
      {{{"is_file_transfer", true}, {"is_view_camera", true}, {"is_terminal", true}, {"port_forward", "a:1"}}, ClientType::file},
      {{{"is_view_camera", true}, {"is_terminal", true}, {"port_forward", "a:1"}}, ClientType::camera},
      {{{"is_terminal", true}, {"port_forward", "a:1"}}, ClientType::terminal},
      {{{"port_forward", "a:1"}}, ClientType::portForward},
      {{}, ClientType::remote},
  };
  for (const Row& r : rows) EXPECT_EQ(Client::fromJson(clientObject(1, r.overrides))->type_(), r.type);
}

TEST_F(ServerModelTest, AddConnection) {
  struct Row {
    const char* what;
    QList<QJsonObject> before;  // added first, in order
    QJsonObject added;
    QList<int> ids;      // the clients afterwards
    QStringList tabs;    // and their tabs
    bool authorizedAfter;  // of the client with the added id
    bool privacyAfter;
    bool minimiseTimer;
  } rows[] = {
      {"new pending", {}, clientObject(1), {1}, {"1"}, false, false, false},
      {"new authorized", {}, clientObject(1, {{"authorized", true}}), {1}, {"1"}, true, false, true},
      {"already authorized: only privacy mode",
       {clientObject(1, {{"authorized", true}, {"name", "Old"}})},
       clientObject(1, {{"authorized", true}, {"privacy_mode", true}, {"name", "New"}, {"keyboard", false}}),
       {1}, {"1"}, true, true, false},
      {"pending again: only privacy mode", {clientObject(1)}, clientObject(1, {{"privacy_mode", true}}), {1}, {"1"},
       false, true, false},
      {"pending becomes authorized", {clientObject(1), clientObject(2, {{"peer_id", "222"}})},
       clientObject(1, {{"authorized", true}}), {1, 2}, {"1", "2"}, true, false, true},
      {"a disconnected card of the peer goes",
       {clientObject(1, {{"authorized", true}, {"disconnected", true}}), clientObject(2, {{"peer_id", "222"}})},
       clientObject(3), {2, 3}, {"2", "3"}, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto m = cmModel();
    m->setMinimiseDelay(std::chrono::hours(1));
    for (const auto& c : r.before) m->addConnection(addEvent(c));
    m->cancelMinimiseTimer();
    int notified = 0;
    QObject::connect(m.get(), &ServerModel::changed, [&] { ++notified; });
    m->addConnection(addEvent(r.added));
    EXPECT_EQ(notified, 1);
    QList<int> ids;
    for (const auto& c : m->clients()) ids << c->id;
    EXPECT_EQ(ids, r.ids);
    QStringList tabs;
    for (const auto& t : m->tabController().tabs()) tabs << t.key;
    EXPECT_EQ(tabs, r.tabs);
    const ClientPtr c = m->clientById(r.added.value(QStringLiteral("id")).toInt());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->authorized, r.authorizedAfter);
    EXPECT_EQ(c->privacyMode, r.privacyAfter);
    EXPECT_EQ(m->minimiseTimerPending(), r.minimiseTimer);
    EXPECT_EQ(m->tabController().tabs()[m->tabController().selected()].key,
              QString::number(r.added.value(QStringLiteral("id")).toInt()))
        << "the added (or existing) tab is selected";
  }
  // The record that stays for an id already listed is the first one: its other fields are kept.
  auto m = cmModel();
  m->addConnection(addEvent(clientObject(1, {{"authorized", true}, {"name", "Old"}})));
  const ClientPtr first = m->clients()[0];
  m->addConnection(addEvent(clientObject(1, {{"authorized", true}, {"name", "New"}})));
  EXPECT_EQ(m->clients()[0], first);
  EXPECT_EQ(first->name, QStringLiteral("Old"));

  LogCapture log;
  m->addConnection(QJsonObject{{"name", "add_connection"}, {"client", "{\"id\":2}"}});
  m->addConnection(QJsonObject{{"name", "add_connection"}, {"client", 5}});
  EXPECT_EQ(m->clients().size(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to call loginRequest,error:")));
}

TEST_F(ServerModelTest, OnClientRemove) {
  struct Row {
    QJsonObject event;
    QList<int> ids;
    bool disconnected1;
    bool notifies;
  } rows[] = {
      {{{"id", "1"}, {"close", "true"}}, {2}, false, true},
      {{{"id", "1"}, {"close", "false"}}, {1, 2}, true, true},
      {{{"id", "1"}, {"close", "yes"}}, {1, 2}, true, true},
      {{{"id", "9"}, {"close", "true"}}, {1, 2}, false, true},
      {{{"id", 1}, {"close", "true"}}, {1, 2}, false, false},  // the id must be a text
      {{{"id", "1x"}, {"close", "true"}}, {1, 2}, false, false},
      {{{"id", "1"}, {"close", true}}, {1, 2}, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(text(r.event).toStdString());
    auto m = cmModel();
    m->addConnection(addEvent(clientObject(1, {{"authorized", true}})));
    m->addConnection(addEvent(clientObject(2, {{"peer_id", "222"}})));
    int notified = 0;
    QObject::connect(m.get(), &ServerModel::changed, [&] { ++notified; });
    window.hidden = 0;
    m->onClientRemove(r.event);
    QList<int> ids;
    for (const auto& c : m->clients()) ids << c->id;
    EXPECT_EQ(ids, r.ids);
    EXPECT_EQ(m->tabController().length(), ids.size()) << "tab i belongs to client i";
    if (ids.first() == 1) { EXPECT_EQ(m->clients()[0]->disconnected, r.disconnected1); }
    EXPECT_EQ(notified > 0, r.notifies);
  }
  // An unknown id with the list empty still hides the window.
  auto m = cmModel();
  window.hidden = 0;
  m->onClientRemove(QJsonObject{{"id", "4"}, {"close", "true"}});
  EXPECT_EQ(window.hidden, 1);
}

TEST_F(ServerModelTest, VoiceCallStateAndElevation) {
  auto m = cmModel();
  m->addConnection(addEvent(clientObject(1, {{"authorized", true}})));
  drainEvents();
  window.raised = 0;
  m->updateVoiceCallState(QJsonObject{{"client", text(clientObject(1, {{"incoming_voice_call", true}, {"keyboard", false}}))}});
  EXPECT_TRUE(m->clients()[0]->incomingVoiceCall);
  EXPECT_TRUE(m->clients()[0]->keyboard) << "only the voice-call fields are copied";
  drainEvents();
  EXPECT_EQ(window.raised, 1) << "an incoming call raises the window";
  int notified = 0;
  QObject::connect(m.get(), &ServerModel::changed, [&] { ++notified; });
  m->updateVoiceCallState(QJsonObject{{"client", text(clientObject(8, {{"in_voice_call", true}}))}});
  EXPECT_EQ(notified, 0) << "an unknown client changes nothing";
  m->setShowElevation(true);
  m->setShowElevation(true);
  EXPECT_EQ(notified, 1) << "notified only on a change";
  EXPECT_TRUE(m->showElevation());
}

TEST_F(ServerModelTest, EmptyTicksCloseTheWindowOnTheThirteenth) {
  auto m = cmModel();
  for (int tick = 1; tick <= 15; ++tick) {
    run(m->tick());
    EXPECT_EQ(window.closed, tick >= 13 ? 1 : 0) << "tick " << tick;
    EXPECT_EQ(window.hidden, tick);
  }
  // A tick that finds clients starts the count again.
  cm(R"({"add": {"id": 4, "authorized": true, "peer_id": "444"}})");
  m->addConnection(addEvent(clientObject(4, {{"authorized", true}, {"peer_id", "444"}})));
  run(m->tick());
  EXPECT_EQ(m->emptyTickCount(), 0);
  EXPECT_GT(window.shown, 0);

  // A count that differs resyncs the list (and its tabs) without touching the count.
  auto fresh = cmModel();
  for (int i = 0; i < 5; ++i) {
    cm(R"({"reset": {}})");
    run(fresh->tick());
  }
  ASSERT_EQ(fresh->emptyTickCount(), 5);
  cm(R"({"add": {"id": 6, "peer_id": "666", "name": "Bo"}})");
  cm(R"({"add": {"id": 7, "peer_id": "777", "name": "Cy"}})");
  LogCapture log;
  run(fresh->tick());
  EXPECT_TRUE(log.contains(QStringLiteral("clients not match!")));
  ASSERT_EQ(fresh->clients().size(), 2);
  EXPECT_EQ(fresh->clients()[1]->name, QStringLiteral("Cy"));
  EXPECT_EQ(fresh->tabController().length(), 2);
  EXPECT_EQ(fresh->emptyTickCount(), 5);
}

TEST_F(ServerModelTest, TheListIsReloadedWholeAndBadRecordsAreSkipped) {
  auto m = cmModel();
  scriptAnswer("cm_get_clients_state",
               listText({clientObject(1), clientObject(2, {{"id", "2"}}), clientObject(3, {{"authorized", true}})}));
  LogCapture log;
  run(m->updateClientState());
  QList<int> ids;
  for (const auto& c : m->clients()) ids << c->id;
  EXPECT_EQ(ids, (QList<int>{1, 3}));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode clientJson '")));
  script(R"({"cm_get_clients_state": {"answer": "not json"}})");
  run(m->updateClientState());
  EXPECT_EQ(m->clients().size(), 2) << "an unreadable list changes nothing";
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode clientsJson: 'not json', error ")));
}

TEST_F(ServerModelTest, ConnectedTimeCountsFromTheAuthorizationAndSurvivesAResync) {
  auto m = cmModel();
  cm(R"({"add": {"id": 1, "peer_id": "111"}})");
  m->addConnection(addEvent(clientObject(1, {{"peer_id", "111"}})));
  clock_.now += 4000;
  EXPECT_EQ(m->connectedSeconds(*m->clients()[0]), 0) << "pending";
  m->sendLoginResponse(m->clients()[0], true);
  clock_.now += 7500;
  EXPECT_EQ(m->connectedSeconds(*m->clients()[0]), 7);
  run(m->updateClientState());  // a new record for the same connection
  ASSERT_EQ(m->clients().size(), 1);
  EXPECT_TRUE(m->clients()[0]->authorized);
  EXPECT_EQ(m->connectedSeconds(*m->clients()[0]), 7);
  m->onClientRemove(QJsonObject{{"id", "1"}, {"close", "false"}});
  clock_.now += 60000;
  EXPECT_EQ(m->connectedSeconds(*m->clients()[0]), 7) << "frozen once disconnected";
  EXPECT_EQ(argsOf(QStringLiteral("cm_login_res")).value(0), (QJsonObject{{"connId", 1}, {"res", true}}));
}

TEST_F(ServerModelTest, MinimiseTimerIsReplacedAndCancelled) {
  auto m = cmModel();
  m->setMinimiseDelay(std::chrono::milliseconds(30));
  m->addConnection(addEvent(clientObject(1, {{"authorized", true}})));
  m->addConnection(addEvent(clientObject(2, {{"authorized", true}, {"peer_id", "2"}})));
  EXPECT_TRUE(processUntil([&] { return window.minimized > 0; }));
  settleFor(std::chrono::milliseconds(100));
  EXPECT_EQ(window.minimized, 1) << "the first timer was cancelled when the second came";
  EXPECT_FALSE(m->minimiseTimerPending());

  m->addConnection(addEvent(clientObject(3, {{"authorized", true}, {"peer_id", "3"}})));
  EXPECT_TRUE(m->cancelMinimiseTimer());
  EXPECT_FALSE(m->cancelMinimiseTimer());
  settleFor(std::chrono::milliseconds(100));
  EXPECT_EQ(window.minimized, 1);

  m->hideCm = true;
  m->addConnection(addEvent(clientObject(4, {{"authorized", true}, {"peer_id", "4"}})));
  settleFor(std::chrono::milliseconds(100));
  EXPECT_EQ(window.minimized, 1) << "a hidden manager is never minimised";
}

// The minimise after an authorized client never hides a request that still waits for Accept,
// whether it came before or after; one whose remote side ended holds nothing up.
TEST_F(ServerModelTest, AWaitingRequestHoldsTheMinimise) {
  const struct {
    const char* what;
    QList<QJsonObject> before;  // connected before the authorized client
    QList<QJsonObject> after;   // connected after it, while the wait runs
    int minimized;
  } cases[] = {
      {"authorized only", {}, {}, 1},
      {"a request before", {clientObject(2, {{"peer_id", "2"}})}, {}, 0},
      {"a request after", {}, {clientObject(2, {{"peer_id", "2"}})}, 0},
      {"an ended request", {clientObject(2, {{"peer_id", "2"}, {"disconnected", true}})}, {}, 1},
      {"an authorized one after", {}, {clientObject(2, {{"peer_id", "2"}, {"authorized", true}})}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window.minimized = 0;
    auto m = cmModel();
    m->setMinimiseDelay(std::chrono::milliseconds(30));
    for (const QJsonObject& o : c.before) m->addConnection(addEvent(o));
    m->addConnection(addEvent(clientObject(1, {{"authorized", true}})));
    for (const QJsonObject& o : c.after) m->addConnection(addEvent(o));
    EXPECT_TRUE(processUntil([&] { return !m->minimiseTimerPending(); }));
    settleFor(std::chrono::milliseconds(50));
    EXPECT_EQ(window.minimized, c.minimized);
  }
}

TEST_F(ServerModelTest, PermissionChangesOnlyOnceTheCoreTookIt) {
  auto m = cmModel();
  QStringList errors;
  m->showError = [&](const QString& e) { errors << e; };
  cm(R"({"add": {"id": 1, "authorized": true, "peer_id": "111"}})");
  run(m->updateClientState());
  ASSERT_EQ(m->clients().size(), 1);
  const ClientPtr c = m->clients()[0];
  EXPECT_TRUE(*await(m->switchPermission(c, QStringLiteral("keyboard"), false)).value);
  EXPECT_FALSE(c->keyboard);

  script(R"({"cm_switch_permission": {"error": {"code": "E", "message": "refused"}}})");
  const int reloads = countCalls(QStringLiteral("cm_get_clients_state"));
  EXPECT_FALSE(*await(m->switchPermission(c, QStringLiteral("clipboard"), false)).value);
  EXPECT_TRUE(m->clients()[0]->clipboard) << "the tile keeps its state";
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("refused")));
  EXPECT_EQ(countCalls(QStringLiteral("cm_get_clients_state")), reloads + 1) << "the list is reloaded";
  EXPECT_FALSE(m->clients()[0]->keyboard) << "the reloaded list has the core's values";
  EXPECT_FALSE(*await(m->switchPermission(c, QStringLiteral("block_input"), true)).value) << "not a permission tile";
}

TEST_F(ServerModelTest, CloseAllEndsEveryConnection) {
  auto m = cmModel();
  cm(R"({"add": {"id": 1, "peer_id": "111"}})");
  cm(R"({"add": {"id": 2, "peer_id": "222"}})");
  run(m->updateClientState());
  ASSERT_EQ(m->clients().size(), 2);
  run(m->closeAll());
  EXPECT_TRUE(m->clients().isEmpty());
  EXPECT_EQ(m->tabController().length(), 0);
  EXPECT_EQ(argsOf(QStringLiteral("cm_close_connection")),
            (QList<QJsonObject>{QJsonObject{{"connId", 1}}, QJsonObject{{"connId", 2}}}));
}

TEST_F(ServerModelTest, PasswordModel) {
  struct Row {
    const char* temp;
    const char* method;
    const char* approve;
    const char* stop;
    const char* shown;
  } rows[] = {
      {"abc123", "use-temporary-password", "", "", "abc123"},
      {"abc123", "use-both-passwords", "password", "N", "abc123"},
      {"abc123", "use-permanent-password", "", "", "-"},
      {"abc123", "use-both-passwords", "click", "", "-"},
      {"abc123", "use-both-passwords", "", "Y", "-"},
      {"", "use-both-passwords", "", "", "Generating ..."},  // an empty password keeps the old text
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.approve + " " + r.stop);
    script(QStringLiteral(R"({"main_get_temporary_password": {"answer": "%1"}})").arg(r.temp).toUtf8().constData());
    run(instance_->ffi().bind().mainSetOption(QStringLiteral("verification-method"), r.method));
    run(instance_->ffi().bind().mainSetOption(QStringLiteral("approve-mode"), r.approve));
    run(instance_->ffi().bind().mainSetOption(QStringLiteral("stop-service"), r.stop));
    auto m = cmModel();
    run(m->updatePasswordModel());
    EXPECT_EQ(m->serverPasswd(), QString::fromLatin1(r.shown));
    EXPECT_EQ(m->approveMode(), QString::fromLatin1(r.approve));
  }
  run(instance_->ffi().bind().mainSetOption(QStringLiteral("stop-service"), QString()));
  run(instance_->ffi().bind().mainSetOption(QStringLiteral("approve-mode"), QString()));

  // Fallbacks of the getters.
  struct Getter {
    const char* method;
    const char* length;
    const char* readMethod;
    const char* readLength;
  } getters[] = {{"use-temporary-password", "8", "use-temporary-password", "8"},
                 {"odd", "7", "use-both-passwords", "6"},
                 {"", "10", "use-both-passwords", "10"}};
  for (const Getter& g : getters) {
    run(instance_->ffi().bind().mainSetOption(QStringLiteral("verification-method"), g.method));
    run(instance_->ffi().bind().mainSetOption(QStringLiteral("temporary-password-length"), g.length));
    auto m = cmModel();
    run(m->updatePasswordModel());
    EXPECT_EQ(m->verificationMethod(), QString::fromLatin1(g.readMethod));
    EXPECT_EQ(m->temporaryPasswordLength(), QString::fromLatin1(g.readLength));
  }

  // The first read learns the length; a change renews the password once.
  run(instance_->ffi().bind().mainSetOption(QStringLiteral("temporary-password-length"), QStringLiteral("6")));
  auto m = cmModel();
  const int before = countCalls(QStringLiteral("main_update_temporary_password"));
  run(m->updatePasswordModel());
  EXPECT_EQ(countCalls(QStringLiteral("main_update_temporary_password")), before);
  run(instance_->ffi().bind().mainSetOption(QStringLiteral("temporary-password-length"), QStringLiteral("8")));
  run(m->updatePasswordModel());
  run(m->updatePasswordModel());
  EXPECT_EQ(calls(QStringLiteral("main_update_temporary_password"), before + 1).size(), before + 1);
  run(instance_->ffi().bind().mainSetOption(QStringLiteral("temporary-password-length"), QString()));
  run(instance_->ffi().bind().mainSetOption(QStringLiteral("verification-method"), QString()));
}

class MapStore final : public PrinterOptionStore {
 public:
  QString localOption(const QString& key) override { return values.value(key); }
  void setLocalOption(const QString& key, const QString& value) override {
    values[key] = value;
    writes << key + QLatin1Char('=') + value;
  }
  QHash<QString, QString> values;
  QStringList writes;
};

TEST(PrinterOptions, AGoneSelectedPrinterIsRewritten) {
  struct Row {
    const char* action;
    const char* printer;
    QStringList printers;
    const char* readAction;
    const char* readPrinter;
    QStringList writes;
  } rows[] = {
      {"selected", "Lab", {"Office", "Lab"}, "selected", "Lab", {}},
      {"selected", "Gone", {"Office", "Lab"}, "", "Office",
       {"printer-incomming-job-action=", "printer-selected-name=Office"}},
      {"selected", "Gone", {}, "", "", {"printer-incomming-job-action=", "printer-selected-name="}},
      {"dismiss", "Gone", {"Office"}, "dismiss", "Gone", {}},  // another action changes nothing
      {"print", "Lab", {"Lab"}, "", "Lab", {}},                 // an unknown action reads as the default
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.action) + " " + r.printer);
    MapStore store;
    store.values[kPrinterJobActionOption] = QString::fromLatin1(r.action);
    store.values[kPrinterSelectedNameOption] = QString::fromLatin1(r.printer);
    const PrinterOptions o = PrinterOptions::load(store, r.printers);
    EXPECT_EQ(o.action, QString::fromLatin1(r.readAction));
    EXPECT_EQ(o.printerName, QString::fromLatin1(r.readPrinter));
    EXPECT_EQ(o.printerNames, r.printers);
    EXPECT_EQ(store.writes, r.writes);
  }
}

}  // namespace
}  // namespace kestrine::ui::model::testing
