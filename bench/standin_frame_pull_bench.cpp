// Pulling 3840x2160 BGRA frames from the stand-in core through the bridge into a QImage, with the
// acknowledgement, next to a plain memcpy of the same 33 MB. Waiting for the core's next frame is
// not timed: the pull starts when the frame is announced.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "frame_calls.h"
#include "generated_bridge/kestrine_impl.h"
#include "standin_hooks.h"

namespace {

using namespace kestrine::bridge;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 4;

struct Session {
  BindingRecord record;
  std::unique_ptr<KestrineImpl> impl;
  SessionId id = SessionId::generate();
  StreamSubscription stream;
  int announced = 0;  // rgba items not yet pulled
};

Session* session = nullptr;

void BM_StandinFramePull(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  std::vector<uint8_t> src(kBytes, 7), dst(kBytes);
  const FrameCalls calls = kestrine::standin::testing::frameCalls(*session->impl);
  bool ok = true;

  auto waitForFrame = [&] {
    while (session->announced == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  };
  auto pull = [&] {
    --session->announced;
    const FramePull r = pullFrame(calls, session->id, 0, kWidth, kHeight, [&](const FrameView& v) {
      std::memcpy(image.bits(), v.data, kBytes);
      return true;
    });
    ok = ok && r == FramePull::Decoded;
    benchmark::DoNotOptimize(image.constBits());
  };
  auto copy = [&] {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  };
  kestrine_bench::run_paired(state, kBytes, waitForFrame, pull, copy);
  if (!ok) state.SkipWithError("a frame was not decoded");
}
BENCHMARK(BM_StandinFramePull);

}  // namespace

int main(int argc, char** argv) {
  kestrine_bench::use_vector_memcpy(argv);
  QCoreApplication app(argc, argv);
  void* core = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  reinterpret_cast<KestrineStandinSetDisplayFn>(dlsym(core, "kestrine_standin_set_display"))(kWidth, kHeight, 0);
  Session s;
  session = &s;
  s.impl = KestrineImpl::create(s.record);
  s.impl->sessionAddSync(s.id, QStringLiteral("123456789"), false, false, false, false, false, {}, false, {}, false,
                         std::nullopt, {});
  s.stream = s.impl->sessionStart(s.id, QStringLiteral("123456789")).listen([&](EventToUI item) {
    if (item.rgba() != nullptr) ++s.announced;
  });
  const int rc = kestrine_bench::run_and_compare(
      argc, argv, {{"pull 3840x2160 into QImage", "BM_StandinFramePull", 0.5, 1e9, "GB/s", "memcpy"}});
  s.stream.cancel();
  return rc;
}
