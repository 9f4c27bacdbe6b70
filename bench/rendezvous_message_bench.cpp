// Parse and write rates of typical rendezvous messages: the proxied HTTP request the service
// sends (method, URL, five headers, a JSON body) and the server's opening key exchange.
// Rates are messages per second and encoded bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qvb_common/rendezvous/rendezvous_message.h"

namespace {

namespace rdv = qvb_common::rendezvous;

rdv::RendezvousMessage proxy_request() {
  rdv::HttpProxyRequest r;
  r.set_method("POST");
  r.set_url("/api/switch-grant");
  r.add_headers(rdv::HttpHeader("Content-Type", "application/json"));
  r.add_headers(rdv::HttpHeader("Authorization", "Bearer 0123456789abcdef0123456789abcdef"));
  r.add_headers(rdv::HttpHeader("Accept", "*/*"));
  r.add_headers(rdv::HttpHeader("User-Agent", "kestrine/1.5.3"));
  r.add_headers(rdv::HttpHeader("Accept-Encoding", "gzip, zstd"));
  r.set_body(R"({"id":"123456789","signature":")" + std::string(88, 'A') +
             R"(","switch_code_verifier":")" + std::string(64, 'f') + R"(","timestamp":1700000000})");
  return rdv::RendezvousMessage(std::move(r));
}

rdv::RendezvousMessage key_exchange() {
  rdv::KeyExchange k;
  k.add_keys(std::vector<std::uint8_t>(96, 0x5A));
  k.set_version(1);
  k.set_text(3, std::string(64 + 11 + 36, 0x33));  // the signed parameters a server offers
  return rdv::RendezvousMessage(std::move(k));
}

std::vector<std::uint8_t> encode(const rdv::RendezvousMessage& m) {
  auto bytes = rdv::rendezvous_message_write_to_bytes(m);
  if (!bytes) std::abort();
  return bytes->to_vector();
}

template <rdv::RendezvousMessage (*Build)()>
void BM_Parse(benchmark::State& state) {
  const auto wire = encode(Build());
  for (auto _ : state) {
    auto m = rdv::rendezvous_message_parse(wire);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

template <rdv::RendezvousMessage (*Build)()>
void BM_Write(benchmark::State& state) {
  const auto message = Build();
  const std::size_t size = encode(message).size();
  for (auto _ : state) {
    auto bytes = rdv::rendezvous_message_write_to_bytes(message);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_Parse<proxy_request>)->Name("BM_Parse/HttpProxyRequest");
BENCHMARK(BM_Write<proxy_request>)->Name("BM_Write/HttpProxyRequest");
BENCHMARK(BM_Parse<key_exchange>)->Name("BM_Parse/KeyExchange");
BENCHMARK(BM_Write<key_exchange>)->Name("BM_Write/KeyExchange");

}  // namespace
