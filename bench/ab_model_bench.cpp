// A book pull of 10,000 peers in 100 pages: the replies' bodies through the page reader (an id
// seen on an earlier page replaced in place), then the address-book tab's list reloaded from the
// book; paired with nlohmann-json parsing the same 100 bodies. Goal: within 3x of the baseline
// (ratio of at least 33 %).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonObject>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "models/ab_model.h"
#include "models/peer_model.h"
#include "ui_instance.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine;

constexpr int kPages = 100;
constexpr int kPerPage = 100;
constexpr int kPeers = kPages * kPerPage;
kestrine::ui::UiInstance* instance = nullptr;

// Page n's body; its first peer repeats an id of the page before, the way a book that changes
// while it is read comes back.
std::string pageBody(int page) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (int i = 0; i < kPerPage; ++i) {
    const int n = page * kPerPage + i;
    ui::Peer p;
    p.id = QString::number(100'000'000 + ((page > 0 && i == 0) ? n - 1 : n));
    p.username = QStringLiteral("user%1").arg(n);
    p.hostname = QStringLiteral("host-%1").arg(n);
    p.platform = n % 2 ? QStringLiteral("Linux") : QStringLiteral("Mac OS");
    p.alias = n % 3 ? QString() : QStringLiteral("alias %1").arg(n);
    p.tags = {QStringLiteral("work")};
    data.push_back(p.toJson());
  }
  nlohmann::ordered_json reply{{"total", kPeers}, {"data", data}};
  return reply.dump();
}

void BM_PullBook(benchmark::State& state) {
  std::vector<std::string> bodies;
  std::vector<ui::utils::HttpResponse> replies;
  for (int page = 0; page < kPages; ++page) {
    bodies.push_back(pageBody(page));
    ui::utils::HttpResponse r;
    r.statusCode = 200;
    r.bodyBytes = QByteArray::fromStdString(bodies.back());
    replies.push_back(r);
  }
  auto book = std::make_shared<ui::PeerList>();
  ui::Peers tab(instance->ffi(), [&book] { return book; }, QStringLiteral("load_bench_ab_peers"),
                QStringLiteral("bench ab"));
  const QJsonObject load{{QStringLiteral("name"), QStringLiteral("load_bench_ab_peers")}};
  kestrine_bench::run_paired(
      state, kPeers,
      [&] {
        ui::AbPeerPageReader reader;
        for (const auto& r : replies) reader.read(r);
        *book = std::move(reader.peers);
        tab.updatePeers(load);
      },
      [&] {
        for (const std::string& body : bodies) benchmark::DoNotOptimize(nlohmann::json::parse(body));
      });
  if (tab.peers()->size() != kPeers - (kPages - 1)) state.SkipWithError("duplicates were not replaced");
}
BENCHMARK(BM_PullBook)->Unit(benchmark::kMillisecond);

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
      argc, argv, {{"a book of 10,000 peers in 100 pages", "BM_PullBook", 1.0 / 3, 1e6, "M peers/s", "nlohmann parse"}});
}
