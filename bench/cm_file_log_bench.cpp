// One cm_file_transfer_log event listing 10,000 transfers, as the core sends it to the connection
// manager, decoded and applied to a file log that already holds those 10,000 rows (every row's
// progress and speed change); paired with nlohmann-json parsing the same event text and its
// transfer list. Goal: within 3x of the baseline (ratio at least 33 %).
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "bench_ratio.h"
#include "models/cm_file_model.h"
#include "models/server_model.h"

namespace {

using namespace kestrine::ui;

constexpr int kConn = 1;
constexpr int kTransfers = 10'000;

// The event text for one progress report: each transfer `step` MiB further along.
std::string eventText(int step) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < kTransfers; ++i) {
    const int64_t total = int64_t(1) << 32;
    const int64_t finished = static_cast<int64_t>(step) * (1 << 20) + i;
    list.push_back({{"connId", kConn},
                    {"id", i + 1},
                    {"dataSource", "/home/user/Documents/project/file-" + std::to_string(i) + ".bin"},
                    {"isRemote", i % 2 == 0},
                    {"totalSize", total},
                    {"finishedSize", finished},
                    {"transferred", finished},
                    {"done", false},
                    {"cancel", false},
                    {"error", ""}});
  }
  return nlohmann::ordered_json{{"name", "cm_file_transfer_log"}, {"transfer", list.dump()}}.dump();
}

void BM_TransferListIntoLog(benchmark::State& state) {
  auto client = std::make_shared<Client>();
  client->id = kConn;
  client->isFileTransfer = true;
  qint64 now = 0;
  model::CmFileEnv env;
  env.clientById = [client](int id) { return id == kConn ? client : ClientPtr(); };
  env.selectedTab = [] { return std::optional<QString>(QString::number(kConn)); };
  env.sidePageShown = [] { return true; };
  env.nowMs = [&now] { return now; };
  model::CmFileModel log(env);
  log.ensureLog(kConn);

  // Two reports taken in turn, so every pass changes every row (going back costs what going on does).
  const std::array<std::string, 2> texts = {eventText(1), eventText(2)};
  const std::array<QByteArray, 2> bytes = {QByteArray::fromStdString(texts[0]), QByteArray::fromStdString(texts[1])};
  const auto apply = [&](const QByteArray& text) {
    now += 1000;
    log.onFileTransferLog(QJsonDocument::fromJson(text).object());
  };
  apply(bytes[0]);  // the log holds its 10,000 rows before the timing starts
  if (log.log(kConn)->size() != kTransfers) {
    state.SkipWithError("the first report did not fill the log");
    return;
  }
  int turn = 1;
  kestrine_bench::run_paired(
      state, kTransfers, [&] { turn ^= 1; }, [&] { apply(bytes[turn]); },
      [&] {
        const nlohmann::json event = nlohmann::json::parse(texts[turn]);
        benchmark::DoNotOptimize(nlohmann::json::parse(event.at("transfer").get_ref<const std::string&>()));
      });
  if (turn == 0) apply(bytes[1]);  // the last step forward, whose speed is checked
  const model::CmFileModel::Log& rows = *log.log(kConn);
  if (rows.size() != kTransfers) state.SkipWithError("the report added rows instead of updating them");
  if (rows.last().speed <= 0) state.SkipWithError("no speed was sampled");
}
BENCHMARK(BM_TransferListIntoLog)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return kestrine_bench::run_and_compare(argc, argv,
                                         {{"10,000 transfers into the log", "BM_TransferListIntoLog", 1.0 / 3, 1e6,
                                           "M rows/s", "nlohmann parse"}});
}
