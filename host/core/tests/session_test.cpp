// The pretend session over the generated binding: opening events, flow-controlled frames with
// the pointer drawn in, and the end of the stream on close.
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "frame_calls.h"
#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

class SessionTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(320, 180, 0);
  }
  void TearDown() override {
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
    StandinTest::TearDown();
  }
  void addSession() {
    ASSERT_EQ(impl().sessionAddSync(session_, QStringLiteral("123456789"), false, false, false, false, false, {}, false,
                                    {}, false, std::nullopt, {}),
              QString());
  }
  void close() {
    auto out = await(impl().sessionClose(session_));
    ASSERT_TRUE(out.done && !out.error);
  }

  SessionId session_ = SessionId::generate();
};

TEST_F(SessionTest, PullsTwoHundredFramesOneAtATimeAndEndsOnClose) {
  addSession();
  std::vector<EventToUI> items;
  bool ended = false;
  bool awaitingAck = false;
  int earlyFrames = 0;
  int pulled = 0;
  QImage last;
  QImage saved;
  std::optional<int> width, height;

  std::function<void(uint64_t)> pull = [&](uint64_t display) {
    const FramePull result = pullFrame(frameCalls(impl()), session_, display, *width, *height, [&](const FrameView& v) {
      last = QImage(v.data, v.width, v.height, v.width * 4, QImage::Format_ARGB32).copy();
      return !last.isNull();
    });
    EXPECT_EQ(result, FramePull::Decoded);
    awaitingAck = false;
    if (++pulled == 100) saved = last;
  };
  auto sub = impl().sessionStart(session_, QStringLiteral("123456789"))
                 .listen(
                     [&](EventToUI item) {
                       if (const auto* e = item.event(); e && e->field0 != QStringLiteral("close")) {
                         const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
                         if (event.value(QStringLiteral("name")) == QStringLiteral("peer_info")) {
                           const QJsonObject d = QJsonDocument::fromJson(
                                                     event.value(QStringLiteral("displays")).toString().toUtf8())
                                                     .array()
                                                     .at(0)
                                                     .toObject();
                           width = d.value(QStringLiteral("width")).toInt();
                           height = d.value(QStringLiteral("height")).toInt();
                         }
                       }
                       if (const auto* r = item.rgba()) {
                         if (awaitingAck) ++earlyFrames;
                         awaitingAck = true;
                         // Acknowledge on a later turn of the loop, so an early frame would be seen first.
                         if (pulled < 200) QTimer::singleShot(1, [&, d = r->field0] { pull(d); });
                       }
                       items.push_back(std::move(item));
                     },
                     [](std::exception_ptr) { ADD_FAILURE() << "the session stream failed"; }, [&] { ended = true; });

  ASSERT_TRUE(processUntil([&] { return pulled >= 200; })) << pulled << " frames";
  EXPECT_EQ(earlyFrames, 0) << "a frame arrived before the previous one was acknowledged";
  ASSERT_TRUE(width && height);
  EXPECT_EQ(*width, 320);
  // The connection, the peer's information, its cursor, then frames.
  ASSERT_NE(items[0].event(), nullptr);
  EXPECT_TRUE(items[0].event()->field0.contains(QStringLiteral("connection_ready")));
  ASSERT_NE(items[1].event(), nullptr);
  EXPECT_TRUE(items[1].event()->field0.contains(QStringLiteral("peer_info")));
  ASSERT_NE(items[2].cursor(), nullptr);
  EXPECT_EQ(items[2].cursor()->width, 16);
  EXPECT_EQ(items[2].cursor()->colors.size(), 16 * 16 * 4);

  // Consecutive frames differ (the counter and the moving square), pixels are opaque.
  EXPECT_NE(saved, last);
  EXPECT_EQ(qAlpha(last.pixel(5, 5)), 255);
  ASSERT_TRUE(saved.save(QStringLiteral(KESTRINE_FRAME_PNG)));

  // Every acknowledgement followed its frame in the call log.
  int frames = 0, acks = 0;
  for (const QJsonObject& line : newLogLines()) {
    const QString call = line.value(QStringLiteral("call")).toString();
    if (call == QStringLiteral("session_get_rgba_size")) ++frames;
    if (call == QStringLiteral("session_next_rgba")) {
      ++acks;
      EXPECT_EQ(acks, frames);
    }
  }
  EXPECT_EQ(acks, 200);

  close();
  ASSERT_TRUE(processUntil([&] { return ended; }));
  ASSERT_TRUE(items.back().event());
  EXPECT_EQ(items.back().event()->field0, QStringLiteral("close"));
}

TEST_F(SessionTest, LastPointerIsDrawnIntoTheNextFrame) {
  addSession();
  int width = 320, height = 180;
  QList<QImage> frames;
  auto sub = impl().sessionStart(session_, QStringLiteral("123456789")).listen([&](const EventToUI& item) {
    if (const auto* r = item.rgba()) {
      pullFrame(frameCalls(impl()), session_, r->field0, width, height, [&](const FrameView& v) {
        frames << QImage(v.data, v.width, v.height, v.width * 4, QImage::Format_ARGB32).copy();
        return true;
      });
    }
  });
  ASSERT_TRUE(processUntil([&] { return !frames.isEmpty(); }));
  const QRgb before = frames.last().pixel(100, 60);
  auto moved = await(impl().sessionSendMouse(session_, QStringLiteral(R"({"type":"","x":"100","y":"60","buttons":"left"})")));
  ASSERT_TRUE(moved.done && !moved.error);
  const qsizetype seen = frames.size();
  ASSERT_TRUE(processUntil([&] { return frames.size() > seen + 1; }));
  EXPECT_EQ(frames.last().pixel(100, 60), qRgb(255, 0, 0));
  EXPECT_NE(before, qRgb(255, 0, 0));
  // A click there leaves the pointer where it is.
  for (const char* click : {R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                            R"({"buttons":"left","type":"up","x":"0","y":"0"})"}) {
    auto sent = await(impl().sessionSendMouse(session_, QString::fromLatin1(click)));
    ASSERT_TRUE(sent.done && !sent.error);
  }
  const qsizetype clicked = frames.size();
  ASSERT_TRUE(processUntil([&] { return frames.size() > clicked + 1; }));
  EXPECT_EQ(frames.last().pixel(100, 60), qRgb(255, 0, 0));
  sub.cancel();
  close();
}

TEST_F(SessionTest, UnknownSessionEndsTheStreamWithAnError) {
  std::exception_ptr error;
  auto sub = impl().sessionStart(SessionId::generate(), QStringLiteral("1")).listen([](EventToUI) {}, [&](std::exception_ptr e) {
    error = e;
  });
  ASSERT_TRUE(processUntil([&] { return error != nullptr; }));
  try {
    std::rethrow_exception(error);
  } catch (const CoreCallError& e) {
    EXPECT_EQ(e.code(), QStringLiteral("SESSION_NOT_FOUND"));
  }
}

TEST_F(SessionTest, HookedSessionEventsReachTheStream) {
  addSession();
  QStringList events;
  auto sub = impl().sessionStart(session_, QStringLiteral("123456789")).listen([&](const EventToUI& item) {
    if (const auto* e = item.event()) events << e->field0;
  });
  ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
      session_.text().toUtf8().constData(), R"({"name":"toast","text":"hi"})"));
  ASSERT_TRUE(processUntil([&] { return events.size() >= 4; }));
  EXPECT_TRUE(events[1].contains(QStringLiteral("peer_info")));
  // The pretend peer says what it permits with its introduction: it cannot be recorded.
  EXPECT_EQ(events[2], QStringLiteral(R"({"name":"permission","recording":"false"})"));
  EXPECT_EQ(events[3], QStringLiteral(R"({"name":"toast","text":"hi"})"));
  sub.cancel();
  close();
}

QJsonObject object(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// What an ordinary session tells the UI before its frames: how it is connected (never claiming
// encryption it does not have), who the peer is, and the sizes its display offers.
TEST_F(SessionTest, OpeningEventsNameTheConnectionThePeerAndItsResolutions) {
  addSession();
  QList<QJsonObject> events;
  auto sub = impl().sessionStart(session_, QStringLiteral("123456789")).listen([&](const EventToUI& item) {
    if (const auto* e = item.event()) events << object(e->field0);
  });
  ASSERT_TRUE(processUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events[0], QJsonObject({{"name", "connection_ready"}, {"secure", "false"}, {"direct", "true"},
                                    {"stream_type", ""}}));
  const QJsonObject& info = events[1];
  EXPECT_EQ(info.value("name"), "peer_info");
  EXPECT_EQ(info.value("hostname"), "stand-in");
  EXPECT_TRUE(info.value("version").toString().endsWith("-stand-in"));
  QStringList offered;
  for (const QJsonValue& r : QJsonDocument::fromJson(info.value("resolutions").toString().toUtf8()).array())
    offered << QStringLiteral("%1x%2").arg(r["width"].toInt()).arg(r["height"].toInt());
  // The display's own size (320x180 here) is among the sizes, widest first.
  EXPECT_EQ(offered, (QStringList{"1920x1080", "1600x900", "1280x720", "1024x768", "800x600", "320x180"}));
  sub.cancel();
  close();
}

// A resolution change: the display reports its new size, then frames of that size follow. A size
// the display does not offer, or another session's display, changes nothing.
TEST_F(SessionTest, AnOfferedResolutionResizesTheDisplayBeforeItsNextFrame) {
  addSession();
  QList<QJsonObject> switches;
  QList<int> frameBytes;
  auto sub = impl().sessionStart(session_, QStringLiteral("123456789")).listen([&](const EventToUI& item) {
    if (const auto* e = item.event()) {
      const QJsonObject event = object(e->field0);
      if (event.value("name") == "switch_display") switches << event;
    }
    if (const auto* r = item.rgba()) {
      // Each frame's size is read while it is held, then it is given back.
      frameBytes << static_cast<int>(impl().sessionGetRgbaSize(session_, r->field0));
      impl().sessionNextRgba(session_, r->field0);
    }
  });
  ASSERT_TRUE(processUntil([&] { return !frameBytes.isEmpty(); }));
  EXPECT_EQ(frameBytes.first(), 320 * 180 * 4);

  for (auto [w, h] : {std::pair{123, 45}, std::pair{1920, 1081}}) {
    auto ignored = await(impl().sessionChangeResolution(session_, 0, w, h));
    ASSERT_TRUE(ignored.done && !ignored.error);
  }
  auto other = await(impl().sessionChangeResolution(SessionId::generate(), 0, 800, 600));
  ASSERT_TRUE(other.done && !other.error);
  auto changed = await(impl().sessionChangeResolution(session_, 0, 800, 600));
  ASSERT_TRUE(changed.done && !changed.error);
  const qsizetype framesBefore = [&] {
    processUntil([&] { return !switches.isEmpty(); });
    return frameBytes.size();
  }();
  ASSERT_EQ(switches.size(), 1) << "only the offered size of this session's display";
  const QJsonObject& s = switches.first();
  EXPECT_EQ(s.value("display"), "0");
  EXPECT_EQ(s.value("width"), "800");
  EXPECT_EQ(s.value("height"), "600");
  EXPECT_EQ(s.value("original_width"), "320");
  EXPECT_EQ(s.value("original_height"), "180");
  EXPECT_TRUE(s.value("resolutions").toString().contains(R"("width":800)"));
  ASSERT_TRUE(processUntil([&] { return frameBytes.size() > framesBefore; }));
  EXPECT_EQ(frameBytes.last(), 800 * 600 * 4);
  sub.cancel();
  close();
}

// Only a desktop session streams its picture: frames would pile up unread in the windows of the
// other kinds. Each kind is started, and a few events are sent through its stream after its
// opening ones; with no frame interval, a desktop session's first frame comes among them.
TEST_F(SessionTest, OnlyDesktopSessionsStreamFrames) {
  struct Kind {
    const char* name;
    bool fileTransfer, portForward, rdp, terminal;
    bool frames;
  };
  const Kind kinds[] = {
      {"desktop", false, false, false, false, true},   {"file transfer", true, false, false, false, false},
      {"port forward", false, true, false, false, false}, {"rdp", false, true, true, false, false},
      {"terminal", false, false, false, true, false},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    session_ = SessionId::generate();
    ASSERT_EQ(impl().sessionAddSync(session_, QStringLiteral("123456789"), kind.fileTransfer, false, kind.portForward,
                                    kind.rdp, kind.terminal, {}, false, {}, false, std::nullopt, {}),
              QString());
    int frames = 0, toasts = 0;
    bool cursor = false;
    auto sub = impl().sessionStart(session_, QStringLiteral("123456789")).listen([&](const EventToUI& item) {
      if (item.rgba()) ++frames;
      if (item.cursor()) cursor = true;
      if (const auto* e = item.event(); e && e->field0.contains(QStringLiteral("\"toast\""))) ++toasts;
    });
    ASSERT_TRUE(processUntil([&] { return cursor; }));
    for (int round = 1; round <= 5 && frames == 0; ++round) {
      ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
          session_.text().toUtf8().constData(), R"({"name":"toast","text":"hi"})"));
      ASSERT_TRUE(processUntil([&] { return toasts == round; }));
    }
    if (kind.frames) {
      EXPECT_TRUE(processUntil([&] { return frames > 0; }));
    } else {
      EXPECT_EQ(frames, 0);
    }
    sub.cancel();
    close();
  }
}

// The stored peer records the tab labels read: the fixture's peers carry their host name, any
// other peer an empty record. There is no codec to choose.
TEST_F(SessionTest, StoredPeersCarryTheirHostNameAndNoCodecIsOffered) {
  auto hostOf = [&](const char* id) {
    return object(impl().mainGetPeerSync(QString::fromLatin1(id))).value("info").toObject().value("hostname");
  };
  EXPECT_EQ(hostOf("987654321"), "lab-pc");
  EXPECT_EQ(hostOf("123456789"), "stand-in-host");
  EXPECT_EQ(hostOf("555000111"), "");
  EXPECT_TRUE(object(impl().mainGetPeerSync(QStringLiteral("555000111"))).value("port_forwards").isArray());

  addSession();
  auto codecs = await(impl().sessionAlternativeCodecs(session_));
  ASSERT_TRUE(codecs.done && !codecs.error);
  EXPECT_EQ(object(*codecs.value), QJsonObject({{"vp8", false}, {"av1", false}, {"h264", false}, {"h265", false}}));
  close();
}

}  // namespace
}  // namespace kestrine::standin::testing
