// Mouse-move messages built and sent through the bridge to the stand-in core's pretend session,
// replies consumed on the event loop as the UI does. The baseline is a 1000 Hz mouse; the goal is
// ten times that, so the remote pointer keeps up with room to spare.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <dlfcn.h>

#include <cstdio>

#include "generated_bridge/kestrine_impl.h"
#include "models/session/input_messages.h"

namespace {

using namespace kestrine::bridge;

constexpr double kMouseHz = 1000.0;
constexpr double kGoal = 10.0;

struct Session {
  BindingRecord record;
  std::unique_ptr<KestrineImpl> impl;
  SessionId id = SessionId::generate();
};
Session* session = nullptr;

void BM_MouseMoveBuiltAndSent(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    const QString msg = kestrine::session::mouseMove(i % 1920, (i / 1920) % 1080);
    session->impl->sessionSendMouse(session->id, msg);  // not awaited, as the input model sends it
    if (++i % 256 == 0) QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  state.counters["moves_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MouseMoveBuiltAndSent)->MinTime(0.5);

class RateReporter : public benchmark::ConsoleReporter {
 public:
  double rate = 0;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto it = run.counters.find("moves_per_s");
      if (!run.error_occurred && it != run.counters.end()) rate = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  void* core = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  Session s;
  session = &s;
  s.impl = KestrineImpl::create(s.record);
  s.impl->sessionAddSync(s.id, QStringLiteral("123456789"), false, false, false, false, false, {}, false, {}, false,
                         std::nullopt, {});
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ratio = reporter.rate / kMouseHz;
  std::printf("\nmouse moves built and sent %10.0f /s  baseline 1000 Hz mouse  ratio %.1fx  goal %.0fx: %s\n",
              reporter.rate, ratio, kGoal, ratio >= kGoal ? "met" : "NOT met");
  return 0;
}
