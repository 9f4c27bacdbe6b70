// The peer, account, network and local-input flows against the stand-in core, as call traces.
#include <QLoggingCategory>

#include "flow_fixture.h"
#include "models/flows/global_flows.h"
#include "models/flows/peer_flows.h"

namespace kestrine::models::testing {
namespace {

using PeerFlowTest = FlowTest;

TEST_F(PeerFlowTest, PointerRecentring) {
  struct Case {
    const char* answers;
    bool kept;
    int calls;
  } cases[] = {
      {"[false,false,false]", false, 3},
      {"[false,true]", true, 2},
      {"[true]", true, 1},
  };
  for (const auto& c : cases) {
    script(QStringLiteral(R"({"main_set_cursor_position":{"answers":%1}})").arg(QLatin1String(c.answers)).toUtf8().constData());
    logStart_ = callLog().size();
    clock.waits.clear();
    EXPECT_EQ(*await(recentrePointer(impl(), clock, QPointF(960.7, 540.2))).value, c.kept) << c.answers;
    QStringList expected;
    for (int i = 0; i < c.calls; ++i) {
      if (i > 0) expected << "+100";
      expected << "main_set_cursor_position x=960 y=540";
    }
    EXPECT_EQ(trace(), expected) << c.answers;
  }
  script(R"({"main_set_cursor_position":{"answer":false}})");
  logStart_ = callLog().size();
  int calls = 0;
  EXPECT_TRUE(*await(recentrePointer(impl(), clock, QPointF(1, 1), [&] { return calls++ < 1; })).value)
      << "leaving relative mode stops the retries";
  EXPECT_EQ(trace().count(QStringLiteral("main_set_cursor_position x=1 y=1")), 1);
}

class AbSyncTest : public FlowTest {
 protected:
  void login(const char* token) {
    ASSERT_TRUE(await(impl().mainSetLocalOption(QStringLiteral("access_token"), QLatin1String(token))).value);
    logStart_ = callLog().size();
  }
  void TearDown() override {
    login("");
    FlowTest::TearDown();
  }
};

TEST_F(AbSyncTest, RecentPeersAllOnceThenOnlyTheNewlyStored) {
  script(R"({"main_get_new_stored_peers":{"answers":["[\"5\",\"6\"]","","[]","junk"]},)"
         R"("main_load_recent_peers_for_ab":{"answers":["[{\"id\":\"1\"},{\"id\":\"5\"}]","[{\"id\":\"5\"},7]"]}})");
  bool readAll = true;
  auto ids = [&] {
    QStringList out;
    const auto got = await(getRecentPeers(impl(), readAll));
    for (const Peer& p : *got.value) out << p.id;
    return out;
  };
  EXPECT_EQ(ids(), (QStringList{"1", "5"}));
  EXPECT_FALSE(readAll) << "the mark is spent by one read";
  EXPECT_EQ(ids(), QStringList{"5"}) << "entries that are no object are skipped";
  EXPECT_TRUE(ids().isEmpty()) << "\"\": nothing new";
  EXPECT_TRUE(ids().isEmpty()) << "[]: nothing new";
  EXPECT_TRUE(ids().isEmpty()) << "junk: nothing";
  EXPECT_EQ(trace(), (QStringList{"main_load_recent_peers_for_ab filter=[]", "main_get_new_stored_peers",
                                  R"(main_load_recent_peers_for_ab filter=["5","6"])", "main_get_new_stored_peers",
                                  "main_get_new_stored_peers", "main_get_new_stored_peers"}));
}

TEST_F(AbSyncTest, AFailingCoreGivesNoPeers) {
  script(R"({"main_get_new_stored_peers":{"error":{"code":"E","message":"x"}},)"
         R"("main_load_recent_peers_for_ab":{"error":{"code":"E","message":"x"}}})");
  bool readAll = true;
  EXPECT_TRUE(await(getRecentPeers(impl(), readAll)).value->isEmpty());
  EXPECT_TRUE(await(getRecentPeers(impl(), readAll)).value->isEmpty());
  EXPECT_EQ(trace(), (QStringList{"main_load_recent_peers_for_ab filter=[]", "main_get_new_stored_peers"}));
}

TEST_F(AbSyncTest, CachesFollowTheLogin) {
  login("");
  EXPECT_FALSE(*await(loadAbCache(impl())).value);
  EXPECT_FALSE(*await(loadGroupCache(impl())).value);
  EXPECT_EQ(trace(), (QStringList{"main_get_local_option key=access_token", "main_get_local_option key=access_token"}))
      << "logged out: the caches are not asked";

  login("T");
  AbCache ab{{AbEntry{"g", kPersonalAbName, {}, {Peer{.id = "1"}}, {}}}};
  ASSERT_TRUE(await(impl().mainSaveAb(encodeAbCache(ab, QStringLiteral("T")))).value);
  GroupCache group{{"ops"}, {}, {}};
  ASSERT_TRUE(await(impl().mainSaveGroup(encodeGroupCache(group, QStringLiteral("OTHER")))).value);
  const auto abBack = *await(loadAbCache(impl())).value;
  ASSERT_TRUE(abBack);
  EXPECT_EQ(abBack->entries.value(0).peers.value(0).id, QStringLiteral("1"));
  EXPECT_FALSE(*await(loadGroupCache(impl())).value) << "another login's cache is ignored";
  ASSERT_TRUE(await(impl().mainClearAb()).value);
  ASSERT_TRUE(await(impl().mainClearGroup()).value);
}

// Every flow that carries a secret runs with a message handler that records what would be logged.
QStringList* capturedLog = nullptr;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) { capturedLog->append(message); }

TEST_F(PeerFlowTest, NoSecretReachesTheLog) {
  QStringList lines;
  capturedLog = &lines;
  QLoggingCategory::setFilterRules(QStringLiteral("kestrine.*=true"));
  const QtMessageHandler previous = qInstallMessageHandler(capture);

  const std::string scripted = std::string(R"({"main_verify_bot":{"answer":"bad"},"main_verify2fa":{"error":{"code":"E","message":"x"}},)"
         R"("main_get_new_stored_peers":{"answer":"junk"},"main_load_ab":{"answer":"{\"login_fingerprint\":\")" +
         loginFingerprint(QStringLiteral("TOKEN-2")).toStdString() +
         R"(\",\"ab_entries\":[{\"guid\":\"g\",\"name\":\"n\",\"peers\":[{\"id\":1,\"password\":\"PW-3\"}]}]}"}})");
  script(scripted.c_str());
  await(verifyBotToken(impl(), QStringLiteral("BOT-TOKEN")));
  await(verifyTwoFactorCode(impl(), QStringLiteral("CODE-99")));
  ASSERT_TRUE(await(impl().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("TOKEN-2"))).value);
  await(loadAbCache(impl()));
  ASSERT_TRUE(await(impl().mainSetLocalOption(QStringLiteral("access_token"), QString())).value);

  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules(QString());
  capturedLog = nullptr;
  EXPECT_FALSE(lines.isEmpty()) << "the flows logged their failures";
  for (const QString& line : lines) {
    for (const char* secret : {"BOT-TOKEN", "CODE-99", "TOKEN-2", "PW-3"}) {
      EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
    }
  }
}

}  // namespace
}  // namespace kestrine::models::testing
