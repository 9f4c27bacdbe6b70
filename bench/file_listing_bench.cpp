// A remote listing of 100,000 entries opened on a side of the file manager: the listing's one
// decode, every entry's path, the sort by name and the reconciling of 10,000 selected entries,
// next to QJsonDocument parsing the same text alone. Goal: within 5x of the parse.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>

#include "bench_ratio.h"
#include "models/file_model.h"

namespace {

using namespace kestrine::ui;

constexpr int kEntries = 100'000;
constexpr int kSelected = 10'000;

const QString& listingText() {
  static const QString text = [] {
    std::mt19937 rng(7);
    QJsonArray entries;
    for (int i = 0; i < kEntries; ++i) {
      const bool folder = i % 10 == 0;
      entries.append(QJsonObject{{"entry_type", folder ? 1 : 4},
                                 {"modified_time", 1'700'000'000 + static_cast<qint64>(rng() % 10'000'000)},
                                 {"name", QStringLiteral("File_%1_%2.%3").arg(rng() % 1'000'000).arg(i).arg(i % 7 ? "txt" : "PNG")},
                                 {"size", static_cast<qint64>(rng() % 100'000'000)}});
    }
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", 0}, {"path", "/home/user/data"}, {"entries", entries}}).toJson(QJsonDocument::Compact));
  }();
  return text;
}

void BM_OpenListing(benchmark::State& state) {
  const QString& text = listingText();
  // The selection held before the refresh: entries of the same paths, from the previous listing.
  FileDirectory previous = *decodeDirectory(text).directory;
  previous.format(false);
  SelectedItems selected(false);
  bool ok = true;
  kestrine_bench::run_paired(
      state, static_cast<std::size_t>(text.size()),
      [&] {
        QList<EntryPtr> before;
        for (int i = 0; i < kSelected; ++i) before.append(previous.entries[i * (kEntries / kSelected)]);
        selected.selectAll(before);
        DecodedDirectory decoded = decodeDirectory(text);
        FileDirectory listing = std::move(*decoded.directory);
        listing.format(false);
        listing.entries = listing.changeSortStyle(SortBy::name, true);
        selected.reconcile(listing.entries);
        ok = ok && listing.entries.size() == kEntries && selected.items().size() == kSelected;
        benchmark::DoNotOptimize(listing.entries.data());
      },
      [&] {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        benchmark::DoNotOptimize(doc.object().size());
      });
  if (!ok) state.SkipWithError("the listing lost entries or selected ones");
}
BENCHMARK(BM_OpenListing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  listingText();
  return kestrine_bench::run_and_compare(
      argc, argv, {{"open a 100,000-entry listing", "BM_OpenListing/real_time", 0.2, 1e6, "MB/s", "QJsonDocument parse alone"}});
}
