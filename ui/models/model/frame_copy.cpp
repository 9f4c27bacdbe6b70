#include "models/model/frame_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrine::ui::model {

namespace {
// Below this, the copy fits the caches and a plain copy is as fast.
constexpr std::size_t kStreamingFrom = std::size_t{1} << 20;
}  // namespace

void copyFrameBytes(void* dst, const void* src, std::size_t bytes) {
#if defined(__SSE2__)
  if (bytes >= kStreamingFrom) {
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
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
  std::memcpy(dst, src, bytes);
}

}  // namespace kestrine::ui::model
