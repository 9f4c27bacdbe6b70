#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "models/model/frame_copy.h"

namespace kestrine::ui::model {
namespace {

struct CopyCase {
  std::size_t bytes;
  std::size_t dstOffset;  // from a 64-byte boundary: exercises the unaligned head
  std::size_t srcOffset;
};

class FrameCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(FrameCopyTest, CopiesEveryByteAndNothingAround) {
  const CopyCase c = GetParam();
  std::vector<uint8_t> src(c.bytes + c.srcOffset + 64);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> dst(c.bytes + c.dstOffset + 128, 0xEE);
  // Place the destination on a known alignment inside the vector.
  const std::size_t base = (64 - reinterpret_cast<std::uintptr_t>(dst.data()) % 64) % 64;
  ASSERT_LE(base + c.dstOffset + c.bytes + 1, dst.size());

  copyFrameBytes(dst.data() + base + c.dstOffset, src.data() + c.srcOffset, c.bytes);

  if (std::memcmp(dst.data() + base + c.dstOffset, src.data() + c.srcOffset, c.bytes) != 0) {
    for (std::size_t i = 0; i < c.bytes; ++i)
      ASSERT_EQ(dst[base + c.dstOffset + i], src[c.srcOffset + i]) << "first wrong byte " << i;
  }
  for (std::size_t i = 0; i < base + c.dstOffset; ++i) ASSERT_EQ(dst[i], 0xEE) << "before, byte " << i;
  for (std::size_t i = base + c.dstOffset + c.bytes; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << "after, byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndAlignments, FrameCopyTest,
    ::testing::Values(CopyCase{0, 0, 0}, CopyCase{15, 3, 1}, CopyCase{4096, 0, 0},
                      // From here on the streaming path runs: heads of 0..15 bytes, tails of 0..63.
                      CopyCase{1 << 20, 0, 0}, CopyCase{(1 << 20) + 1, 1, 0}, CopyCase{(1 << 20) + 63, 15, 3},
                      CopyCase{(1 << 20) + 100, 7, 9}, CopyCase{3840 * 4 * 100, 8, 4},
                      // Split over threads: parts of whole pages, the last one short.
                      // Around the threshold of the split, with odd heads.
                      CopyCase{(8 << 20) - 1, 3, 0}, CopyCase{8 << 20, 0, 0}, CopyCase{(8 << 20) + 1, 1, 5},
                      CopyCase{(8 << 20) + 4095, 9, 2}, CopyCase{(9 << 20) + 4097, 5, 3},
                      CopyCase{3840 * 2160 * 4, 0, 12}),
    [](const ::testing::TestParamInfo<CopyCase>& info) {
      const CopyCase& c = info.param;
      return std::to_string(c.bytes) + "_bytes_dst" + std::to_string(c.dstOffset) + "_src" + std::to_string(c.srcOffset);
    });

std::set<std::string> threadsOfThisProcess() {
  std::set<std::string> ids;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    ids.insert(task.path().filename().string());
  return ids;
}

std::vector<uint8_t> pattern(std::size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 12));
  return v;
}

// A stream of large frames reuses the same helpers: no thread is started for a frame. A watcher
// lists the process's threads all along, so that a thread living only during one copy is seen.
TEST(FrameCopyHelpers, AStreamOfLargeFramesStartsNoThreads) {
  const std::size_t bytes = 3840 * 2160 * 4;
  const std::vector<uint8_t> src = pattern(bytes, 1);
  std::vector<uint8_t> dst(bytes);
  copyFrameBytes(dst.data(), src.data(), bytes);  // the first large frame may start the helpers

  std::atomic<bool> stop{false};
  std::atomic<bool> watching{false};
  std::set<std::string> seen;
  std::string watcher;
  std::thread watch([&] {
    watcher = std::to_string(gettid());
    while (!stop.load()) {
      const std::set<std::string> now = threadsOfThisProcess();
      seen.insert(now.begin(), now.end());
      watching.store(true);
    }
  });
  while (!watching.load()) std::this_thread::yield();
  std::set<std::string> before = threadsOfThisProcess();
  int frames = 0;
  for (; frames < 30; ++frames) copyFrameBytes(dst.data(), src.data(), bytes);
  stop.store(true);
  watch.join();
  before.insert(watcher);
  for (const std::string& id : seen) EXPECT_TRUE(before.count(id)) << "thread " << id << " started during the copies";
  EXPECT_EQ(std::memcmp(dst.data(), src.data(), bytes), 0);
}

// Two windows' threads copying at once each get their own frame whole.
TEST(FrameCopyHelpers, CopiesFromTwoThreadsAtOnceStayApart) {
  const std::size_t bytes = (12 << 20) + 12345;
  const std::vector<uint8_t> a = pattern(bytes, 3), b = pattern(bytes, 200);
  std::vector<uint8_t> outA(bytes), outB(bytes);
  bool sameA = true, sameB = true;
  std::thread other([&] {
    for (int i = 0; i < 20 && sameB; ++i) {
      copyFrameBytes(outB.data(), b.data(), bytes);
      sameB = std::memcmp(outB.data(), b.data(), bytes) == 0;
      std::memset(outB.data(), 0, bytes);
    }
  });
  for (int i = 0; i < 20 && sameA; ++i) {
    copyFrameBytes(outA.data(), a.data(), bytes);
    sameA = std::memcmp(outA.data(), a.data(), bytes) == 0;
    std::memset(outA.data(), 0, bytes);
  }
  other.join();
  EXPECT_TRUE(sameA);
  EXPECT_TRUE(sameB);
}

}  // namespace
}  // namespace kestrine::ui::model
