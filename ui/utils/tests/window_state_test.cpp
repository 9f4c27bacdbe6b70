// Saving and restoring window positions over a fake window and option store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>

#include <array>

#include "bridge_test_support.h"
#include "utils/window_state.h"

namespace kestrine::ui {
namespace {

using bridge::testing::await;
using bridge::testing::drainEvents;
using namespace std::chrono_literals;

class FakeStore : public PositionStore {
 public:
  QString restoreSwitch() override { return env; }
  QString local(const QString& key) override { return locals.value(key); }
  QCoro::Task<void> setLocal(QString key, QString text) override {
    locals[key] = text;
    ++localWrites;
    co_return;
  }
  QString peer(const QString& id, const QString& key) override { return peers.value(id + QLatin1Char('/') + key); }
  void setPeer(const QString& id, const QString& key, const QString& text) override {
    peers[id + QLatin1Char('/') + key] = text;
  }
  QString env;
  QMap<QString, QString> locals, peers;
  int localWrites = 0;
};

class FakeWindow : public WindowOps {
 public:
  std::optional<Rect> frame() override { return current; }
  bool isMaximized() override { return maximizedNow; }
  void center() override { calls << QStringLiteral("center"); }
  void setFrame(const Rect& r) override {
    calls << QStringLiteral("frame %1,%2,%3,%4").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
  }
  void setPosition(const QPointF& p) override { calls << QStringLiteral("position %1,%2").arg(p.x()).arg(p.y()); }
  void setSize(const QSizeF& s) override { calls << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height()); }
  void maximize() override { calls << QStringLiteral("maximize"); }
  void setFullscreen(bool on) override { calls << QStringLiteral("fullscreen %1").arg(on); }
  std::vector<Rect> screens() override { return screenList; }
  QStringList remotePeers() override { return peerList; }

  std::optional<Rect> current;
  bool maximizedNow = false;
  std::vector<Rect> screenList{{0, 0, 1920, 1080}};
  QStringList peerList;
  QStringList calls;
};

RestoreRequest rq(WindowType type, std::optional<int> id = std::nullopt, QString peer = {},
                  std::optional<int> display = std::nullopt, bool incoming = false) {
  RestoreRequest r;
  r.type = type, r.windowId = id, r.peerId = peer, r.display = display, r.incomingOnly = incoming;
  return r;
}

PositionSaver::Window win(WindowType type, std::optional<int> id, WindowOps* ops) {
  PositionSaver::Window w;
  w.type = type, w.windowId = id, w.ops = ops;
  return w;
}

LastWindowPosition pos(std::optional<double> w, std::optional<double> h, std::optional<double> x,
                       std::optional<double> y, bool max = false, bool full = false) {
  return {w, h, x, y, max, full};
}

TEST(LastWindowPositionTest, RoundTripsExactlyWithFractionParts) {
  const std::array cases{pos(800, 600, 10, 20), pos(1280.5, 720.25, -1920, 0.1, true, false),
                         pos(std::nullopt, 1e7, 1.0 / 3.0, std::nullopt, false, true),
                         LastWindowPosition{}};
  for (const LastWindowPosition& p : cases) {
    const QString text = p.toJsonText();
    SCOPED_TRACE(text.toStdString());
    const auto back = LastWindowPosition::loadFromString(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
  }
  EXPECT_EQ(pos(800, 600, 10, 20).toJsonText(),
            QStringLiteral("{\"width\":800.0,\"height\":600.0,\"offsetWidth\":10.0,\"offsetHeight\":20.0,"
                           "\"isMaximized\":false,\"isFullscreen\":false}"));
  EXPECT_EQ(LastWindowPosition{}.toJsonText(),
            QStringLiteral("{\"width\":null,\"height\":null,\"offsetWidth\":null,\"offsetHeight\":null,"
                           "\"isMaximized\":null,\"isFullscreen\":null}"));
}

TEST(LastWindowPositionTest, ReadsOlderIntegerNumbersAndRejectsWrongTypes) {
  struct Case {
    const char* text;
    std::optional<LastWindowPosition> expected;
  };
  const std::array cases{
      Case{R"({"width":800,"height":600,"offsetWidth":5,"offsetHeight":6,"isMaximized":false,"isFullscreen":false})",
           pos(800, 600, 5, 6)},
      Case{R"({"width":800.0})", LastWindowPosition{800.0, {}, {}, {}, {}, {}}},
      Case{R"({"width":"800"})", std::nullopt},
      Case{R"({"isMaximized":1})", std::nullopt},
      Case{R"([1,2])", std::nullopt},
      Case{"not json", std::nullopt},
      Case{"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromUtf8(c.text)), c.expected);
  }
}

TEST(WindowStateTest, KeysAndKinds) {
  EXPECT_EQ(windowFrameKey(WindowType::RemoteDesktop, false, false), QStringLiteral("wm_RemoteDesktop"));
  EXPECT_EQ(windowFrameKey(WindowType::Main, true, true), QStringLiteral("wm_incoming_Main"));
  EXPECT_EQ(windowFrameKey(WindowType::Terminal, false, true), QStringLiteral("wm_outgoing_Terminal"));
  EXPECT_EQ(windowTypeFromIndex(2), WindowType::FileTransfer);
  EXPECT_EQ(windowTypeFromIndex(6), WindowType::Unknown);
  EXPECT_EQ(windowTypeIndex(WindowType::Unknown), 6) << "after the six kinds, as the logs number it";
  EXPECT_EQ(windowTypeFromIndex(-1), WindowType::Unknown);
}

TEST(WindowStateTest, RestoreCases) {
  struct Case {
    const char* name;
    RestoreRequest request;
    QString local, peer;
    std::vector<Rect> screens;
    bool result;
    QStringList calls;
  };
  const QString plain = pos(800, 600, 100, 100).toJsonText();
  const std::vector<Rect> oneScreen{{0, 0, 1920, 1080}};
  const std::array cases{
      Case{"bad sizes become the defaults", rq(WindowType::Main), pos(0, 9000, 100, 100).toJsonText(), {}, oneScreen,
           true, {"size 1280x720", "position 100,100"}},
      Case{"no screens: x beyond 3840 is dropped", rq(WindowType::Main), pos(800, 600, 3835, 0).toJsonText(), {}, {},
           true, {"size 800x600", "center"}},
      Case{"no screens: x inside is kept", rq(WindowType::Main), pos(800, 600, 3829, 0).toJsonText(), {}, {}, true,
           {"size 800x600", "position 3829,0"}},
      Case{"less than 10 x 10 on a screen is dropped", rq(WindowType::Main), pos(800, 600, 1915, 0).toJsonText(), {},
           oneScreen, true, {"size 800x600", "center"}},
      Case{"integer numbers of an older build still restore", rq(WindowType::Main),
           R"({"width":800,"height":600,"offsetWidth":100,"offsetHeight":100})", {}, oneScreen, true,
           {"size 800x600", "position 100,100"}},
      Case{"nothing saved", rq(WindowType::Main), {}, {}, oneScreen, true, {}},
      Case{"unreadable text counts as nothing saved", rq(WindowType::Main), R"({"width":"x"})", {}, oneScreen, true, {}},
      Case{"second remote window is 60 further", rq(WindowType::RemoteDesktop, 2, "p1"), plain, {}, oneScreen, false,
           {"frame 160,160,960,760"}},
      Case{"display 1 adds another 30", rq(WindowType::RemoteDesktop, 2, "p1", 1), plain, {}, oneScreen, false,
           {"frame 190,190,990,790"}},
      Case{"a peer's own position wins without an offset", rq(WindowType::RemoteDesktop, 2, "p1"), plain,
           pos(640, 480, 10, 20).toJsonText(), oneScreen, false, {"frame 10,20,650,500"}},
      Case{"file transfer gets no window offset", rq(WindowType::FileTransfer, 3), plain, {}, oneScreen, false,
           {"frame 100,100,900,700"}},
      Case{"session window without an id", rq(WindowType::FileTransfer), plain, {}, oneScreen, false, {}},
      Case{"maximised main window", rq(WindowType::Main), pos(800, 600, 100, 100, true).toJsonText(), {}, oneScreen,
           true, {"position 100,100", "maximize"}},
      Case{"incoming-only main window keeps its size", rq(WindowType::Main, std::nullopt, {}, std::nullopt, true),
           pos(800, 600, 100, 100).toJsonText(), {}, oneScreen, true, {"position 100,100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    const QString key = windowFrameKey(c.request.type, c.request.incomingOnly, c.request.outgoingOnly);
    if (!c.local.isEmpty()) store.locals[key] = c.local;
    if (!c.peer.isEmpty()) store.peers[QStringLiteral("p1/") + key] = c.peer;
    FakeWindow window;
    window.screenList = c.screens;
    EXPECT_EQ(restoreWindowPosition(c.request, store, window, 0ms), c.result);
    drainEvents();
    EXPECT_EQ(window.calls, c.calls);
  }
}

TEST(WindowStateTest, RestoreSwitchLeavesEveryWindowAlone) {
  FakeStore store;
  store.env = QStringLiteral("1");
  store.locals[QStringLiteral("wm_Main")] = pos(800, 600, 100, 100).toJsonText();
  FakeWindow window;
  EXPECT_FALSE(restoreWindowPosition(rq(WindowType::Main), store, window, 0ms));
  EXPECT_TRUE(window.calls.isEmpty());
}

TEST(WindowStateTest, FullscreenAndMaximiseOfSessionWindowsFollowLater) {
  FakeStore store;
  store.locals[QStringLiteral("wm_FileTransfer")] = pos(800, 600, 100, 100, false, true).toJsonText();
  FakeWindow window;
  restoreWindowPosition(rq(WindowType::FileTransfer, 1), store, window, 20ms);
  EXPECT_TRUE(window.calls.isEmpty()) << "the frame step is skipped and full screen waits";
  bridge::testing::processUntil([&] { return !window.calls.isEmpty(); });
  EXPECT_EQ(window.calls, QStringList{"fullscreen 1"});

  store.locals[QStringLiteral("wm_FileTransfer")] = pos(800, 600, 100, 100, true, false).toJsonText();
  window.calls.clear();
  restoreWindowPosition(rq(WindowType::FileTransfer, 1), store, window, 20ms);
  EXPECT_EQ(window.calls, QStringList{"frame 100,100,900,700"});
  bridge::testing::processUntil([&] { return window.calls.size() == 2; });
  EXPECT_EQ(window.calls, (QStringList{"frame 100,100,900,700", "maximize"}));
}

TEST(WindowStateTest, ScreenRectPlacement) {
  const QJsonObject args{{"screen_rect", QJsonObject{{"l", 1920}, {"t", 0}, {"r", 3840}, {"b", 1080}}}};
  const auto screen = parseParamScreenRect(args);
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(fullscreenTargetFrame(*screen), (Rect{1950, 30, 2550, 430}));
  EXPECT_FALSE(parseParamScreenRect(QJsonObject{{"screen_rect", QJsonObject{{"l", 1}}}}).has_value());
  EXPECT_TRUE(coversTargetFrame({1900, 0, 3840, 1080}, {1950, 30, 2550, 430}));
  EXPECT_FALSE(coversTargetFrame({1960, 0, 3840, 1080}, {1950, 30, 2550, 430}));
}

TEST(PositionSaverTest, MovesWithinTheDebounceWriteOnceAndCloseWritesAtOnce) {
  FakeStore store;
  PositionSaver saver(store, 50ms);
  FakeWindow window;
  const PositionSaver::Window main = win(WindowType::Main, std::nullopt, &window);
  for (double x : {10.0, 20.0, 30.0}) {
    window.current = Rect{x, 5, x + 800, 605};
    ASSERT_TRUE(await(saver.save(main, false)).done);
  }
  EXPECT_EQ(store.localWrites, 0);
  bridge::testing::processUntil([&] { return store.localWrites > 0; });
  drainEvents();
  EXPECT_EQ(store.localWrites, 1);
  EXPECT_EQ(LastWindowPosition::loadFromString(store.locals.value("wm_Main")), pos(800, 600, 30, 5));

  window.current = Rect{40, 5, 840, 605};
  await(saver.save(main, true));
  EXPECT_EQ(store.localWrites, 2);
  EXPECT_FALSE(saver.pending());
  await(saver.save(main, true));  // unchanged and idle: nothing to write
  EXPECT_EQ(store.localWrites, 2);
}

TEST(PositionSaverTest, MaximisedWindowSavesThePreFrameAndMergesPerPeer) {
  FakeStore store;
  store.locals[QStringLiteral("wm_RemoteDesktop")] = pos(1000, 700, 50, 60).toJsonText();
  store.peers[QStringLiteral("p1/wm_RemoteDesktop")] = pos(900, std::nullopt, 1, 2).toJsonText();
  PositionSaver saver(store, 50ms);
  FakeWindow window;
  window.maximizedNow = true;
  window.current = Rect{0, 0, 1920, 1080};
  window.peerList = {"p1", "p2"};
  await(saver.save(win(WindowType::RemoteDesktop, 1, &window), true));
  EXPECT_EQ(LastWindowPosition::loadFromString(store.locals.value("wm_RemoteDesktop")), pos(1000, 700, 50, 60, true));
  EXPECT_EQ(LastWindowPosition::loadFromString(store.peers.value("p1/wm_RemoteDesktop")), pos(900, 700, 1, 2, true));
  EXPECT_EQ(LastWindowPosition::loadFromString(store.peers.value("p2/wm_RemoteDesktop")), pos(1000, 700, 50, 60, true));
}

TEST(PositionSaverTest, SessionWindowWithoutIdOrFrameSavesNothing) {
  FakeStore store;
  PositionSaver saver(store, 50ms);
  FakeWindow window;
  window.current = Rect{0, 0, 10, 10};
  await(saver.save(win(WindowType::FileTransfer, std::nullopt, &window), true));
  window.current.reset();
  await(saver.save(win(WindowType::FileTransfer, 4, &window), true));
  EXPECT_EQ(store.localWrites, 0);
  EXPECT_FALSE(saver.lastPosition().has_value());
}

}  // namespace
}  // namespace kestrine::ui
