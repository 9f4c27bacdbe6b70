// The address-book cache as the UI thread writes it after every change and reads it at start: a
// personal book of 10,000 peers and a current shared book of 2,000. The save (`_saveCache`, which
// formats the text and hands it to the core) is paired with nlohmann-json building and dumping the
// same document; the restore (decoding the text and rebuilding the books) with nlohmann-json
// parsing it. Goal for each: within 3x of its baseline (ratio of at least 33 %).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>

#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "utils/option_helpers.h"
#include "models/ab_model.h"
#include "models/global/peer_values.h"
#include "ui_instance.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine;

constexpr int kPersonalPeers = 10'000;
constexpr int kSharedPeers = 2'000;
constexpr int kPeers = kPersonalPeers + kSharedPeers;
const QString kToken = QStringLiteral("bench-token");
kestrine::ui::UiInstance* instance = nullptr;

models::AbEntry book(const QString& guid, const QString& name, int count, int first) {
  models::AbEntry e;
  e.guid = guid;
  e.name = name;
  e.tags = {QStringLiteral("work"), QStringLiteral("home"), QStringLiteral("lab")};
  e.tagColors = {{QStringLiteral("work"), 0xFF0071FFu}, {QStringLiteral("home"), 0xFF4CAF50u}, {QStringLiteral("lab"), 0xFFFF9800u}};
  for (int i = 0; i < count; ++i) {
    const int n = first + i;
    models::Peer p;
    p.id = QString::number(100'000'000 + n);
    p.username = QStringLiteral("user%1").arg(n);
    p.hostname = QStringLiteral("host-%1").arg(n);
    p.platform = n % 2 ? QStringLiteral("Linux") : QStringLiteral("Mac OS");
    p.alias = n % 3 ? QString() : QStringLiteral("alias %1").arg(n);
    p.tags = {e.tags[n % 3]};
    e.peers.append(p);
  }
  return e;
}

// The same document built with nlohmann-json from the same records.
std::string nlohmannDocument(const models::AbCache& cache) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const models::AbEntry& e : cache.entries) {
    nlohmann::ordered_json peers = nlohmann::ordered_json::array();
    for (const models::Peer& p : e.peers) {
      nlohmann::ordered_json tags = nlohmann::ordered_json::array();
      for (const QString& t : p.tags) tags.push_back(t.toStdString());
      peers.push_back({{"id", p.id.toStdString()},
                       {"username", p.username.toStdString()},
                       {"hostname", p.hostname.toStdString()},
                       {"platform", p.platform.toStdString()},
                       {"alias", p.alias.toStdString()},
                       {"tags", std::move(tags)}});
    }
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (const QString& t : e.tags) tags.push_back(t.toStdString());
    nlohmann::ordered_json colors = nlohmann::ordered_json::object();
    for (auto it = e.tagColors.begin(); it != e.tagColors.end(); ++it) colors[it.key().toStdString()] = it.value();
    entries.push_back({{"guid", e.guid.toStdString()},
                       {"name", e.name.toStdString()},
                       {"tags", std::move(tags)},
                       {"peers", std::move(peers)},
                       {"tag_colors", colors.dump()}});
  }
  const nlohmann::ordered_json out{{"login_fingerprint", models::loginFingerprint(kToken).toStdString()},
                                   {"ab_entries", std::move(entries)}};
  return out.dump();
}

const models::AbCache& cache() {
  static const models::AbCache c{{book(QStringLiteral("g-me"), QString::fromLatin1(models::kPersonalAbName), kPersonalPeers, 0),
                                  book(QStringLiteral("g-team"), QStringLiteral("Team"), kSharedPeers, kPersonalPeers)}};
  return c;
}

// Lets the core's answers of the calls handed out so far arrive (untimed).
void drain() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

void BM_SaveCache(benchmark::State& state) {
  ui::AbModel model(instance->ffi(), instance->options());
  model._deserializeCache(cache());
  model.currentName = QStringLiteral("Team");
  drain();
  kestrine_bench::run_paired(
      state, kPeers, [] { drain(); }, [&] { model._saveCache(); },
      [&] { benchmark::DoNotOptimize(nlohmannDocument(cache())); });
  const auto entries = model._serializeCache();
  if (entries.size() != 2 || entries[0].peers.size() != kPersonalPeers) state.SkipWithError("the books were not cached");
}
BENCHMARK(BM_SaveCache)->Unit(benchmark::kMillisecond);

void BM_RestoreCache(benchmark::State& state) {
  const QString text = models::encodeAbCache(cache(), kToken);
  const std::string utf8 = text.toStdString();
  ui::AbModel model(instance->ffi(), instance->options());
  kestrine_bench::run_paired(
      state, kPeers, [] { drain(); },
      [&] {
        const auto decoded = models::decodeAbCache(text, kToken);
        model._deserializeCache(*decoded);
      },
      [&] { benchmark::DoNotOptimize(nlohmann::json::parse(utf8)); });
  if (model.books().size() != 2 || model.book(QStringLiteral("Team"))->peers->size() != kSharedPeers) {
    state.SkipWithError("the books were not restored");
  }
}
BENCHMARK(BM_RestoreCache)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  kestrine::ui::UiInstance::Config config;
  config.appType = QStringLiteral("main");
  auto owned = kestrine_bench::start_standin_instance(std::move(config));
  instance = owned.get();
  // The cache is bound to a login.
  instance->ffi().bind().mainSetLocalOption(QStringLiteral("access_token"), kToken);
  drain();
  const int rc = kestrine_bench::run_and_compare(
      argc, argv,
      {{"save: 10,000 + 2,000 peers formatted and handed to the core", "BM_SaveCache", 1.0 / 3, 1e6, "M peers/s",
        "nlohmann build and dump"},
       {"restore: the same text decoded into books", "BM_RestoreCache", 1.0 / 3, 1e6, "M peers/s", "nlohmann parse"}});
  instance->ffi().bind().mainSetLocalOption(QStringLiteral("access_token"), QString());
  drain();
  return rc;
}
