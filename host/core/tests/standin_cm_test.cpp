// The stand-in's pretend incoming connections: the list and counts the connection manager reads,
// the calls that change them, and the events a connection manager's global stream hears.
#include <QJsonArray>

#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

// Holds one listener on the global event stream and the events it has heard, parsed and in arrival
// order. Each test drives the pretend connections through cm() and reads the outcome either from
// events or from clients().
class StandinCmTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    cm(R"({"reset": {}})");
  }
  // The listener's callback writes to events, which is declared after sub_ and so would be
  // destroyed before it. Resetting sub_ here drops the subscription while events still exists.
  void TearDown() override {
    cm(R"({"reset": {}})");
    sub_.reset();
    StandinTest::TearDown();
  }
  // Answers with the id of the connection acted on, 0 for a file_log, and -1 for text that is not
  // JSON or an id that is not held.
  static int cm(const char* json) { return hook<KestrineStandinCmFn>("kestrine_standin_cm")(json); }
  // Asks the core again at each call, so an array taken before a change does not follow it.
  // Connections come in the order they were added.
  QJsonArray clients() {
    return QJsonDocument::fromJson(await(impl().cmGetClientsState()).value->toUtf8()).array();
  }
  // Listens as a connection manager (or another kind of window) does.
  void listen(const QString& appType) {
    // The new stream is started before emplace destroys the old subscription, so a test that
    // listens a second time resets sub_ first.
    sub_.emplace(impl().startGlobalEventStream(appType).listen([this](QString e) {
      events << QJsonDocument::fromJson(e.toUtf8()).object();
    }));
  }

  std::optional<StreamSubscription> sub_;
  QList<QJsonObject> events;
};

TEST_F(StandinCmTest, ConnectionsComeGoAndChangeThroughTheCalls) {
  listen(QStringLiteral("cm"));
  EXPECT_EQ(cm(R"({"add": {"id": 5, "name": "Ann", "peer_id": "111"}})"), 5);
  EXPECT_EQ(cm(R"({"add": {"name": "Bo", "peer_id": "222", "authorized": true}})"), 6) << "the next free id";
  EXPECT_EQ(cm("not json"), -1);
  EXPECT_EQ(cm(R"({"end": 99})"), -1);
  // The count runs on through the test: 2 after the adds, 3 after the end, 6 after the voice call,
  // 7 after the close. An extra event would shift each later index.
  ASSERT_TRUE(processUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].value(QStringLiteral("name")).toString(), QStringLiteral("add_connection"));
  // The client record travels as JSON text inside the event, so it needs a second parse.
  const QJsonObject first = QJsonDocument::fromJson(events[0].value(QStringLiteral("client")).toString().toUtf8()).object();
  EXPECT_EQ(first.value(QStringLiteral("name")).toString(), QStringLiteral("Ann"));
  EXPECT_EQ(first.size(), 21) << "a whole record";

  QJsonArray list = clients();
  ASSERT_EQ(list.size(), 2);
  EXPECT_FALSE(list[0].toObject().value(QStringLiteral("authorized")).toBool());
  EXPECT_EQ(*await(impl().cmGetClientsLength()).value, 2u);
  // The outer value says the call succeeded; the inner one is filled only when the caller's count
  // differs from the 2 held, as 1 does below.
  EXPECT_FALSE(await(impl().cmCheckClientsLength(2)).value->has_value()) << "the same count answers nothing";
  EXPECT_TRUE(await(impl().cmCheckClientsLength(1)).value->has_value());

  ASSERT_TRUE(await(impl().cmLoginRes(5, true)).value);
  EXPECT_TRUE(clients()[0].toObject().value(QStringLiteral("authorized")).toBool());
  ASSERT_TRUE(await(impl().cmSwitchPermission(5, QStringLiteral("keyboard"), false)).value);
  EXPECT_FALSE(clients()[0].toObject().value(QStringLiteral("keyboard")).toBool());
  // A permission the record does not offer, or an id that is not held, is ignored without an
  // error: the call still returns a value, so only the record shows that nothing changed.
  ASSERT_TRUE(await(impl().cmSwitchPermission(5, QStringLiteral("block_input"), true)).value);
  EXPECT_FALSE(clients()[0].toObject().value(QStringLiteral("block_input")).toBool()) << "no such tile";
  ASSERT_TRUE(await(impl().cmSwitchPermission(42, QStringLiteral("audio"), false)).value);
  EXPECT_TRUE(clients()[0].toObject().value(QStringLiteral("audio")).toBool()) << "no such connection";
  hook<KestrineStandinScriptFn>("kestrine_standin_script")(
      R"({"cm_switch_permission": {"error": {"code": "E", "message": "refused"}}})");
  EXPECT_TRUE(await(impl().cmSwitchPermission(5, QStringLiteral("audio"), false)).error) << "a scripted refusal";
  hook<KestrineStandinScriptFn>("kestrine_standin_script")("{}");
  EXPECT_TRUE(clients()[0].toObject().value(QStringLiteral("audio")).toBool());

  // The remote side ends one: it stays listed, disconnected, until forgotten.
  EXPECT_EQ(cm(R"({"end": 6})"), 6);
  ASSERT_TRUE(processUntil([&] { return events.size() == 3; }));
  // The whole object is compared, so an added field fails too. Ids and flags are strings here;
  // close is "false" when the remote side ends it and "true" after cmCloseConnection.
  EXPECT_EQ(events[2], (QJsonObject{{"name", "on_client_remove"}, {"id", "6"}, {"close", "false"}}));
  EXPECT_TRUE(clients()[1].toObject().value(QStringLiteral("disconnected")).toBool());
  ASSERT_TRUE(await(impl().cmRemoveDisconnectedConnection(6)).value);
  EXPECT_EQ(clients().size(), 1);

  // A voice call asked for and answered.
  EXPECT_EQ(cm(R"({"voice_call": 5})"), 5);
  ASSERT_TRUE(await(impl().cmHandleIncomingVoiceCall(5, true)).value);
  // Forgetting connection 6 sent no event. The three new ones are the updated record (3), the
  // incoming call notice (4) and the record after the answer (5).
  ASSERT_TRUE(processUntil([&] { return events.size() == 6; }));
  const auto voice = [&](int i) {
    return QJsonDocument::fromJson(events[i].value(QStringLiteral("client")).toString().toUtf8()).object();
  };
  EXPECT_TRUE(voice(3).value(QStringLiteral("incoming_voice_call")).toBool());
  EXPECT_EQ(events[4], (QJsonObject{{"name", "on_voice_call_incoming"}}));
  EXPECT_FALSE(voice(5).value(QStringLiteral("incoming_voice_call")).toBool());
  EXPECT_TRUE(voice(5).value(QStringLiteral("in_voice_call")).toBool());

  // The local side ends the other: it goes, and the manager hears so.
  ASSERT_TRUE(await(impl().cmCloseConnection(5)).value);
  ASSERT_TRUE(processUntil([&] { return events.size() == 7; }));
  EXPECT_EQ(events[6], (QJsonObject{{"name", "on_client_remove"}, {"id", "5"}, {"close", "true"}}));
  EXPECT_TRUE(clients().isEmpty());
}

TEST_F(StandinCmTest, RemoteSidesChatAndReportFileActions) {
  listen(QStringLiteral("cm"));
  EXPECT_EQ(cm(R"({"add": {"id": 3, "peer_id": "333", "is_file_transfer": true}})"), 3);
  EXPECT_EQ(cm(R"({"chat": {"id": 3, "text": "hello"}})"), 3);
  EXPECT_EQ(cm(R"({"chat": {"id": 99, "text": "nobody"}})"), -1) << "no such connection";
  // The connection is named inside the payload, by connId, and the answer is 0 rather than an id.
  EXPECT_EQ(cm(R"({"file_log": {"remove": {"connId": 3, "id": 1, "path": "/a", "dir": false}}})"), 0);
  // Three events, not four: the chat for id 99 sent none.
  ASSERT_TRUE(processUntil([&] { return events.size() == 3; }));
  EXPECT_EQ(events[1], (QJsonObject{{"name", "chat_server_mode"}, {"id", "3"}, {"text", "hello"}}));
  EXPECT_EQ(events[2].value(QStringLiteral("name")).toString(), QStringLiteral("cm_file_transfer_log"));
  const QJsonObject removed =
      QJsonDocument::fromJson(events[2].value(QStringLiteral("remove")).toString().toUtf8()).object();
  EXPECT_EQ(removed.value(QStringLiteral("path")).toString(), QStringLiteral("/a")) << "the payload travels as text";
  ASSERT_TRUE(await(impl().cmSendChat(3, QStringLiteral("hi"))).value);
}

TEST_F(StandinCmTest, ClickTimeAndElevationAreScriptedOnly) {
  EXPECT_EQ(*await(impl().cmGetClickTime()).value, 0.0) << "no remote click yet";
  EXPECT_FALSE(impl().cmCanElevate());
  cm(R"({"click": 1700000000123})");
  // The number is below 2^53, so a double holds it exactly and plain equality works.
  EXPECT_EQ(*await(impl().cmGetClickTime()).value, 1700000000123.0);
  // The empty reset in SetUp left this false, as checked above; only a reset that names it turns
  // it on.
  cm(R"({"reset": {"can_elevate": true}})");
  EXPECT_TRUE(impl().cmCanElevate());
}

TEST_F(StandinCmTest, OnlyAConnectionManagerHearsOfConnections) {
  listen(QStringLiteral("main"));
  cm(R"({"add": {"id": 1, "peer_id": "111"}})");
  // A later event that every window hears marks the point by which the add would have arrived.
  hook<KestrineStandinEmitGlobalFn>("kestrine_standin_emit_global_event")(R"({"name": "marker"})");
  ASSERT_TRUE(processUntil([&] { return !events.isEmpty(); }));
  // Had the add reached this window, it would have come before the marker and made the count 2.
  EXPECT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].value(QStringLiteral("name")).toString(), QStringLiteral("marker"));

  // A manager that starts hears of every connection already held.
  events.clear();
  sub_.reset();
  listen(QStringLiteral("cm"));
  ASSERT_TRUE(processUntil([&] { return !events.isEmpty(); }));
  EXPECT_EQ(events[0].value(QStringLiteral("name")).toString(), QStringLiteral("add_connection"));
}

}  // namespace
}  // namespace kestrine::standin::testing
