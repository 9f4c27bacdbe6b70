// The peer lists behind the peer tabs with 10,000 peers: a reload from the core's load event
// (marks kept), paired with parsing the same "peers" text with nlohmann-json; and an online
// answer naming every id, paired with hashing the same ids into a set. Goal for both: within
// 3x of the baseline (ratio of at least 33 %).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonObject>

#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "models/peer_model.h"
#include "ui_instance.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine;

constexpr int kPeers = 10'000;
kestrine::ui::UiInstance* instance = nullptr;

QString peersText() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < kPeers; ++i) {
    ui::Peer p;
    p.id = QString::number(100'000'000 + i);
    p.username = QStringLiteral("user%1").arg(i);
    p.hostname = QStringLiteral("host-%1").arg(i);
    p.platform = i % 2 ? QStringLiteral("Linux") : QStringLiteral("Mac OS");
    p.alias = i % 3 ? QString() : QStringLiteral("alias %1").arg(i);
    p.tags = {QStringLiteral("work")};
    list.push_back(p.toJson());
  }
  return QString::fromStdString(list.dump());
}

QString idsText() {
  QStringList ids;
  for (int i = 0; i < kPeers; ++i) ids << QString::number(100'000'000 + i);
  return ids.join(QLatin1Char(','));
}

void BM_ReloadPeers(benchmark::State& state) {
  ui::Peers peers(instance->ffi(), nullptr, QStringLiteral("load_bench_peers"), QStringLiteral("bench reload"));
  const QString text = peersText();
  const std::string raw = text.toStdString();
  const QJsonObject event{{QStringLiteral("name"), QStringLiteral("load_bench_peers")}, {QStringLiteral("peers"), text}};
  peers.updatePeers(event);
  for (const auto& p : *peers.peers()) p->online = true;  // every mark carried over
  kestrine_bench::run_paired(
      state, kPeers, [&] { peers.updatePeers(event); },
      [&] { benchmark::DoNotOptimize(nlohmann::json::parse(raw)); });
  if (peers.peers()->size() != kPeers || !peers.peers()->front()->online) state.SkipWithError("marks were lost");
}
BENCHMARK(BM_ReloadPeers)->Unit(benchmark::kMillisecond);

void BM_OnlineAnswer(benchmark::State& state) {
  ui::Peers peers(instance->ffi(), nullptr, QStringLiteral("load_bench_onlines"), QStringLiteral("bench onlines"));
  peers.updatePeers({{QStringLiteral("name"), QStringLiteral("load_bench_onlines")}, {QStringLiteral("peers"), peersText()}});
  const QString ids = idsText();
  const QJsonObject allOnline{{QStringLiteral("onlines"), ids}, {QStringLiteral("offlines"), QString()}};
  const QJsonObject allOffline{{QStringLiteral("onlines"), QString()}, {QStringLiteral("offlines"), ids}};
  std::vector<std::string> idList;
  for (const QString& id : ids.split(QLatin1Char(','))) idList.push_back(id.toStdString());
  bool online = false;
  kestrine_bench::run_paired(
      state, kPeers,
      [&] {
        online = !online;
        peers.updateOnlineState(online ? allOnline : allOffline);  // every peer flips
      },
      [&] {
        std::unordered_set<std::string> seen;
        seen.reserve(idList.size());
        for (const std::string& id : idList) seen.insert(id);
        benchmark::DoNotOptimize(seen);
      });
  if (peers.peers()->front()->online != online) state.SkipWithError("marks did not follow");
}
BENCHMARK(BM_OnlineAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  kestrine::ui::UiInstance::Config config;
  config.appType = QStringLiteral("main");
  auto owned = kestrine_bench::start_standin_instance(std::move(config));
  instance = owned.get();
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"10,000 peers reloaded", "BM_ReloadPeers", 1.0 / 3, 1e6, "M peers/s", "nlohmann parse"},
       {"10,000 ids marked online", "BM_OnlineAnswer", 1.0 / 3, 1e6, "M ids/s", "hashing the ids"}});
}
