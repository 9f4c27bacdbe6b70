#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qvb_common/bytes.h"
#include "support/bytes_of.h"

namespace {

using qvb_common::BytesMut;

TEST(BytesMut, SplitFramesKeepTheirBytesWhileTheRestGrows) {
  BytesMut in(8);
  in.append(qvb_test::byte_span("abcdefgh"));
  BytesMut head = in.split_to(3);
  EXPECT_EQ(head.as_text(), "abc");
  EXPECT_EQ(in.as_text(), "defgh");
  // The block is shared, so growing the rest must move it, never write over the frame.
  in.append(qvb_test::byte_span("0123456789"));
  head[0] = 'A';
  EXPECT_EQ(head.as_text(), "Abc");
  EXPECT_EQ(in.as_text(), "defgh0123456789");
  // Nor may a frame grow into the bytes behind it.
  head.append(qvb_test::byte_span("!"));
  EXPECT_EQ(head.as_text(), "Abc!");
  EXPECT_EQ(in.as_text(), "defgh0123456789");
}

TEST(BytesMut, ReusesItsBlockOnceSplitFramesAreReleased) {
  BytesMut in(64);
  const std::uint8_t* start = in.data();
  in.append(qvb_test::byte_span(std::string(60, 'x')));
  {
    BytesMut frame = in.split_to(58);
    EXPECT_EQ(frame.data(), start);
  }
  in.reserve(40);  // the two bytes left slide back to the start of the same block
  EXPECT_EQ(in.data(), start);
  EXPECT_EQ(in.as_text(), "xx");
  EXPECT_GE(in.spare_capacity(), 40u);
}

TEST(BytesMut, SpareAndCommitFillTheFreeSpace) {
  BytesMut in;
  in.reserve(4);
  auto spare = in.spare();
  ASSERT_GE(spare.size(), 4u);
  spare[0] = 'o';
  spare[1] = 'k';
  in.commit(2);
  EXPECT_EQ(in.as_text(), "ok");
  EXPECT_THROW(in.commit(in.spare_capacity() + 1), std::out_of_range);
  EXPECT_THROW(in.split_to(3), std::out_of_range);
}

}  // namespace
