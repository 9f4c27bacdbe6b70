// A 64 MiB stream of mixed text and escape codes through the terminal component (libvterm,
// the mode scanner, the line store and damage, the view painted offscreen after every MiB),
// next to libvterm alone on the same bytes in the same chunks. Where the UI is built, also the
// model path: 16 MiB of the same stream as base64 "data" events of 64 KiB, the decoded objects the
// session's dispatcher hands on, through a terminal model into the component.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <vterm.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "common/terminal_emulator/terminal_view.h"
#include "utils/terminal_emulator/vterm_terminal.h"

#ifdef KESTRINE_BENCH_TERMINAL_MODEL
#include <QJsonObject>

#include "models/terminal_model.h"
#include "standin_ui_session.h"
#endif

namespace {

using kestrine::ui::terminal::TerminalController;
using kestrine::ui::terminal::TerminalView;
using kestrine::ui::terminal::VtermTerminal;

// The stream is a whole number of chunks and of paints: 64 MiB is 16,384 chunks of 4 KiB, and a
// paint falls due after each 256 of them. Keep these constants multiples of one another if you
// change one.
constexpr std::size_t kStreamBytes = 64u << 20;
constexpr std::size_t kChunk = 4096;  // one socket read
constexpr std::size_t kPaintEvery = 1u << 20;
constexpr int kCols = 100;
constexpr int kRows = 30;

// What a busy shell session prints: plain and coloured words (16, 256 and true colour), bold
// and underline, UTF-8 (accents, CJK), cursor moves, line erases, a progress bar redrawn with
// carriage returns, and now and then a title and an unhandled OSC.
const std::string& stream() {
  // Built on the first call and kept for the process, so both sides of a pair read the same bytes.
  // The fixed seed repeats the stream from run to run of one build.
  static const std::string s = [] {
    std::mt19937 rng(42);
    std::string out;
    // The loop stops only after a whole line, so it can overshoot. The longest line is 74 bytes
    // (eight 9-byte words and the line end), so the spare 4096 rules out a reallocation.
    out.reserve(kStreamBytes + 4096);
    const char* words[] = {"build", "kestrine", "session", "frame", "peer", "the", "a", "terminal", "output", "ok"};
    while (out.size() < kStreamBytes) {
      // Weights per line, in twentieths: 10 plain, 3 coloured, 2 true colour with UTF-8, 2
      // progress bars, 1 cursor jump, 1 title. Kind 19 matches no branch and leaves an empty line.
      const unsigned kind = rng() % 20;
      if (kind < 10) {
        for (int w = 0; w < 8; ++w) {
          out += words[rng() % 10];
          out += ' ';
        }
      } else if (kind < 13) {
        out += "\x1b[" + std::to_string(30 + rng() % 8) + "m" + words[rng() % 10] + "\x1b[0m ";
        out += "\x1b[1;38;5;" + std::to_string(rng() % 256) + "m" + words[rng() % 10] + "\x1b[0m ";
      } else if (kind < 15) {
        out += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";40m";
        out += "d\xc3\xa9j\xc3\xa0 vu \xe4\xb8\xad\xe6\x96\x87 \x1b[4munderlined\x1b[0m ";
      } else if (kind < 17) {
        out += "\r[";
        out += std::string(rng() % 40, '#');
        out += "]\x1b[K";
      } else if (kind < 18) {
        // Rows and columns count from 1 in this sequence, hence the added 1. The second move
        // returns to the bottom row, so the line end below scrolls again.
        out += "\x1b[" + std::to_string(1 + rng() % kRows) + ";" + std::to_string(1 + rng() % kCols) + "H*\x1b[" +
               std::to_string(kRows) + ";1H";
      } else if (kind < 19) {
        out += "\x1b]0;title " + std::to_string(rng() % 100) + "\x07\x1b]7;file://host/tmp\x1b\\";
      }
      out += "\r\n";
    }
    // Cuts the overshoot, which may leave the last escape sequence or character incomplete.
    out.resize(kStreamBytes);
    return out;
  }();
  return s;
}

void BM_TerminalOutput(benchmark::State& state) {
  const std::string& bytes = stream();
  QImage image(1000, 520, QImage::Format_ARGB32_Premultiplied);
  kestrine_bench::run_paired(
      state, bytes.size(),
      [&] {
        // A fresh terminal per call keeps scrollback and parser state from carrying over. The view
        // is declared last, so it is destroyed before the terminal and controller it was given.
        VtermTerminal terminal;
        TerminalController controller;
        TerminalView view(terminal, controller);
        view.resize(image.size());
        view.show();
        terminal.resize(kCols, kRows, 8, 16);
        std::size_t nextPaint = kPaintEvery;
        for (std::size_t i = 0; i < bytes.size(); i += kChunk) {
          terminal.writeBytes(std::string_view(bytes).substr(i, kChunk));
          // The first paint comes at i = 1,044,480, where i + 4096 reaches 1 MiB; the last follows
          // the final chunk, 64 in all.
          if (i + kChunk >= nextPaint) {
            view.viewport()->render(&image);
            nextPaint += kPaintEvery;
          }
        }
        benchmark::DoNotOptimize(terminal.lines().lineCount());
      },
      [&] {
        // Rows come first here, while the component's resize takes columns first.
        VTerm* vt = vterm_new(kRows, kCols);
        vterm_set_utf8(vt, 1);
        // The screen layer makes the baseline keep a grid of cells as well as parse. vterm_free
        // releases it too.
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (std::size_t i = 0; i < bytes.size(); i += kChunk) {
          vterm_input_write(vt, bytes.data() + i, std::min(kChunk, bytes.size() - i));
        }
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
        benchmark::DoNotOptimize(cell.chars[0]);
        vterm_free(vt);
      });
}
BENCHMARK(BM_TerminalOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef KESTRINE_BENCH_TERMINAL_MODEL
// Must not exceed kStreamBytes, because the slices below are taken from the stream by pointer
// without a length check.
constexpr std::size_t kModelStreamBytes = 16u << 20;
constexpr std::size_t kEventBytes = 64u << 10;

// Set in main before the benchmarks run; the model benchmark dereferences it unchecked.
kestrine_bench::StandinUiSession* session = nullptr;

const std::vector<QJsonObject>& dataEvents() {
  static const std::vector<QJsonObject> events = [] {
    std::vector<QJsonObject> out;
    const std::string& bytes = stream();
    // Makes 256 events, each turning 65,536 bytes into 87,384 base64 characters. A slice may end
    // inside an escape sequence or a character, which the next event continues.
    for (std::size_t i = 0; i < kModelStreamBytes; i += kEventBytes) {
      const QByteArray chunk(bytes.data() + i, static_cast<qsizetype>(std::min(kEventBytes, kModelStreamBytes - i)));
      out.push_back({{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", 1},
                     {"data", QString::fromLatin1(chunk.toBase64())}});
    }
    return out;
  }();
  return events;
}

void BM_TerminalModelOutput(benchmark::State& state) {
  // Fetched before the pair runs, so encoding the events is no part of either side.
  const std::vector<QJsonObject>& events = dataEvents();
  const std::string& bytes = stream();
  kestrine_bench::run_paired(
      state, kModelStreamBytes,
      [&] {
        kestrine::ui::model::TerminalModel::Options options;
        // Runs the check at once, as nothing in this lambda turns the event loop to run it later.
        options.frameScheduler = [](std::function<void()> check) { check(); };
        kestrine::ui::model::TerminalModel model(*session->bundle, 1, std::move(options));
        model.terminal().emulator().resize(kCols, kRows, 8, 16);  // laid out and painted: no hold-back
        // Decoding base64 is a cost of this side only; the baseline gets the raw bytes in the same
        // 64 KiB slices.
        for (const QJsonObject& e : events) model.handleTerminalResponse(e);
        benchmark::DoNotOptimize(model.terminal().emulator().lines().lineCount());
      },
      [&] {
        VTerm* vt = vterm_new(kRows, kCols);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (std::size_t i = 0; i < kModelStreamBytes; i += kEventBytes) {
          vterm_input_write(vt, bytes.data() + i, std::min(kEventBytes, kModelStreamBytes - i));
        }
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
        benchmark::DoNotOptimize(cell.chars[0]);
        vterm_free(vt);
      });
}
BENCHMARK(BM_TerminalModelOutput)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed. The 0 keeps a
  // value already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // Generates the stream up front, so the first measured call does not pay for it.
  stream();
#ifdef KESTRINE_BENCH_TERMINAL_MODEL
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  kestrine_bench::StandinUiSession s;
  session = &s;
  kestrine_bench::start_standin_ui_session(s);
  dataEvents();
  // The names must match the registered ones, including the "/real_time" that UseRealTime appends.
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"terminal output", "BM_TerminalOutput/real_time", 0.5, 1e6, "MB/s", "libvterm alone"},
       {"terminal model output", "BM_TerminalModelOutput/real_time", 0.35, 1e6, "MB/s", "libvterm alone"}});
#else
  return kestrine_bench::run_and_compare(
      argc, argv, {{"terminal output", "BM_TerminalOutput/real_time", 0.5, 1e6, "MB/s", "libvterm alone"}});
#endif
}
