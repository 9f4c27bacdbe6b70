#include "runtime/blocking_pool.h"

namespace libkestrine::runtime {
namespace {

// Enough for the few blocking jobs that run at once; the trusted-device work is serialised by
// its own lock anyway.
constexpr std::size_t kBlockingThreads = 4;

}  // namespace

net::thread_pool& blocking_pool() {
  static net::thread_pool pool(kBlockingThreads);
  return pool;
}

}  // namespace libkestrine::runtime
