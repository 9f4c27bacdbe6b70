// The frame pull over the test core: the size query and the acknowledgement through the sync
// runner, the bytes through the direct function, as a session's stream handler runs it.
#include "bridge_fixture.h"
#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/frame_pull.h"

namespace kestrine::bridge::testing {
namespace {

class FramePullTest : public BridgeTest {
 protected:
  FrameCalls calls() {
    auto getRgba = reinterpret_cast<SessionGetRgbaFn>(dlsym(RTLD_DEFAULT, "session_get_rgba"));
    return FrameCalls{
        [this](const SessionId& s, uint64_t d) { return impl_->sessionGetRgbaSize(s, d); },
        [getRgba](const char* s, int32_t d) { return getRgba(s, d); },
        [this](const SessionId& s, uint64_t d) { impl_->sessionNextRgba(s, d); },
    };
  }

  const SessionId session_ = SessionId::generate();
};

TEST_F(FramePullTest, EveryOutcomeIsAcknowledgedOnce) {
  std::vector<uint8_t> frame(2 * 2 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 3);
  struct Case {
    const char* name;
    int64_t size;
    bool buffer;
    int width;
    int height;
    int decodeResult;  // 1 ok, 0 fails, -1 throws
    FramePull expected;
    bool decodeCalled;
  };
  const Case cases[] = {
      {"decoded", 16, true, 2, 2, 1, FramePull::Decoded, true},
      {"size 0", 0, true, 2, 2, 1, FramePull::NoFrame, false},
      {"null buffer", 16, false, 2, 2, 1, FramePull::NoBuffer, false},
      {"decode fails", 16, true, 2, 2, 0, FramePull::DecodeFailed, true},
      {"decode throws", 16, true, 2, 2, -1, FramePull::DecodeFailed, true},
      {"display grew", 16, true, 3, 2, 1, FramePull::SizeMismatch, false},
      {"no geometry", 16, true, 0, 2, 1, FramePull::SizeMismatch, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_();
    const QByteArray sid = session_.text().toUtf8();
    scriptFrame_(sid.constData(), c.size, c.buffer ? frame.data() : nullptr);
    bool called = false;
    QByteArray copied;
    const FramePull result = pullFrame(calls(), session_, 0, c.width, c.height, [&](const FrameView& view) {
      called = true;
      EXPECT_EQ(nextRgbaCount_(), 0) << "acknowledged before the decoding ended";
      if (c.decodeResult < 0) throw std::runtime_error("bad pixels");
      copied = QByteArray(reinterpret_cast<const char*>(view.data), static_cast<qsizetype>(view.size));
      return c.decodeResult == 1;
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(called, c.decodeCalled);
    EXPECT_EQ(nextRgbaCount_(), 1);
    if (c.expected == FramePull::Decoded) {
      EXPECT_EQ(copied, QByteArray(reinterpret_cast<const char*>(frame.data()), 16));
    }
  }
}

TEST_F(FramePullTest, SizeQueryFailureIsStillAcknowledged) {
  FrameCalls failing = calls();
  failing.getRgbaSize = [](const SessionId&, uint64_t) -> uint64_t {
    throw CoreCallError("EXECUTE_SYNC", "no such session");
  };
  bool decoded = false;
  EXPECT_THROW(pullFrame(failing, session_, 0, 2, 2, [&](const FrameView&) { return decoded = true; }), CoreCallError);
  EXPECT_FALSE(decoded);
  EXPECT_EQ(nextRgbaCount_(), 1);
}

}  // namespace
}  // namespace kestrine::bridge::testing
