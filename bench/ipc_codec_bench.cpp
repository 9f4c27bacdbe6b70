// IPC codec throughput: writing messages with the catalogue writer and reading the texts with
// our streaming reader, next to nlohmann-json dumping and parsing the same texts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "ipc/write_json.h"
#include "qvb_common/json/buffered_value.h"
#include "qvb_common/json/json_reader.h"

namespace {

using namespace libkestrine::ipc;
namespace qj = qvb_common::json;

Data mouse_event() { return kind::Mouse{mouse::MoveTo{{1280, -720}}}; }

Data sync_config() {
  ConfigPair p;
  p.config.id = "123456789";
  p.config.enc_id = "00dGhpcyBpcyBhbiBlbmNvZGVkIGlk";
  p.config.password = "00c2VhbGVkIHBhc3N3b3Jk";
  p.config.salt = "aBcDeF";
  p.config.key_pair = {qvb_common::SecretBytes(64, 0x5A), Bytes(32, 0xA5)};
  p.config.key_confirmed = true;
  p.config.keys_confirmed = {{"rs-ny.example.com", true}, {"rs-sg.example.com", false}};
  p.config2.rendezvous_server = "rs-ny.example.com:21116";
  p.config2.nat_type = 1;
  p.config2.serial = 3;
  p.config2.socks = Socks5Server{"127.0.0.1:1080", "user", "secret"};
  for (int i = 0; i < 24; ++i) {
    p.config2.options["option-" + std::to_string(i)] = i % 2 ? "Y" : "N";
  }
  return kind::SyncConfig{std::move(p)};
}

// Reads {"t":"Mouse","c":{"t":"MoveTo","c":[x,y]}} straight from the text.
bool read_mouse(std::string_view text) {
  qj::JsonTextReader r(text);
  if (r.peek_ws() != '{' || !r.enter_nesting()) return false;
  r.eat();
  bool first = true;
  int32_t x = 0, y = 0;
  while (true) {
    auto key = r.next_key(first);
    if (!key) return false;
    if (!*key) break;
    const bool content = **key == "c";
    if (!r.object_colon()) return false;
    if (!content) {
      if (!r.skip_value()) return false;
      continue;
    }
    if (r.peek_ws() != '{' || !r.enter_nesting()) return false;
    r.eat();
    bool inner_first = true;
    while (true) {
      auto k = r.next_key(inner_first);
      if (!k) return false;
      if (!*k) break;
      const bool pair = **k == "c";
      if (!r.object_colon()) return false;
      if (!pair) {
        if (!r.skip_value()) return false;
        continue;
      }
      if (r.peek_ws() != '[' || !r.enter_nesting()) return false;
      r.eat();
      bool e = true;
      auto a = qj::read_json_seq_i32(r, e);
      auto b = qj::read_json_seq_i32(r, e);
      if (!a || !b || !*a || !*b || !r.end_array()) return false;
      r.leave_nesting();
      x = **a;
      y = **b;
    }
    r.leave_nesting();
    if (!r.end_object()) return false;
  }
  r.leave_nesting();
  benchmark::DoNotOptimize(x + y);
  return r.end_object().has_value();
}

// Walks any text with the captured-value reader (a tree, as nlohmann builds one).
bool read_tree(std::string_view text) {
  qj::JsonTextReader r(text);
  auto v = qj::read_json_value(r);
  benchmark::DoNotOptimize(v);
  return v.has_value();
}

// Validates any text without building anything.
bool read_skip(std::string_view text) {
  qj::JsonTextReader r(text);
  return r.skip_value().has_value();
}

void BM_Write_Mouse(benchmark::State& state) {
  const Data d = mouse_event();
  for (auto _ : state) benchmark::DoNotOptimize(data_to_json(d));
  state.SetItemsProcessed(state.iterations());
}

void BM_Write_SyncConfig(benchmark::State& state) {
  const Data d = sync_config();
  for (auto _ : state) benchmark::DoNotOptimize(data_to_json(d));
  state.SetItemsProcessed(state.iterations());
}

void BM_Read_Mouse_Streaming(benchmark::State& state) {
  const std::string text = data_to_json(mouse_event());
  for (auto _ : state) {
    if (!read_mouse(text)) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Read_Mouse_Tree(benchmark::State& state) {
  const std::string text = data_to_json(mouse_event());
  for (auto _ : state) benchmark::DoNotOptimize(read_tree(text));
  state.SetItemsProcessed(state.iterations());
}

void BM_Read_SyncConfig_Tree(benchmark::State& state) {
  const std::string text = data_to_json(sync_config());
  for (auto _ : state) benchmark::DoNotOptimize(read_tree(text));
  state.SetItemsProcessed(state.iterations());
}

void BM_Read_SyncConfig_Skip(benchmark::State& state) {
  const std::string text = data_to_json(sync_config());
  for (auto _ : state) benchmark::DoNotOptimize(read_skip(text));
  state.SetItemsProcessed(state.iterations());
}

void BM_Nlohmann_Parse_Mouse(benchmark::State& state) {
  const std::string text = data_to_json(mouse_event());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetItemsProcessed(state.iterations());
}

void BM_Nlohmann_Parse_SyncConfig(benchmark::State& state) {
  const std::string text = data_to_json(sync_config());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetItemsProcessed(state.iterations());
}

void BM_Nlohmann_Dump_Mouse(benchmark::State& state) {
  const auto doc = nlohmann::ordered_json::parse(data_to_json(mouse_event()));
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
  state.SetItemsProcessed(state.iterations());
}

void BM_Nlohmann_Dump_SyncConfig(benchmark::State& state) {
  const auto doc = nlohmann::ordered_json::parse(data_to_json(sync_config()));
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Write_Mouse);
BENCHMARK(BM_Nlohmann_Dump_Mouse);
BENCHMARK(BM_Read_Mouse_Streaming);
BENCHMARK(BM_Read_Mouse_Tree);
BENCHMARK(BM_Nlohmann_Parse_Mouse);
BENCHMARK(BM_Write_SyncConfig);
BENCHMARK(BM_Nlohmann_Dump_SyncConfig);
BENCHMARK(BM_Read_SyncConfig_Skip);
BENCHMARK(BM_Read_SyncConfig_Tree);
BENCHMARK(BM_Nlohmann_Parse_SyncConfig);

}  // namespace
