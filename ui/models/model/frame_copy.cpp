#include "models/model/frame_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrine::ui::model {

namespace {
// Below this, the copy fits the caches and a plain copy is as fast.
constexpr std::size_t kStreamingFrom = std::size_t{1} << 20;
// From a 1080p frame on, the copy is split over a few threads: one core alone cannot use the
// memory bandwidth, and starting a thread costs far less than the copy it takes over.
constexpr std::size_t kParallelFrom = std::size_t{8} << 20;
constexpr unsigned kMaxParts = 4;

void copyOnePart(unsigned char* out, const unsigned char* in, std::size_t bytes) {
#if defined(__SSE2__)
  if (bytes >= kStreamingFrom) {
    // Streaming stores need an aligned destination; the source may be anywhere.
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16;
    std::memcpy(out, in, head);
    out += head;
    in += head;
    bytes -= head;
    const std::size_t blocks = bytes / 64;
    for (std::size_t i = 0; i < blocks; ++i, out += 64, in += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
    }
    // Streaming stores are weakly ordered: fence them before the image is handed on.
    _mm_sfence();
    std::memcpy(out, in, bytes % 64);
    return;
  }
#endif
  std::memcpy(out, in, bytes);
}
}  // namespace

void copyFrameBytes(void* dst, const void* src, std::size_t bytes) {
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  const unsigned parts = bytes >= kParallelFrom ? std::clamp(std::thread::hardware_concurrency(), 1u, kMaxParts) : 1u;
  if (parts == 1) return copyOnePart(out, in, bytes);

  // Whole pages per part; the caller's thread copies the first part and whatever a thread that
  // could not start would have.
  const std::size_t part = ((bytes / parts) + 4095) & ~std::size_t{4095};
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  std::size_t offset = part;
  for (; offset < bytes && helpers.size() + 1 < parts; offset += part) {
    const std::size_t length = std::min(part, bytes - offset);
    try {
      helpers.emplace_back(copyOnePart, out + offset, in + offset, length);
    } catch (const std::system_error&) {
      break;
    }
  }
  copyOnePart(out, in, std::min(part, bytes));
  if (offset < bytes) copyOnePart(out + offset, in + offset, bytes - offset);
  // Joining orders the helpers' fenced stores before anything this thread does next.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace kestrine::ui::model
