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
#include "common/shared_state.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/remote_image_view.h"
#include "models/ui_instance.h"
#include "standin_hooks.h"

namespace {

using namespace kestrine;
using bridge::EventToUI;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 4;

struct Bench {
  std::unique_ptr<ui::UiInstance> instance;
  ui::SharedStateRegistry states;
  std::unique_ptr<ui::model::FFI> bundle;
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
    // The frame's task runs to its end at once: nothing in it waits on the event loop.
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
  if (!ok) state.SkipWithError("a frame did not reach the image");
  // The painted picture is the frame: a pixel of the last one, read back.
  const QImage& shown = *bench->bundle->imageModel().image();
  if (target.pixel(kWidth / 16, kHeight / 2) != shown.pixel(kWidth / 16, kHeight / 2))
    state.SkipWithError("the painted pixels are not the frame's");
}
BENCHMARK(BM_SessionFrameToPaintedPixels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kestrine_bench::use_vector_memcpy(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  void* core = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  reinterpret_cast<KestrineStandinSetDisplayFn>(dlsym(core, "kestrine_standin_set_display"))(kWidth, kHeight, 0);

  Bench b;
  bench = &b;
  ui::UiInstance::Config config;
  config.appType = QStringLiteral("remote");
  config.windowId = 1;
  b.instance = std::make_unique<ui::UiInstance>(std::move(config));
  bool started = false;
  auto start = [&]() -> QCoro::Task<void> {
    auto s = b.instance->start();
    co_await s;
    started = true;
  }();
  while (!started) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

  ui::model::FfiEnv env;
  env.platform = &b.instance->ffi();
  env.states = &b.states;
  env.role = ui::DesktopType::remote;
  b.bundle = std::make_unique<ui::model::FFI>(env);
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
