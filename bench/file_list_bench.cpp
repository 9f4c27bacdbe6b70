// 100,000 entries sorted by name on a side of the file manager, published to its view, and the
// first screen laid out and painted offscreen, next to std::sort of the same names alone.
// Goal: within 3x of the sort (only the visible rows may cost anything beyond it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "desktop/pages/file_manager_view.h"
#include "models/file_model.h"

namespace {

using namespace kestrine::ui;

constexpr int kEntries = 100'000;

QList<EntryPtr> makeEntries() {
  std::mt19937 rng(11);
  QList<EntryPtr> out;
  out.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    auto e = std::make_shared<Entry>();
    e->entryType = i % 10 == 0 ? 1 : 4;
    e->name = QStringLiteral("file_%1_%2.txt").arg(rng() % 1'000'000).arg(i);
    e->path = QStringLiteral("/data/") + e->name;
    e->size = static_cast<int64_t>(rng() % 100'000'000);
    e->modifiedTime = 1'700'000'000 + static_cast<int64_t>(rng() % 10'000'000);
    out.append(std::move(e));
  }
  return out;
}

void BM_SortPublishAndPaint(benchmark::State& state) {
  FileModel model{QPointer<model::FFI>()};
  FileController& side = model.remoteController();
  side.directory.path = QStringLiteral("/data");
  const QList<EntryPtr> entries = makeEntries();
  std::vector<QString> names;
  for (const auto& e : entries) names.push_back(e->name);
  desktop::FileManagerViewEnv env;
  env.openDirectory = [](QString) {};
  desktop::FileManagerView view(side, env);
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(3);
  QList<EntryPtr> shuffled = entries;
  std::vector<QString> shuffledNames = names;
  bool ok = true;
  kestrine_bench::run_paired(
      state, static_cast<std::size_t>(kEntries),
      [&] {
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        side.directory.entries = shuffled;
        side.sortBy = SortBy::size;
        shuffledNames = names;
        std::shuffle(shuffledNames.begin(), shuffledNames.end(), rng);
      },
      [&] {
        side.changeSortStyle(SortBy::name, true);  // publishes: the view rebuilds its rows
        QPainter p(&canvas);
        view.render(&p);
        p.end();
        ok = ok && view.listModel().rowCount() == kEntries;
      },
      [&] {
        std::sort(shuffledNames.begin(), shuffledNames.end());
        benchmark::DoNotOptimize(shuffledNames.data());
      });
  if (!ok) state.SkipWithError("the view lost entries");
}
BENCHMARK(BM_SortPublishAndPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"sort, publish and paint 100,000 entries", "BM_SortPublishAndPaint/real_time", 1.0 / 3, 1e6, "M entries/s",
        "std::sort of the names alone"}});
}
