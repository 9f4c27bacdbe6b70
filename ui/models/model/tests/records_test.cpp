// Peer information, displays, the moved-tab snapshot, connection kinds and the per-peer states.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSignalSpy>

#include "models/shared_state.h"
#include "models/model/peer_info.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::model {
namespace {

using kestrine::ui::testing::LogCapture;

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

PeerInfo& withDisplays(PeerInfo& pi, int count, int current) {
  QList<Display> displays;
  for (int i = 0; i < count; ++i) {
    Display d;
    d.x = 1000.0 * i;
    d.width = 1000 + i;
    displays.append(d);
  }
  pi.setDisplays(displays);
  pi.currentDisplay = current;
  return pi;
}

TEST(PeerInfoRecords, DisplayQueriesFollowTheCurrentDisplay) {
  struct Row {
    int count, current;
    int tryGet;      // width - 1000 of tryGetDisplay, -1 for none
    int curCount;    // getCurDisplays().size()
    int ifNotAll;    // width - 1000 of tryGetDisplayIfNotAllDisplay, -1 for none
  };
  const Row rows[] = {
      {2, -1, 0, 2, -1},  // all displays
      {2, 1, 1, 1, 1},
      {2, 3, 0, 0, -1},   // out of range
      {0, 0, -1, 0, -1},  // nothing reported yet
  };
  for (const Row& r : rows) {
    PeerInfo pi;
    withDisplays(pi, r.count, r.current);
    const auto tryGet = pi.tryGetDisplay();
    EXPECT_EQ(tryGet ? tryGet->width - 1000 : -1, r.tryGet) << r.count << "/" << r.current;
    EXPECT_EQ(pi.getCurDisplays().size(), r.curCount) << r.count << "/" << r.current;
    const auto ifNotAll = pi.tryGetDisplayIfNotAllDisplay();
    EXPECT_EQ(ifNotAll ? ifNotAll->width - 1000 : -1, r.ifNotAll) << r.count << "/" << r.current;
  }
  PeerInfo pi;
  withDisplays(pi, 2, 0);
  EXPECT_EQ(pi.displaysCount.value(), 2);
  EXPECT_EQ(pi.getDisplayRect(1), QRectF(1000, 0, 1001, 720));
  EXPECT_FALSE(pi.getDisplayRect(-1).has_value());
}

TEST(PeerInfoRecords, DisplayScaleAndOriginalResolution) {
  struct Row {
    const char* json;
    double scale;
    bool logged;
  };
  const Row rows[] = {
      {R"({"width":2880,"scaled_width":1440})", 2.0, false},
      {R"({"width":2880,"scaled_width":"1440"})", 2.0, false},
      {R"({"width":1440,"scaled_width":2880})", 1.0, false},  // never below 1
      {R"({"width":2880,"scaled_width":0})", 1.0, true},
      {R"({"width":0,"scaled_width":1440})", 1.0, true},
      {R"({"width":2880})", 1.0, false},
  };
  for (const Row& r : rows) {
    LogCapture log;
    EXPECT_DOUBLE_EQ(Display::fromJson(object(r.json)).scale, r.scale) << r.json;
    EXPECT_EQ(log.contains(QStringLiteral("using default scale 1.0")), r.logged) << r.json;
  }
  const Display defaults = Display::fromJson(object("{}"));
  EXPECT_EQ(defaults.width, 1080);
  EXPECT_EQ(defaults.height, 720);
  EXPECT_EQ(defaults.originalWidth, -1);
  EXPECT_FALSE(defaults.cursorEmbedded);

  Display retina = Display::fromJson(
      object(R"({"width":2880,"height":1800,"original_width":1440,"original_height":900,"scaled_width":1440})"));
  EXPECT_TRUE(retina.isOriginalResolution());
  retina.originalWidth = retina.originalHeight = -1;
  EXPECT_FALSE(retina.isOriginalResolution());
  // Equality is about place and size only.
  Display other = retina;
  other.scale = 3;
  other.originalWidth = 5;
  EXPECT_TRUE(other == retina);
  other.cursorEmbedded = true;
  EXPECT_FALSE(other == retina);

  PeerInfo pi;
  Display half;
  half.scale = 0.5;
  pi.setDisplays({half});
  EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(0), 1.0);
  EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(4), 1.0);
}

TEST(PeerInfoRecords, PlatformAdditionsQueries) {
  PeerInfo pi;
  pi.platform = QStringLiteral("Windows");
  EXPECT_FALSE(pi.isInstalled());
  EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 0);
  EXPECT_TRUE(pi.KestrineVirtualDisplays().isEmpty());
  pi.platformAdditions = object(
      R"({"is_installed":true,"is_wayland":true,"idd_impl":"kestrine_idd","amyuni_virtual_displays":2,"kestrine_virtual_displays":[1,3]})");
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_TRUE(pi.isWayland());
  EXPECT_TRUE(pi.isKestrineIdd());
  EXPECT_FALSE(pi.isAmyuniIdd());
  EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 2);
  EXPECT_EQ(pi.KestrineVirtualDisplays(), (QList<int>{1, 3}));
  PeerInfo mac;
  mac.platform = QStringLiteral("Mac OS");
  mac.platformAdditions = object(R"({"is_installed":false})");
  EXPECT_TRUE(mac.isInstalled());
}

TEST(PeerInfoRecords, CachedPeerDataRoundTripsAndRejectsWrongKinds) {
  CachedPeerData data;
  data.peerInfo = object(R"({"name":"peer_info","version":"1.4.8"})");
  data.lastCursorId = object(R"({"id":"7"})");
  data.permissions = {{QStringLiteral("keyboard"), false}, {QStringLiteral("audio"), true}};
  data.secure = true;
  data.streamType = QStringLiteral("TCP \"x\"");
  const QString text = data.toString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("{\"updatePrivacyMode\":{},\"peerInfo\":{")));
  const QStringList keys{"updatePrivacyMode", "peerInfo", "lastCursorId", "permissions", "secure", "direct", "streamType"};
  qsizetype at = -1;
  for (const QString& k : keys) {
    const qsizetype next = text.indexOf(QLatin1Char('"') + k + QStringLiteral("\":"));
    EXPECT_GT(next, at) << k.toStdString();
    at = next;
  }
  const auto back = CachedPeerData::fromString(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->peerInfo, data.peerInfo);
  EXPECT_EQ(back->lastCursorId, data.lastCursorId);
  EXPECT_EQ(back->permissions, data.permissions);
  EXPECT_EQ(back->secure, true);
  EXPECT_EQ(back->direct, false);
  EXPECT_EQ(back->streamType, data.streamType);

  const char* bad[] = {
      "not json",
      "[]",
      R"({"updatePrivacyMode":[],"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{"a":1},"secure":false,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":"true","direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":3})",
  };
  for (const char* text : bad) {
    LogCapture log;
    EXPECT_FALSE(CachedPeerData::fromString(QString::fromUtf8(text)).has_value()) << text;
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse CachedPeerData: "))) << text;
  }
}

TEST(PeerInfoRecords, ConnectionKindsAndTypes) {
  ConnectionType type;
  EXPECT_EQ(type.secure.value(), QStringLiteral("InvalidValueStr"));
  type.setSecure(false);
  type.setDirect(false);
  EXPECT_FALSE(type.isValid());
  type.setStreamType(QStringLiteral("TCP"));
  EXPECT_TRUE(type.isValid());
  EXPECT_EQ(type.secure.value(), QStringLiteral("insecure"));
  EXPECT_EQ(type.direct.value(), QStringLiteral("_relay"));
  type.setDirect(true);
  EXPECT_EQ(type.direct.value(), QString());
}

TEST(SharedStates, InitResetsMostStatesButKeepsThePrivacyModeAndConnectionType) {
  SharedStateRegistry r;
  const QString peer = QStringLiteral("123");
  initSharedStates(r, peer);
  ASSERT_NE(ShowRemoteCursorState::find(r, peer), nullptr);
  EXPECT_TRUE(KeyboardEnabledState::find(r, peer)->value());
  EXPECT_EQ(ZoomCursorState::tag(peer), QStringLiteral("peer_{zoom-cursor}_123"));
  EXPECT_EQ(CurrentDisplayState::tag(peer), QStringLiteral("current_display_123"));

  ShowRemoteCursorState::find(r, peer)->set(true);
  KeyboardEnabledState::find(r, peer)->set(false);
  CurrentDisplayState::find(r, peer)->set(2);
  FingerprintState::find(r, peer)->set(QStringLiteral("ab:cd"));
  PrivacyModeState::find(r, peer)->set(QStringLiteral("privacy_mode_impl_mag"));
  ConnectionTypeState::init(r, peer);
  ConnectionTypeState::find(r, peer)->setSecure(true);
  QSignalSpy shown(ShowRemoteCursorState::find(r, peer), &utils::ObservableFlag::changed);

  initSharedStates(r, peer);
  ConnectionTypeState::init(r, peer);
  EXPECT_FALSE(ShowRemoteCursorState::find(r, peer)->value());
  EXPECT_EQ(shown.count(), 1);
  EXPECT_TRUE(KeyboardEnabledState::find(r, peer)->value());
  EXPECT_EQ(CurrentDisplayState::find(r, peer)->value(), 0);
  EXPECT_EQ(FingerprintState::find(r, peer)->value(), QString());
  EXPECT_EQ(PrivacyModeState::find(r, peer)->value(), QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_EQ(ConnectionTypeState::find(r, peer)->secure.value(), QStringLiteral("secure"));
}

TEST(SharedStates, PeersAreIndependentAndRemoveIsSafe) {
  SharedStateRegistry r;
  initSharedStates(r, QStringLiteral("1"));
  initSharedStates(r, QStringLiteral("2"));
  BlockInputState::find(r, QStringLiteral("1"))->set(true);
  EXPECT_FALSE(BlockInputState::find(r, QStringLiteral("2"))->value());
  const size_t perPeer = r.size() / 2;
  EXPECT_EQ(perPeer, 10u);

  removeSharedStates(r, QStringLiteral("1"));
  EXPECT_EQ(BlockInputState::find(r, QStringLiteral("1")), nullptr);
  EXPECT_EQ(r.size(), perPeer);
  removeSharedStates(r, QStringLiteral("1"));  // nothing registered: nothing happens
  ConnectionTypeState::remove(r, QStringLiteral("2"));
  EXPECT_EQ(r.size(), perPeer);
  // Same tag prefix and peer, other type: separate entries.
  EXPECT_EQ(r.find<utils::ObservableText>(BlockInputState::tag(QStringLiteral("2"))), nullptr);
}

TEST(SharedStates, RemoteCountIsOnePerInstanceAndResetsToOne) {
  SharedStateRegistry r;
  EXPECT_EQ(RemoteCountState::find(r), nullptr);
  RemoteCountState::init(r);
  RemoteCountState::find(r)->set(4);
  RemoteCountState::init(r);
  EXPECT_EQ(RemoteCountState::find(r)->value(), 1);
  EXPECT_EQ(RemoteCountState::tag(), QStringLiteral("remote_count_"));
}

}  // namespace
}  // namespace kestrine::ui::model
