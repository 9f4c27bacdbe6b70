// A Shift-click that selects all 10,000 shown peers of a tab, then `isPeerSelected` for each of
// them (what a view asks to draw its marks), paired with hashing the 10,000 ids into a set and
// looking each up once. Goals: within 4x of the baseline (ratio of at least 25 %) and under 16 ms
// for the click and the marks (one frame).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench_ratio.h"
#include "models/peer_tab_model.h"

namespace {

using namespace kestrine;

constexpr int kPeers = 10'000;
double worstMs = 0;

void BM_ShiftSelectAll(benchmark::State& state) {
  ui::PeerList shown;
  for (int i = 0; i < kPeers; ++i) {
    auto p = std::make_shared<ui::Peer>();
    p->id = QString::number(100'000'000 + i);
    shown.append(p);
  }
  ui::model::PeerTabModel model(ui::model::PeerTabSettings{});
  model.setCurrentTabCachedPeers(shown);
  QCoreApplication::processEvents();
  int marked = 0;
  double totalMs = 0;
  std::int64_t pairs = 0;
  kestrine_bench::run_paired(
      state, 1,
      [&] {
        model.setMultiSelectionMode(false);
        model.setMultiSelectionMode(true);
        model.setShiftDown(false);
        model.select(shown.front());
        model.setShiftDown(true);
      },
      [&] {
        const auto t0 = std::chrono::steady_clock::now();
        model.select(shown.back());
        marked = 0;
        for (const auto& p : shown) marked += model.isPeerSelected(p->id) ? 1 : 0;
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++pairs;
      },
      [&] {
        QSet<QString> ids;
        for (const auto& p : shown) ids.insert(p->id);
        int found = 0;
        for (const auto& p : shown) found += ids.contains(p->id) ? 1 : 0;
        benchmark::DoNotOptimize(found);
      });
  if (marked != kPeers || model.selectedPeers().size() != kPeers) state.SkipWithError("the range was not selected");
  if (pairs > 0) worstMs = std::max(worstMs, totalMs / static_cast<double>(pairs));
}
BENCHMARK(BM_ShiftSelectAll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rc = kestrine_bench::run_and_compare(
      argc, argv,
      {{"Shift-click 10,000 + marks", "BM_ShiftSelectAll", 0.25, 1e-3, "ms", "set of ids", true}});
  std::printf("slowest repetition's mean: %.2f ms per click and marks  goal < 16 ms  %s\n", worstMs,
              worstMs < 16 ? "met" : "NOT MET");
  return rc;
}
