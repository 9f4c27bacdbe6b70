// One 3840x2160 frame of the stand-in core's session through a session bundle to painted pixels
// in an offscreen widget: size query, copy out of the core's buffer, acknowledgement, the image
// model's update and the widget's paint. Next to it, in the same run, a memcpy of the frame.
// Waiting for the core's next frame is not timed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "bench_ratio.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "standin_hooks.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine;
using bridge::EventToUI;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 4;

struct Bench : kestrine_bench::StandinUiSession {
  std::unique_ptr<ui::model::RemoteImageView> view;
  bridge::StreamSubscription stream;
  std::deque<EventToUI> frames;  // announced, not yet handled
  int handled = 0;
};

Bench* bench = nullptr;
std::vector<double> frameMs;  // per run

void BM_SessionFrameToPaintedPixels(benchmark::State& state) {
  QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<uint8_t> src(kBytes, 7), dst(kBytes);
  bool ok = true;
  auto waitForFrame = [&] {
    while (bench->frames.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  };
  auto frameToPixels = [&] {
    const int before = bench->handled;
    bench->bundle->handleStreamItem(std::move(bench->frames.front()));
    bench->frames.pop_front();
    // The frame's task may wait on core answers that the event loop delivers, as in the UI.
    for (int turns = 0; bench->handled == before && turns < 10000; ++turns) QCoreApplication::processEvents();
    ok = ok && bench->handled == before + 1 && bench->bundle->imageModel().image().has_value();
    bench->view->render(&target);
    benchmark::DoNotOptimize(target.constBits());
  };
  auto copy = [&] {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  };
  kestrine_bench::run_paired(state, 1, waitForFrame, frameToPixels, copy);
  frameMs.push_back(1000.0 / state.counters["measured"].value);
  const auto& image = bench->bundle->imageModel().image();
  if (!ok || !image) {
    state.SkipWithError("a frame did not reach the image");
    return;
  }
  // The painted picture is the frame: a pixel of the last one, read back.
  const QImage& shown = *image;
  if (target.pixel(kWidth / 16, kHeight / 2) != shown.pixel(kWidth / 16, kHeight / 2))
    state.SkipWithError("the painted pixels are not the frame's");
}
BENCHMARK(BM_SessionFrameToPaintedPixels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kestrine_bench::use_vector_memcpy(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  void* core = kestrine_bench::load_standin_core();
  if (core == nullptr) return 1;
  reinterpret_cast<KestrineStandinSetDisplayFn>(dlsym(core, "kestrine_standin_set_display"))(kWidth, kHeight, 0);

  Bench b;
  bench = &b;
  kestrine_bench::start_standin_ui_session(b);
  b.view = std::make_unique<ui::model::RemoteImageView>(*b.bundle);
  b.view->resize(kWidth, kHeight);
  QObject::connect(b.bundle.get(), &ui::model::FFI::frameHandled, [&] { ++b.handled; });

  // The session is added and streamed here, so that the frames can be handed to the bundle one
  // at a time; everything else goes to the bundle as it arrives.
  auto& impl = b.instance->ffi().bind();
  const QString peer = QStringLiteral("123456789");
  (void)impl.sessionAddSync(b.bundle->sessionId, peer, false, false, false, false, false, {}, false, {}, false,
                            std::nullopt, {});
  b.stream = impl.sessionStart(b.bundle->sessionId, peer).listen([&](EventToUI item) {
    if (item.rgba() != nullptr) {
      b.frames.push_back(std::move(item));
    } else {
      b.bundle->handleStreamItem(std::move(item));
    }
  });
  while (b.bundle->ffiModel().pi().displays().isEmpty())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  // The canvas places the image in the view's window: shown, at the core's view style.
  b.view->show();
  bool placed = false;
  auto place = [](ui::model::CanvasModel* canvas, bool* done) -> QCoro::Task<void> {
    auto placing = canvas->updateViewStyle();
    co_await std::move(placing);
    *done = true;
  }(&b.bundle->canvasModel(), &placed);
  while (!placed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

  // Per frame: 8 ms is the budget; within 3x the memcpy means a ratio (memcpy time over frame
  // time) of at least 1/3.
  const int rc = kestrine_bench::run_and_compare(
      argc, argv,
      {{"3840x2160 session frame to painted pixels", "BM_SessionFrameToPaintedPixels", 1.0 / 3, 1e-3, "ms",
        "memcpy", true}});
  if (!frameMs.empty()) {
    std::sort(frameMs.begin(), frameMs.end());
    const double median = frameMs[frameMs.size() / 2];
    std::printf("frame to painted pixels: median %.2f ms per frame  goal <= 8 ms  %s\n", median,
                median <= 8.0 ? "met" : "NOT MET");
  }
  b.stream.cancel();
  auto closed = impl.sessionClose(b.bundle->sessionId);
  (void)closed;
  b.bundle->closed = true;
  return rc;
}
