// One second of job progress for ten transfers: 1,000 job_progress events as the core's session
// stream hands them on (the event text decoded and dispatched by the session bundle) to the
// file-transfer job list, each followed by the status texts of every row the list shows. Prints
// the CPU time that second costs as a share of one core. Goal: under 2 %.
// The second case shows the job list (ten cards) offscreen and paces the same events over one
// second of the clock, so the cards repaint as they would on screen. Goal: under 10 %. The third
// runs that second with the list built but not shown, the baseline painting adds to.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "desktop/pages/file_manager_page.h"
#include "models/file_model.h"
#include "models/file_model_jobs.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine::ui::model;
using kestrine::bridge::EventToUI;

constexpr int kJobs = 10;
constexpr int kEventsPerSecond = 1000;

kestrine_bench::StandinUiSession* session = nullptr;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double g_share = -1;

void BM_OneSecondOfProgress(benchmark::State& state) {
  FFI& bundle = *session->bundle;
  JobController& jobs = bundle.fileModel().jobController();
  jobs.jobTable.clear();
  QList<int64_t> ids;
  for (int j = 0; j < kJobs; ++j) ids << jobs.addTransferJob(QStringLiteral("/data/file%1.bin").arg(j), 1 << 30, true);
  // The texts the core's stream carries, in the core's field order.
  QStringList texts;
  for (int i = 0; i < kEventsPerSecond; ++i)
    texts << QStringLiteral(R"({"name":"job_progress","id":"%1","file_num":"0","speed":"1048576.5","finished_size":"%2"})")
                 .arg(ids[i % kJobs])
                 .arg(static_cast<qint64>(i) * 4096);
  int64_t chars = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    for (const QString& text : texts) {
      bundle.handleStreamItem(EventToUI(EventToUI::Event{text}));
      for (JobProgress& row : jobs.jobTable) chars += row.getStatus().size() + row.percentText().size();
    }
    cpu += cpuSeconds() - t0;
  }
  benchmark::DoNotOptimize(chars);
  g_share = cpu / static_cast<double>(state.iterations());
  state.counters["core_share_percent"] = g_share * 100.0;
  const JobProgress& last = jobs.jobTable[kJobs - 1];
  if (last.finishedSize != static_cast<int64_t>(kEventsPerSecond - 1) * 4096 || !last.reported)
    state.SkipWithError("the progress did not reach the rows");
}
BENCHMARK(BM_OneSecondOfProgress)->Unit(benchmark::kMillisecond);

double g_shownShare = -1;
double g_hiddenShare = -1;

// The same second with the list built but shown or not: the difference is what painting costs.
void oneSecondOfProgressInTheList(benchmark::State& state, bool shown, double& share) {
  FFI& bundle = *session->bundle;
  JobController& jobs = bundle.fileModel().jobController();
  jobs.jobTable.clear();
  QList<int64_t> ids;
  for (int j = 0; j < kJobs; ++j) ids << jobs.addTransferJob(QStringLiteral("/data/file%1.bin").arg(j), 1 << 30, true);
  kestrine::ui::desktop::FileJobList list(jobs, nullptr);
  list.resize(400, 900);
  if (shown) list.show();
  list.rebuildNow();
  QCoreApplication::processEvents();
  QStringList texts;
  for (int i = 0; i < kEventsPerSecond; ++i)
    texts << QStringLiteral(R"({"name":"job_progress","id":"%1","file_num":"0","speed":"1048576.5","finished_size":"%2"})")
                 .arg(ids[i % kJobs])
                 .arg(static_cast<qint64>(i) * 4096);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    // One event per millisecond, the window's event loop running in between.
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    int next = 0;
    QElapsedTimer clock;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const int due = std::min<int>(kEventsPerSecond, static_cast<int>(clock.elapsed()) + 1);
      while (next < due) bundle.handleStreamItem(EventToUI(EventToUI::Event{texts[next++]}));
      if (next == kEventsPerSecond) loop.quit();
    });
    const double t0 = cpuSeconds();
    clock.start();
    tick.start();
    loop.exec();
    tick.stop();
    // The last frame's repaint belongs to this second too.
    QTimer::singleShot(2 * kestrine::ui::desktop::FileJobList::kFrameMs, &loop, &QEventLoop::quit);
    loop.exec();
    wall += static_cast<double>(clock.elapsed()) / 1000.0;
    cpu += cpuSeconds() - t0;
  }
  share = wall > 0 ? cpu / wall : -1;
  state.counters["core_share_percent"] = share * 100.0;
  state.counters["rebuilds"] = list.rebuilds();
  if (list.cardCount() != kJobs || list.card(kJobs - 1)->bar()->value() == 0)
    state.SkipWithError("the progress did not reach the cards");
}

void BM_OneSecondOfProgressShown(benchmark::State& state) { oneSecondOfProgressInTheList(state, true, g_shownShare); }
BENCHMARK(BM_OneSecondOfProgressShown)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneSecondOfProgressNotShown(benchmark::State& state) {
  oneSecondOfProgressInTheList(state, false, g_hiddenShare);
}
BENCHMARK(BM_OneSecondOfProgressNotShown)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  kestrine_bench::StandinUiSession s;
  kestrine_bench::start_standin_ui_session(s);
  session = &s;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("one second of job progress (10 jobs, 1,000 events): %.3f %% of one core; goal under 2 %%: %s\n",
              g_share * 100.0, g_share >= 0 && g_share < 0.02 ? "met" : "missed");
  std::printf("one second of job progress shown in the job list (10 cards, 1,000 events per second): %.3f %% of one "
              "core; goal under 10 %%: %s\n",
              g_shownShare * 100.0, g_shownShare >= 0 && g_shownShare < 0.10 ? "met" : "missed");
  if (g_hiddenShare >= 0)
    std::printf("the same second with the list built but not shown: %.3f %% of one core; painting adds %.3f %%\n",
                g_hiddenShare * 100.0, (g_shownShare - g_hiddenShare) * 100.0);
  return 0;
}
