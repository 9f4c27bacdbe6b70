// The stand-in's pretend recent-session store: what the address book's sync reads of it.
#include <QJsonArray>

#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

// Wraps each test in a reset of the recent-session store. The core is loaded once for the whole
// program, so records left by one test would otherwise show up in the next.
class StandinRecentSessionsTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    recent(R"({"reset": true})");
  }
  void TearDown() override {
    recent(R"({"reset": true})");
    StandinTest::TearDown();
  }
  static int recent(const char* json) {
    return hook<KestrineStandinRecentSessionsFn>("kestrine_standin_recent_sessions")(json);
  }
  QStringList ids(const QString& text) {
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array()) {
      // Both answers are JSON lists but of different shape: the newly stored peers are plain ids,
      // the loaded ones are records with an id member.
      out << (v.isObject() ? v.toObject().value(QStringLiteral("id")).toString() : v.toString());
    }
    return out;
  }
  QString newlyStored() { return *await(impl().mainGetNewStoredPeers()).value; }
  QString load(const char* filter) { return *await(impl().mainLoadRecentPeersForAb(QLatin1String(filter))).value; }
};

TEST_F(StandinRecentSessionsTest, NewIdsAreToldOnceAndTheFilterPicksPeers) {
  EXPECT_EQ(newlyStored(), QStringLiteral("[]"));
  EXPECT_EQ(load("[]"), QStringLiteral("[]"));
  // The hook answers how many records the store holds now: 2 after two ids, still 2 after id 1 is
  // stored again, 0 after a reset, and -1 for text it refuses.
  EXPECT_EQ(recent(R"({"store": [{"id": "1", "hostname": "a"}, {"id": "2"}]})"), 2);
  EXPECT_EQ(recent(R"({"store": [{"id": "1", "hostname": "b"}]})"), 2) << "the same id replaces its record";
  EXPECT_EQ(ids(newlyStored()), (QStringList{"1", "2"}));
  EXPECT_EQ(newlyStored(), QStringLiteral("[]")) << "told once";

  EXPECT_EQ(ids(load("[]")), (QStringList{"1", "2"})) << "the empty list asks for all";
  const QJsonArray one = QJsonDocument::fromJson(load(R"(["1","9"])").toUtf8()).array();
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one[0].toObject().value(QStringLiteral("hostname")).toString(), QStringLiteral("b"));
  // Text that is no JSON list gives the empty text, which differs from the [] of a filter that
  // matches nothing.
  EXPECT_EQ(load("not a list"), QString());

  for (const char* bad : {"junk", R"({"store": {}})", R"({"store": [{"id": 3}]})", R"({"other": 1})"}) {
    EXPECT_EQ(recent(bad), -1) << bad;
  }
  EXPECT_EQ(ids(load("[]")).size(), 2) << "a refused store changes nothing";
  EXPECT_EQ(recent(R"({"reset": true})"), 0);
  EXPECT_EQ(load("[]"), QStringLiteral("[]"));
}

}  // namespace
}  // namespace kestrine::standin::testing
