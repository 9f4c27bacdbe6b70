// The custom-quality dialog, the screenshot entry, recording, custom scale and elevation against
// the pretend session, with a fake clock where time matters.
#include "models/session/session_controls.h"
#include "scenario_fixture.h"

namespace kestrine::session::testing {
namespace {

using namespace std::chrono_literals;

QList<int> valuesOf(const QList<QJsonObject>& calls, const char* key) {
  QList<int> out;
  for (const auto& c : calls) out << c.value(QLatin1String(key)).toInt();
  return out;
}

TEST_F(ScenarioTest, CustomQualityDialogCorrectsWhatItReads) {
  struct Case {
    const char* quality;  // the core's answer, as JSON
    const char* fps;      // the "custom-fps" option
    int maxQuality;
    int shownQuality;
    int shownFps;
  } cases[] = {
      {"null", "abc", 100, 50, 30}, {"[]", "4", 100, 50, 30},   {"[5]", "121", 100, 50, 30},
      {"[2001]", "5", 2000, 50, 5}, {"[70]", "120", 100, 70, 120}, {"[1500]", "60", 2000, 1500, 60},
      {"[101]", "60", 100, 50, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    script(QStringLiteral(R"({"session_get_custom_image_quality": {"answer": %1}})").arg(c.quality).toUtf8().constData());
    finish(impl().sessionPeerOption(sid_, "custom-fps", c.fps));
    CustomQualityDialog dialog(impl(), sid_, clock_, c.maxQuality);
    finish(dialog.load());
    EXPECT_EQ(dialog.quality(), c.shownQuality);
    EXPECT_EQ(dialog.fps(), c.shownFps);
  }
}

TEST_F(ScenarioTest, CustomQualityIsSentOneSecondAfterTheSliderStops) {
  CustomQualityDialog dialog(impl(), sid_, clock_);
  finish(dialog.load());
  dialog.moveQuality(60);
  clock_.advance(500ms);
  dialog.moveQuality(70);
  clock_.advance(999ms);
  EXPECT_TRUE(calls("session_set_custom_image_quality").isEmpty());
  clock_.advance(1ms);
  ASSERT_TRUE(processUntil([&] { return !calls("session_set_custom_image_quality").isEmpty(); }));
  EXPECT_EQ(valuesOf(calls("session_set_custom_image_quality"), "value"), QList<int>{70});
  dialog.moveFps(200);  // beyond the slider: its end
  EXPECT_EQ(dialog.fps(), 120);
  clock_.advance(1s);
  dialog.close();  // everything was sent: nothing more
  bridge::testing::drainEvents();
  EXPECT_EQ(calls("session_set_custom_image_quality").size(), 1);
  EXPECT_EQ(valuesOf(calls("session_set_custom_fps"), "fps"), QList<int>{120});
}

TEST_F(ScenarioTest, ClosingTheQualityDialogSendsWhatWasNotSentYet) {
  struct Case {
    const char* name;
    bool offersFps;
    int moveTo;  // 0: the slider is not touched
    QList<int> qualities;
    QList<int> fps;
  } cases[] = {
      {"untouched", true, 0, {50}, {30}},
      {"moved and closed at once", true, 80, {80}, {30}},
      {"no frame rate offered", false, 0, {50}, {}},
  };
  script(R"({"session_get_custom_image_quality": {"answer": null}})");  // what a case sent is not read back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<QJsonObject> before = calls("session_set_custom_image_quality");
    const QList<QJsonObject> beforeFps = calls("session_set_custom_fps");
    CustomQualityDialog dialog(impl(), sid_, clock_, 100, c.offersFps);
    finish(dialog.load());
    if (c.moveTo != 0) dialog.moveQuality(c.moveTo);
    dialog.moveFps(60);  // ignored where the frame rate is not offered
    if (c.offersFps) dialog.moveFps(30);
    dialog.close();
    clock_.advance(2s);  // no timer is left to send again
    bridge::testing::drainEvents();
    EXPECT_EQ(valuesOf(calls("session_set_custom_image_quality").mid(before.size()), "value"), c.qualities);
    EXPECT_EQ(valuesOf(calls("session_set_custom_fps").mid(beforeFps.size()), "fps"), c.fps);
    EXPECT_EQ(clock_.waiting(), 0u);
  }
}

TEST_F(ScenarioTest, ScreenshotEntryWaitsForTheEventOrThirtySeconds) {
  ScreenshotEntry entry(impl(), sid_, clock_);
  LogCapture log;
  EXPECT_FALSE(entry.take(-1));
  EXPECT_TRUE(log.contains("screenshot-merged-screen-not-supported-tip"));
  EXPECT_TRUE(calls("session_take_screenshot").isEmpty());
  EXPECT_FALSE(entry.pending());

  // The core answers with the event.
  onEvent = [&](const QJsonObject& e) {
    if (e.value("name").toString() == QLatin1String("screenshot")) { EXPECT_EQ(entry.onScreenshot(e), std::nullopt); }
  };
  EXPECT_TRUE(entry.take(1));
  EXPECT_TRUE(entry.pending());
  EXPECT_FALSE(entry.take(1));  // disabled meanwhile
  ASSERT_TRUE(processUntil([&] { return !entry.pending(); }));
  ASSERT_EQ(calls("session_take_screenshot").size(), 1);
  EXPECT_EQ(calls("session_take_screenshot")[0].value("display").toInt(), 1);

  // The core stays silent: the entry comes back after 30 s.
  script(R"({"session_take_screenshot": {"answer": null}})");
  EXPECT_TRUE(entry.take(0));
  clock_.advance(29999ms);
  EXPECT_TRUE(entry.pending());
  clock_.advance(1ms);
  EXPECT_FALSE(entry.pending());
  EXPECT_EQ(entry.onScreenshot({{"name", "screenshot"}, {"msg", "capture failed"}}), QString("capture failed"));
  onEvent = nullptr;
}

TEST_F(ScenarioTest, ScreenshotChoicesAndTheSaveAnswer) {
  ScreenshotEntry entry(impl(), sid_, clock_);
  EXPECT_EQ(finish(entry.save("/tmp/shot.png")), QString());
  script(R"({"session_handle_screenshot": {"answer": "disk full"}})");
  EXPECT_EQ(finish(entry.save("/tmp/shot.png")), QString("disk full"));
  entry.copy();
  entry.discard();
  ASSERT_TRUE(processUntil([&] { return calls("session_handle_screenshot").size() == 4; }));
  QStringList actions;
  for (const auto& c : calls("session_handle_screenshot")) actions << c.value("action").toString();
  EXPECT_EQ(actions, (QStringList{"0:/tmp/shot.png", "0:/tmp/shot.png", "1", "2"}));
}

TEST_F(ScenarioTest, RecordingStartsAfterAFullFrameOfEveryShownDisplay) {
  finish(recordScreen(impl(), sid_, true, -1, 2));
  finish(recordScreen(impl(), sid_, false, -1, 2));
  EXPECT_EQ(callNames().filter(QRegularExpression("refresh|record")),
            (QStringList{"session_refresh", "session_refresh", "session_record_screen", "session_record_screen"}));
  EXPECT_EQ(valuesOf(calls("session_refresh"), "display"), (QList<int>{0, 1}));
  const auto records = calls("session_record_screen");
  EXPECT_TRUE(records[0].value("start").toBool());
  EXPECT_FALSE(records[1].value("start").toBool());
}

TEST_F(ScenarioTest, CustomScaleIsStoredThenTheStyleFollows) {
  finish(setCustomScale(impl(), sid_, 2000, "adaptive"));
  EXPECT_EQ(finish(impl().sessionGetOvrinOption(sid_)), QString("1000"));
  EXPECT_EQ(callNames().filter(QRegularExpression("set_ovrin|set_view_style")),
            (QStringList{"session_set_ovrin_option", "session_set_view_style"}));
  EXPECT_EQ(calls("session_set_view_style")[0].value("value").toString(), "custom");
  finish(setCustomScale(impl(), sid_, 1, "custom"));
  EXPECT_EQ(finish(impl().sessionGetOvrinOption(sid_)), QString("5"));
  EXPECT_EQ(calls("session_set_view_style").size(), 1);
}

TEST_F(ScenarioTest, ElevationNeedsAUserNameAndAPassword) {
  struct Case {
    QString user, password;
    std::optional<QString> shown;
  } cases[] = {
      {"", "pw", "Empty Username"},
      {"", "", "Empty Username"},
      {"admin", "", "Empty Password"},
      {" admin ", " pw", std::nullopt},  // sent as typed
  };
  for (const Case& c : cases) EXPECT_EQ(finish(elevateWithLogon(impl(), sid_, c.user, c.password)), c.shown);
  const auto sent = calls("session_elevate_with_logon");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].value("username").toString(), " admin ");
  EXPECT_TRUE(sent[0].value("password").isString());
}

}  // namespace
}  // namespace kestrine::session::testing
