// `seq 1 20000000` in a remote terminal as a window runs it: the stand-in core's real shell, the
// bridge, a terminal model and its view, painted offscreen. Each iteration lets the flood run for
// one second, then types Ctrl+C into the view. Prints three figures against their goals: the time
// from Ctrl+C to the shell's prompt (goal: under 1 s), the peak growth of the program's memory
// over the flood (goal: under 16 MiB for the one terminal) and the frames the view painted per
// second of flood (goal: at least 20).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/terminal_emulator/terminal_view.h"
#include "models/terminal_model.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine::ui;

const QString kPrompt = QStringLiteral("flood$");

model::TerminalModel* terminalModel = nullptr;
terminal::TerminalView* terminalView = nullptr;
double g_worstPrompt = -1, g_worstGrowthMiB = -1, g_worstFps = -1;

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// The process's resident memory ("VmRSS") or its peak since the last reset ("VmHWM"), in KiB.
long statusKiB(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(static_cast<qsizetype>(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

bool resetPeakMemory() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

bool promptShown() {
  const auto& emulator = terminalModel->terminal().emulator();
  const auto& lines = emulator.lines();
  return lines.lineText(lines.scrollbackCount() + emulator.cursor().line).trimmed() == kPrompt;
}

void type(const QString& text) {
  for (const uint ch : text.toUcs4()) terminalModel->terminal().emulator().charInput(ch, 0);
  terminalModel->terminal().emulator().keyInput(terminal::ITerminalEmulator::Key::Enter, 0);
}

// Parameters, not lambda captures: they live in the coroutine's frame.
QCoro::Task<void> closeBundle(model::FFI* bundle, bool* closed) {
  auto closing = bundle->close();
  co_await std::move(closing);
  *closed = true;
}

void BM_FloodThenCtrlC(benchmark::State& state) {
  PaintCounter counter;
  terminalView->viewport()->installEventFilter(&counter);
  double promptSum = 0, fpsSum = 0, worstGrowth = 0;
  for (auto _ : state) {
    if (!waitUntil(promptShown)) {
      state.SkipWithError("no prompt before the flood");
      break;
    }
    const long before = statusKiB("VmRSS:");
    if (!resetPeakMemory() || before < 0) {
      state.SkipWithError("the peak memory cannot be measured here");
      break;
    }
    type(QStringLiteral("seq 1 20000000"));
    // One second of flood, the loop running as a window's does.
    const int paintsBefore = counter.paints;
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double fps = (counter.paints - paintsBefore) / (static_cast<double>(flood.elapsed()) / 1000.0);
    // Ctrl+C as the window gets it: an event queued behind whatever the loop has waiting.
    QElapsedTimer interrupt;
    interrupt.start();
    QCoreApplication::postEvent(terminalView, new QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier,
                                                            QString(QChar(3))));
    if (!waitUntil(promptShown, 120000)) {
      state.SkipWithError("the prompt did not come back");
      break;
    }
    const double prompt = static_cast<double>(interrupt.nsecsElapsed()) / 1e9;
    const double growthMiB = static_cast<double>(statusKiB("VmHWM:") - before) / 1024.0;
    promptSum += prompt;
    fpsSum += fps;
    worstGrowth = std::max(worstGrowth, growthMiB);
    g_worstPrompt = std::max(g_worstPrompt, prompt);
    g_worstGrowthMiB = std::max(g_worstGrowthMiB, growthMiB);
    g_worstFps = g_worstFps < 0 ? fps : std::min(g_worstFps, fps);
    // What is left on its way settles before the next flood.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  }
  terminalView->viewport()->removeEventFilter(&counter);
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ctrl_c_to_prompt_s"] = promptSum / n;
  state.counters["peak_growth_MiB"] = worstGrowth;
  state.counters["frames_per_s"] = fpsSum / n;
}
BENCHMARK(BM_FloodThenCtrlC)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("SHELL", "/bin/sh", 1);
  setenv("PS1", "flood$ ", 1);
  unsetenv("ENV");
  QApplication app(argc, argv);
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  kestrine_bench::StandinUiSession s;
  kestrine_bench::start_standin_ui_session(s);

  model::TerminalModel::Options options;
  options.frameScheduler = [](std::function<void()> check) { check(); };
  model::TerminalModel tm(*s.bundle, 1, std::move(options));
  terminalModel = &tm;
  s.bundle->registerTerminalModel(1, &tm);
  {
    // The view lays the terminal out at its size, which the model sends on to the shell.
    terminal::TerminalView view(tm.terminal().emulator(), tm.terminalController());
    terminalView = &view;
    view.resize(800, 480);
    view.show();
    QCoreApplication::processEvents();
    model::StartArgs args;
    args.id = QStringLiteral("benchpeer");
    args.isTerminal = true;
    s.bundle->start(args);
    if (!waitUntil([&] { return tm.opened(); })) {
      std::fprintf(stderr, "the stand-in's terminal did not open\n");
      return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nseq 1 20000000 for 1 s, then Ctrl+C (worst of the iterations):\n");
    std::printf("  Ctrl+C to prompt      %8.3f s    goal under 1 s       %s\n", g_worstPrompt,
                g_worstPrompt >= 0 && g_worstPrompt < 1.0 ? "met" : "NOT MET");
    std::printf("  peak memory growth    %8.2f MiB  goal under 16 MiB    %s\n", g_worstGrowthMiB,
                g_worstGrowthMiB >= 0 && g_worstGrowthMiB < 16.0 ? "met" : "NOT MET");
    std::printf("  frames painted        %8.1f /s   goal at least 20 /s  %s\n", g_worstFps,
                g_worstFps >= 20.0 ? "met" : "NOT MET");
    view.hide();
    terminalView = nullptr;
  }
  // The session ends and hangs its shell up before the instance goes.
  bool closed = false;
  auto closing = closeBundle(s.bundle.get(), &closed);
  waitUntil([&] { return closed; });
  tm.dispose();
  s.bundle->unregisterTerminalModel(1);
  return 0;
}
