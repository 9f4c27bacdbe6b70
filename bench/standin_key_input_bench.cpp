// Key events from synthetic Qt key events (X11 scan codes) translated by a session's input model
// and sent through the bridge to the stand-in core, paired with the bare bridge call of the same
// key. The goal: translation and the checks on the way cost no more than the send itself
// (ratio of at least 50 %).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "bench_ratio.h"
#include "common/shared_state.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/qt_key_adapter.h"
#include "models/ui_instance.h"

namespace {

using namespace kestrine;

struct Bench {
  std::unique_ptr<ui::UiInstance> instance;
  ui::SharedStateRegistry states;
  std::unique_ptr<ui::model::FFI> bundle;
};
Bench* bench = nullptr;

void BM_KeyEventTranslatedAndSent(benchmark::State& state) {
  constexpr quint32 kScanA = 38;  // evdev 30 + 8
  const QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanA, 0x61, 0, QStringLiteral("a"));
  const QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, kScanA, 0x61, 0, QString());
  ui::model::InputModel& model = bench->bundle->inputModel();
  auto& core = bench->instance->ffi().bind();
  const auto sid = bench->bundle->sessionId;
  int64_t i = 0;
  bool down = true;
  auto prepare = [&] {
    if (++i % 256 == 0) QCoreApplication::processEvents();  // the replies, as the UI loop takes them
  };
  auto translated = [&] {
    if (const auto k = ui::input::toKeyEvent(down ? press : release)) model.handleKeyEvent(*k);
  };
  auto bare = [&] {
    auto sent = core.sessionHandleOvrinKeyEvent(sid, down ? QStringLiteral("a") : QString(), 4, 0, down);
    (void)sent;
    down = !down;
  };
  kestrine_bench::run_paired(state, 1, prepare, translated, bare);
  QCoreApplication::processEvents();
}
BENCHMARK(BM_KeyEventTranslatedAndSent);

// Parameters, not lambda captures: they live in the coroutine's frame.
QCoro::Task<void> startInstance(ui::UiInstance* instance, bool* started) {
  co_await instance->start();
  *started = true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  void* core = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  Bench b;
  bench = &b;
  ui::UiInstance::Config config;
  config.appType = QStringLiteral("remote");
  config.windowId = 1;
  b.instance = std::make_unique<ui::UiInstance>(std::move(config));
  bool started = false;
  auto start = startInstance(b.instance.get(), &started);
  while (!started) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

  ui::model::FfiEnv env;
  env.platform = &b.instance->ffi();
  env.states = &b.states;
  env.role = ui::DesktopType::remote;
  b.bundle = std::make_unique<ui::model::FFI>(env);
  (void)b.instance->ffi().bind().sessionAddSync(b.bundle->sessionId, QStringLiteral("123456789"), false, false, false,
                                                false, false, {}, false, {}, false, std::nullopt, {});
  b.bundle->inputModel().enterOrLeave(true);

  return kestrine_bench::run_and_compare(
      argc, argv, {{"key events translated and sent", "BM_KeyEventTranslatedAndSent", 0.5, 1e3, "k/s", "bare send"}});
}
