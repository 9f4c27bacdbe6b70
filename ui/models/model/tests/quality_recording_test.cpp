// The quality overlay's values, the recording switch and what the UI knows about elevation.
#include <QSignalSpy>

#include "models/model/elevation_model.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/recording_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

class SessionExtras : public SessionModelTest {
 protected:
  FFI& peer(int displays, int current) {
    FFI& b = bundle();
    b.closed = true;
    b.ffiModel().pi().setDisplays(QList<Display>(displays));
    b.ffiModel().pi().currentDisplay = current;
    return b;
  }
  static QJsonObject event(const char* json) { return QJsonDocument::fromJson(json).object(); }
};

TEST_F(SessionExtras, QualityValuesKeepWhatAnEventLeavesOutOrEmpty) {
  FFI& b = peer(1, 0);
  QualityMonitorModel& q = b.qualityMonitorModel();
  QSignalSpy changed(&q, &QualityMonitorModel::changed);
  q.updateQualityStatus(event(R"({"speed":"1.2MB/s","codec_format":"VP9"})"));
  q.updateQualityStatus(event(R"({"speed":"","delay":"12","chroma":"4:2:0","target_bitrate":"3000"})"));
  EXPECT_EQ(q.data().speed, QStringLiteral("1.2MB/s"));
  EXPECT_EQ(q.data().delay, QStringLiteral("12"));
  EXPECT_EQ(q.data().codecFormat, QStringLiteral("VP9"));
  EXPECT_EQ(q.data().targetBitrate, QStringLiteral("3000"));
  EXPECT_EQ(q.data().chroma, QStringLiteral("4:2:0"));
  EXPECT_FALSE(q.data().fps.has_value());
  EXPECT_EQ(changed.count(), 2);

  // A value of the wrong kind stops the update there, silently.
  q.updateQualityStatus(event(R"({"speed":"9MB/s","delay":7,"chroma":"4:4:4"})"));
  EXPECT_EQ(q.data().speed, QStringLiteral("9MB/s"));
  EXPECT_EQ(q.data().chroma, QStringLiteral("4:2:0"));
  q.updateQualityStatus(event(R"({"fps":"not an object","delay":"99"})"));
  EXPECT_EQ(q.data().delay, QStringLiteral("12"));
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(SessionExtras, FramesPerSecondFollowTheShownDisplays) {
  struct Row {
    int displays, current;
    const char* before;  // an earlier report, or nullptr
    const char* fps;
    std::optional<QString> after;
  };
  const Row rows[] = {
      {3, -1, nullptr, R"({"0":30,"2":25})", QStringLiteral("30 0 25")},
      {3, -1, R"({"0":5})", R"({})", QStringLiteral("5 0 0")},
      {3, 1, R"({"1":5})", R"({"0":30,"2":25})", QStringLiteral("5")},
      {3, 1, nullptr, R"({"1":60})", QStringLiteral("60")},
  };
  for (const Row& r : rows) {
    FFI& b = peer(r.displays, r.current);
    if (r.before) b.qualityMonitorModel().updateQualityStatus(QJsonObject{{"fps", QString::fromUtf8(r.before)}});
    b.qualityMonitorModel().updateQualityStatus(QJsonObject{{"fps", QString::fromUtf8(r.fps)}});
    EXPECT_EQ(b.qualityMonitorModel().data().fps, r.after) << r.fps << " current " << r.current;
  }
}

TEST_F(SessionExtras, TheOverlayFollowsTheCoresToggleAndTellsOnlyChanges) {
  FFI& b = peer(1, 0);
  QualityMonitorModel& q = b.qualityMonitorModel();
  QSignalSpy changed(&q, &QualityMonitorModel::changed);
  ASSERT_TRUE(script(R"({"session_get_toggle_option":{"answer":true}})"));
  ASSERT_TRUE(await(q.checkShowQualityMonitor(b.sessionId)).done);
  ASSERT_TRUE(await(q.checkShowQualityMonitor(b.sessionId)).done);
  EXPECT_TRUE(q.show());
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(script(R"({"session_get_toggle_option":{"answer":null}})"));
  ASSERT_TRUE(await(q.checkShowQualityMonitor(b.sessionId)).done);
  EXPECT_FALSE(q.show());
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(SessionExtras, RecordingAsksTheCoreAndChangesOnlyOnItsAnswer) {
  FFI& b = peer(2, -1);
  RecordingModel& r = b.recordingModel();
  ASSERT_TRUE(await(r.toggle()).done);
  ASSERT_TRUE(await(r.toggle()).done);
  EXPECT_FALSE(r.start());
  QStringList asked;
  for (const QJsonObject& l : newCalls()) {
    const QString call = l.value(QStringLiteral("call")).toString();
    const QJsonObject a = l.value(QStringLiteral("args")).toObject();
    if (call == QLatin1String("session_refresh")) asked << QStringLiteral("refresh %1").arg(a.value("display").toInteger());
    if (call == QLatin1String("session_record_screen"))
      asked << QStringLiteral("record %1").arg(a.value("start").toBool() ? "start" : "stop");
  }
  // Both toggles ask to start: nothing confirmed the first one. Each refreshes every shown display first.
  EXPECT_EQ(asked, (QStringList{"refresh 0", "refresh 1", "record start", "refresh 0", "refresh 1", "record start"}));
  r.updateStatus(true);
  logStart_ = callLog().size();
  ASSERT_TRUE(await(r.toggle()).done);
  EXPECT_EQ(countCalls(QStringLiteral("session_refresh")), 0);
  EXPECT_EQ(countCalls(QStringLiteral("session_record_screen")), 1);
}

TEST(ElevationModelTest, OnlyWindowsPeersWithoutSecureAttentionCanElevate) {
  struct Row {
    const char* platform;
    bool sas;
    bool canElevate;
  };
  const Row rows[] = {{"Windows", false, true}, {"Windows", true, false}, {"Mac OS", false, false}, {"Linux", false, false}};
  for (const Row& r : rows) {
    PeerInfo pi;
    pi.platform = QString::fromLatin1(r.platform);
    pi.sasEnabled = r.sas;
    ElevationModel m;
    m.portableServiceRunning = true;
    m.onPeerInfo(pi);
    EXPECT_EQ(m.canElevate, r.canElevate) << r.platform << " " << r.sas;
    EXPECT_FALSE(m.portableServiceRunning);
  }
}

}  // namespace
}  // namespace kestrine::ui::model::testing
