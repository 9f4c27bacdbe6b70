// `seq 1 20000000` in a remote terminal as a window runs it: the stand-in core's real shell, the
// bridge, a terminal model and its view, painted offscreen. Each iteration lets the flood run for
// one second, then types Ctrl+C into the view. Prints three figures against their goals: the time
// from Ctrl+C to the shell's prompt (goal: under 1 s), the peak growth of the program's memory
// over the flood (goal: under 16 MiB for the one terminal) and the frames the view painted per
// second of flood (goal: at least 20).
//
// Then `cat` of a 10 MB text file the same way, timed until the prompt after it is painted, next
// to the same `cat` in tmux in xterm on this display, measured in the same run (goal: within 2x
// of it). Where no xterm or tmux runs here (or no display), the figure is given against the
// emulator's own painted rate instead: the same bytes written straight into a terminal and view
// of the same size, painted once per frame (and the goal is not checked).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "utils/terminal_emulator/terminal_controller.h"
#include "common/terminal_emulator/terminal_view.h"
#include "utils/terminal_emulator/vterm_terminal.h"
#include "models/terminal_model.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine::ui;

const QString kPrompt = QStringLiteral("flood$");

model::TerminalModel* terminalModel = nullptr;
terminal::TerminalView* terminalView = nullptr;
double g_worstPrompt = -1, g_worstGrowthMiB = -1, g_worstFps = -1;
QString g_catFile;
double g_bestCat = -1;
constexpr qint64 kCatBytes = 10'000'000;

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

// Lines of words, as a log or a source file: printable ASCII, 40 to 120 characters a line.
bool writeCatFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const char* words[] = {"kestrine", "session", "frame", "peer", "the", "a", "terminal", "output", "ok", "0x1f3a"};
  std::uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  QByteArray out;
  out.reserve(static_cast<qsizetype>(kCatBytes) + 256);
  QByteArray line;
  while (out.size() < kCatBytes) {
    line.clear();
    const int length = 40 + static_cast<int>(next() % 80);
    while (line.size() < length) line += QByteArray(words[next() % 10]) + ' ';
    out += line.trimmed() + '\n';
  }
  out.truncate(static_cast<qsizetype>(kCatBytes) - 1);
  out += '\n';
  return f.write(out) == out.size();
}

// The shell's prompt after the output, painted.
bool waitForPaintedPrompt(int ms) {
  if (!waitUntil(promptShown, ms)) return false;
  bool painted = false;
  terminalView->runAfterNextPaint([&painted] { painted = true; });
  return waitUntil([&painted] { return painted; }, ms);
}

void BM_CatTenMegabytes(benchmark::State& state) {
  double best = -1;
  for (auto _ : state) {
    if (!waitForPaintedPrompt(20000)) {
      state.SkipWithError("no prompt before the cat");
      break;
    }
    QElapsedTimer timer;
    timer.start();
    type(QStringLiteral("cat ") + g_catFile);
    // The prompt of the command line just typed is on screen too: wait for the output first.
    if (!waitUntil([] { return !promptShown(); }, 20000) || !waitForPaintedPrompt(120000)) {
      state.SkipWithError("the prompt did not come back after the cat");
      break;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    best = best < 0 ? seconds : std::min(best, seconds);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  }
  g_bestCat = best;
  state.counters["cat_10MB_s"] = best;
  state.counters["MB_per_s"] = best > 0 ? kCatBytes / best / 1e6 : 0;
}
BENCHMARK(BM_CatTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Seconds from start to exit of `tmux` in `xterm` running `command`; -1 where it cannot run.
double timeInXterm(const QString& xterm, const QString& tmux, const QString& socketDir, const QString& command) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TMUX_TMPDIR", socketDir);
  env.remove("TMUX");
  p.setProcessEnvironment(env);
  QElapsedTimer timer;
  timer.start();
  p.start(xterm, {"-geometry", "100x30", "-e", tmux, "-f", "/dev/null", "new-session", command});
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(5000);
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? static_cast<double>(timer.nsecsElapsed()) / 1e9 : -1;
}

// The 10 MB `cat` in tmux in xterm: the best of three runs, less the best of three of an empty
// `cat` (the two programs' start and end); -1 where they cannot run here.
double tmuxInXtermSeconds(const QString& socketDir) {
  const QString xterm = QStandardPaths::findExecutable("xterm");
  const QString tmux = QStandardPaths::findExecutable("tmux");
  if (xterm.isEmpty() || tmux.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) return -1;
  double empty = -1, full = -1;
  for (int i = 0; i < 3; ++i) {
    const double e = timeInXterm(xterm, tmux, socketDir, QStringLiteral("cat /dev/null"));
    const double f = timeInXterm(xterm, tmux, socketDir, QStringLiteral("cat ") + g_catFile);
    if (e < 0 || f < 0) return -1;
    empty = empty < 0 ? e : std::min(empty, e);
    full = full < 0 ? f : std::min(full, f);
  }
  return std::max(full - empty, 1e-3);
}

// The same bytes (with the carriage returns a pseudo-terminal adds) written straight into a
// terminal and a view of the window's size, 16 KiB at a time, painted once per 16 ms.
double emulatorPaintedSeconds() {
  QFile f(g_catFile);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  QByteArray bytes = f.readAll();
  bytes.replace("\n", "\r\n");
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    terminal::VtermTerminal emulator;
    terminal::TerminalController controller;
    terminal::TerminalView view(emulator, controller);
    view.resize(800, 480);
    view.show();
    QCoreApplication::processEvents();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer timer, frame;
    timer.start();
    frame.start();
    constexpr qsizetype kChunk = 16384;
    for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
      emulator.writeBytes(std::string_view(bytes.constData() + at, static_cast<std::size_t>(std::min(kChunk, bytes.size() - at))));
      if (frame.elapsed() >= 16) {
        view.viewport()->render(&image);
        frame.restart();
      }
    }
    view.viewport()->render(&image);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    best = best < 0 ? seconds : std::min(best, seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("SHELL", "/bin/sh", 1);
  setenv("PS1", "flood$ ", 1);
  unsetenv("ENV");
  QApplication app(argc, argv);
  g_catFile = home.filePath(QStringLiteral("ten-megabytes.txt"));
  if (!writeCatFile(g_catFile)) {
    std::fprintf(stderr, "the file to cat cannot be written\n");
    return 1;
  }
  // The reference first, while nothing else of this program runs.
  const double reference = tmuxInXtermSeconds(home.path());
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
    // Measured after the window's run, so that the two do not share the machine.
    const bool againstXterm = reference > 0;
    const double baseline = againstXterm ? reference : emulatorPaintedSeconds();
    const double ratio = g_bestCat > 0 && baseline > 0 ? g_bestCat / baseline : -1;
    std::printf("\ncat of a 10 MB text file to the painted prompt (best of the iterations):\n");
    std::printf("  this window           %8.3f s    (%.1f MB/s)\n", g_bestCat, g_bestCat > 0 ? kCatBytes / g_bestCat / 1e6 : 0.0);
    std::printf("  %-21s %8.3f s\n", againstXterm ? "tmux in xterm" : "emulator painted alone", baseline);
    if (againstXterm) {
      std::printf("  ratio                 %8.2fx     goal within 2x of tmux in xterm  %s\n", ratio,
                  ratio > 0 && ratio <= 2.0 ? "met" : "NOT MET");
    } else {
      std::printf("  ratio                 %8.2fx     to the emulator alone (no xterm, tmux or display here: the goal,\n"
                  "                                   within 2x of tmux in xterm, is not checked)\n", ratio);
    }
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
