// The peer's displays as the session events report them: decoding, the display shown by this
// window, the sizes and switches asked of the core, unplugged displays, moved restores and the
// spreading of a multi-display peer over the local screens.
#include <QSignalSpy>

#include "models/model/canvas_model.h"
#include "common/overlay_dialogs.h"
#include "models/model/display_handling.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("987654321");

QString jsonText(const QJsonValue& v) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QJsonObject display(double x, double y, int w, int h, QJsonObject extra = {}) {
  QJsonObject o{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"cursor_embedded", 0}};
  for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
  return o;
}

QJsonObject peerInfo(int current, QJsonArray displays, QJsonObject extra = {}) {
  QJsonObject e{{"name", "peer_info"},
                {"version", "1.4.8"},
                {"username", "u"},
                {"hostname", "h"},
                {"platform", "Windows"},
                {"sas_enabled", "false"},
                {"current_display", QString::number(current)},
                {"displays", jsonText(displays)},
                {"features", "{\"privacy_mode\":false}"},
                {"resolutions", "[{\"width\":1920,\"height\":1080},{\"width\":1280,\"height\":720}]"},
                {"platform_additions", "{}"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
  return e;
}

const QJsonArray kTwoDisplays{display(0, 0, 1920, 1080), display(1920, 0, 2560, 1440)};

// ---- decoding and geometry --------------------------------------------------------------------

TEST(DisplayReports, ScaleComesFromScaledWidthAndBadSizesAreRefused) {
  struct Row {
    QJsonObject object;
    double scale;
    bool logsInvalidScale;
  };
  const Row rows[] = {
      {display(0, 0, 3840, 2160, {{"scaled_width", 1920}}), 2.0, false},
      {display(0, 0, 2560, 1440, {{"scaled_width", "1280"}}), 2.0, false},
      {display(0, 0, 1280, 720, {{"scaled_width", 2560}}), 1.0, false},  // never below 1
      {display(0, 0, 3840, 2160, {{"scaled_width", 0}}), 1.0, true},
      {display(0, 0, 0, 2160, {{"scaled_width", 1920}}), 1.0, true},
      {display(0, 0, 3840, 2160, {{"scaled_width", "wide"}}), 1.0, true},
      {display(0, 0, 3840, 2160), 1.0, false},
  };
  for (const Row& row : rows) {
    LogCapture log;
    const Display d = evtToDisplay(row.object);
    EXPECT_DOUBLE_EQ(d.scale, row.scale) << jsonText(row.object).toStdString();
    EXPECT_EQ(log.contains(QStringLiteral("Invalid scaled_width (")), row.logsInvalidScale)
        << jsonText(row.object).toStdString();
  }
  const Display d = evtToDisplay(QJsonObject{{"x", 5.5}, {"cursor_embedded", 1}});
  EXPECT_DOUBLE_EQ(d.x, 5.5);
  EXPECT_EQ(d.width, Display{}.width);  // missing sizes keep the defaults
  EXPECT_TRUE(d.cursorEmbedded);
  EXPECT_EQ(d.originalWidth, -1);
  EXPECT_EQ(evtToDisplay(display(0, 0, 1, 1, {{"original_width", 0}, {"original_height", 0}})).originalHeight, 0);
  for (const char* key : {"width", "height", "original_width", "original_height"}) {
    EXPECT_THROW(evtToDisplay(QJsonObject{{QLatin1String(key), "1920"}}), BadDisplayReport) << key;
    EXPECT_THROW(evtToDisplay(QJsonObject{{QLatin1String(key), 19.5}}), BadDisplayReport) << key;
  }
}

TEST(DisplayReports, ResolutionsKeepPositiveIntegersLargestFirst) {
  struct Row {
    const char* text;
    std::optional<QList<Resolution>> expected;
  };
  const QList<Resolution> sorted{{1920, 1200}, {1920, 1080}, {1280, 720}};
  const Row rows[] = {
      {R"([{"width":1920,"height":1080},{"width":1280,"height":720},{"width":1920,"height":1200},{"width":0,"height":600}])",
       sorted},
      {R"({"resolutions":[{"width":1280,"height":720},{"width":1920,"height":1200},{"width":1920,"height":1080}]})", sorted},
      {R"([{"width":"1920","height":1080},{"width":800.5,"height":600},{"width":-1,"height":5},{"height":5}])",
       QList<Resolution>{}},
      {"[]", QList<Resolution>{}},
      {"not json", std::nullopt},
      {R"({"other":[]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parseResolutions(QString::fromUtf8(row.text)), row.expected) << row.text;
}

TEST(DisplayReports, DisplaysRectUnitesAndScalesWhereAsked) {
  Display hiDpi = evtToDisplay(display(0, 0, 3840, 2160, {{"scaled_width", 1920}}));
  Display right = evtToDisplay(display(3840, -100, 1000, 500));
  struct Row {
    QList<Display> displays;
    bool useScale;
    bool linux;
    std::optional<QRectF> expected;
  };
  const Row rows[] = {
      {{hiDpi}, false, true, QRectF(0, 0, 1920, 1080)},  // a Linux peer is always scaled
      {{hiDpi}, false, false, QRectF(0, 0, 3840, 2160)},
      {{hiDpi}, true, false, QRectF(0, 0, 1920, 1080)},
      {{hiDpi, right}, false, false, QRectF(QPointF(0, -100), QPointF(4840, 2160))},
      {{}, true, true, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(getDisplaysRect(row.displays, row.useScale, row.linux), row.expected)
        << row.displays.size() << row.useScale << row.linux;
  }
  // Odd sizes are cut toward zero when scaled.
  Display odd = evtToDisplay(display(0, 0, 1001, 777, {{"scaled_width", 500}}));
  EXPECT_EQ(getDisplaysRect({odd}, true, false), QRectF(0, 0, 500, 388));
}

TEST(DisplayReports, ScreensGoToDisplaysOfTheSameOrientationFirst) {
  const Display landscape = evtToDisplay(display(0, 0, 1920, 1080));
  const Display portrait = evtToDisplay(display(1920, 0, 1080, 1920));
  const QRect portraitScreen(0, 0, 1080, 1920);
  const QRect landscapeScreen(1080, 0, 1920, 1080);
  const QRect secondLandscape(3000, 0, 1920, 1080);
  struct Row {
    QList<Display> displays;
    QList<QRect> screens;
    int count;
    QList<std::optional<QRect>> expected;
  };
  const Row rows[] = {
      {{landscape, portrait}, {portraitScreen, landscapeScreen}, 2, {landscapeScreen, portraitScreen}},
      // No screen of the orientation: the second pass gives what is left, in display order.
      {{portrait, landscape}, {secondLandscape, landscapeScreen}, 2, {secondLandscape, landscapeScreen}},
      {{landscape, landscape, portrait}, {landscapeScreen}, 1, {landscapeScreen}},
      {{landscape, portrait}, {}, 2, {std::nullopt, std::nullopt}},
  };
  for (const Row& row : rows) EXPECT_EQ(matchScreens(row.displays, row.screens, row.count), row.expected);
  // A display further left takes the first free screen even when it comes later in the list.
  Display leftmost = evtToDisplay(display(-1920, 0, 1920, 1080));
  EXPECT_EQ(matchScreens({landscape, leftmost}, {secondLandscape, landscapeScreen}, 2),
            (QList<std::optional<QRect>>{secondLandscape, landscapeScreen}));
}

// ---- the handlers on a bundle fed directly ----------------------------------------------------

class DisplayHandling : public SessionModelTest {
 protected:
  FFI& sessionBundle(ConnType kind = ConnType::defaultConn) {
    FFI& b = bundle();
    b.closed = true;  // fed directly, no core session to end
    b.connType = kind;
    initSharedStates(states(), kPeer);
    return b;
  }
  void dispatch(FFI& b, const QJsonObject& e) {
    auto done = await(b.ffiModel().dispatch(e, b.sessionId, kPeer));
    ASSERT_TRUE(done.done) << jsonText(e).toStdString();
    if (done.error) std::rethrow_exception(done.error);
  }
  // (display, width, height) of each session_set_size so far.
  QList<std::array<int, 3>> sizes() const {
    QList<std::array<int, 3>> out;
    for (const QJsonObject& a : argsOf(QStringLiteral("session_set_size")))
      out.append({a.value(QStringLiteral("display")).toInt(), a.value(QStringLiteral("width")).toInt(),
                  a.value(QStringLiteral("height")).toInt()});
    return out;
  }
  QList<QJsonArray> switches() const {
    QList<QJsonArray> out;
    for (const QJsonObject& a : argsOf(QStringLiteral("session_switch_display")))
      out << a.value(QStringLiteral("value")).toArray();
    return out;
  }
  int currentDisplayState() { return CurrentDisplayState::find(states(), kPeer)->value(); }
  // Settles the view and size work the handlers start without waiting: every core call answered.
  void settle() {
    EXPECT_TRUE(processUntil([this] { return bridge::ReplyPortTable::global().openPorts() <= portsAtStart_; }));
    drainEvents();
  }
};

TEST_F(DisplayHandling, PeerInfoFillsThePeerAndSizesTheShownDisplay) {
  FFI& b = sessionBundle();
  b.ffiModel().reconnectDelay = 8;
  b.ffiModel().waitForFirstImage.set(false);
  QSignalSpy notified(&b.ffiModel(), &FfiModel::changed);
  dispatch(b, peerInfo(1, kTwoDisplays,
                       {{"features", "{\"privacy_mode\":true}"},
                        {"platform_additions", "{\"is_installed\":true}"},
                        {"sas_enabled", "true"}}));
  settle();
  const PeerInfo& pi = b.ffiModel().pi();
  EXPECT_TRUE(pi.isSet.value());
  EXPECT_EQ(pi.displaysCount.value(), 2);
  EXPECT_EQ(pi.currentDisplay, 1);
  EXPECT_EQ(pi.primaryDisplay, 1);
  EXPECT_TRUE(pi.sasEnabled);
  EXPECT_TRUE(pi.features.privacyMode);
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_EQ(pi.resolutions, (QList<Resolution>{{1920, 1080}, {1280, 720}}));
  EXPECT_EQ(currentDisplayState(), 1);
  EXPECT_EQ(b.ffiModel().reconnectDelay, 1);
  EXPECT_TRUE(b.ffiModel().waitForFirstImage.value());
  EXPECT_EQ(b.ffiModel().rect, QRectF(1920, 0, 2560, 1440));
  EXPECT_EQ(sizes(), (QList<std::array<int, 3>>{{1, 2560, 1440}}));
  EXPECT_FALSE(b.ffiModel().cachedPeerData.peerInfo.contains(QStringLiteral("resolutions")));
  EXPECT_EQ(b.ffiModel().cachedPeerData.peerInfo.value(QStringLiteral("displays")).toString(), jsonText(kTwoDisplays));
  EXPECT_GE(notified.count(), 1);
  EXPECT_EQ(countCalls(QStringLiteral("main_load_recent_peers")), 1);

  // The same peer again with the same display: nothing to resize.
  dispatch(b, peerInfo(1, kTwoDisplays));
  settle();
  EXPECT_EQ(sizes().size(), 1);
}

TEST_F(DisplayHandling, EmptyDisplayListLeavesTheBackOffAndTheFirstImageFlag) {
  FFI& b = sessionBundle();
  b.ffiModel().reconnectDelay = 4;
  b.ffiModel().waitForFirstImage.set(false);
  dispatch(b, peerInfo(0, QJsonArray{}));
  settle();
  EXPECT_EQ(b.ffiModel().reconnectDelay, 4);
  EXPECT_FALSE(b.ffiModel().waitForFirstImage.value());
  EXPECT_TRUE(b.ffiModel().pi().isSet.value());
  EXPECT_FALSE(b.ffiModel().rect.has_value());
  EXPECT_TRUE(sizes().isEmpty());
}

TEST_F(DisplayHandling, BadPeerInfoStopsWhereItFails) {
  struct Row {
    QJsonObject event;
    bool versionRead;  // steps before the failure stay done
  };
  const Row rows[] = {
      {peerInfo(0, kTwoDisplays, {{"current_display", "first"}}), true},
      {[] {
         QJsonObject e = peerInfo(0, kTwoDisplays);
         e.remove(QStringLiteral("current_display"));
         return e;
       }(),
       true},
      {peerInfo(0, QJsonArray{QJsonObject{{"width", "1920"}, {"height", 1080}}}), true},
  };
  for (const Row& row : rows) {
    FFI& b = sessionBundle();
    dispatch(b, row.event);
    settle();
    EXPECT_FALSE(b.ffiModel().pi().isSet.value()) << jsonText(row.event).toStdString();
    EXPECT_EQ(b.ffiModel().pi().version == QLatin1String("1.4.8"), row.versionRead);
    EXPECT_EQ(b.ffiModel().pi().displays().size(), 0);
  }
}

TEST_F(DisplayHandling, ASecondWindowOfThePeerKeepsItsOwnDisplay) {
  FFI& b = sessionBundle();
  b.ffiModel().pi().currentDisplay = 1;
  ASSERT_TRUE(script(R"({"peer_get_sessions_count": {"answer": 2}})"));
  dispatch(b, peerInfo(0, kTwoDisplays));
  settle();
  EXPECT_EQ(b.ffiModel().pi().currentDisplay, 1);
  EXPECT_EQ(b.ffiModel().pi().primaryDisplay, 0);
  EXPECT_EQ(sizes(), (QList<std::array<int, 3>>{{1, 2560, 1440}}));
  const QJsonObject asked = argsOf(QStringLiteral("peer_get_sessions_count")).value(0);
  EXPECT_EQ(asked.value(QStringLiteral("id")).toString(), kPeer);
  EXPECT_EQ(asked.value(QStringLiteral("connType")).toInt(), 0);
}

TEST_F(DisplayHandling, AllDisplaysAreSizedOnePerIndex) {
  struct Row {
    QJsonArray displays;
    QList<std::array<int, 3>> expected;
  };
  const Row rows[] = {
      {QJsonArray{display(0, 0, 1600, 900)}, {{0, 1600, 900}}},
      {kTwoDisplays, {{0, 1920, 1080}, {1, 2560, 1440}}},
  };
  for (const Row& row : rows) {
    FFI& b = sessionBundle();
    logStart_ = callLog().size();
    dispatch(b, peerInfo(-1, row.displays));
    settle();
    EXPECT_EQ(b.ffiModel().pi().currentDisplay, -1);
    EXPECT_EQ(sizes(), row.expected) << row.displays.size();
  }
}

TEST_F(DisplayHandling, TouchModeFollowsThePlatformAndTheOptions) {
  struct Row {
    const char* platform;
    const char* script;
    bool touch;
  };
  const Row rows[] = {
      {"Android", R"({"main_get_local_option": {"answer": "N"}})", true},
      {"Windows", R"({"main_get_local_option": {"answer": "Y"}})", true},
      {"Windows", R"({"main_get_local_option": {"answer": "N"}})", false},
      {"Windows", R"({"main_get_local_option": {"answer": ""}, "session_get_option": {"answer": "1"}})", true},
      {"Windows", R"({"main_get_local_option": {"answer": ""}, "session_get_option": {"answer": null}})", false},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(script(row.script));
    FFI& b = sessionBundle();
    b.ffiModel().touchMode = !row.touch;
    dispatch(b, peerInfo(0, kTwoDisplays, {{"platform", row.platform}}));
    EXPECT_EQ(b.ffiModel().touchMode, row.touch) << row.platform << row.script;
  }
}

TEST_F(DisplayHandling, AMonitorChosenBeforeAReconnectIsRestoredUnlessThereIsNothingToDo) {
  struct Row {
    std::optional<int> lastSelected;
    int current;  // what this window shows before the event
    bool isCache;
    const char* useAll;
    std::optional<int> pending;
  };
  // The peer reports display 0; with a second window of the peer open this window keeps its own.
  const Row rows[] = {
      {1, 0, false, "N", 1},
      {std::nullopt, 0, false, "N", std::nullopt},  // the restore target is the reported display
      {std::nullopt, -1, false, "N", -1},
      {1, 0, true, "N", std::nullopt},
      {1, 0, false, "Y", std::nullopt},
      {5, 0, false, "N", std::nullopt},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(script((QStringLiteral(R"({"peer_get_sessions_count": {"answer": 2},
                                          "session_get_use_all_my_displays_for_the_remote_session": {"answer": ")") +
                        QLatin1String(row.useAll) + QStringLiteral("\"}}"))
                           .toUtf8()
                           .constData()));
    FFI& b = sessionBundle();
    FfiModel& m = b.ffiModel();
    m.lastSelectedDisplay = row.lastSelected;
    m.pi().currentDisplay = row.current;
    auto done = await(m.handlePeerInfo(peerInfo(0, kTwoDisplays), kPeer, row.isCache));
    ASSERT_TRUE(done.done);
    EXPECT_EQ(m.pendingMonitorRestore, row.pending) << row.lastSelected.value_or(-9) << " " << row.current;
    EXPECT_EQ(m.pendingMonitorRestoreTimer.isActive(), row.pending.has_value());
    m.cancelPendingMonitorRestore();
    EXPECT_FALSE(m.pendingMonitorRestore.has_value());
    EXPECT_FALSE(m.pendingMonitorRestoreTimer.isActive());
  }
}

TEST_F(DisplayHandling, APendingMonitorRestoreIsAppliedWhenItsTimerEnds) {
  FFI& b = sessionBundle();
  FfiModel& m = b.ffiModel();
  m.lastSelectedDisplay = 1;
  dispatch(b, peerInfo(0, kTwoDisplays));
  ASSERT_EQ(m.pendingMonitorRestore, 1);
  ASSERT_EQ(m.pendingMonitorRestoreTimer.interval(), 1500);
  b.closed = false;  // a running session: the restore is not applied to a closed one
  m.pendingMonitorRestoreTimer.start(1);
  // The core shows the display again and the session follows; the user's choice stays as it was.
  EXPECT_TRUE(processUntil([&] { return switches() == QList<QJsonArray>{QJsonArray{1}}; }));
  EXPECT_TRUE(processUntil([&] { return m.pi().currentDisplay == 1; }));
  EXPECT_EQ(m.lastSelectedDisplay, 1);
  EXPECT_FALSE(m.pendingMonitorRestore.has_value());
  EXPECT_FALSE(m.pendingMonitorRestoreTimer.isActive());
  settle();
  b.closed = true;
}

TEST_F(DisplayHandling, AClosedSessionOrAnIndexTheReconnectDroppedRestoresNothing) {
  struct Row {
    const char* name;
    int pending;
    bool closed;
  };
  const Row rows[] = {{"closed session", 1, true}, {"display gone", 2, false}, {"below all", -2, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFI& b = sessionBundle();
    dispatch(b, peerInfo(0, kTwoDisplays));
    const qsizetype before = switches().size();
    b.closed = row.closed;
    b.ffiModel().pendingMonitorRestore = row.pending;
    b.applyPendingMonitorRestore();
    settle();
    EXPECT_EQ(switches().size(), before);
    EXPECT_FALSE(b.ffiModel().pendingMonitorRestore.has_value());
    EXPECT_EQ(b.ffiModel().pi().currentDisplay, 0);
    b.closed = true;
  }
}

TEST_F(DisplayHandling, SwitchDisplayReplacesOneDisplayAndRefusesIndexesOutsideTheList) {
  FFI& b = sessionBundle();
  dispatch(b, peerInfo(0, kTwoDisplays));
  settle();
  logStart_ = callLog().size();
  const QJsonObject moved{{"name", "switch_display"}, {"display", "1"},       {"x", "1920"},
                          {"y", "0"},                 {"width", "1280"},      {"height", "1024"},
                          {"cursor_embedded", "1"},   {"original_width", "1280"},
                          {"original_height", "1024"}, {"resolutions", "[{\"width\":1280,\"height\":1024}]"}};
  dispatch(b, moved);
  settle();
  const PeerInfo& pi = b.ffiModel().pi();
  EXPECT_EQ(pi.currentDisplay, 1);
  EXPECT_EQ(currentDisplayState(), 1);
  ASSERT_EQ(pi.displays().size(), 2);
  EXPECT_EQ(pi.displays()[1].width, 1280);
  EXPECT_EQ(pi.displays()[1].height, 1024);
  EXPECT_TRUE(pi.displays()[1].cursorEmbedded);
  EXPECT_EQ(pi.displays()[0].width, 1920);
  EXPECT_EQ(pi.resolutions, (QList<Resolution>{{1280, 1024}}));
  EXPECT_EQ(sizes(), (QList<std::array<int, 3>>{{1, 1280, 1024}}));
  EXPECT_TRUE(b.ffiModel().isOriginalResolution());

  // Indexes the peer does not have, or none at all: refused with a log line, nothing written.
  for (const char* index : {"2", "-1", "-7", "2147483647", "one", ""}) {
    QJsonObject bad = moved;
    bad.insert(QStringLiteral("display"), QString::fromLatin1(index));
    bad.insert(QStringLiteral("width"), QStringLiteral("9"));
    QSignalSpy notified(&b.ffiModel(), &FfiModel::changed);
    LogCapture log;
    dispatch(b, bad);
    settle();
    EXPECT_TRUE(log.contains(QStringLiteral("switch_display"))) << index;
    EXPECT_EQ(notified.count(), 0) << index;
    EXPECT_EQ(pi.displays().size(), 2) << index;
    EXPECT_EQ(pi.displays()[1].width, 1280) << index;
    EXPECT_EQ(pi.displays()[0].width, 1920) << index;
    EXPECT_EQ(pi.currentDisplay, 1) << index;
  }
  EXPECT_EQ(sizes().size(), 1);
}

TEST_F(DisplayHandling, SwitchDisplayOfAnotherWindowOfThePeerChangesNothing) {
  FFI& b = sessionBundle();
  dispatch(b, peerInfo(0, kTwoDisplays));
  settle();
  ASSERT_TRUE(script(R"({"peer_get_sessions_count": {"answer": 2}})"));
  logStart_ = callLog().size();
  QSignalSpy notified(&b.ffiModel(), &FfiModel::changed);
  dispatch(b, QJsonObject{{"name", "switch_display"}, {"display", "1"}, {"x", "0"}, {"y", "0"},
                          {"width", "800"}, {"height", "600"}, {"cursor_embedded", "0"}, {"resolutions", "[]"}});
  settle();
  EXPECT_EQ(b.ffiModel().pi().currentDisplay, 0);
  EXPECT_EQ(b.ffiModel().pi().displays()[1].width, 2560);
  EXPECT_EQ(notified.count(), 0);
  EXPECT_TRUE(sizes().isEmpty());
}

TEST_F(DisplayHandling, SwitchDisplayWithSeveralWindowsOnlyUpdatesTheShownOne) {
  ASSERT_TRUE(script(R"({"is_support_multi_ui_session": {"answer": true}})"));
  FFI& b = sessionBundle();
  dispatch(b, peerInfo(0, kTwoDisplays));
  settle();
  ASSERT_TRUE(b.ffiModel().pi().isSupportMultiUiSession);
  logStart_ = callLog().size();
  // Another display changed size: recorded, but this window keeps its display and size.
  dispatch(b, QJsonObject{{"name", "switch_display"}, {"display", "1"}, {"width", "800"}, {"height", "600"},
                          {"x", "1920"}, {"y", "0"}, {"cursor_embedded", "0"}, {"resolutions", "[{\"width\":9,\"height\":9}]"}});
  settle();
  EXPECT_EQ(b.ffiModel().pi().currentDisplay, 0);
  EXPECT_EQ(b.ffiModel().pi().displays()[1].width, 800);
  EXPECT_EQ(b.ffiModel().pi().resolutions.size(), 2);  // not this window's display
  EXPECT_TRUE(sizes().isEmpty());
  EXPECT_EQ(currentDisplayState(), 0);
}

TEST_F(DisplayHandling, UnpluggedDisplaysShowTheBoxAndSwitchToTheFirstReportedOrZero) {
  struct Row {
    int primary;
    int current;
    QJsonArray after;
    const char* text;  // the box shown, or nullptr
    QList<QJsonArray> switched;
  };
  const QJsonArray one{display(0, 0, 1920, 1080)};
  const QJsonArray three{display(0, 0, 1920, 1080), display(1920, 0, 2560, 1440), display(4480, 0, 800, 600)};
  const Row rows[] = {
      {0, 1, one, "display_is_plugged_out_msg", {QJsonArray{0}}},
      {2, 2, kTwoDisplays, "display_is_plugged_out_msg", {QJsonArray{0}}},  // the first reported went too
      {1, 2, kTwoDisplays, "display_is_plugged_out_msg", {QJsonArray{1}}},
      {0, 1, QJsonArray{}, "No Displays", {}},
      {0, 1, three, nullptr, {}},
      {0, -1, one, nullptr, {}},
  };
  for (const Row& row : rows) {
    FFI& b = sessionBundle();
    dispatch(b, peerInfo(row.primary, three));
    b.ffiModel().pi().currentDisplay = row.current;
    settle();
    logStart_ = callLog().size();
    dispatch(b, QJsonObject{{"name", "sync_peer_info"}, {"displays", jsonText(row.after)}});
    settle();
    const QString type = QString::fromLatin1(row.text && QLatin1String(row.text) == QLatin1String("No Displays")
                                                 ? "nocancel-error"
                                                 : "custom-nook-nocancel-hasclose-info");
    const QString tag = QStringList{b.sessionId.text(), type, QStringLiteral("Prompt"),
                                    QString::fromLatin1(row.text ? row.text : ""), QString()}
                            .join(QLatin1Char('-'));
    EXPECT_EQ(b.dialogManager().existing(tag), row.text != nullptr) << row.primary << row.current;
    if (!row.text) { EXPECT_TRUE(b.dialogManager().tags().isEmpty()); }
    EXPECT_EQ(switches(), row.switched) << row.primary << row.current;
    EXPECT_EQ(b.ffiModel().pi().displaysCount.value(), row.after.size());
    EXPECT_EQ(b.ffiModel().cachedPeerData.peerInfo.value(QStringLiteral("displays")).toString(), jsonText(row.after));
    b.dialogManager().dismissAll();
  }
}

TEST_F(DisplayHandling, AnUnpluggedDisplayMovesASeveralWindowsSessionItself) {
  ASSERT_TRUE(script(R"({"is_support_multi_ui_session": {"answer": true}})"));
  FFI& b = sessionBundle();
  dispatch(b, peerInfo(0, kTwoDisplays));
  b.ffiModel().pi().currentDisplay = 1;
  settle();
  logStart_ = callLog().size();
  dispatch(b, QJsonObject{{"name", "sync_peer_info"}, {"displays", jsonText(QJsonArray{display(0, 0, 1366, 768)})}});
  settle();
  EXPECT_EQ(switches(), QList<QJsonArray>{QJsonArray{0}});
  EXPECT_EQ(b.ffiModel().pi().currentDisplay, 0);
  EXPECT_EQ(currentDisplayState(), 0);
  EXPECT_EQ(sizes(), (QList<std::array<int, 3>>{{0, 1366, 768}}));
  b.dialogManager().dismissAll();
}

TEST_F(DisplayHandling, FollowingTheRemoteDisplaySwitchesUnlessAllAreShown) {
  FFI& b = sessionBundle();
  dispatch(b, peerInfo(0, kTwoDisplays));
  settle();
  logStart_ = callLog().size();
  dispatch(b, QJsonObject{{"name", "follow_current_display"}, {"display_idx", "1"}});
  EXPECT_EQ(b.ffiModel().pi().currentDisplay, 1);
  EXPECT_EQ(currentDisplayState(), 1);
  settle();
  EXPECT_EQ(switches(), QList<QJsonArray>{QJsonArray{1}});

  // Out of the list: refused, nothing asked of the core.
  for (const char* index : {"2", "-3", "x"}) {
    LogCapture log;
    dispatch(b, QJsonObject{{"name", "follow_current_display"}, {"display_idx", QString::fromLatin1(index)}});
    EXPECT_TRUE(log.contains(QStringLiteral("follow_current_display"))) << index;
    EXPECT_EQ(b.ffiModel().pi().currentDisplay, 1) << index;
  }
  // Without an index only the listeners hear of it.
  QSignalSpy notified(&b.ffiModel(), &FfiModel::changed);
  dispatch(b, QJsonObject{{"name", "follow_current_display"}});
  EXPECT_EQ(notified.count(), 1);
  // All displays at once: nothing changes and nobody is told.
  b.ffiModel().pi().currentDisplay = -1;
  dispatch(b, QJsonObject{{"name", "follow_current_display"}, {"display_idx", "0"}});
  EXPECT_EQ(notified.count(), 1);
  EXPECT_EQ(b.ffiModel().pi().currentDisplay, -1);
  settle();
  EXPECT_EQ(switches().size(), 1);
}

TEST_F(DisplayHandling, PlatformAdditionsMergeAndDropVirtualDisplaysNoLongerReported) {
  FFI& b = sessionBundle();
  FfiModel& m = b.ffiModel();
  auto additions = [&](const QString& text) {
    dispatch(b, QJsonObject{{"name", "sync_platform_additions"}, {"platform_additions", text}});
    return m.pi().platformAdditions;
  };
  QJsonObject got = additions(QStringLiteral(R"({"is_wayland":true,"kestrine_virtual_displays":[1],"amyuni_virtual_displays":2})"));
  EXPECT_TRUE(m.pi().isWayland());
  EXPECT_EQ(m.pi().amyuniVirtualDisplayCount(), 2);
  got = additions(QStringLiteral(R"({"idd_impl":"amyuni_idd","amyuni_virtual_displays":1})"));
  EXPECT_TRUE(got.value(QStringLiteral("is_wayland")).toBool());  // other keys stay
  EXPECT_FALSE(got.contains(QStringLiteral("kestrine_virtual_displays")));
  EXPECT_EQ(got.value(QStringLiteral("amyuni_virtual_displays")).toInt(), 1);
  {
    LogCapture log;
    got = additions(QStringLiteral("{broken"));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode platformAdditions ")));
    EXPECT_EQ(got.value(QStringLiteral("amyuni_virtual_displays")).toInt(), 1);
  }
  got = additions(QString());
  EXPECT_FALSE(got.contains(QStringLiteral("amyuni_virtual_displays")));
  EXPECT_TRUE(got.value(QStringLiteral("is_wayland")).toBool());
  const QString cached = m.cachedPeerData.peerInfo.value(QStringLiteral("platform_additions")).toString();
  EXPECT_EQ(QJsonDocument::fromJson(cached.toUtf8()).object(), got);
  // No key at all: nothing happens.
  dispatch(b, QJsonObject{{"name", "sync_platform_additions"}});
  EXPECT_EQ(m.pi().platformAdditions, got);
}

TEST_F(DisplayHandling, ResolutionGettersLookAtTheShownDisplay) {
  struct Row {
    int current;
    QJsonObject shown;
    bool set, isVirtual, original;
  };
  const Row rows[] = {
      {0, display(0, 0, 1920, 1080, {{"original_width", 1920}, {"original_height", 1080}}), true, false, true},
      {0, display(0, 0, 3840, 2160, {{"original_width", 1920}, {"original_height", 1080}, {"scaled_width", 1920}}), true,
       false, true},
      {0, display(0, 0, 1280, 720, {{"original_width", 1920}, {"original_height", 1080}}), true, false, false},
      {0, display(0, 0, 1280, 720, {{"original_width", 0}, {"original_height", 0}}), true, true, false},
      {0, display(0, 0, 1280, 720), false, false, false},
      {-1, display(0, 0, 1920, 1080, {{"original_width", 1920}, {"original_height", 1080}}), false, false, false},
      {3, display(0, 0, 1920, 1080, {{"original_width", 1920}, {"original_height", 1080}}), false, false, false},
  };
  for (const Row& row : rows) {
    FFI& b = sessionBundle();
    b.ffiModel().pi().setDisplays({evtToDisplay(row.shown)});
    b.ffiModel().pi().currentDisplay = row.current;
    EXPECT_EQ(b.ffiModel().isOriginalResolutionSet(), row.set) << jsonText(row.shown).toStdString();
    EXPECT_EQ(b.ffiModel().isVirtualDisplayResolution(), row.isVirtual) << jsonText(row.shown).toStdString();
    EXPECT_EQ(b.ffiModel().isOriginalResolution(), row.original) << jsonText(row.shown).toStdString();
  }
}

// The local screens are the core's displays, except on Wayland, where the window system's count
// (the one offscreen screen here).
TEST_F(DisplayHandling, AllMyDisplaysSpreadThePeerOverTheLocalScreens) {
  const QRect landscapeScreen(1080, 0, 1920, 1080);
  const QString twoScreens = QStringLiteral(R"([{"x":0,"y":0,"w":1080,"h":1920},{"x":1080,"y":0,"w":1920,"h":1080}])");
  struct Row {
    const char* name;
    QJsonObject script;
    QString displays;  // the core's main_get_displays
    bool spreads;
    bool logged = false;
  };
  const QJsonObject multi{{"answer", true}};
  const QJsonObject useAll{{"answer", "Y"}};
  const QJsonObject both{{"is_support_multi_ui_session", multi},
                         {"session_get_use_all_my_displays_for_the_remote_session", useAll}};
  QJsonObject wayland = both;
  wayland.insert("main_current_is_wayland", QJsonObject{{"answer", true}});
  const Row rows[] = {
      {"two screens", both, twoScreens, true},
      {"one screen", both, QStringLiteral(R"([{"x":1080,"y":0,"w":1920,"h":1080}])"), false},
      {"no screens", both, QString(), false},
      {"a bad second entry keeps the first", both, QStringLiteral(R"([{"x":1080,"y":0,"w":1920,"h":1080},{"x":"a"}])"),
       false, true},
      {"on Wayland the window system's screens", wayland, twoScreens, false},
      {"not asked to", QJsonObject{{"is_support_multi_ui_session", multi}}, twoScreens, false},
      {"a peer without multi-window sessions",
       QJsonObject{{"session_get_use_all_my_displays_for_the_remote_session", useAll}}, twoScreens, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QJsonObject entries = row.script;
    entries.insert("main_get_displays", QJsonObject{{"answer", row.displays}});
    ASSERT_TRUE(script(QJsonDocument(entries).toJson(QJsonDocument::Compact).constData()));
    FFI& b = sessionBundle();
    QList<QRect> fullscreenOn;
    QStringList opened;
    b.ffiModel().displayWindows.moveToScreenAndSetFullscreen = [&](QRect screen) -> QCoro::Task<void> {
      fullscreenOn << screen;
      co_return;
    };
    b.ffiModel().displayWindows.openMonitorInNewTabOrWindow = [&](int display, QString peerId, QRect screen) {
      opened << QStringLiteral("%1 %2 %3,%4").arg(display).arg(peerId).arg(screen.left()).arg(screen.top());
    };
    logStart_ = callLog().size();
    LogCapture log;
    // Display 0 landscape on the left, display 1 portrait on the right; the window showed 1.
    dispatch(b, peerInfo(1, QJsonArray{display(0, 0, 1920, 1080), display(1920, 0, 1080, 1920)}));
    settle();
    EXPECT_EQ(log.contains(QStringLiteral("Failed to parse displays: ")), row.logged);
    if (row.spreads) {
      EXPECT_EQ(switches(), QList<QJsonArray>{QJsonArray{0}});
      EXPECT_EQ(b.ffiModel().pi().currentDisplay, 0);
      EXPECT_EQ(currentDisplayState(), 0);
      EXPECT_EQ(fullscreenOn, QList<QRect>{landscapeScreen});
      EXPECT_EQ(opened, QStringList{QStringLiteral("1 %1 0,0").arg(kPeer)});
    } else {
      EXPECT_TRUE(switches().isEmpty());
      EXPECT_TRUE(fullscreenOn.isEmpty());
      EXPECT_TRUE(opened.isEmpty());
    }
  }
}

// ---- the same over the stand-in's session stream ----------------------------------------------

class DisplayStream : public SessionModelTest {
 protected:
  StandinDisplaySize size_{1920, 1080, 60000};
  void send(FFI& b, const QJsonObject& e) { emitSession(b, QJsonDocument(e).toJson(QJsonDocument::Compact).constData()); }
  bool sized(int display, int width, int height) const {
    for (const QJsonObject& a : args(QStringLiteral("session_set_size")))
      if (a.value(QStringLiteral("display")).toInt() == display && a.value(QStringLiteral("width")).toInt() == width &&
          a.value(QStringLiteral("height")).toInt() == height)
        return true;
    return false;
  }
  QList<QJsonObject> args(const QString& call) const {
    QList<QJsonObject> out;
    for (const QJsonObject& l : newCalls())
      if (l.value(QStringLiteral("call")).toString() == call) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
};

TEST_F(DisplayStream, TwoDisplaysUnplugSwitchAndFollow) {
  const QString peer = QStringLiteral("123456789");
  initSharedStates(states(), peer);
  FFI& b = bundle();
  StartArgs a;
  a.id = peer;
  b.start(a);
  FfiModel& m = b.ffiModel();
  ASSERT_TRUE(processUntil([&] { return m.pi().isSet.value(); }));  // the stand-in's own report
  EXPECT_EQ(m.pi().primaryDisplay, 0);

  // The peer reports a second screen and shows it.
  logStart_ = callLog().size();
  send(b, peerInfo(1, kTwoDisplays));
  ASSERT_TRUE(processUntil([&] { return sized(1, 2560, 1440); }));
  EXPECT_EQ(m.pi().displaysCount.value(), 2);
  EXPECT_EQ(m.pi().currentDisplay, 1);
  EXPECT_EQ(m.pi().primaryDisplay, 0);
  EXPECT_EQ(CurrentDisplayState::find(states(), peer)->value(), 1);
  EXPECT_EQ(args("session_set_size").last().value("sessionId").toString(), b.sessionId.text());

  // The second screen is unplugged: the user is told, the core goes back to the first one.
  logStart_ = callLog().size();
  send(b, QJsonObject{{"name", "sync_peer_info"}, {"displays", jsonText(QJsonArray{display(0, 0, 1920, 1080)})}});
  ASSERT_TRUE(processUntil([&] { return !args("session_switch_display").isEmpty(); }));
  EXPECT_EQ(args("session_switch_display").last().value("value").toArray(), QJsonArray{0});
  EXPECT_TRUE(b.dialogManager().existing(b.sessionId.text() +
                                         QStringLiteral("-custom-nook-nocancel-hasclose-info-Prompt-display_is_plugged_out_msg-")));
  EXPECT_EQ(m.pi().displaysCount.value(), 1);

  // The core confirms the switch with the display's new state.
  logStart_ = callLog().size();
  send(b, QJsonObject{{"name", "switch_display"}, {"display", "0"}, {"x", "0"}, {"y", "0"}, {"width", "1600"},
                      {"height", "900"}, {"cursor_embedded", "0"}, {"original_width", "1920"},
                      {"original_height", "1080"}, {"resolutions", "[{\"width\":1600,\"height\":900}]"}});
  ASSERT_TRUE(processUntil([&] { return sized(0, 1600, 900); }));
  EXPECT_EQ(m.pi().currentDisplay, 0);
  EXPECT_EQ(m.pi().displays()[0].width, 1600);
  EXPECT_EQ(m.pi().resolutions, (QList<Resolution>{{1600, 900}}));
  EXPECT_FALSE(m.isOriginalResolution());
  EXPECT_TRUE(m.isOriginalResolutionSet());

  // Plugged in again, and the session follows the remote user's display.
  send(b, QJsonObject{{"name", "sync_peer_info"}, {"displays", jsonText(kTwoDisplays)}});
  ASSERT_TRUE(processUntil([&] { return m.pi().displaysCount.value() == 2; }));
  logStart_ = callLog().size();
  send(b, QJsonObject{{"name", "follow_current_display"}, {"display_idx", "1"}});
  ASSERT_TRUE(processUntil([&] { return !args("session_switch_display").isEmpty(); }));
  EXPECT_EQ(args("session_switch_display").last().value("value").toArray(), QJsonArray{1});
  EXPECT_EQ(m.pi().currentDisplay, 1);
  EXPECT_EQ(CurrentDisplayState::find(states(), peer)->value(), 1);
  b.dialogManager().dismissAll();
}

}  // namespace
}  // namespace kestrine::ui::model::testing
