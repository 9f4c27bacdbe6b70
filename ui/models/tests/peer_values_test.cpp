// The decoders of the peer, account, network and local-device answers, as tables.
#include <gtest/gtest.h>

#include "qt_print.h"

#include <QJsonDocument>

#include "models/cm/cm_values.h"
#include "models/global/peer_values.h"

namespace kestrine::models {
namespace {

QJsonObject object(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

TEST(PeerTest, FieldRules) {
  struct Case {
    const char* json;
    bool relay;
    const char* note;
    QStringList tags;
  } cases[] = {
      {R"({"id":"1","forceAlwaysRelay":"true"})", true, "", {}},
      {R"({"id":"1","forceAlwaysRelay":"false"})", false, "", {}},
      {R"({"id":"1","forceAlwaysRelay":true})", false, "", {}},
      {R"({"id":"1","forceAlwaysRelay":"TRUE"})", false, "", {}},
      {R"({"id":"1"})", false, "", {}},
      {R"({"id":"1","note":5,"tags":["a","b"]})", false, "", {"a", "b"}},
      {R"({"id":"1","note":"hi","tags":[]})", false, "hi", {}},
      {R"({"id":"1","hostname":null,"alias":null,"tags":null,"note":null})", false, "", {}},
  };
  for (const auto& c : cases) {
    const auto peer = decodePeer(object(c.json));
    ASSERT_TRUE(peer) << c.json;
    EXPECT_EQ(peer->forceAlwaysRelay, c.relay) << c.json;
    EXPECT_EQ(peer->note, QLatin1String(c.note)) << c.json;
    EXPECT_EQ(peer->tags, c.tags) << c.json;
    EXPECT_EQ(peer->hostname, QString()) << "missing texts read empty";
  }
  for (const char* bad : {R"({"id":1})", R"({"tags":"a"})", R"({"tags":{}})", R"({"alias":3})", R"({"same_server":"yes"})"}) {
    EXPECT_FALSE(decodePeer(object(bad))) << bad;
  }
  EXPECT_EQ(decodePeer(object(R"({"same_server":true})"))->sameServer, true);
  EXPECT_FALSE(decodePeer(object(R"({})"))->sameServer.has_value());
}

TEST(RecentPeersForAbTest, ObjectsOnlyAndJunkGivesNone) {
  EXPECT_EQ(decodeNewStoredPeers(QStringLiteral(R"(["1",2])")), (QStringList{"1", "2"}));
  EXPECT_TRUE(decodeNewStoredPeers(QString()).isEmpty());
  EXPECT_TRUE(decodeNewStoredPeers(QStringLiteral("[]")).isEmpty());
  EXPECT_TRUE(decodeNewStoredPeers(QStringLiteral("{")).isEmpty());
  const auto peers = decodeRecentPeersForAb(QStringLiteral(R"([{"id":"1"},"x",3,{"id":"2"}])"));
  ASSERT_EQ(peers.size(), 2);
  EXPECT_EQ(peers[1].id, QStringLiteral("2"));
  EXPECT_TRUE(decodeRecentPeersForAb(QStringLiteral("junk")).isEmpty());
  EXPECT_TRUE(decodeRecentPeersForAb(QStringLiteral(R"([{"id":"1"},{"id":2}])")).isEmpty());
}

TEST(AbCacheTest, SkipRulesAndLogin) {
  const QString text = QStringLiteral(R"({"login_fingerprint":"%1","ab_entries":[
      5,
      {"name":"Legacy address book","peers":[{"id":"L","hash":"h"}]},
      {"guid":"g1","name":"My address book","tags":["t"],"peers":[{"id":"1"}],"tag_colors":"{\"t\":1}"},
      {"name":"no guid"},
      {"guid":null,"name":"null guid"},
      {"guid":"g2","name":"Shared","tags":"t","peers":{},"tag_colors":{"t":2}},
      {"guid":"g3","name":"Broken","peers":[{"id":"ok"},{"id":3}]},
      {"guid":"g4","name":"After the error"}]})")
                           .arg(loginFingerprint(QStringLiteral("T")));
  QString error;
  const auto cache = decodeAbCache(text, QStringLiteral("T"), &error);
  ASSERT_TRUE(cache);
  ASSERT_EQ(cache->entries.size(), 4) << "entries read before the error stay";
  EXPECT_EQ(cache->entries[0].name, QLatin1String(kLegacyAbName)) << "the legacy book needs no guid";
  EXPECT_EQ(cache->entries[0].peers[0].hash, QString()) << "a hash of an older cache is not taken back";
  EXPECT_EQ(cache->entries[1].name, QLatin1String(kPersonalAbName));
  EXPECT_EQ(cache->entries[1].tags, QStringList{"t"});
  EXPECT_EQ(cache->entries[1].tagColors, (QMap<QString, quint32>{{"t", 1}}));
  EXPECT_TRUE(cache->entries[2].tags.isEmpty());
  EXPECT_TRUE(cache->entries[2].tagColors.isEmpty()) << "colours as an object instead of a text give none";
  EXPECT_EQ(cache->entries[3].peers.size(), 1);
  EXPECT_FALSE(error.isEmpty());

  EXPECT_FALSE(decodeAbCache(text, QStringLiteral("other"), nullptr)) << "another login's cache is ignored";
  EXPECT_FALSE(decodeAbCache(text, QString(), nullptr)) << "nobody logged in";
  EXPECT_FALSE(decodeAbCache(QStringLiteral(R"({"access_token":"T","ab_entries":[]})"), QStringLiteral("T")))
      << "an older cache that holds the token restores nothing";
  error.clear();
  EXPECT_FALSE(decodeAbCache(QStringLiteral("junk"), QStringLiteral("T"), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(AbCacheTest, RoundTripKeepsNoHashNorToken) {
  AbCache cache{{AbEntry{"", kLegacyAbName, {}, {Peer{.id = "L", .hash = "hl"}}, {}},
                 AbEntry{"g1", kPersonalAbName, {"t"}, {Peer{.id = "1", .hash = "h1", .password = "pw", .alias = "one", .tags = {"t"}}},
                         {{"t", 0xFF0071FFu}}},
                 AbEntry{"g2", "Shared", {}, {Peer{.id = "2", .hash = "h2"}}, {}}}};
  const QString text = encodeAbCache(cache, QStringLiteral("SECRET-TOKEN"));
  for (const char* secret : {"SECRET-TOKEN", "hl", "h1", "h2", "pw", "hash", "password", "access_token"}) {
    EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
  }
  EXPECT_TRUE(text.startsWith(QStringLiteral(R"({"login_fingerprint":")"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(R"({"guid":"g1","name":"My address book","tags":["t"],"peers":[{"id":"1",)"
                                           R"("username":"","hostname":"","platform":"","alias":"one","tags":["t"]}],)"
                                           R"("tag_colors":"{\"t\":4278219263}"})")))
      << text.toStdString();
  const auto back = decodeAbCache(text, QStringLiteral("SECRET-TOKEN"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 3);
  EXPECT_EQ(back->entries[0].name, QLatin1String(kLegacyAbName));
  EXPECT_EQ(back->entries[1].peers[0].alias, QStringLiteral("one"));
  EXPECT_EQ(back->entries[1].peers[0].hash, QString());
  EXPECT_EQ(back->entries[1].tagColors, cache.entries[1].tagColors);
  EXPECT_EQ(back->entries[2].guid, QStringLiteral("g2"));
}

TEST(GroupCacheTest, LoginNameRoundTripsAndListsOnlyWhenLists) {
  GroupCache cache{{"ops"}, {{"ann", "Ann"}}, {Peer{.id = "1", .loginName = "ann", .deviceGroupName = "ops"}}};
  const QString text = encodeGroupCache(cache, QStringLiteral("T"));
  EXPECT_FALSE(text.contains(QStringLiteral("\"T\"")));
  const auto back = decodeGroupCache(text, QStringLiteral("T"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->deviceGroups, QStringList{"ops"});
  EXPECT_EQ(back->users, cache.users);
  ASSERT_EQ(back->peers.size(), 1);
  EXPECT_EQ(back->peers[0].loginName, QStringLiteral("ann"));
  EXPECT_EQ(back->peers[0].deviceGroupName, QStringLiteral("ops"));

  const QString fp = loginFingerprint(QStringLiteral("T"));
  const auto odd = decodeGroupCache(
      QStringLiteral(R"({"login_fingerprint":"%1","device_groups":"x","users":{},"peers":5})").arg(fp), QStringLiteral("T"));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->deviceGroups.isEmpty());
  EXPECT_TRUE(odd->users.isEmpty());
  EXPECT_TRUE(odd->peers.isEmpty());
  EXPECT_FALSE(decodeGroupCache(text, QString()));
  EXPECT_FALSE(decodeGroupCache(text, QStringLiteral("U")));

  QString error;
  const auto broken = decodeGroupCache(
      QStringLiteral(R"({"login_fingerprint":"%1","device_groups":[{"name":"a"}],"users":[{"name":"u"}],)"
                     R"("peers":[{"id":"1"},{"id":2},{"id":"3"}]})")
          .arg(fp),
      QStringLiteral("T"), &error);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->deviceGroups, QStringList{"a"});
  EXPECT_EQ(broken->users.size(), 1);
  EXPECT_EQ(broken->peers.size(), 1) << "the records before the bad one stay";
  EXPECT_FALSE(error.isEmpty());
}

TEST(SsoStateTest, Fields) {
  EXPECT_FALSE(decodeSsoState(QString()));
  EXPECT_FALSE(decodeSsoState(QStringLiteral("junk")));
  auto s = decodeSsoState(QStringLiteral(R"({"state_msg":"Requesting account auth","url":null,"url_launched":null,"auth_body":null})"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->url.isEmpty());
  EXPECT_FALSE(s->urlLaunched);
  EXPECT_FALSE(s->authBody);
  s = decodeSsoState(QStringLiteral(R"({"auth_body":{"access_token":"A","type":"account"}})"));
  ASSERT_TRUE(s && s->authBody);
  EXPECT_EQ(s->authBody->value(QStringLiteral("type")).toString(), QStringLiteral("account"));
}

TEST(InstallOptionsTest, TextAndPresets) {
  struct Case {
    InstallChoices choices;
    const char* text;
  } cases[] = {
      {{false, false, false}, ""},
      {{false, true, false}, " desktopicon"},
      {{true, true, true}, " startmenu desktopicon printer"},
      {{true, false, true}, " startmenu printer"},
  };
  for (const auto& c : cases) EXPECT_EQ(installOptionsText(c.choices), QLatin1String(c.text));
  EXPECT_EQ(decodeInstallOptions(QStringLiteral(R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1","PRINTER":"1"})")),
            (InstallChoices{false, true, true}));
  EXPECT_EQ(decodeInstallOptions(QStringLiteral(R"({"PRINTER":"yes"})")), (InstallChoices{true, true, false}));
  EXPECT_EQ(decodeInstallOptions(QStringLiteral("junk")), InstallChoices{});
}

}  // namespace
}  // namespace kestrine::models
