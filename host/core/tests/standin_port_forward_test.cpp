// The stand-in's tunnels: kept per peer in the stored record that main_get_peer_sync answers,
// added and removed by local port; bad tunnels refused and an unknown session's calls ignored.
#include <QJsonArray>

#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

class StandinPortForwardTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    ASSERT_EQ(impl().sessionAddSync(session_, peer_, false, false, true, false, false, {}, false, {}, false,
                                    std::nullopt, {}),
              QString());
  }
  void TearDown() override {
    for (const QJsonValue& t : tunnels()) remove(t.toArray().at(0).toInt());
    (void)await(impl().sessionClose(session_));
    StandinTest::TearDown();
  }
  QJsonArray tunnels(const QString& peer = {}) {
    const QJsonObject record =
        QJsonDocument::fromJson(impl().mainGetPeerSync(peer.isEmpty() ? peer_ : peer).toUtf8()).object();
    EXPECT_TRUE(record.value(QStringLiteral("port_forwards")).isArray());
    return record.value(QStringLiteral("port_forwards")).toArray();
  }
  void add(int local, const char* host, int remote) {
    auto out = await(impl().sessionAddPortForward(session_, local, QString::fromUtf8(host), remote));
    ASSERT_TRUE(out.done && !out.error) << local;
  }
  void remove(int local) {
    auto out = await(impl().sessionRemovePortForward(session_, local));
    ASSERT_TRUE(out.done && !out.error) << local;
  }

  const QString peer_ = QStringLiteral("123456789");
  SessionId session_ = SessionId::generate();
};

TEST_F(StandinPortForwardTest, TunnelsAreKeptInThePeerRecordByLocalPort) {
  EXPECT_TRUE(tunnels().isEmpty());
  add(8080, "localhost", 80);
  add(2222, "10.0.0.5", 22);
  add(8080, "other", 81);  // the local port is taken: refused
  const QJsonArray expected{QJsonArray{8080, "localhost", 80}, QJsonArray{2222, "10.0.0.5", 22}};
  EXPECT_EQ(tunnels(), expected);
  // The record's other members stay as they were.
  const QJsonObject record = QJsonDocument::fromJson(impl().mainGetPeerSync(peer_).toUtf8()).object();
  EXPECT_EQ(record.value(QStringLiteral("info")).toObject().value(QStringLiteral("hostname")).toString(),
            QStringLiteral("stand-in-host"));
  EXPECT_TRUE(tunnels(QStringLiteral("987654321")).isEmpty()) << "another peer has its own list";

  remove(8080);
  remove(9999);  // no such tunnel: nothing changes
  EXPECT_EQ(tunnels(), (QJsonArray{QJsonArray{2222, "10.0.0.5", 22}}));

  QStringList calls;
  for (const QJsonObject& line : newLogLines()) calls << line.value(QStringLiteral("call")).toString();
  EXPECT_TRUE(calls.contains(QStringLiteral("session_add_port_forward")));
  EXPECT_TRUE(calls.contains(QStringLiteral("session_remove_port_forward")));
}

TEST_F(StandinPortForwardTest, BadTunnelsAreRefusedAndUnknownSessionsChangeNothing) {
  struct Case {
    const char* what;
    bool knownSession;
    int local;
    const char* host;
    int remote;
  };
  const Case cases[] = {
      {"unknown session", false, 8080, "localhost", 80},
      {"local port above 65535", true, 65536, "localhost", 80},
      {"negative remote port", true, 8080, "localhost", -1},
      {"empty host", true, 8080, "", 80},
  };
  for (const Case& c : cases) {
    auto out = await(impl().sessionAddPortForward(c.knownSession ? session_ : SessionId::generate(), c.local,
                                                  QString::fromUtf8(c.host), c.remote));
    ASSERT_TRUE(out.done) << c.what;
    EXPECT_EQ(out.error != nullptr, c.knownSession) << c.what << ": only a known session's bad tunnel is an error";
  }
  EXPECT_TRUE(tunnels().isEmpty());
  add(8080, "localhost", 80);
  auto removed = await(impl().sessionRemovePortForward(SessionId::generate(), 8080));
  EXPECT_TRUE(removed.done && !removed.error);
  EXPECT_EQ(tunnels().size(), 1) << "another session's remove does not touch this peer";
}

TEST_F(StandinPortForwardTest, NewRdpIsLoggedAndAnswered) {
  auto out = await(impl().sessionNewRdp(session_));
  ASSERT_TRUE(out.done && !out.error);
  bool logged = false;
  for (const QJsonObject& line : newLogLines()) logged |= line.value(QStringLiteral("call")).toString() == "session_new_rdp";
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace kestrine::standin::testing
