// The bundle's start paths, its stream loop and frame flow control, and its close, against the
// stand-in core's pretend session.
#include <QSignalSpy>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "models/ab_model.h"
#include "models/desktop_render_texture.h"
#include "models/group_model.h"
#include "models/model/canvas_model.h"
#include "models/chat_model.h"
#include "models/model/cursor_model.h"
#include "models/model/shortcut_model.h"
#include "models/terminal_model.h"
#include "fake_terminal_emulator.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "manual_clock.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

constexpr const char* kPeer = "123456789";

StartArgs args(QString id = QString::fromLatin1(kPeer)) {
  StartArgs a;
  a.id = std::move(id);
  return a;
}

class SessionBundle : public SessionModelTest {
 protected:
  // The canvas is not what these tests look at: with no view style from the core it stays where
  // it is, instead of following frames while a test checks what the close stored.
  // One frame per session, then quiet, unless a test asks for a stream: frames arriving on their
  // own would race what a test does by hand.
  void SetUp() override {
    SessionModelTest::SetUp();
    ASSERT_TRUE(script(R"({"session_get_view_style": {"answer": null}})"));
    frameInterval(60000);
  }
  void TearDown() override {
    SessionModelTest::TearDown();
    script("{}");
    frameInterval(33);
  }
  static void frameInterval(int ms) {
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, ms);
  }
  // Every frame fetched since `logStart_` was acknowledged once before the next was fetched. A
  // frame that arrives while a bundle closes is acknowledged without being fetched, so
  // acknowledgements may outnumber fetches.
  void expectEachFetchAcknowledged(int atLeast) {
    int fetched = 0, acknowledged = 0;
    bool pending = false;
    for (const QJsonObject& line : newCalls()) {
      const QString call = line.value(QStringLiteral("call")).toString();
      if (call == QLatin1String("session_get_rgba_size")) {
        EXPECT_FALSE(pending) << "a frame was fetched before the previous one was acknowledged";
        pending = true;
        ++fetched;
      } else if (call == QLatin1String("session_next_rgba")) {
        pending = false;
        ++acknowledged;
      }
    }
    EXPECT_FALSE(pending) << "the last frame fetched was never acknowledged";
    EXPECT_GE(fetched, atLeast);
    EXPECT_GE(acknowledged, fetched);
  }
  // Runs the loop until the bundle handled `frames` more frames.
  bool waitFrames(FFI& b, int frames) {
    QSignalSpy spy(&b, &FFI::frameHandled);
    return processUntil([&] { return spy.count() >= frames; });
  }
};

TEST_F(SessionBundle, NewSessionAddsStartsAndShowsFramesAcknowledgingEachOnce) {
  frameInterval(5);
  FFI& b = bundle();
  b.start(args());
  EXPECT_EQ(b.id, QLatin1String(kPeer));
  EXPECT_EQ(b.connType, ConnType::defaultConn);
  ASSERT_TRUE(waitFrames(b, 3));

  QStringList names = sessionCallNames();
  // The session's trackpad speed is read as it starts; when it arrives does not matter.
  EXPECT_EQ(names.removeAll(QStringLiteral("session_get_trackpad_speed")), 1);
  ASSERT_GE(names.size(), 3);
  // The display's texture is handed to the core before the stream opens.
  EXPECT_EQ(names.mid(0, 3),
            (QStringList{"session_add_sync", "session_register_pixelbuffer_texture", "session_start"}));
  // Frames handed on while the first one takes its styles are shown when that ends.
  ASSERT_TRUE(processUntil([&] { return b.imageModel().image().has_value(); }));
  EXPECT_EQ(b.imageModel().image()->size(), QSize(1280, 720));
  EXPECT_TRUE(b.ffiModel().pi().isSet.value());
  EXPECT_FALSE(b.ffiModel().waitForFirstImage.value());

  auto closed = await(b.close());
  ASSERT_TRUE(closed.done);
  expectEachFetchAcknowledged(3);
}

TEST_F(SessionBundle, KindIsTheFirstSetFlagAndRdpRunsAsPortForward) {
  struct Row {
    void (*set)(StartArgs&);
    ConnType kind;
  };
  const Row rows[] = {
      {[](StartArgs& a) { a.isFileTransfer = a.isViewCamera = true; }, ConnType::fileTransfer},
      {[](StartArgs& a) { a.isViewCamera = a.isTerminal = true; }, ConnType::viewCamera},
      {[](StartArgs& a) { a.isPortForward = a.isRdp = true; }, ConnType::portForward},
      {[](StartArgs& a) { a.isTerminal = true; }, ConnType::terminal},
      {[](StartArgs& a) { a.isRdp = true; }, ConnType::defaultConn},
  };
  for (const Row& row : rows) {
    FFI& b = bundle();
    StartArgs a = args();
    row.set(a);
    b.start(a);
    EXPECT_EQ(b.connType, row.kind) << static_cast<int>(row.kind);
    // Textures only for remote-desktop and camera sessions.
    const bool textured = row.kind == ConnType::defaultConn || row.kind == ConnType::viewCamera;
    EXPECT_EQ(b.textureModel().pixelbufferTextures().size(), textured ? 1u : 0u) << static_cast<int>(row.kind);
    auto closed = await(b.close());
    ASSERT_TRUE(closed.done);
  }
}

TEST_F(SessionBundle, MovedDisplayWithoutDisplayListStopsBeforeAnyCoreCall) {
  LogCapture log;
  FFI& b = bundle();
  StartArgs a = args();
  a.tabWindowId = 0;
  a.display = 1;
  b.start(a);
  EXPECT_TRUE(log.contains(QStringLiteral(
      "Unreachable, failed to add existed session to 123456789, the displays is null while display is 1")));
  EXPECT_TRUE(b.id.isEmpty());
  EXPECT_TRUE(b.textureModel().pixelbufferTextures().empty());
  EXPECT_TRUE(sessionCallNames().isEmpty());
  b.closed = true;  // nothing to close in the core
}

TEST_F(SessionBundle, MovedDisplayRefusedByTheCoreOpensNoStream) {
  LogCapture log;
  FFI& b = bundle();
  StartArgs a = args();
  a.tabWindowId = 0;
  a.display = 0;
  a.displays = QList<int32_t>{0};
  b.start(a);
  EXPECT_TRUE(log.contains(QStringLiteral("Unreachable, failed to add existed session to 123456789, No such session")));
  EXPECT_EQ(sessionCallNames(), QStringList{"session_add_existed_sync"});
  EXPECT_TRUE(b.id.isEmpty());
  b.closed = true;
}

TEST_F(SessionBundle, MovedTabsTakeTheCoreSessionOverAndAskTheOldWindowForItsSnapshot) {
  FFI& old = bundle();
  old.start(args());
  ASSERT_TRUE(waitFrames(old, 1));
  const QString snapshot = old.ffiModel().cachedPeerData.toString();
  // The old tab's page goes; its core session stays for the new window.
  auto oldClosed = await(old.close(false));
  ASSERT_TRUE(oldClosed.done);
  frameInterval(5);

  // The whole tab: no add call, the plain stream, and the old tab closes.
  QList<std::pair<int, QString>> asked;
  FfiEnv e = env();
  e.callWindow = [&](int window, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
    asked.append({window, method + QLatin1Char(' ') + argument});
    co_return snapshot;
  };
  FFI& whole = bundle(old.sessionId, e);
  StartArgs a = args();
  a.tabWindowId = 7;
  logStart_ = callLog().size();
  whole.start(a);
  ASSERT_TRUE(waitFrames(whole, 3));
  processUntil([&] { return countCalls(QStringLiteral("session_request_new_display_init_msgs")) == 1; });
  QStringList names = sessionCallNames();
  names.removeAll(QStringLiteral("session_set_ovrin_option"));
  names.removeAll(QStringLiteral("session_get_trackpad_speed"));
  EXPECT_EQ(names.mid(0, 2), (QStringList{"session_register_pixelbuffer_texture", "session_start"}));
  EXPECT_TRUE(names.contains(QStringLiteral("session_refresh")));
  EXPECT_FALSE(names.contains(QStringLiteral("session_add_sync")));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].first, 7);
  EXPECT_EQ(asked[0].second, QStringLiteral("get_cached_session_data {\"close\":true,\"id\":\"123456789\"}"));
  EXPECT_TRUE(whole.ffiModel().pi().isSet.value());

  auto wholeClosed = await(whole.close(false));
  ASSERT_TRUE(wholeClosed.done);
  expectEachFetchAcknowledged(3);

  // One display of it: the core attaches it, and the stream names the displays.
  FFI& one = bundle(old.sessionId, env());
  a.display = 0;
  a.displays = QList<int32_t>{0};
  logStart_ = callLog().size();
  one.start(a);
  names = sessionCallNames();
  names.removeAll(QStringLiteral("session_get_trackpad_speed"));
  EXPECT_EQ(names.mid(0, 3), (QStringList{"session_add_existed_sync", "session_register_pixelbuffer_texture",
                                          "session_start_with_displays"}));
  ASSERT_TRUE(waitFrames(one, 3));
  auto oneClosed = await(one.close());
  ASSERT_TRUE(oneClosed.done);
  expectEachFetchAcknowledged(3);
}

TEST_F(SessionBundle, CloseClearsTheModelsInOrderStoresTheCanvasAndEndsTheCoreSession) {
  FFI& b = bundle();
  b.start(args());
  ASSERT_TRUE(waitFrames(b, 1));
  // Half of the 1280 x 720 display, centred in a 660 x 400 window: the image at (10, 20). The
  // core answers the view style for this placement only.
  ASSERT_TRUE(script("{}"));
  placeCanvas(b, QSize(660, 400), 50);
  ASSERT_TRUE(script(R"({"session_get_view_style": {"answer": null}})"));
  ASSERT_EQ(b.canvasModel().scale(), 0.5);
  FfiModel& m = b.ffiModel();
  QTimer* timers[] = {&m.pendingMonitorRestoreTimer, &m.screenshotTimer};
  for (QTimer* t : timers) t->start(60000);
  ModelTimer* clockTimers[] = {&m.reconnectTimer, &m.restartReconnectTimer, &m.waitForImageTimer};
  int fired = 0;
  utils::testing::ManualClock clock;
  for (ModelTimer* t : clockTimers) t->start(clock, std::chrono::minutes(1), [&fired] { ++fired; });
  b.shortcutModel().registerHandler(QStringLiteral("refresh"), []() -> QCoro::Task<void> { co_return; });
  b.shortcutModel().registerRefresher({QStringLiteral("refresh")}, []() -> QCoro::Task<void> { co_return; });
  b.chatModel().toggleChatOverlay();
  LogCapture log;
  logStart_ = callLog().size();
  auto closed = await(b.close());
  ASSERT_TRUE(closed.done);
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("refresh")));
  EXPECT_FALSE(b.shortcutModel().hasRefresher(QStringLiteral("refresh")));

  const QStringList closing = standinLines(log);
  EXPECT_TRUE(closing.isEmpty()) << closing.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(b.chatModel().isShowChatWindow()) << "closing hides the chat window";
  const QList<QJsonObject> calls = newCalls();
  QStringList order;
  for (const auto& c : calls) order << c.value(QStringLiteral("call")).toString();
  // Relative mouse mode is left before the session goes: its disable marker precedes the close.
  const auto markerAt = order.indexOf(QStringLiteral("session_send_mouse"));
  ASSERT_GE(markerAt, 0);
  EXPECT_EQ(calls[markerAt].value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString(),
            QStringLiteral(R"({"relative_mouse_mode":"0"})"));
  EXPECT_LT(markerAt, order.indexOf(QStringLiteral("session_close")));
  const auto canvasAt = order.indexOf(QStringLiteral("session_set_ovrin_option"));
  ASSERT_GE(canvasAt, 0);
  EXPECT_LT(canvasAt, order.indexOf(QStringLiteral("session_close")));
  const QJsonObject canvasArgs = calls[canvasAt].value(QStringLiteral("args")).toObject();
  EXPECT_EQ(canvasArgs.value(QStringLiteral("k")).toString(), QStringLiteral("canvas"));
  EXPECT_EQ(canvasArgs.value(QStringLiteral("v")).toString(),
            QStringLiteral("{\"xCursor\":1.0,\"yCursor\":1.0,\"xCanvas\":10.0,\"yCanvas\":20.0,\"scale\":0.5,"
                           "\"currentDisplay\":0}"));
  // The cursor is hidden again and the canvas back at its start.
  EXPECT_EQ(b.cursorModel().x, -10000);
  EXPECT_EQ(b.canvasModel().x(), 0);
  EXPECT_EQ(b.canvasModel().scale(), 1.0);
  EXPECT_TRUE(log.contains(QStringLiteral("model 123456789 closed")));
  EXPECT_TRUE(b.id.isEmpty());
  EXPECT_FALSE(b.imageModel().image().has_value());
  EXPECT_FALSE(b.ffiModel().pi().isSet.value());
  for (QTimer* t : timers) EXPECT_FALSE(t->isActive());
  for (ModelTimer* t : clockTimers) EXPECT_FALSE(t->isActive());
  clock.advance(60'000);
  EXPECT_EQ(fired, 0);

  // Nothing of the closed session runs afterwards: no frame is pulled any more.
  const int pulled = countCalls(QStringLiteral("session_get_rgba_size"));
  QSignalSpy frames(&b, &FFI::frameHandled);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(frames.count(), 0);
  EXPECT_EQ(countCalls(QStringLiteral("session_get_rgba_size")), pulled);
}

TEST_F(SessionBundle, CloseWithoutAFrameOrWithoutTheSessionSkipsThoseCalls) {
  // Never decoded a frame: no canvas option. Keeping the core session: no session_close.
  FFI& b = bundle();
  b.start(args());
  logStart_ = callLog().size();
  auto closed = await(b.close(false));
  ASSERT_TRUE(closed.done);
  EXPECT_EQ(countCalls(QStringLiteral("session_set_ovrin_option")), 0);
  EXPECT_EQ(countCalls(QStringLiteral("session_close")), 0);
  EXPECT_TRUE(b.closed);
  // The core session goes on; another bundle ends it.
  FFI& other = bundle(b.sessionId);
  StartArgs a = args();
  a.tabWindowId = 2;
  other.start(a);
}

TEST_F(SessionBundle, ItemsAfterTheCloseEventAreDroppedButFramesStillAcknowledged) {
  FFI& b = bundle();
  b.start(args());
  ASSERT_TRUE(waitFrames(b, 1));
  b.handleStreamItem(EventToUI(EventToUI::Event{QStringLiteral("close")}));
  drainEvents();
  ASSERT_TRUE(b.closed);
  logStart_ = callLog().size();
  QSignalSpy frames(&b, &FFI::frameHandled);
  b.handleStreamItem(EventToUI(EventToUI::Rgba{0}));
  b.handleStreamItem(EventToUI(EventToUI::Event{QStringLiteral("{\"name\":\"permission\",\"keyboard\":\"false\"}")}));
  drainEvents();
  EXPECT_EQ(frames.count(), 0);
  EXPECT_EQ(countCalls(QStringLiteral("session_get_rgba_size")), 0);
  // The core's own stream may deliver more frames meanwhile; they are acknowledged alike.
  EXPECT_GE(countCalls(QStringLiteral("session_next_rgba")), 1);
  EXPECT_TRUE(b.ffiModel().keyboard());
}

TEST_F(SessionBundle, FramesWithoutDataAreAcknowledgedWithoutFirstImageWork) {
  FFI& b = bundle();
  b.start(args());
  ASSERT_TRUE(waitFrames(b, 1));
  auto closed = await(b.close());  // the core session is gone: no size, no buffer
  ASSERT_TRUE(closed.done);
  b.closed = false;
  b.ffiModel().waitForFirstImage.set(true);
  logStart_ = callLog().size();
  LogCapture log;
  b.handleStreamItem(EventToUI(EventToUI::Rgba{0}));
  b.handleStreamItem(EventToUI(EventToUI::Rgba{3}));
  drainEvents();
  EXPECT_EQ(countCalls(QStringLiteral("session_get_rgba_size")), 2);
  EXPECT_EQ(countCalls(QStringLiteral("session_next_rgba")), 2);
  EXPECT_TRUE(b.ffiModel().waitForFirstImage.value());
  EXPECT_EQ(countCalls(QStringLiteral("session_get_view_style")), 0);
  b.closed = true;
}

TEST_F(SessionBundle, AFrameWhoseSizeCannotBeReadIsStillAcknowledged) {
  FFI& b = bundle();
  b.start(args());
  ASSERT_TRUE(waitFrames(b, 1));
  ASSERT_TRUE(script(R"({"session_get_rgba_size":{"error":{"code":"X","message":"no size"}}})"));
  LogCapture log;
  logStart_ = callLog().size();
  b.handleStreamItem(EventToUI(EventToUI::Rgba{0}));
  drainEvents();
  EXPECT_TRUE(log.contains(QStringLiteral("frame of display 0 not fetched: ")));
  EXPECT_GE(countCalls(QStringLiteral("session_next_rgba")), 1);
  EXPECT_EQ(countCalls(QStringLiteral("session_next_rgba")), countCalls(QStringLiteral("session_get_rgba_size")));
  ASSERT_TRUE(script("{}"));
}

TEST_F(SessionBundle, AFrameThatDoesNotMatchItsDisplayIsDroppedLoggedAndAcknowledged) {
  // A stream, and the first image's work with the core's view style.
  ASSERT_TRUE(script("{}"));
  frameInterval(33);
  FFI& b = bundle();
  b.start(args());
  // Shown, not just handled: a frame that comes while the first one takes its styles is handled
  // at once and shown when they end, which on a slow machine can be after the report below.
  ASSERT_TRUE(processUntil([&] { return b.imageModel().image().has_value(); }));
  // The peer now reports a larger display than the frames the core still sends. (The log is read
  // from here: the first frame after the report may be handled in the same turn of the loop.)
  LogCapture log;
  emitSession(b, R"({"name":"sync_peer_info","displays":"[{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}]"})");
  ASSERT_TRUE(processUntil([&] { return b.ffiModel().pi().displays().value(0).width == 1920; }));
  logStart_ = callLog().size();
  ASSERT_TRUE(waitFrames(b, 1));
  EXPECT_TRUE(log.contains(QStringLiteral("frame of display 0 dropped: 3686400 bytes for 1920x1080")));
  EXPECT_FALSE(b.imageModel().image().has_value());
  EXPECT_EQ(countCalls(QStringLiteral("session_next_rgba")), countCalls(QStringLiteral("session_get_rgba_size")));

  // The next frame that fits is a first image again.
  emitSession(b, R"({"name":"sync_peer_info","displays":"[{\"x\":0,\"y\":0,\"width\":1280,\"height\":720}]"})");
  ASSERT_TRUE(processUntil([&] { return b.imageModel().image().has_value(); }));
  EXPECT_GE(countCalls(QStringLiteral("session_get_view_style")), 1);
  // The cursor starts just inside the display's origin, where the peer's pointer is sent.
  EXPECT_EQ(b.cursorModel().x, 1);
  EXPECT_EQ(b.cursorModel().y, 1);
  EXPECT_TRUE(processUntil([&] {
    for (const QJsonObject& l : newCalls()) {
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_send_mouse") &&
          l.value(QStringLiteral("args")).toObject().value(QStringLiteral("msg")).toString() == R"({"x":"0","y":"0"})")
        return true;
    }
    return false;
  }));
}

TEST_F(SessionBundle, TextureItemsFollowTheCoresGpuSupport) {
  FFI& b = bundle();
  b.start(args());
  ASSERT_TRUE(waitFrames(b, 1));
  ASSERT_FALSE(b.hasGpuTextureRender());
  b.ffiModel().waitForFirstImage.set(true);
  LogCapture log;
  b.handleStreamItem(EventToUI(EventToUI::Texture{0, true}));
  drainEvents();
  EXPECT_TRUE(log.contains(QStringLiteral("the gpuTexture is not supported.")));
  EXPECT_FALSE(b.textureModel().controls().count(0) && b.textureModel().controls().at(0)->isGpuTexture);
  EXPECT_TRUE(b.ffiModel().waitForFirstImage.value());

  b.handleStreamItem(EventToUI(EventToUI::Texture{0, false}));
  drainEvents();
  EXPECT_TRUE(log.contains(QStringLiteral("EventToUI_Texture display:0, gpuTexture:false")));
  EXPECT_FALSE(b.ffiModel().waitForFirstImage.value());
  // The pixel-buffer texture made at start is what display 0 shows.
  ASSERT_TRUE(b.textureModel().controls().count(0));
  EXPECT_EQ(b.textureModel().controls().at(0)->textureId.value(), b.textureModel().controls().at(0)->rgbaTextureId);
  EXPECT_NE(b.textureModel().controls().at(0)->rgbaTextureId, -1);
}

TEST_F(SessionBundle, FirstImageWorkDismissesTheWaitingDialogAndRunsCallbacksOnce) {
  FFI& b = bundle();
  QStringList firstImages;
  b.imageModel().addCallbackOnFirstImage([&](const QString& id) { firstImages << id; });
  // The waiting dialog and another one are on screen when the first frame comes; a dialog shown
  // after it stays.
  QStringList closed;
  std::vector<QCoro::Task<QVariant>> shown;
  auto showTracked = [&](const QString& tag) {
    shown.push_back(b.dialogManager().show([](DialogClose, QWidget*) { return new QWidget; }, tag));
    Dialog* dialog = b.dialogManager().dialog(tag);
    EXPECT_NE(dialog, nullptr) << tag.toStdString();
    if (dialog) QObject::connect(dialog, &Dialog::finished, [&closed, tag] { closed << tag; });
  };
  const QString waiting = b.sessionId.text() + QStringLiteral("-waiting-for-image");
  showTracked(waiting);
  showTracked(QStringLiteral("other"));
  frameInterval(5);
  b.start(args());
  ASSERT_TRUE(processUntil([&] { return !firstImages.isEmpty() && b.imageModel().image().has_value(); }));
  ASSERT_TRUE(waitFrames(b, 2));
  EXPECT_EQ(firstImages, QStringList{kPeer});
  EXPECT_FALSE(b.dialogManager().existing(waiting));
  EXPECT_TRUE(b.dialogManager().tags().isEmpty());
  // Both in the same turn; dismissing all closes the newest first, so that the keyboard ends where
  // it was before the oldest.
  EXPECT_EQ(closed, (QStringList{QStringLiteral("other"), waiting}));
  showTracked(QStringLiteral("later"));
  ASSERT_TRUE(waitFrames(b, 1));
  EXPECT_TRUE(b.dialogManager().existing(QStringLiteral("later")));
  b.dialogManager().dismissAll();
  for (auto& task : shown) EXPECT_TRUE(await(std::move(task)).done);
}

// The peer reconnects showing its first display again: the first frame after it brings back the
// display the user had chosen, without waiting for the restore timer.
TEST_F(SessionBundle, AReconnectBringsBackTheChosenDisplayWithItsFirstFrame) {
  FFI& b = bundle();
  frameInterval(5);
  startWithPeer(b, kPeer);
  const char* twoDisplays =
      R"({"name":"peer_info","version":"1.4.8","username":"u","hostname":"h","platform":"Linux","sas_enabled":"false",)"
      R"("current_display":"0","displays":"[{\"x\":0,\"y\":0,\"width\":1280,\"height\":720},)"
      R"({\"x\":1280,\"y\":0,\"width\":1280,\"height\":720}]","features":"{}","resolutions":"[]"})";
  emitSession(b, twoDisplays);
  ASSERT_TRUE(processUntil([&] {
    return b.ffiModel().pi().displays().size() == 2 && !b.ffiModel().waitForFirstImage.value();
  }));
  // The user picks the second display.
  ASSERT_TRUE(await(openMonitorInTheSameTab(&b, 1)).done);
  EXPECT_EQ(b.ffiModel().lastSelectedDisplay, 1);
  EXPECT_EQ(b.ffiModel().pi().currentDisplay, 1);
  const int switchesBefore = static_cast<int>(calls(QStringLiteral("session_switch_display")).size());

  QSignalSpy waits(&b.ffiModel().waitForFirstImage, &utils::ObservableFlag::changed);
  emitSession(b, twoDisplays);  // the reconnect: the peer shows display 0 again
  ASSERT_TRUE(processUntil([&] { return waits.count() >= 2; })) << "waited for a first frame and got it";
  const auto switches = calls(QStringLiteral("session_switch_display"), switchesBefore + 1);
  ASSERT_EQ(switches.size(), switchesBefore + 1);
  EXPECT_EQ(switches.last().value(QStringLiteral("value")).toArray(), QJsonArray{1});
  EXPECT_TRUE(processUntil([&] { return b.ffiModel().pi().currentDisplay == 1; }));
  EXPECT_FALSE(b.ffiModel().pendingMonitorRestore.has_value());
  EXPECT_FALSE(b.ffiModel().pendingMonitorRestoreTimer.isActive()) << "the frame, not the timer, restored it";
}

TEST_F(SessionBundle, FramesArrivingWhileTheFirstTakesItsStylesShowTheNewestAfterOneSetUp) {
  FFI& b = bundle();
  auto filled = [](QRgb color) {
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(color);
    return image;
  };
  auto shownColor = [&] { return b.imageModel().image() ? b.imageModel().image()->pixel(0, 0) : QRgb(0); };
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);

  // Three frames before the first one's set-up has had an answer.
  logStart_ = callLog().size();
  std::vector<QCoro::Task<void>> updates;
  for (QRgb color : {red, green, blue}) updates.push_back(b.imageModel().update(filled(color)));
  EXPECT_FALSE(b.imageModel().image().has_value()) << "shown before the canvas took its styles";
  // The peer places its cursor meanwhile; no second set-up moves it back to the origin.
  b.cursorModel().x = 300;
  b.cursorModel().y = 160;
  for (auto& u : updates) ASSERT_TRUE(await(std::move(u)).done);
  EXPECT_EQ(shownColor(), blue);
  EXPECT_EQ(countCalls(QStringLiteral("session_get_view_style")), 1);
  EXPECT_EQ(b.cursorModel().x, 1) << "the one set-up puts the cursor at the origin";
  b.cursorModel().x = 300;
  drainEvents();
  EXPECT_EQ(b.cursorModel().x, 300);

  // A clear during the set-up: the frame before it is never shown, the one after it is, after a
  // set-up of its own.
  updates.clear();
  updates.push_back(b.imageModel().update(std::nullopt));
  logStart_ = callLog().size();
  updates.push_back(b.imageModel().update(filled(red)));
  updates.push_back(b.imageModel().update(std::nullopt));
  updates.push_back(b.imageModel().update(filled(green)));
  for (auto& u : updates) ASSERT_TRUE(await(std::move(u)).done);
  EXPECT_EQ(shownColor(), green);
  EXPECT_EQ(countCalls(QStringLiteral("session_get_view_style")), 2);
}

TEST_F(SessionBundle, BundlesShareTheInstanceStatesButOwnTheirModelsAndDialogs) {
  FFI& a = bundle();
  FFI& b = bundle();
  for (FFI* f : {&a, &b}) {
    EXPECT_EQ(f->serverModel().bundle(), f);
    EXPECT_EQ(f->abModel().bundle(), f);
    EXPECT_EQ(f->userModel().bundle(), f);
    EXPECT_EQ(&f->states(), &instance_->states());
    EXPECT_EQ(&f->options(), &instance_->options());
    EXPECT_EQ(f->dialogManager().overlay(), &window_);
    EXPECT_EQ(f->dialogManager().theme(), &instance_->theme());
  }
  EXPECT_NE(&a.dialogManager(), &b.dialogManager());
  auto shown = a.dialogManager().show([](DialogClose, QWidget*) { return new QWidget; }, QStringLiteral("t"));
  EXPECT_TRUE(a.dialogManager().existing(QStringLiteral("t")));
  EXPECT_FALSE(b.dialogManager().existing(QStringLiteral("t")));
  b.dialogManager().dismissByTag(QStringLiteral("t"));
  EXPECT_TRUE(a.dialogManager().existing(QStringLiteral("t")));
  a.dialogManager().dismissByTag(QStringLiteral("t"));
  const auto closed = await(std::move(shown));
  ASSERT_TRUE(closed.value);
  EXPECT_FALSE(closed.value->isValid());
}

TEST_F(SessionBundle, AnInstanceBundleShowsDialogsOverTheRootTheWindowSetsLater) {
  FFI& b = bundle(std::nullopt, instanceEnv(*instance_, DesktopType::remote));
  b.closed = true;  // never started
  EXPECT_EQ(&b.states(), &instance_->states());
  EXPECT_EQ(&b.options(), &instance_->options());
  EXPECT_EQ(b.dialogManager().overlay(), nullptr);
  instance_->globalKey = &window_;
  EXPECT_EQ(b.dialogManager().overlay(), &window_);
  EXPECT_EQ(b.dialogManager().translate(QStringLiteral("Cancel")),
            ui::translate(instance_->ffi(), QStringLiteral("Cancel")));
}

TEST_F(SessionBundle, ABundleWithoutOptionsOrNavigatorMakesItsOwnAndItsDialogsFail) {
  FfiEnv e = env();
  e.options = nullptr;
  e.navigator = {};
  FFI& b = bundle(std::nullopt, e);
  EXPECT_NE(&b.options(), &instance_->options());
  EXPECT_EQ(b.options().appName(), instance_->options().appName());
  EXPECT_EQ(b.dialogManager().overlay(), nullptr);
  const auto result = await(b.dialogManager().show([](DialogClose, QWidget*) { return new QWidget; }));
  EXPECT_TRUE(result.errorAs<OverlayError>());
  EXPECT_TRUE(b.dialogManager().tags().isEmpty());
}

TEST_F(SessionBundle, TerminalResponsesReachOnlyTheirRegisteredTerminal) {
  FFI& b = bundle();
  b.start(args());
  TerminalModel::Options options;
  auto emulator = std::make_unique<FakeTerminalEmulator>();
  FakeTerminalEmulator* shown = emulator.get();
  options.emulator = std::move(emulator);
  options.frameScheduler = [](std::function<void()> check) { check(); };
  TerminalModel t3(b, 3, std::move(options));
  shown->layOut(80, 24);  // the view is laid out: output goes straight in
  b.registerTerminalModel(3, &t3);
  emitSession(b, R"({"name":"terminal_response","terminal_id":3,"type":"data","data":"x"})");
  emitSession(b, R"({"name":"terminal_response","terminal_id":"9","type":"data","data":"y"})");
  ASSERT_TRUE(processUntil([&] { return shown->written.size() == 1; }));
  drainEvents();
  EXPECT_EQ(shown->written, QStringList{QStringLiteral("x")});
  auto closed = await(b.close());
  ASSERT_TRUE(closed.done);
  EXPECT_TRUE(t3.disposed());
  EXPECT_TRUE(b.terminalModels().empty());
}

TEST_F(SessionBundle, TerminalIdsAreReadFromIntegersAndNumericTexts) {
  struct Row {
    const char* json;
    int32_t id;
    const char* log;
  };
  const Row rows[] = {
      {R"({"terminal_id":4})", 4, nullptr},
      {R"({"terminal_id":"12"})", 12, nullptr},
      {R"({})", 0, "[TerminalModel] Event does not contain terminal_id"},
      {R"({"terminal_id":"x1"})", 0, "[TerminalModel] Failed to parse terminal_id as integer: x1. Expected a numeric string."},
      {R"({"terminal_id":true})", 0, "[TerminalModel] Unexpected terminal_id type"},
  };
  for (const Row& row : rows) {
    LogCapture log;
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(QJsonDocument::fromJson(row.json).object()), row.id) << row.json;
    if (row.log) { EXPECT_TRUE(log.contains(QString::fromLatin1(row.log))) << row.json; }
  }
}

TEST_F(SessionBundle, LoginAndTwoFactorGoToTheNamedSession) {
  FFI& global = bundle();
  const SessionId asking = SessionId::generate();
  global.login(QStringLiteral("me"), QStringLiteral("os-pass"), asking, QStringLiteral("pw"), true);
  global.send2FA(asking, QStringLiteral("123456"), false);
  ASSERT_TRUE(processUntil([&] { return countCalls(QStringLiteral("session_send2fa")) == 1; }));
  for (const QJsonObject& l : newCalls()) {
    const QString call = l.value(QStringLiteral("call")).toString();
    if (call == QLatin1String("session_login") || call == QLatin1String("session_send2fa")) {
      EXPECT_EQ(l.value(QStringLiteral("args")).toObject().value(QStringLiteral("sessionId")).toString(), asking.text());
    }
  }
  EXPECT_EQ(countCalls(QStringLiteral("session_login")), 1);
  global.closed = true;
}

}  // namespace
}  // namespace kestrine::ui::model::testing
