// Key events from synthetic Qt key events (X11 scan codes) translated by a session's input model
// and sent through the bridge to the stand-in core, paired with the bare bridge call of the same
// key. The goal: translation and the checks on the way cost no more than the send itself
// (ratio of at least 50 %).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <cstdlib>

#include "bench_ratio.h"
#include "models/input_model.h"
#include "models/qt_key_adapter.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine;

kestrine_bench::StandinUiSession* bench = nullptr;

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

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  kestrine_bench::StandinUiSession b;
  bench = &b;
  kestrine_bench::start_standin_ui_session(b);
  (void)b.instance->ffi().bind().sessionAddSync(b.bundle->sessionId, QStringLiteral("123456789"), false, false, false,
                                                false, false, {}, false, {}, false, std::nullopt, {});
  b.bundle->inputModel().enterOrLeave(true);

  return kestrine_bench::run_and_compare(
      argc, argv, {{"key events translated and sent", "BM_KeyEventTranslatedAndSent", 0.5, 1e3, "k/s", "bare send"}});
}
