// Clamps, tables and menu rules of the session values.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "models/session/session_values.h"
#include "session_test_support.h"

namespace kestrine::session {
namespace {

using testing::LogCapture;

TEST(SessionValues, SessionKindFollowsTheFlagOrder) {
  struct Case {
    bool ft, cam, pf, term;
    SessionKind kind;
  } cases[] = {
      {false, false, false, false, SessionKind::RemoteDesktop}, {true, true, true, true, SessionKind::FileTransfer},
      {false, true, true, true, SessionKind::ViewCamera},       {false, false, true, true, SessionKind::PortForward},
      {false, false, false, true, SessionKind::Terminal},
  };
  for (const auto& c : cases) {
    SessionAddArgs a;
    a.isFileTransfer = c.ft;
    a.isViewCamera = c.cam;
    a.isPortForward = c.pf;
    a.isTerminal = c.term;
    EXPECT_EQ(sessionKindOf(a), c.kind) << c.ft << c.cam << c.pf << c.term;
  }
}

TEST(SessionValues, CustomQualityOutOfRangeOrMissingIsFifty) {
  using L = std::optional<QList<int32_t>>;
  struct Case {
    L answer;
    int max;
    int shown;
  } cases[] = {{std::nullopt, 100, 50}, {QList<int32_t>{}, 100, 50}, {QList<int32_t>{5}, 100, 50},
               {QList<int32_t>{2001}, 2000, 50}, {QList<int32_t>{101}, 100, 50}, {QList<int32_t>{10}, 100, 10},
               {QList<int32_t>{100, 7}, 100, 100}, {QList<int32_t>{2000}, 2000, 2000}, {QList<int32_t>{9}, 2000, 50}};
  for (const auto& c : cases) EXPECT_EQ(customImageQuality(c.answer, c.max), c.shown);
}

TEST(SessionValues, CustomQualityFromTheCoresIntList) {
  const int32_t values[] = {75, 3};
  EXPECT_EQ(customImageQuality(bridge::TypedList::copyOf(DrelmTypedData_kInt32, values, 2)), 75);
  EXPECT_EQ(customImageQuality(bridge::TypedList::copyOf(DrelmTypedData_kInt32, values, 0)), 50);
  EXPECT_EQ(customImageQuality(std::optional<bridge::TypedList>{}), 50);
  // A list of another element size cannot be read as 32-bit integers.
  const uint8_t bytes[] = {75, 0, 0, 0};
  EXPECT_EQ(customImageQuality(bridge::TypedList::copyOf(DrelmTypedData_kUint8, bytes, 4)), 50);
}

TEST(SessionValues, FpsOutsideFiveToHundredTwentyIsThirty) {
  struct Case {
    std::optional<QString> option;
    int fps;
  } cases[] = {{std::nullopt, 30}, {"abc", 30}, {"4", 30}, {"121", 30}, {"5", 5}, {"120", 120}, {"60", 60}, {"", 30}};
  for (const auto& c : cases) EXPECT_EQ(customFps(c.option), c.fps) << c.option.value_or("<null>").toStdString();
}

TEST(SessionValues, CustomScaleDefaultsToHundredAndIsClamped) {
  struct Case {
    std::optional<QString> answer;
    int percent;
  } cases[] = {{std::nullopt, 100}, {"x", 100}, {"2000", 1000}, {"1", 5}, {"5", 5}, {"1000", 1000}, {"150", 150}};
  for (const auto& c : cases) EXPECT_EQ(customScalePercent(c.answer), c.percent);
}

TEST(SessionValues, ToolbarOptionsFallBack) {
  EXPECT_EQ(toolbarEdge(QStringLiteral("left")), "left");
  EXPECT_EQ(toolbarEdge(QStringLiteral("middle")), "top");
  EXPECT_EQ(toolbarEdge(std::nullopt), "top");
  EXPECT_DOUBLE_EQ(toolbarFraction(QStringLiteral("0.25"), 0.1, 0.9), 0.25);
  EXPECT_DOUBLE_EQ(toolbarFraction(QStringLiteral("zz"), 0.1, 0.9), 0.5);
  EXPECT_DOUBLE_EQ(toolbarFraction(QStringLiteral("0.95"), 0.1, 0.9), 0.9);
  EXPECT_DOUBLE_EQ(toolbarFraction(QStringLiteral("nan"), 0.1, 0.9), 0.5);
  EXPECT_EQ(privacyModeImplKey(std::nullopt), "privacy_mode_impl_mag");
  EXPECT_TRUE(optionIsY(QStringLiteral("Y")));
  EXPECT_FALSE(optionIsY(QStringLiteral("y")));
  EXPECT_FALSE(optionIsY(std::nullopt));
}

TEST(SessionValues, ToggleKeysAndCoupling) {
  EXPECT_TRUE(isToggleKey(QStringLiteral("terminal-persistent")));
  EXPECT_TRUE(isToggleKey(QStringLiteral("allow_swap_key")));
  EXPECT_FALSE(isToggleKey(QStringLiteral("codec-preference")));
  EXPECT_EQ(coupledToggle("show-my-cursor", true, false, true), QString("view-only"));
  EXPECT_EQ(coupledToggle("show-my-cursor", true, true, true), std::nullopt);
  EXPECT_EQ(coupledToggle("show-my-cursor", false, false, true), std::nullopt);
  EXPECT_EQ(coupledToggle("follow-remote-cursor", true, false, false), QString("show-remote-cursor"));
  EXPECT_EQ(coupledToggle("follow-remote-cursor", true, false, true), std::nullopt);
  EXPECT_EQ(coupledToggle("view-only", true, false, false), std::nullopt);
}

TEST(SessionValues, CodecMenu) {
  struct Case {
    QString answer;
    QStringList entries;
  } cases[] = {
      {R"({"vp8":false,"av1":false,"h264":false,"h265":false})", {}},
      {R"({})", {}},
      {R"({"vp8":true})", {"auto", "vp8", "vp9", "av1"}},
      {R"({"h264":true,"h265":true})", {"auto", "vp9", "av1", "h264", "h265"}},
      {R"({"av1":true,"vp8":"yes"})", {"auto", "vp9", "av1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(codecMenu(c.answer, std::nullopt).entries, c.entries) << c.answer.toStdString();
  EXPECT_EQ(codecMenu(R"({"h264":true})", std::nullopt).selected, "");
  EXPECT_EQ(codecMenu(R"({"h264":true})", QStringLiteral("h264")).selected, "h264");
}

TEST(SessionValues, UndecodableCodecListGivesNoMenuAndALogLine) {
  for (const QString& bad : {QStringLiteral("not json"), QStringLiteral("[true]")}) {
    LogCapture log;
    EXPECT_TRUE(codecMenu(bad, std::nullopt).entries.isEmpty());
    EXPECT_TRUE(log.contains("Show Codec Preference err=")) << bad.toStdString();
  }
}

TEST(SessionValues, ScreenshotActions) {
  EXPECT_EQ(screenshotSave("/tmp/a b.png"), "0:/tmp/a b.png");
  EXPECT_EQ(screenshotCopy(), "1");
  EXPECT_EQ(screenshotDiscard(), "2");
}

TEST(SessionValues, SetSizeOncePerShownDisplay) {
  auto asTuple = [](const QList<SizeCall>& calls) {
    std::vector<std::array<uint64_t, 3>> out;
    for (const auto& c : calls) out.push_back({c.display, c.width, c.height});
    return out;
  };
  // One shown display while the current one is -1 goes out as display 0.
  EXPECT_EQ(asTuple(sizeCalls(-1, {{2, 1920, 1080}}, 800, 600)), (std::vector<std::array<uint64_t, 3>>{{0, 1920, 1080}}));
  EXPECT_EQ(asTuple(sizeCalls(1, {{1, 1280, 720}}, 800, 600)), (std::vector<std::array<uint64_t, 3>>{{1, 1280, 720}}));
  EXPECT_EQ(asTuple(sizeCalls(-1, {{0, 1920, 1080}, {1, 1280, 1024}, {2, 800, 600}}, 800, 600)),
            (std::vector<std::array<uint64_t, 3>>{{0, 1920, 1080}, {1, 1280, 1024}, {2, 800, 600}}));
  LogCapture log;
  EXPECT_TRUE(sizeCalls(0, {{0, 1920, 1080}}, 0, 600).isEmpty());
  EXPECT_TRUE(log.contains("invalid display size (0,600)"));
}

TEST(SessionValues, AllDisplaysExpandToEveryIndex) {
  EXPECT_EQ(displaysOf(2, 4), QList<int32_t>{2});
  EXPECT_EQ(displaysOf(-1, 3), (QList<int32_t>{0, 1, 2}));
}

TEST(SessionValues, VirtualDisplayButtons) {
  struct Case {
    int count;
    bool privacy;
    bool plus, minus, all;
  } cases[] = {{0, false, true, false, false}, {2, false, true, true, true}, {4, false, false, true, true},
               {2, true, false, false, false}, {0, true, false, false, false}};
  for (const auto& c : cases) {
    const auto b = virtualDisplayButtons(c.count, c.privacy);
    EXPECT_EQ(b.plus, c.plus) << c.count << c.privacy;
    EXPECT_EQ(b.minus, c.minus) << c.count << c.privacy;
    EXPECT_EQ(b.plugOutAll, c.all) << c.count << c.privacy;
  }
}

TEST(SessionValues, DisplayChoicesAfterUnplugAndForAResolution) {
  struct Unplug {
    int current, count, to;
  } unplugs[] = {{1, 2, 1}, {-1, 2, 0}, {2, 2, 0}, {5, 3, 0}, {0, 1, 0}};
  for (const auto& u : unplugs) EXPECT_EQ(displayAfterUnplug(u.current, u.count), u.to) << u.current << "/" << u.count;

  EXPECT_FALSE(resolutionCall(-1, 1920, 1080, 1280, 720, true));  // all displays shown
  EXPECT_FALSE(resolutionCall(1, 1920, 1080, 1920, 1080, true));  // already that size
  const auto same = resolutionCall(1, 1920, 1080, 1920, 1080, false);  // best fit or original: sent anyway
  ASSERT_TRUE(same);
  EXPECT_EQ(same->display, 1);
  const auto smaller = resolutionCall(0, 1920, 1080, 1280, 720, true);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->width, 1280);
  EXPECT_EQ(smaller->height, 720);
}

TEST(SessionValues, CanvasStateOfAMovingTab) {
  const QJsonObject o =
      QJsonDocument::fromJson(canvasOption({12.5, 3, -40, 0, 1.25, 1}).toUtf8()).object();
  EXPECT_EQ(o, (QJsonObject{{"xCursor", 12.5}, {"yCursor", 3}, {"xCanvas", -40}, {"yCanvas", 0}, {"scale", 1.25},
                            {"currentDisplay", 1}}));
}

TEST(SessionValues, WindowsSessionsKeepTheirOrder) {
  const auto sessions = decodeWindowsSessions(R"([{"sid":"2","name":"Console"},{"name":"no id"},{"sid":"7","name":"RDP"}])");
  ASSERT_EQ(sessions.size(), 2);
  EXPECT_EQ(sessions[0].sid, "2");  // preselected
  EXPECT_EQ(sessions[1].name, "RDP");
  EXPECT_TRUE(decodeWindowsSessions("not json").isEmpty());
  EXPECT_TRUE(decodeWindowsSessions(R"({"sid":"1"})").isEmpty());
}

}  // namespace
}  // namespace kestrine::session
