// Decoding of 1 MiB frames from an input buffer filled the way a socket reader fills it,
// next to a plain memcpy of the same payload bytes. The decoder itself copies nothing: the
// only copy of the payload is the simulated socket read into the input buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "qvb_common/bytes.h"
#include "qvb_common/bytes_codec.h"

namespace {

constexpr std::size_t kPayload = std::size_t{1} << 20;

std::vector<std::uint8_t> one_frame() {
  std::vector<std::uint8_t> payload(kPayload);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131);
  qvb_common::BytesCodec codec;
  qvb_common::BytesMut wire;
  if (!qvb_common::frame_encode(codec, payload, wire)) std::abort();
  return wire.to_vector();
}

// range(0): bytes per read from the "socket".
void BM_FrameDecode(benchmark::State& state) {
  const auto wire = one_frame();
  const std::size_t read_size = static_cast<std::size_t>(state.range(0));
  const std::size_t header = wire.size() - kPayload;
  qvb_common::BytesCodec codec;
  qvb_common::BytesMut in;
  std::vector<std::uint8_t> dst(kPayload);
  std::size_t frames = 0;

  auto decode_one = [&] {
    for (std::size_t pos = 0; pos < wire.size(); pos += read_size) {
      const std::size_t n = std::min(read_size, wire.size() - pos);
      in.reserve(n);
      std::memcpy(in.spare().data(), wire.data() + pos, n);  // the socket read
      in.commit(n);
      auto frame = qvb_common::frame_decode(codec, in);
      if (!frame) std::abort();
      if (*frame) {
        benchmark::DoNotOptimize((*frame)->data());
        ++frames;
      }
    }
  };
  auto copy_one = [&] {
    std::memcpy(dst.data(), wire.data() + header, kPayload);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  };
  kestrine_bench::run_paired(state, kPayload, decode_one, copy_one);
  if (frames != static_cast<std::size_t>(state.iterations())) state.SkipWithError("frames lost");
}
BENCHMARK(BM_FrameDecode)->Arg(64 * 1024)->Arg(kPayload + 4);

}  // namespace

int main(int argc, char** argv) {
  kestrine_bench::use_vector_memcpy(argv);
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"decode 1 MiB, 64 KiB reads", "BM_FrameDecode/65536", 0.80, 1e9, "GB/s", "memcpy"},
       {"decode 1 MiB, one read", "BM_FrameDecode/1048580", 0.80, 1e9, "GB/s", "memcpy"}});
}
