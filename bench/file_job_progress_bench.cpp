// One second of job progress for ten transfers: 1,000 job_progress events through the file-transfer
// job list, each followed by the status texts of every row the list shows. Prints the CPU time
// that second costs as a share of one core. Goal: under 2 %.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonObject>

#include <time.h>

#include <cstdio>
#include <stdexcept>

#include "models/file_model_jobs.h"

namespace {

using namespace kestrine::ui::model;

constexpr int kJobs = 10;
constexpr int kEventsPerSecond = 1000;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double g_share = -1;

void BM_OneSecondOfProgress(benchmark::State& state) {
  JobController::Env env;
  env.core = []() -> kestrine::bridge::KestrineImpl& { throw std::runtime_error("no core in the benchmark"); };
  JobController jobs(std::move(env));
  QList<int64_t> ids;
  for (int j = 0; j < kJobs; ++j) ids << jobs.addTransferJob(QStringLiteral("/data/file%1.bin").arg(j), 1 << 30, true);
  QList<QJsonObject> events;
  for (int i = 0; i < kEventsPerSecond; ++i)
    events << QJsonObject{{"name", "job_progress"},
                          {"id", QString::number(ids[i % kJobs])},
                          {"file_num", "0"},
                          {"speed", "1048576.5"},
                          {"finished_size", QString::number(static_cast<qint64>(i) * 4096)}};
  int64_t chars = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    for (const QJsonObject& e : events) {
      jobs.tryUpdateJobProgress(e);
      for (JobProgress& row : jobs.jobTable) chars += row.getStatus().size() + row.percentText().size();
    }
    cpu += cpuSeconds() - t0;
  }
  benchmark::DoNotOptimize(chars);
  g_share = cpu / static_cast<double>(state.iterations());
  state.counters["core_share_percent"] = g_share * 100.0;
  if (jobs.jobTable[0].finishedSize == 0) state.SkipWithError("no progress reached the rows");
}
BENCHMARK(BM_OneSecondOfProgress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("one second of job progress (10 jobs, 1,000 events): %.3f %% of one core; goal under 2 %%: %s\n",
              g_share * 100.0, g_share >= 0 && g_share < 0.02 ? "met" : "missed");
  return 0;
}
