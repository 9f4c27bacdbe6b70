#pragma once
// Paired throughput benchmarks: each iteration times the code under test and its baseline
// (raw libsodium, memcpy) back to back, in alternating order, so that the load of a shared
// machine and clock changes hit both alike. Each benchmark reports both rates and their
// ratio; the summary at the end prints the medians over the repetitions against the goal.
//
// By default every benchmark is repeated 9 times in random interleaving; flags given on the
// command line override these defaults.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kestrine_bench {

// As below, with `prepare` run untimed before each pair (e.g. waiting for the next frame).
template <class Prepare, class Measured, class Baseline>
void run_paired(benchmark::State& state, std::size_t bytes_per_call, Prepare&& prepare, Measured&& measured,
                Baseline&& baseline) {
  using clock = std::chrono::steady_clock;
  clock::duration measured_time{}, baseline_time{};
  bool measured_first = true;
  for (auto _ : state) {
    prepare();
    if (measured_first) {
      const auto t0 = clock::now();
      measured();
      const auto t1 = clock::now();
      baseline();
      baseline_time += clock::now() - t1;
      measured_time += t1 - t0;
    } else {
      const auto t0 = clock::now();
      baseline();
      const auto t1 = clock::now();
      measured();
      measured_time += clock::now() - t1;
      baseline_time += t1 - t0;
    }
    measured_first = !measured_first;
  }
  const double bytes = static_cast<double>(bytes_per_call) * static_cast<double>(state.iterations());
  const double m = std::chrono::duration<double>(measured_time).count();
  const double b = std::chrono::duration<double>(baseline_time).count();
  state.counters["measured"] = benchmark::Counter(bytes / m, benchmark::Counter::kDefaults,
                                                  benchmark::Counter::kIs1024);
  state.counters["baseline"] = benchmark::Counter(bytes / b, benchmark::Counter::kDefaults,
                                                  benchmark::Counter::kIs1024);
  state.counters["ratio"] = b / m;
}

template <class Measured, class Baseline>
void run_paired(benchmark::State& state, std::size_t bytes_per_call, Measured&& measured,
                Baseline&& baseline) {
  run_paired(state, bytes_per_call, [] {}, measured, baseline);
}

struct Comparison {
  std::string label;
  std::string benchmark;  // run name, e.g. "BM_Seal/65536"
  double goal;            // lowest acceptable measured/baseline rate
  double unit;            // 1e9 for GB/s, 1e6 for MB/s
  const char* unit_name;
  const char* baseline_name;
  // Shows the time per item (unit 1e-6 and "us": microseconds) instead of the rate; the ratio
  // is still baseline time over measured time.
  bool as_time = false;
};

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double measured = 0, baseline = 0, ratio = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median aggregate wins over single runs.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      if (!median && medians_.count(run.run_name.str())) continue;
      auto m = run.counters.find("measured");
      auto b = run.counters.find("baseline");
      auto r = run.counters.find("ratio");
      if (m == run.counters.end() || b == run.counters.end() || r == run.counters.end()) continue;
      figures_[run.run_name.str()] = {m->second.value, b->second.value, r->second.value};
      if (median) medians_[run.run_name.str()] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, Figures>& figures() const { return figures_; }

 private:
  std::map<std::string, Figures> figures_;
  std::map<std::string, bool> medians_;
};

// glibc 2.36 copies 4 KiB .. several MiB with "rep movsb", which some AMD CPUs run up to 20
// times slower when source and destination are misaligned to each other. A benchmark that
// simulates socket reads with memcpy would then measure that quirk (the kernel does the real
// reads), so such benchmarks restart themselves with the vector copy unless GLIBC_TUNABLES
// is already set.
inline void use_vector_memcpy(char** argv) {
  if (std::getenv("GLIBC_TUNABLES") != nullptr) return;
  setenv("GLIBC_TUNABLES", "glibc.cpu.x86_rep_movsb_threshold=1073741824", 1);
  std::fprintf(stderr, "restarting with GLIBC_TUNABLES=%s\n", std::getenv("GLIBC_TUNABLES"));
  execv("/proc/self/exe", argv);
}

inline int run_and_compare(int argc, char** argv, const std::vector<Comparison>& comparisons) {
  std::vector<char*> args = {argv[0]};
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  static char min_time[] = "--benchmark_min_time=0.2";
  for (char* flag : {repetitions, interleave, aggregates, min_time}) args.push_back(flag);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  bool all_met = true;
  bool any_goal = false;
  for (const auto& c : comparisons) {
    auto it = reporter.figures().find(c.benchmark);
    if (it == reporter.figures().end()) continue;
    const auto& f = it->second;
    const double measured = c.as_time ? 1 / (f.measured * c.unit) : f.measured / c.unit;
    const double baseline = c.as_time ? 1 / (f.baseline * c.unit) : f.baseline / c.unit;
    std::printf("%-28s %9.2f %s  %s %9.2f %s  ratio %5.1f%%", c.label.c_str(), measured, c.unit_name,
                c.baseline_name, baseline, c.unit_name, f.ratio * 100);
    // A comparison without a goal is reported only.
    if (c.goal <= 0) {
      std::printf("  no goal\n");
      continue;
    }
    any_goal = true;
    const bool met = f.ratio >= c.goal;
    all_met = all_met && met;
    std::printf("  goal >= %.0f%%  %s\n", c.goal * 100, met ? "met" : "NOT MET");
  }
  if (any_goal) std::printf("%s\n", all_met ? "all goals met" : "some goals not met");
  return 0;
}

}  // namespace kestrine_bench
