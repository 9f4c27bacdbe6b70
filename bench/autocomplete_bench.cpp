// The ID field's suggestions over 10,000 merged peers. A keystroke's filtering is paired with a
// plain scan lower-casing and searching the same records' fields (goal: at most 1.5x its time);
// merging 10,000 peers and 10,000 recent IDs is paired with inserting them into a hash (goal:
// at most 3x). A needle that matches all 10,000 must lay out the popup's list within 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHash>
#include <QListView>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench_ratio.h"
#include "common/widgets/autocomplete/all_peers_loader.h"
#include "common/widgets/autocomplete/autocomplete_peer_tile.h"
#include "desktop/pages/connection_page/connection_page.h"

namespace {

using namespace kestrine;
using namespace kestrine::ui::autocomplete;

constexpr int kPeers = 10'000;
double worstLayoutMs = 0;

ui::PeerList makePeers(int offset) {
  ui::PeerList peers;
  for (int i = 0; i < kPeers; ++i) {
    auto p = ui::Peer::empty();
    p->id = QString::number(100'000'000 + offset + i);
    p->username = QStringLiteral("User%1").arg(i);
    p->hostname = QStringLiteral("Host-%1").arg(i % 500);
    if (i % 3 == 0) p->alias = QStringLiteral("Office PC %1").arg(i);
    peers.append(p);
  }
  return peers;
}

void BM_Keystroke(benchmark::State& state) {
  const ui::PeerList peers = makePeers(0);
  const QString text = QStringLiteral("Office 12");
  qsizetype found = 0, plain = 0;
  kestrine_bench::run_paired(
      state, 1,
      [&] { found = ui::connection::suggestionsFor(text, peers, true).peers.size(); },
      [&] {
        const QString needle = text.toLower();
        ui::PeerList out;
        for (const auto& p : peers) {
          if (p->id.toLower().contains(needle) || p->username.toLower().contains(needle) ||
              p->hostname.toLower().contains(needle) || p->alias.toLower().contains(needle))
            out.append(p);
        }
        plain = out.size();
        benchmark::DoNotOptimize(out);
      });
  if (found != plain) state.SkipWithError("the suggestions differ from the plain scan");
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
  const ui::PeerList peers = makePeers(0);
  QStringList recentIds;
  for (int i = 0; i < kPeers; ++i) recentIds << QString::number(100'000'000 + kPeers / 2 + i);
  qsizetype merged = 0;
  kestrine_bench::run_paired(
      state, 1,
      [&] { merged = mergeAutocompletePeers(peers, {}, {}, {}, recentIds).size(); },
      [&] {
        QHash<QString, std::shared_ptr<ui::Peer>> hash;
        for (const auto& p : peers) hash.insert(p->id, p);
        for (const QString& id : recentIds) hash.insert(id, nullptr);
        benchmark::DoNotOptimize(hash);
      });
  if (merged != kPeers + kPeers / 2) state.SkipWithError("the merge lost or repeated peers");
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

// Not paired: the frame budget is the goal.
void BM_PopupLayoutAllMatch(benchmark::State& state) {
  const ui::PeerList peers = makePeers(0);
  QListView list;
  list.setUniformItemSizes(true);
  AutocompleteListModel model;
  auto* tile = new AutocompletePeerTile(&list);
  list.setModel(&model);
  list.setItemDelegate(tile);
  list.resize(319, 200);
  list.show();
  // The window's first expose and the fonts' first use belong to opening the popup, not to a
  // keystroke's layout in an open one.
  model.setPeers(peers.mid(0, 5));
  list.doItemsLayout();
  QApplication::processEvents();
  model.setPeers({});
  double totalMs = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto s = ui::connection::suggestionsFor(QStringLiteral("1"), peers, true);
    model.setPeers(s.peers);
    list.doItemsLayout();
    QApplication::processEvents();
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    model.setPeers({});
  }
  if (model.rowCount() != 0 || runs == 0) state.SkipWithError("no layout ran");
  worstLayoutMs = std::max(worstLayoutMs, totalMs / static_cast<double>(runs));
}
BENCHMARK(BM_PopupLayoutAllMatch)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rc = kestrine_bench::run_and_compare(
      argc, argv,
      {{"keystroke over 10,000 peers", "BM_Keystroke", 1 / 1.5, 1e-3, "ms", "plain lower-cased scan", true},
       {"merge 10,000 peers + 10,000 ids", "BM_Merge", 1 / 3.0, 1e-3, "ms", "hash inserts", true}});
  std::printf("popup layout for 10,000 matches: %.2f ms  goal < 16 ms  %s\n", worstLayoutMs,
              worstLayoutMs < 16 ? "met" : "NOT MET");
  return rc;
}
