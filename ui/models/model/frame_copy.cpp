#include "models/model/frame_copy.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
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
// memory bandwidth.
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

struct Part {
  unsigned char* out;
  const unsigned char* in;
  std::size_t bytes;
};

// A few helper threads started with the first large frame and kept for the life of the process:
// at 4K and 26 frames a second, starting threads per frame would mean about 78 starts a second.
// Its threads are detached and the pool is never destroyed, so that nothing has to be joined
// while the process exits.
class CopyPool {
 public:
  static CopyPool& get() {
    static CopyPool* pool = new CopyPool();
    return *pool;
  }

  // Copies the parts, the calling thread taking its share; returns once every part is copied.
  // False when the pool cannot serve this call (another frame is being copied, or this is a
  // forked child that has none of the helpers): the caller copies alone.
  bool run(const std::vector<Part>& parts) {
    if (helpers_ == 0 || getpid() != owner_) return false;
    std::unique_lock frame(frameMutex_, std::try_to_lock);
    if (!frame.owns_lock()) return false;
    {
      std::lock_guard lock(mutex_);
      queue_.assign(parts.begin() + 1, parts.end());
      pending_ = parts.size() - 1;
    }
    wake_.notify_all();
    copyOnePart(parts[0].out, parts[0].in, parts[0].bytes);
    // Take what the helpers have not begun: a busy machine may not run them soon.
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
      const Part p = queue_.back();
      queue_.pop_back();
      lock.unlock();
      copyOnePart(p.out, p.in, p.bytes);
      lock.lock();
      --pending_;
    }
    // The mutex orders the helpers' fenced stores before anything this thread does next.
    done_.wait(lock, [this] { return pending_ == 0; });
    return true;
  }

  unsigned parts() const { return helpers_ + 1; }

 private:
  CopyPool() : owner_(getpid()) {
    const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxParts) - 1;
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        std::thread(&CopyPool::serve, this).detach();
        ++helpers_;
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      const Part p = queue_.back();
      queue_.pop_back();
      lock.unlock();
      copyOnePart(p.out, p.in, p.bytes);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  const pid_t owner_;
  unsigned helpers_ = 0;
  std::mutex frameMutex_;  // one frame at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<Part> queue_;
  std::size_t pending_ = 0;
};

}  // namespace

void copyFrameBytes(void* dst, const void* src, std::size_t bytes) {
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  if (bytes < kParallelFrom) return copyOnePart(out, in, bytes);

  CopyPool& pool = CopyPool::get();
  const unsigned count = pool.parts();
  if (count > 1) {
    // Whole pages per part, the last one short.
    const std::size_t part = ((bytes / count) + 4095) & ~std::size_t{4095};
    std::vector<Part> parts;
    parts.reserve(count);
    for (std::size_t offset = 0; offset < bytes; offset += part)
      parts.push_back({out + offset, in + offset, std::min(part, bytes - offset)});
    if (parts.size() > 1 && pool.run(parts)) return;
  }
  copyOnePart(out, in, bytes);
}

}  // namespace kestrine::ui::model
