// Painting a frame, and the render textures of the shown displays.
#include <QPainter>

#include <qcoro/qcorotimer.h>

#include "models/desktop_render_texture.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using namespace std::chrono_literals;

// The rows bracket the limits without pinning them: 1.0005 still counts as unscaled, 10 is still
// medium and 12 is high. Shrinking and growing are treated alike, since 0.5 and 2 both give
// medium.
TEST(ImagePainterTest, FilterQualityFollowsTheScale) {
  struct Row {
    double scale;
    ImagePainter::FilterQuality quality;
  };
  const Row rows[] = {{1.0, ImagePainter::FilterQuality::none},   {1.0005, ImagePainter::FilterQuality::none},
                      {0.5, ImagePainter::FilterQuality::medium}, {2, ImagePainter::FilterQuality::medium},
                      {10, ImagePainter::FilterQuality::medium},  {12, ImagePainter::FilterQuality::high}};
  for (const Row& r : rows) {
    const ImagePainter painter{nullptr, 0, 0, r.scale, {}};
    EXPECT_EQ(painter.filterQuality(), r.quality) << r.scale;
  }
  // With no painter before it there is nothing on screen to keep, so a repaint is due; compared
  // with itself no field differs.
  ImagePainter p;
  EXPECT_TRUE(p.shouldRepaint(nullptr));
  EXPECT_FALSE(p.shouldRepaint(&p));
}

// Each row paints onto a fresh white 12 x 4 canvas. A start of (1.7, 0.9) lands at (1, 0);
// rounding would give (2, 1) and leave pixel (1, 0) white. At scale 2 the start x of 1 becomes 2,
// so the frame covers columns 2 to 9 and columns 1 and 11 stay white.
TEST(ImagePainterTest, PaintsAtTheTruncatedScaledPositionAndSkipsNonNumbers) {
  // Red and blue halves, wide enough that smoothing leaves the inner pixels pure.
  QImage frame(4, 1, QImage::Format_RGB32);
  for (int x = 0; x < 4; ++x) frame.setPixel(x, 0, x < 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  // An empty yScale means that scale applies to both axes: at scale 2 the frame is two rows high.
  // With yScale 1.0 it is doubled in width only, so row 1 stays white.
  struct Row {
    double x, y, scale;
    std::optional<double> yScale;
    QList<std::pair<QPoint, QRgb>> expect;
  };
  const QRgb white = qRgb(255, 255, 255), red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
  const Row rows[] = {
      {1.7, 0.9, 1.0, {}, {{{0, 0}, white}, {{1, 0}, red}, {{3, 0}, blue}, {{5, 0}, white}, {{1, 1}, white}}},
      {1.0, 0.0, 2.0, {}, {{{1, 0}, white}, {{3, 0}, red}, {{3, 1}, red}, {{8, 1}, blue}, {{11, 0}, white}}},
      {0, 0, 2.0, 1.0, {{{1, 0}, red}, {{6, 0}, blue}, {{1, 1}, white}}},
      {std::nan(""), 0, 1.0, {}, {{{0, 0}, white}}},
  };
  for (const Row& r : rows) {
    QImage canvas(12, 4, QImage::Format_RGB32);
    canvas.fill(white);
    QPainter painter(&canvas);
    ImagePainter{&frame, r.x, r.y, r.scale, r.yScale}.paint(painter);
    painter.end();
    for (const auto& [at, colour] : r.expect)
      EXPECT_EQ(canvas.pixel(at), colour) << r.x << "," << r.y << " x" << r.scale << " at " << at.x() << "," << at.y();
  }
}

// Pixel buffers whose answers take a turn of the event loop, counting what they were asked.
class SlowPixelbuffers final : public PixelbufferTexturePlugin {
 public:
  // Calls are counted before the pause, so a test sees the request at once and can act before the
  // answer arrives.
  QCoro::Task<int64_t> createTexture(int64_t key) override {
    ++creates;
    auto pause = QCoro::sleepFor(2ms);
    co_await std::move(pause);
    co_return key + 100;
  }
  // For keys from 0 up the pointer is never 0, so a registration cannot be mistaken for a
  // withdrawal.
  QCoro::Task<int64_t> getTexturePtr(int64_t key) override { co_return 0x1000 + key; }
  QCoro::Task<bool> closeTexture(int64_t) override {
    // Counted when asked, while closed is counted after the pause. A test waits on closed to know
    // that the work ended, and reads closes to find a duplicate request.
    ++closes;
    auto pause = QCoro::sleepFor(2ms);
    co_await std::move(pause);
    ++closed;
    co_return true;
  }
  int creates = 0;
  int closes = 0;
  int closed = 0;  // closes that answered
};

// GPU textures that answer without a pause. The first id is 41, as last starts at 40 and is raised
// before it is returned; its pointer is 0x2000 + 41.
class FakeGpu final : public GpuTexturePlugin {
 public:
  QCoro::Task<std::optional<int64_t>> registerTexture() override { co_return ++last; }
  QCoro::Task<std::optional<int64_t>> output(int64_t id) override { co_return 0x2000 + id; }
  QCoro::Task<void> unregisterTexture(int64_t) override {
    ++unregistered;
    co_return;
  }
  int64_t last = 40;
  int unregistered = 0;
};

class Textures : public SessionModelTest {
 protected:
  // Makes a peer with the given number of default displays. The id is set before the shared states
  // are made, because they are looked up by it later.
  FFI& peerWith(int displays, PixelbufferTexturePlugin* pixelbuffers = nullptr, GpuTexturePlugin* gpu = nullptr) {
    FfiEnv e = env();
    e.pixelbufferTextures = pixelbuffers;
    e.gpuTextures = gpu;
    FFI& b = bundle(std::nullopt, e);
    b.closed = true;
    b.id = QStringLiteral("555");
    QList<Display> list(displays);
    b.ffiModel().pi().setDisplays(list);
    initSharedStates(states(), b.id);
    return b;
  }
  // The pointers handed to the core, per display ("d:ptr"), 0 being a withdrawal.
  QStringList registrations(const char* call = "session_register_pixelbuffer_texture") const {
    // Entries keep the order of the log and none is taken away, so a registration stays listed
    // after its withdrawal and the counts add up over a test.
    QStringList out;
    for (const QJsonObject& l : newCalls()) {
      if (l.value(QStringLiteral("call")).toString() != QLatin1String(call)) continue;
      const QJsonObject a = l.value(QStringLiteral("args")).toObject();
      out << QStringLiteral("%1:%2").arg(a.value(QStringLiteral("display")).toInteger()).arg(a.value(QStringLiteral("ptr")).toInteger());
    }
    return out;
  }
};

TEST_F(Textures, AllDisplaysAreCreatedAndOneDisplayRemovesTheOthers) {
  SlowPixelbuffers pixelbuffers;
  FFI& b = peerWith(3, &pixelbuffers);
  TextureModel& t = b.textureModel();
  b.ffiModel().pi().currentDisplay = -1;
  t.updateCurrentDisplay(-1);
  // The controls can be there before the slow plug-in has answered, so the registrations are
  // waited for separately below.
  ASSERT_TRUE(processUntil([&] { return t.controls().size() == 3; }));
  EXPECT_EQ(t.pixelbufferTextures().size(), 3u);
  EXPECT_EQ(t.gpuTextures().size(), 3u);
  ASSERT_TRUE(processUntil([&] { return registrations().size() == 3; }));
  for (const auto& [display, control] : t.controls()) EXPECT_EQ(control->textureId.value(), control->rgbaTextureId);

  t.updateCurrentDisplay(1);
  // Waiting on closed rather than closes means that both removals, of displays 0 and 2, have run
  // through their grace and their pause.
  ASSERT_TRUE(processUntil([&] { return pixelbuffers.closed == 2; }));
  EXPECT_EQ(t.controls().size(), 1u);
  EXPECT_EQ(t.pixelbufferTextures().size(), 1u);
  EXPECT_TRUE(t.pixelbufferTextures().count(1));
  // Withdrawn from the core, then closed after the 100 ms grace.
  EXPECT_TRUE(registrations().contains(QStringLiteral("0:0")));
  EXPECT_TRUE(registrations().contains(QStringLiteral("2:0")));
  // One wait for each removed display; display 1, which is kept, adds none.
  EXPECT_EQ(clock_.waits, (QList<qint64>{100, 100}));

  t.updateCurrentDisplay(1);
  // Gives a creation started by mistake the chance to show up in the count.
  drainEvents();
  EXPECT_EQ(pixelbuffers.creates, 3);  // nothing new for a display that has its textures
  // The GPU path is not available from this core: nothing was made or withdrawn there.
  EXPECT_TRUE(registrations("session_register_gpu_texture").isEmpty());
}

TEST_F(Textures, DestroyRunsOnceAndNeverRegistersALateCreation) {
  SlowPixelbuffers pixelbuffers;
  FFI& b = peerWith(1, &pixelbuffers);
  b.textureModel().updateCurrentDisplay(0);  // the plug-in has not answered yet
  // Both disposals begin while the creation is still in its pause, as the event loop has not run
  // since it was asked for.
  auto first = b.textureModel().onRemotePageDispose(true);
  auto second = b.textureModel().onRemotePageDispose(true);
  const auto& texture = b.textureModel().pixelbufferTextures().at(0);
  // An id shows that the late answer did arrive, and a key of -1 that the texture was destroyed.
  // Checking before both hold could miss a wrong registration.
  ASSERT_TRUE(processUntil([&] { return texture->textureKey == -1 && texture->id.has_value(); }));
  EXPECT_EQ(pixelbuffers.closes, 1);
  EXPECT_EQ(registrations(), QStringList{"0:0"});  // only the withdrawal
}

TEST_F(Textures, KeepingTheSessionClosesWithoutWithdrawingOrWaiting) {
  FFI& b = peerWith(2);
  b.ffiModel().pi().currentDisplay = -1;
  b.textureModel().updateCurrentDisplay(-1);
  ASSERT_TRUE(processUntil([&] { return registrations().size() == 2; }));
  auto disposed = await(b.textureModel().onRemotePageDispose(false));
  ASSERT_TRUE(disposed.done);
  // Withdrawals would have added two entries with pointer 0, making four.
  EXPECT_EQ(registrations().size(), 2);
  EXPECT_TRUE(clock_.waits.isEmpty());
  for (const auto& [display, texture] : b.textureModel().pixelbufferTextures()) EXPECT_EQ(texture->textureKey, -1);
  // A destroyed texture is not destroyed twice.
  auto again = await(b.textureModel().onRemotePageDispose(true));
  ASSERT_TRUE(again.done);
  EXPECT_EQ(registrations().size(), 2);
}

// The core's answer is scripted before the bundle is made, so the GPU path is open when the
// display's textures are created.
TEST_F(Textures, GpuTexturesWhenTheCoreRendersIntoThem) {
  ASSERT_TRUE(script(R"({"main_has_gpu_texture_render":{"answer":true}})"));
  FakeGpu gpu;
  FFI& b = peerWith(1, nullptr, &gpu);
  b.textureModel().updateCurrentDisplay(0);
  ASSERT_TRUE(processUntil([&] { return registrations("session_register_gpu_texture").size() == 1; }));
  EXPECT_EQ(registrations("session_register_gpu_texture"), QStringList{QStringLiteral("0:%1").arg(0x2000 + 41)});
  TextureControl& control = b.textureModel().ensureControl(0);
  EXPECT_EQ(control.gpuTextureId, 41);
  // Having a GPU texture does not show it: the pixel buffer's id stays in place until the type is
  // switched.
  EXPECT_EQ(control.textureId.value(), control.rgbaTextureId);
  b.textureModel().setTextureType(0, true);
  EXPECT_EQ(control.textureId.value(), 41);
  auto disposed = await(b.textureModel().onRemotePageDispose(true));
  ASSERT_TRUE(disposed.done);
  EXPECT_EQ(gpu.unregistered, 1);
  EXPECT_TRUE(registrations("session_register_gpu_texture").contains(QStringLiteral("0:0")));
}

TEST_F(Textures, ATextureTypeAlsoSetsTheShownDisplayOfASingleSessionPeer) {
  FFI& b = peerWith(2);
  CurrentDisplayState::find(states(), b.id)->set(0);
  b.textureModel().setTextureType(1, true);
  EXPECT_TRUE(b.textureModel().controls().at(1)->isGpuTexture);
  // The shown display is 0, so it follows the type set for display 1. As at() throws for a missing
  // key, this also proves that a control was made for it.
  EXPECT_TRUE(b.textureModel().controls().at(0)->isGpuTexture);

  FFI& multi = peerWith(2);
  multi.ffiModel().pi().isSupportMultiUiSession = true;
  multi.textureModel().setTextureType(1, true);
  // With several UI sessions only the named display is touched; display 0 does not even get a
  // control.
  EXPECT_EQ(multi.textureModel().controls().count(0), 0u);
}

TEST(TextureControlTest, TheShownIdFollowsTheType) {
  TextureControl c;
  c.setRgbaTextureId(3);
  c.setGpuTextureId(9);
  EXPECT_EQ(c.textureId.value(), 3);
  c.setTextureType(true);
  EXPECT_EQ(c.textureId.value(), 9);
  // An id for the type not shown is stored without changing the shown one, and appears when the
  // type switches back: 4, not the older 3.
  c.setRgbaTextureId(4);
  EXPECT_EQ(c.textureId.value(), 9);
  c.setTextureType(false);
  EXPECT_EQ(c.textureId.value(), 4);
}

}  // namespace
}  // namespace kestrine::ui::model::testing

namespace kestrine::ui::model::testing {
namespace {

class Frames : public SessionModelTest {};

// Three frames are needed: a model that swapped between two buffers would overwrite the held
// picture only on the third.
TEST_F(Frames, EachFrameIsCopiedAndNeverOverwritesAPictureStillHeld) {
  FFI& b = bundle();
  b.closed = true;
  Display d;
  d.width = 2;
  d.height = 1;
  b.ffiModel().pi().setDisplays({d});
  // Two pixels of one blue value, as blue, green, red, alpha bytes.
  auto frame = [](char blue) {
    // Two pixels of four bytes make the 8 bytes a 2 x 1 display needs. QByteArray copies them, so
    // the local array may go.
    const char bytes[] = {blue, 0, 0, '\xff', blue, 0, 0, '\xff'};
    return QByteArray(bytes, sizeof bytes);
  };
  const QByteArray first = frame(1), second = frame(2), third = frame(3);
  ASSERT_TRUE(await(b.imageModel().onRgba(0, first)).done);
  // QImage shares its pixels on copy, so a later frame written into the same memory would show up
  // here.
  const QImage held = *b.imageModel().image();  // a view keeps the first picture
  ASSERT_TRUE(await(b.imageModel().onRgba(0, second)).done);
  ASSERT_TRUE(await(b.imageModel().onRgba(0, third)).done);
  EXPECT_EQ(qBlue(held.pixel(1, 0)), 1);
  EXPECT_EQ(qBlue(b.imageModel().image()->pixel(1, 0)), 3);
  // A short buffer is never read: dropped, and still acknowledged.
  ASSERT_TRUE(await(b.imageModel().onRgba(0, QByteArray("\x01\0\0\xff", 4))).done);
  // Four bytes are half of what the display needs. The third picture is not kept in its place: the
  // model is left without an image.
  EXPECT_FALSE(b.imageModel().image().has_value());
  // The frame pull around onRgba acknowledges; onRgba itself never does, or a frame would be
  // acknowledged twice.
  EXPECT_EQ(countCalls(QStringLiteral("session_next_rgba")), 0);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
