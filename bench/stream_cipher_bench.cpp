// Sealing and opening frames through StreamCipher next to raw libsodium secret boxes of the
// same sizes. Both open paths first copy the received bytes into a buffer, as a socket read
// does, because opening in place consumes the ciphertext.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "qvb_common/bytes.h"
#include "qvb_common/stream/stream_cipher.h"

namespace {

using qvb_common::BytesMut;
using qvb_common::stream::StreamCipher;
using qvb_common::stream::StreamKey;

// Counts up from 1. Both sides of each pair use this one key, so the raw open can read what
// StreamCipher sealed.
const StreamKey kKey = [] {
  StreamKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}();

// Repeatable bytes, reduced modulo 256: index 9 gives 279, stored as 23. As 31 is odd, all 256
// values occur before the pattern repeats.
std::vector<std::uint8_t> plaintext(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 31);
  return p;
}

// The nonce StreamCipher uses for its first frame.
std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> first_nonce() {
  std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> n{};
  // The other bytes stay zero. The raw open in BM_Open authenticates only if this equals the nonce
  // the sender's first frame was sealed with.
  n[0] = 1;
  return n;
}

// One cipher lives through the whole run, so its frame number moves on with each seal, while the
// raw side repeats a single nonce into one buffer allocated up front.
void BM_Seal(benchmark::State& state) {
  const auto p = plaintext(static_cast<std::size_t>(state.range(0)));
  StreamCipher cipher(kKey);
  // Room for the authentication tag as well: 65536 bytes of plaintext need 65552.
  std::vector<std::uint8_t> out(p.size() + crypto_secretbox_MACBYTES);
  const auto nonce = first_nonce();
  kestrine_bench::run_paired(
      state, p.size(),
      [&] {
        BytesMut sealed = qvb_common::stream::encrypt_frame(cipher, p);
        benchmark::DoNotOptimize(sealed.data());
      },
      [&] {
        crypto_secretbox_easy(out.data(), p.data(), p.size(), nonce.data(), kKey.data());
        benchmark::DoNotOptimize(out.data());
        // DoNotOptimize gets only the pointer; the clobber makes the compiler treat the bytes
        // behind it as read, so the writes stay.
        benchmark::ClobberMemory();
      });
}

// Both sides open the same sealed frame, made once outside the timed code by a sender that has
// sealed nothing before.
void BM_Open(benchmark::State& state) {
  const auto p = plaintext(static_cast<std::size_t>(state.range(0)));
  StreamCipher sender(kKey);
  const BytesMut sealed = qvb_common::stream::encrypt_frame(sender, p);
  const auto nonce = first_nonce();
  BytesMut in;
  std::vector<std::uint8_t> raw_in(sealed.size());
  std::vector<std::uint8_t> raw_out(p.size());
  kestrine_bench::run_paired(
      state, p.size(),
      [&] {
        // A fresh cipher per frame so the same sealed frame (number 1) opens every time.
        StreamCipher receiver(kKey);
        // Room must be reserved before the copy into spare(), and the bytes committed before
        // split_to can take them out as a frame.
        in.reserve(sealed.size());
        std::memcpy(in.spare().data(), sealed.data(), sealed.size());
        in.commit(sealed.size());
        BytesMut frame = in.split_to(sealed.size());
        // A failed open ends the program, so a rejected frame is never timed as an opened one.
        if (!qvb_common::stream::decrypt_frame(receiver, frame)) std::abort();
        benchmark::DoNotOptimize(frame.data());
      },
      [&] {
        std::memcpy(raw_in.data(), sealed.data(), sealed.size());
        if (crypto_secretbox_open_easy(raw_out.data(), raw_in.data(), raw_in.size(), nonce.data(),
                                       kKey.data()) != 0)
          std::abort();
        benchmark::DoNotOptimize(raw_out.data());
        benchmark::ClobberMemory();
      });
}

constexpr std::int64_t k64K = 64 * 1024;
constexpr std::int64_t k1M = 1024 * 1024;
BENCHMARK(BM_Seal)->Arg(k64K)->Arg(k1M);
BENCHMARK(BM_Open)->Arg(k64K)->Arg(k1M);

}  // namespace

int main(int argc, char** argv) {
  const char* raw = "crypto_secretbox_easy";
  const char* raw_open = "crypto_secretbox_open_easy";
  // The names must match the registered benchmarks and their arguments: k64K appears as 65536, k1M
  // as 1048576.
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"seal 64 KiB", "BM_Seal/65536", 0.95, 1e6, "MB/s", raw},
       {"seal 1 MiB", "BM_Seal/1048576", 0.95, 1e6, "MB/s", raw},
       {"open 64 KiB", "BM_Open/65536", 0.95, 1e6, "MB/s", raw_open},
       {"open 1 MiB", "BM_Open/1048576", 0.95, 1e6, "MB/s", raw_open}});
}
