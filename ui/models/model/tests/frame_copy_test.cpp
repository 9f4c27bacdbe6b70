#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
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
                      CopyCase{8 << 20, 0, 0}, CopyCase{(9 << 20) + 4097, 5, 3}, CopyCase{3840 * 2160 * 4, 0, 12}),
    [](const ::testing::TestParamInfo<CopyCase>& info) {
      const CopyCase& c = info.param;
      return std::to_string(c.bytes) + "_bytes_dst" + std::to_string(c.dstOffset) + "_src" + std::to_string(c.srcOffset);
    });

}  // namespace
}  // namespace kestrine::ui::model
