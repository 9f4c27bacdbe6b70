// get_option runs on every IPC request: one hit per layer, timed next to a plain hash-map lookup
// in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "qvb_common/config/custom_client_config.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/options.h"

namespace {

using namespace qvb_common::config;

std::string numbered(std::string_view prefix, int i) {
  std::string key(prefix);
  key += std::to_string(i);
  return key;
}

// A private HOME so the settings file written here is thrown away, and maps of realistic size.
struct Setup {
  Setup() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    home = pattern;
    setenv("HOME", home.c_str(), 1);

    nlohmann::json defaults = nlohmann::json::object();
    nlohmann::json overrides = nlohmann::json::object();
    for (auto key : keys_settings) defaults[std::string(key)] = "N";
    for (int i = 0; i < 20; ++i) overrides[numbered("custom-", i)] = "Y";
    overrides["approve-mode"] = "click";
    apply_custom_client_config({{"default-settings", defaults}, {"override-settings", overrides}});

    OptionValues stored;
    for (int i = 0; i < 40; ++i) stored.emplace(numbered("stored-option-", i), std::string(1, 'x'));
    stored.emplace("custom-rendezvous-server", std::string("rs.example.com"));
    set_options(stored);

    for (auto key : keys_settings) plain.emplace(std::string(key), std::string(1, 'N'));
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::filesystem::path home;
  std::unordered_map<std::string, std::string> plain;
};

Setup& setup() {
  static Setup s;
  return s;
}

// Each timed call makes this many lookups, so the clock reads cost next to nothing.
constexpr int kLookupsPerCall = 256;

// Baseline: the same kind of key found in a plain hash map, the value copied out as get_option
// copies it.
std::string plain_lookup(const std::unordered_map<std::string, std::string>& plain,
                         std::string_view key) {
  auto it = plain.find(std::string(key));
  return it == plain.end() ? std::string() : it->second;
}

void run_get_option(benchmark::State& state, std::string_view key, std::string_view expected) {
  const auto& plain = setup().plain;
  if (get_option(key) != expected) {
    state.SkipWithError("unexpected value");
    return;
  }
  const std::string_view plain_key = "enable-keyboard";
  kestrine_bench::run_paired(
      state, kLookupsPerCall,
      [&] {
        for (int i = 0; i < kLookupsPerCall; ++i) benchmark::DoNotOptimize(get_option(key));
      },
      [&] {
        for (int i = 0; i < kLookupsPerCall; ++i)
          benchmark::DoNotOptimize(plain_lookup(plain, plain_key));
      });
}

void BM_GetOptionOverrideHit(benchmark::State& state) {
  run_get_option(state, "approve-mode", "click");
}
void BM_GetOptionStoredHit(benchmark::State& state) {
  run_get_option(state, "custom-rendezvous-server", "rs.example.com");
}
void BM_GetOptionDefaultHit(benchmark::State& state) {
  run_get_option(state, "enable-keyboard", "N");
}
void BM_GetOptionMiss(benchmark::State& state) { run_get_option(state, "not-an-option", ""); }

BENCHMARK(BM_GetOptionOverrideHit);
BENCHMARK(BM_GetOptionStoredHit);
BENCHMARK(BM_GetOptionDefaultHit);
BENCHMARK(BM_GetOptionMiss);

}  // namespace

int main(int argc, char** argv) {
  // Goal: every hit costs at most twice the plain map lookup (a rate of at least half of it);
  // a miss walks every layer too and is reported only.
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"get_option, override hit", "BM_GetOptionOverrideHit", 0.5, 1e6, "M/s", "plain map"},
       {"get_option, stored hit", "BM_GetOptionStoredHit", 0.5, 1e6, "M/s", "plain map"},
       {"get_option, default hit", "BM_GetOptionDefaultHit", 0.5, 1e6, "M/s", "plain map"},
       {"get_option, miss", "BM_GetOptionMiss", 0, 1e6, "M/s", "plain map"}});
}
