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

TEST(PeerListEventTest, PeersAndIds) {
  struct Case {
    const char* event;
    QStringList peerIds;
    QStringList ids;
  } cases[] = {
      {R"({"name":"load_recent_peers","peers":"[{\"id\":\"1\"},{\"id\":\"2\"}]","ids":"1,2,3"})", {"1", "2"}, {"1", "2", "3"}},
      {R"({"name":"load_recent_peers","peers":"","ids":"3"})", {}, {"3"}},
      {R"({"name":"load_recent_peers","peers":"not json"})", {}, {}},
      {R"({"name":"load_recent_peers","peers":"[{\"id\":\"1\"},{\"id\":2}]"})", {}, {}},
      {R"({"name":"load_fav_peers"})", {}, {}},
  };
  for (const auto& c : cases) {
    const PeerListEvent e = decodePeerListEvent(object(c.event));
    QStringList peerIds;
    for (const Peer& p : e.peers) peerIds << p.id;
    EXPECT_EQ(peerIds, c.peerIds) << c.event;
    EXPECT_EQ(e.ids, c.ids) << c.event;
  }
}

TEST(PeerListEventTest, OnlineStateFollowsTheId) {
  Peer a{.id = "a"}, b{.id = "b"}, c{.id = "c"};
  const QList<ListedPeer> before{{a, true}, {b, false}};
  const QList<ListedPeer> after = replacePeerList(before, {c, b, a});
  ASSERT_EQ(after.size(), 3);
  EXPECT_FALSE(after[0].online) << "new peers start offline";
  EXPECT_FALSE(after[1].online);
  EXPECT_TRUE(after[2].online);
  EXPECT_TRUE(replacePeerList(before, {}).isEmpty());
}

TEST(StoredPeerConfigTest, HostnameAndPortForwards) {
  auto c = decodeStoredPeerConfig(QStringLiteral(R"({"info":{"hostname":"lab"},"port_forwards":[[80,"web",8080]]})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->hostname, QStringLiteral("lab"));
  EXPECT_EQ(c->portForwards, (QList<PortForward>{{80, "web", 8080}}));
  EXPECT_TRUE(decodeStoredPeerConfig(QStringLiteral("{}")));
  for (const char* bad : {"", R"({"port_forwards":[[80,"web"]]})", R"({"port_forwards":[["80","web",1]]})",
                          R"({"info":{"hostname":1}})"}) {
    EXPECT_FALSE(decodeStoredPeerConfig(QString::fromUtf8(bad))) << bad;
  }
  struct Label {
    const char* label;
    const char* host;
    const char* shown;
  } labels[] = {{"123", "lab", "123@lab"}, {"123@LAB", "lab", "123@LAB"}, {"Lab box", "lab", "Lab box"}, {"123", "", "123"}};
  for (const auto& l : labels) {
    EXPECT_EQ(labelWithHostname(QLatin1String(l.label), QLatin1String(l.host)), QLatin1String(l.shown));
  }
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

TEST(LocalDevicesTest, DisplaysAndMainDisplay) {
  const auto displays = decodeDisplays(QStringLiteral(R"([{"x":-1920,"y":0,"w":1920,"h":1080},{"x":0,"y":0.5,"w":2560,"h":1440}])"));
  ASSERT_EQ(displays.size(), 2);
  EXPECT_EQ(displays[0].left(), -1920);
  EXPECT_EQ(displays[0].right(), 0);
  EXPECT_EQ(displays[1].bottom(), 1440.5);
  for (const char* none : {"", "junk", R"([{"x":0,"y":0,"w":1}])"}) EXPECT_TRUE(decodeDisplays(QLatin1String(none)).isEmpty()) << none;
  EXPECT_EQ(decodeMainDisplay(QStringLiteral(R"({"w":1920,"h":1080})")), QSize(1920, 1080));
  EXPECT_FALSE(decodeMainDisplay(QString()));
  EXPECT_FALSE(decodeMainDisplay(QStringLiteral(R"({"w":1.5,"h":1})")));
}

TEST(LocalDevicesTest, HwDecodings) {
  auto h = decodeHwDecodings(QStringLiteral(R"({"h264":true})"));
  EXPECT_TRUE(h.h264);
  EXPECT_FALSE(h.h265);
  h = decodeHwDecodings(QStringLiteral("junk"));
  EXPECT_FALSE(h.h264 || h.h265);
}

TEST(ChoiceListTest, PrivacyModeAndInputSources) {
  struct Case {
    const char* impls;
    const char* option;
    bool shown;
    bool choice;
    const char* selected;
  } cases[] = {
      {"[]", "", false, false, "def"},
      {R"([["a","A"]])", "", true, false, "def"},
      {R"([["a","A"],["b","B"]])", "b", true, true, "b"},
      {"junk", "", true, false, "def"},
  };
  for (const auto& c : cases) {
    const auto p = privacyModeChoice(QLatin1String(c.impls), QLatin1String(c.option), QStringLiteral("def"));
    EXPECT_EQ(p.permissionShown, c.shown) << c.impls;
    EXPECT_EQ(p.choiceOffered, c.choice) << c.impls;
    EXPECT_EQ(p.selectedKey, QLatin1String(c.selected)) << c.impls;
  }
  EXPECT_FALSE(inputSourceSectionShown(QString()));
  EXPECT_FALSE(inputSourceSectionShown(QStringLiteral(R"([["x","X"]])")));
  EXPECT_TRUE(inputSourceSectionShown(QStringLiteral(R"([["x","X"],["y","Y"]])")));
  EXPECT_TRUE(decodeChoiceList(QStringLiteral(R"([["x","X"],["y"]])")).isEmpty());
}

TEST(ShortcutsTest, DropsUnusableBindings) {
  const auto list = decodeDefaultShortcuts(QStringLiteral(R"([
      {"action":"a","key":"K","mods":["primary","shift"]},
      {"action":"b","key":"K","mods":["hyper"]},
      {"action":"c","key":"K"},
      {"action":"d","mods":[]},
      {"action":5,"key":"K","mods":[]},
      "e",
      {"action":"f","key":"F","mods":[]}])"));
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0], (ShortcutBinding{"a", "K", {"primary", "shift"}}));
  EXPECT_EQ(list[1].action, QStringLiteral("f"));
  EXPECT_TRUE(decodeDefaultShortcuts(QStringLiteral("junk")).isEmpty());
}

TEST(PrintersTest, OwnPrinterLeftOut) {
  EXPECT_EQ(decodePrinterNames(QStringLiteral(R"(["Office","Kestrine Printer","Kestrine Printer 2"])"), QStringLiteral("Kestrine")),
            (QStringList{"Office", "Kestrine Printer 2"}));
  EXPECT_TRUE(decodePrinterNames(QString(), QStringLiteral("Kestrine")).isEmpty());
  EXPECT_TRUE(decodePrinterNames(QStringLiteral("{"), QStringLiteral("Kestrine")).isEmpty());
}

TEST(SmallPeerAnswersTest, RelayApiServerAndUpdateUrl) {
  auto r = relayDecision(QStringLiteral("123"), QStringLiteral("123"));
  EXPECT_FALSE(r.forceRelay);
  r = relayDecision(QStringLiteral("123"), QStringLiteral("456"));
  EXPECT_TRUE(r.forceRelay);
  EXPECT_EQ(r.id, QStringLiteral("456"));
  EXPECT_FALSE(hasApiServer(QString()));
  EXPECT_FALSE(hasApiServer(QStringLiteral("  \t")));
  EXPECT_TRUE(hasApiServer(QStringLiteral("https://api.example")));
  EXPECT_EQ(softwareUpdateUrl(object(R"({"url":"https://x/1.2"})")), QStringLiteral("https://x/1.2"));
  EXPECT_FALSE(softwareUpdateUrl(object(R"({"url":null})")));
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

TEST(LocalUiOptionsTest, KeysAndDefaults) {
  struct Tab {
    const char* stored;
    int index;
  } tabs[] = {{"", 0}, {"3", 3}, {"4", 4}, {"5", 0}, {"-1", 0}, {"x", 0}};
  for (const auto& t : tabs) EXPECT_EQ(peerTabIndex(QLatin1String(t.stored)), t.index) << t.stored;

  bool storeBack = false;
  EXPECT_EQ(peerSorting(QStringLiteral("Username"), &storeBack), QStringLiteral("Username"));
  EXPECT_FALSE(storeBack);
  EXPECT_EQ(peerSorting(QStringLiteral("Size"), &storeBack), QStringLiteral("Remote ID"));
  EXPECT_TRUE(storeBack);
  EXPECT_EQ(peerSorting(QString(), &storeBack), QStringLiteral("Remote ID"));
  EXPECT_TRUE(storeBack);

  EXPECT_EQ(peerCardUiType(QStringLiteral("0"), PeerCardUiType::tile), PeerCardUiType::grid);
  EXPECT_EQ(peerCardUiType(QStringLiteral("1"), PeerCardUiType::grid), PeerCardUiType::tile);
  EXPECT_EQ(peerCardUiType(QStringLiteral("7"), PeerCardUiType::grid), PeerCardUiType::list);
  EXPECT_EQ(peerCardUiType(QString(), PeerCardUiType::tile), PeerCardUiType::tile);

  EXPECT_TRUE(remoteMenubarPinned(QStringLiteral(R"({"pin":true})")));
  EXPECT_FALSE(remoteMenubarPinned(QStringLiteral(R"({"pin":"true"})")));
  EXPECT_FALSE(remoteMenubarPinned(QString()));
  EXPECT_TRUE(showMobileActions(QString()));
  EXPECT_FALSE(showMobileActions(QStringLiteral("N")));

  EXPECT_EQ(decodeDraggablePosition(QStringLiteral("10.5,-3")), QPointF(10.5, -3));
  for (const char* bad : {"", "1", "1,2,3", "a,b"}) EXPECT_FALSE(decodeDraggablePosition(QLatin1String(bad))) << bad;
  EXPECT_EQ(decodeDraggablePosition(encodeDraggablePosition(QPointF(1.25, 2))), QPointF(1.25, 2));
  EXPECT_EQ(windowPositionKey(QStringLiteral("incoming_"), QStringLiteral("main")), QStringLiteral("wm_incoming_main"));
  EXPECT_EQ(voiceCallDeviceToStore(QStringLiteral("Default Mic"), QStringLiteral("Default Mic")), QString());
  EXPECT_EQ(voiceCallDeviceToStore(QStringLiteral("USB Mic"), QStringLiteral("Default Mic")), QStringLiteral("USB Mic"));
}

}  // namespace
}  // namespace kestrine::models
