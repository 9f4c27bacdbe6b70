// One second of mouse motion in any-event tracking: 1,000 move events of a held left button over
// a remote terminal's view, each through the mouse interaction's drag reporter, the terminal
// model's input path and the bridge to the stand-in core, which writes them to a real shell
// (its echo off, so no output comes back). Prints the CPU time that second costs as a share of
// one core. Goal: under 5 %.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "models/terminal_model.h"
#include "desktop/widgets/terminal_mouse_handler.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine::ui;

constexpr int kMovesPerSecond = 1000;

kestrine_bench::StandinUiSession* session = nullptr;
model::TerminalModel* terminalModel = nullptr;
double g_share = -1;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Parameters, not lambda captures: they live in the coroutine's frame.
QCoro::Task<void> closeBundle(model::FFI* bundle, bool* closed) {
  auto closing = bundle->close();
  co_await std::move(closing);
  *closed = true;
}

void send(QWidget* target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPointF pos) {
  QMouseEvent e(type, pos, target->mapToGlobal(pos), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

void BM_OneSecondOfTrackedMotion(benchmark::State& state) {
  model::TerminalMouseInteraction::Options options;
  options.modifiers = [] { return Qt::KeyboardModifiers(); };
  model::TerminalMouseInteraction control(terminalModel->terminal().emulator(), terminalModel->terminalController(),
                                          std::move(options));
  control.resize(800, 480);
  control.show();
  QCoreApplication::processEvents();
  QWidget* viewport = control.view()->viewport();
  const QSizeF cell = control.view()->cellSize();
  std::int64_t sent = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    send(viewport, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPointF(10, 10));
    for (int i = 0; i < kMovesPerSecond; ++i) {
      send(viewport, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton,
           QPointF(10 + (i % 60) * cell.width(), 10 + (i / 60 % 20) * cell.height()));
      // The loop takes the bridge's replies as they come, as the window's loop does.
      if (i % 50 == 49) QCoreApplication::processEvents();
    }
    send(viewport, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(10, 10));
    QCoreApplication::processEvents();
    cpu += cpuSeconds() - t0;
    sent += kMovesPerSecond + 2;
  }
  g_share = cpu / static_cast<double>(state.iterations());
  state.counters["core_share_percent"] = g_share * 100.0;
  state.counters["reports"] = static_cast<double>(sent);
  if (!terminalModel->inputBuffer().isEmpty()) state.SkipWithError("reports were held back, not sent");
}
BENCHMARK(BM_OneSecondOfTrackedMotion)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("SHELL", "/bin/sh", 1);
  unsetenv("ENV");
  QApplication app(argc, argv);
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  kestrine_bench::StandinUiSession s;
  session = &s;
  kestrine_bench::start_standin_ui_session(s);

  model::TerminalModel::Options options;
  options.frameScheduler = [](std::function<void()> check) { check(); };
  model::TerminalModel tm(*s.bundle, 1, std::move(options));
  terminalModel = &tm;
  s.bundle->registerTerminalModel(1, &tm);
  tm.terminal().emulator().resize(80, 24, 8, 16);
  model::StartArgs args;
  args.id = QStringLiteral("benchpeer");
  args.isTerminal = true;
  s.bundle->start(args);
  if (!waitUntil([&] { return tm.opened(); })) {
    std::fprintf(stderr, "the stand-in's terminal did not open\n");
    return 1;
  }
  // The shell reads the reports without echoing them, so nothing comes back.
  for (const uint ch : QStringLiteral("stty -echo; printf '\\033[?1003h\\033[?1006h'; cat >/dev/null").toUcs4())
    tm.terminal().emulator().charInput(ch, 0);
  tm.terminal().emulator().keyInput(terminal::ITerminalEmulator::Key::Enter, 0);
  if (!waitUntil([&] { return tm.terminal().emulator().mouseMode() == terminal::MouseTrackingMode::AnyEvent; })) {
    std::fprintf(stderr, "the shell did not switch any-event tracking on\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("one second of tracked mouse motion (1,000 moves to the stand-in's shell): %.3f %% of one core; "
              "goal under 5 %%: %s\n",
              g_share * 100.0, g_share >= 0 && g_share < 0.05 ? "met" : "missed");
  // The session ends and hangs its shell up before the instance goes.
  bool closed = false;
  auto closing = closeBundle(s.bundle.get(), &closed);
  waitUntil([&] { return closed; });
  tm.dispose();
  s.bundle->unregisterTerminalModel(1);
  return 0;
}
